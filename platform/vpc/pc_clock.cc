// The virtual PC's clock and the readings derived from it.
#include "platform/vpc/pc_clock.h"

#include <errno.h>
#include <time.h>

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int64_t NS_PER_DAY = SECONDS_PER_DAY * NS_PER_SECOND;
// The BIOS timer runs at 1193182 / 65536 Hz = 596591 / 32768 Hz.
constexpr int64_t TICK_NUMERATOR = 596591;
constexpr int64_t TICK_DENOMINATOR = 32768 * NS_PER_SECOND;

__extension__ typedef __int128 wide;

int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * NS_PER_SECOND + ts.tv_nsec;
}

// Local wall time now, in nanoseconds since 1970-01-01 00:00 local.
int64_t local_wall_now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  struct tm local;
  localtime_r(&secs, &local);
  // The PC keeps local time and, like a DOS clock, does not follow a change of
  // daylight saving time during the run.
  return static_cast<int64_t>(timegm(&local)) * NS_PER_SECOND + ts.tv_nsec;
}

// Timer ticks completed `ns` after a tick, and when the n-th tick after it comes.
int64_t ticks_in(int64_t ns) {
  return static_cast<int64_t>(static_cast<wide>(ns) * TICK_NUMERATOR / TICK_DENOMINATOR);
}
int64_t tick_time(int64_t n) {
  wide ns = static_cast<wide>(n) * TICK_DENOMINATOR;
  return static_cast<int64_t>((ns + TICK_NUMERATOR - 1) / TICK_NUMERATOR);
}

// DOS shows the time of day of tick count k as k * 24 h / PC_TICKS_PER_DAY: the
// BIOS day of 0x1800B0 ticks is one DOS day, so every tick moves the reading by 5
// or 6 centiseconds, midnight included.
int64_t dos_centiseconds_of_tick(int64_t k) { return k * 8640000 / PC_TICKS_PER_DAY; }

}  // namespace

int pc_ticks_for_centiseconds(int n) {
  if (n <= 0) return 0;
  // Readings k ticks apart differ by floor(k * 5.4925...) cs or one more: the
  // first k whose smaller difference reaches n.
  int k = 0;
  while (dos_centiseconds_of_tick(k) < n) ++k;
  return k;
}

uint32_t time_scale_of(const char* text) {
  uint32_t scale = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || scale > MAX_TIME_SCALE) return 0;
    scale = scale * 10 + static_cast<uint32_t>(*c - '0');
  }
  return scale <= MAX_TIME_SCALE ? scale : 0;
}

PcClock::PcClock(ClockMode mode, uint32_t time_scale)
    : mode_(mode), scale_(time_scale >= 1 && time_scale <= MAX_TIME_SCALE ? time_scale : 1) {
  if (mode_ == ClockMode::real) real_origin_ = monotonic_ns();
  set_wall(local_wall_now());
  // A timer tick begins at time 0, so that every run meets the ticks at the same
  // virtual times whatever the time of day it starts at.
  if (mode_ == ClockMode::virtual_) tick_origin_ = 0;
}

LineTime PcClock::now() const {
  if (mode_ == ClockMode::virtual_) return virtual_now_;
  return (monotonic_ns() - real_origin_) * scale_;
}

void PcClock::pass(LineTime ns) {
  if (mode_ == ClockMode::virtual_) virtual_now_ += ns;
}

void PcClock::wait_until(LineTime deadline, struct pollfd* fds, int fd_count) {
  if (mode_ == ClockMode::virtual_) {
    if (deadline > virtual_now_) virtual_now_ = deadline;
    return;
  }
  LineTime left = deadline - now();
  if (left <= 0) return;
  // Rounded up: the wait must not wake before its deadline in the PC's time.
  left = (left + scale_ - 1) / scale_;
  struct timespec timeout;
  timeout.tv_sec = static_cast<time_t>(left / NS_PER_SECOND);
  timeout.tv_nsec = static_cast<long>(left % NS_PER_SECOND);
  // An interrupted or failed wait just returns early; the caller loops.
  ppoll(fds, static_cast<nfds_t>(fd_count), &timeout, nullptr);
}

void PcClock::set_wall(int64_t wall) {
  // As DOS sets its clock: the time of day becomes a tick count, and the timer
  // counts on from there at its own rate, wrapping after PC_TICKS_PER_DAY ticks
  // into the next date. The part of a tick the time was set into has passed.
  int64_t day = wall / NS_PER_DAY;
  int64_t of_day = wall % NS_PER_DAY;
  int64_t k = static_cast<int64_t>(static_cast<wide>(of_day) * PC_TICKS_PER_DAY / NS_PER_DAY);
  int64_t into_tick = of_day - static_cast<int64_t>(static_cast<wide>(k) * NS_PER_DAY / PC_TICKS_PER_DAY);
  day_origin_ = day;
  tick_base_ = k;
  tick_origin_ = now() - into_tick;
  steps_.clear();
  lost_midnights_.clear();
}

void PcClock::set_date_time(const DosDateTime& at) {
  struct tm fields = {};
  fields.tm_year = at.year - 1900;
  fields.tm_mon = at.month - 1;
  fields.tm_mday = at.day;
  fields.tm_hour = at.hour;
  fields.tm_min = at.minute;
  fields.tm_sec = at.second;
  set_wall(static_cast<int64_t>(timegm(&fields)) * NS_PER_SECOND +
           static_cast<int64_t>(at.hundredths) * (NS_PER_SECOND / 100));
}

int64_t PcClock::raw_ticks(LineTime t) const { return ticks_in(t - tick_origin_); }

int64_t PcClock::ticks_at(LineTime t) const {
  int64_t total = tick_base_ + raw_ticks(t);
  for (const Step& step : steps_) {
    if (step.at <= t) total += step.delta;
  }
  return total;
}

int64_t PcClock::days_lost(int64_t total) const {
  int64_t lost = 0;
  for (int64_t midnight : lost_midnights_) {
    if (midnight <= total) ++lost;
  }
  return lost;
}

void PcClock::step_time(LineTime at, uint32_t ticks) {
  const int64_t total = ticks_at(at);
  const int64_t day_start = total - total % PC_TICKS_PER_DAY;
  steps_.push_back({at, day_start + ticks % PC_TICKS_PER_DAY - total});
}

void PcClock::take_midnight_flag(LineTime at) {
  const int64_t total = ticks_at(at);
  lost_midnights_.push_back(total - total % PC_TICKS_PER_DAY + PC_TICKS_PER_DAY);
}

DosDateTime PcClock::date_time() const {
  int64_t total = ticks_at(now());
  int64_t day = day_origin_ + total / PC_TICKS_PER_DAY - days_lost(total);
  int64_t centiseconds = dos_centiseconds_of_tick(total % PC_TICKS_PER_DAY);
  // The civil date of day number `day` (days since 1970-01-01) in the proleptic
  // Gregorian calendar, by arithmetic: the programs read the clock at every wake,
  // and gmtime takes the time zone's lock each time.
  int64_t z = day + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t of_era = z - era * 146097;
  int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t shifted_month = (5 * of_year + 2) / 153;  // March = 0
  int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  int64_t seconds = centiseconds / 100;
  DosDateTime out;
  out.year = static_cast<uint16_t>(year);
  out.month = static_cast<uint8_t>(month);
  out.day = static_cast<uint8_t>(of_year - (153 * shifted_month + 2) / 5 + 1);
  out.hour = static_cast<uint8_t>(seconds / 3600);
  out.minute = static_cast<uint8_t>(seconds / 60 % 60);
  out.second = static_cast<uint8_t>(seconds % 60);
  out.hundredths = static_cast<uint8_t>(centiseconds % 100);
  return out;
}

uint32_t PcClock::ticks() const { return static_cast<uint32_t>(ticks_at(now()) % PC_TICKS_PER_DAY); }

LineTime PcClock::tick_after(LineTime t, int64_t n) const {
  LineTime next = tick_origin_ + tick_time(raw_ticks(t) + (n > 1 ? n : 1));
  return next > t ? next : t + 1;
}
