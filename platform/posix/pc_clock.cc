// The virtual PC's clock and the readings derived from it.
#include "platform/posix/pc_clock.h"

#include <errno.h>
#include <time.h>

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int64_t NS_PER_DAY = 86400 * NS_PER_SECOND;
// The BIOS timer runs at 1193182 / 65536 Hz = 596591 / 32768 Hz.
constexpr int64_t TICK_NUMERATOR = 596591;
constexpr int64_t TICK_DENOMINATOR = 32768 * NS_PER_SECOND;

__extension__ typedef __int128 wide;

int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * NS_PER_SECOND + ts.tv_nsec;
}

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

}  // namespace

PcClock::PcClock(ClockMode mode) : mode_(mode) {
  if (mode_ == ClockMode::real) real_origin_ = monotonic_ns();
  wall_origin_ = local_wall_now();
  // On a whole second, so that every run meets the centisecond steps at the same
  // virtual times whatever the time of day it starts at.
  if (mode_ == ClockMode::virtual_) wall_origin_ -= wall_origin_ % NS_PER_SECOND;
}

LineTime PcClock::now() const {
  if (mode_ == ClockMode::virtual_) return virtual_now_;
  return monotonic_ns() - real_origin_;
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
  struct timespec timeout;
  timeout.tv_sec = static_cast<time_t>(left / NS_PER_SECOND);
  timeout.tv_nsec = static_cast<long>(left % NS_PER_SECOND);
  // An interrupted or failed wait just returns early; the caller loops.
  ppoll(fds, static_cast<nfds_t>(fd_count), &timeout, nullptr);
}

int64_t PcClock::wall_at(LineTime t) const { return wall_origin_ + t; }

void PcClock::set_date_time(const DosDateTime& at) {
  struct tm fields = {};
  fields.tm_year = at.year - 1900;
  fields.tm_mon = at.month - 1;
  fields.tm_mday = at.day;
  fields.tm_hour = at.hour;
  fields.tm_min = at.minute;
  fields.tm_sec = at.second;
  int64_t wall = static_cast<int64_t>(timegm(&fields)) * NS_PER_SECOND +
                 static_cast<int64_t>(at.hundredths) * (NS_PER_SECOND / 100);
  wall_origin_ = wall - now();
}

DosDateTime PcClock::date_time() const {
  int64_t wall = wall_at(now());
  time_t secs = static_cast<time_t>(wall / NS_PER_SECOND);
  struct tm fields;
  gmtime_r(&secs, &fields);
  DosDateTime out;
  out.year = static_cast<uint16_t>(fields.tm_year + 1900);
  out.month = static_cast<uint8_t>(fields.tm_mon + 1);
  out.day = static_cast<uint8_t>(fields.tm_mday);
  out.hour = static_cast<uint8_t>(fields.tm_hour);
  out.minute = static_cast<uint8_t>(fields.tm_min);
  out.second = static_cast<uint8_t>(fields.tm_sec);
  out.hundredths = static_cast<uint8_t>((wall % NS_PER_SECOND) / (NS_PER_SECOND / 100));
  return out;
}

uint32_t PcClock::ticks() const {
  int64_t of_day = wall_at(now()) % NS_PER_DAY;
  wide k = static_cast<wide>(of_day) * TICK_NUMERATOR / TICK_DENOMINATOR;
  // The BIOS day of PC_TICKS_PER_DAY ticks is about 0.15 s short of 24 hours;
  // the count holds its last value until the clock's midnight.
  if (k >= PC_TICKS_PER_DAY) k = PC_TICKS_PER_DAY - 1;
  return static_cast<uint32_t>(k);
}

LineTime PcClock::next_reading_change(LineTime t) const {
  int64_t centisecond = NS_PER_SECOND / 100;
  return t + (centisecond - wall_at(t) % centisecond);
}
