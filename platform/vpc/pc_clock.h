// The one clock of the virtual PC, real (monotonic) or virtual. Every clock the
// programs read (centiseconds, BIOS ticks, DOS date and time) derives from it.
#pragma once

#include <poll.h>
#include <stdint.h>

#include <vector>

#include "platform/vpc/line.h"
#include "platform/pc.h"

enum class ClockMode : uint8_t {
  real,     // follows CLOCK_MONOTONIC (scaled by a time scale); waits sleep in the kernel
  virtual_  // advances only by the costs of accesses and by waits, which jump to
            // their deadline at once: deterministic, a session runs in milliseconds
};

// The most a real clock may be sped up (PcClock's time_scale, radsim's --time-scale).
constexpr uint32_t MAX_TIME_SCALE = 100;
// A time scale as given ("10"): 1 to MAX_TIME_SCALE in decimal digits, or 0 when
// the text is none.
uint32_t time_scale_of(const char* text);

// One timer tick: 65536 / 1193182 s, in ns (rounded).
constexpr LineTime PC_TICK_NS = 54925401;

// The DOS time of day moves once a timer tick, by 5 or 6 centiseconds. A wait
// of n centiseconds on it (the readings differ by at least n) therefore ends at
// the k-th tick after it began, k = pc_ticks_for_centiseconds(n): it lasts more
// than k - 1 ticks and at most k ticks (n = 20: 4 ticks, 16.5 to 22 cs; n = 40:
// 8 ticks; n = 200: 37 ticks; n = 2: 1 tick, 0 to 5.5 cs).
int pc_ticks_for_centiseconds(int n);

class PcClock {
 public:
  // Starts at time 0 with the wall clock (local time) of now, unless
  // set_date_time sets another; in virtual time with a timer tick beginning at
  // time 0, so that the same inputs give the same run. A clock set to a time
  // 1080 s later (19663 ticks) meets its ticks at the same moments too.
  // In real time, `time_scale` (1 to MAX_TIME_SCALE) speeds the clock up: it
  // runs that many times as fast as CLOCK_MONOTONIC, and a wait sleeps that many
  // times shorter, so that the PC and a radio that is sped up as much
  // (radsim --time-scale) meet as on a line that many times faster. Virtual
  // time ignores it.
  explicit PcClock(ClockMode mode, uint32_t time_scale = 1);

  ClockMode mode() const { return mode_; }
  uint32_t time_scale() const { return scale_; }
  // Nanoseconds since the PC was switched on.
  LineTime now() const;
  // Lets `ns` pass in virtual time (the cost of one hardware access); nothing in
  // real time.
  void pass(LineTime ns);
  // Waits until `deadline` or until one of `fds` (may be empty) is readable or
  // hung up. Virtual: jumps to the deadline at once (an fd never wakes it). Real:
  // sleeps in ppoll, which sets each fd's revents. A deadline in the past returns
  // at once, and then, like virtual time, leaves revents as they were.
  void wait_until(LineTime deadline, struct pollfd* fds, int fd_count);

  // Sets the local date and time at this instant, as DOS sets its clock: the
  // time becomes a tick count, which the timer advances from here.
  void set_date_time(const DosDateTime& at);
  // The DOS date and time now: the time of day of the BIOS tick count (it reads
  // the same from one timer tick to the next and moves by 5 or 6 centiseconds,
  // midnight included), and the date, which moves on when the count wraps.
  DosDateTime date_time() const;
  // The BIOS tick count now (0 .. PC_TICKS_PER_DAY - 1).
  uint32_t ticks() const;

  // The DOS clock steps during a run, as on a PC. At `at` (steps come in time
  // order) the tick count becomes `ticks` (0 .. PC_TICKS_PER_DAY - 1), the date
  // kept: the TIME command or a clock-sync resident setting the time
  // (INT 1Ah AH=01h). The timer's ticks keep their moments.
  void step_time(LineTime at, uint32_t ticks);
  // Another program reads the tick count (INT 1Ah AH=00h) after the first
  // midnight after `at` and takes the BIOS's midnight flag before DOS sees it:
  // the count starts again from 0, and DOS keeps the date of the day before.
  void take_midnight_flag(LineTime at);
  // set_date_time forgets the steps.
  // The earliest time after `t` at which date_time() and ticks() read
  // differently: the next timer tick.
  LineTime next_reading_change(LineTime t) const { return tick_after(t, 1); }
  // When the n-th timer tick after `t` comes (n >= 1).
  LineTime tick_after(LineTime t, int64_t n) const;

 private:
  // Sets the clock to local wall time `wall` (ns since 1970-01-01 00:00) now.
  void set_wall(int64_t wall);
  // Timer ticks since tick count 0 of day_origin_, at time `t` (>= tick_origin_),
  // with the steps made by then.
  int64_t ticks_at(LineTime t) const;
  // Ticks the timer has counted since tick_origin_ (no steps).
  int64_t raw_ticks(LineTime t) const;
  // Midnights DOS did not see by tick total `total`.
  int64_t days_lost(int64_t total) const;

  struct Step {
    LineTime at;
    int64_t delta;  // ticks added to the count from `at` on
  };
  std::vector<Step> steps_;
  std::vector<int64_t> lost_midnights_;  // tick totals of midnights DOS did not see

  ClockMode mode_;
  int64_t scale_ = 1;
  LineTime virtual_now_ = 0;
  int64_t real_origin_ = 0;  // CLOCK_MONOTONIC ns at time 0
  int64_t day_origin_ = 0;    // days since 1970-01-01 of the day the count began
  int64_t tick_base_ = 0;     // the count (of that day) when the clock was set
  LineTime tick_origin_ = 0;  // when that tick began
};
