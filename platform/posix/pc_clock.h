// The one clock of the virtual PC, real (monotonic) or virtual. Every clock the
// programs read (centiseconds, BIOS ticks, DOS date and time) derives from it.
#pragma once

#include <poll.h>
#include <stdint.h>

#include "platform/line.h"
#include "platform/pc.h"

enum class ClockMode : uint8_t {
  real,     // follows CLOCK_MONOTONIC; waits sleep in the kernel
  virtual_  // advances only by the costs of accesses and by waits, which jump to
            // their deadline at once: deterministic, a session runs in milliseconds
};

class PcClock {
 public:
  // Starts at time 0 with the wall clock (local time) of now, in virtual time on
  // the whole second, unless set_date_time sets another. In virtual time the same
  // inputs give the same run; only tick readings depend on the time of day.
  explicit PcClock(ClockMode mode);

  ClockMode mode() const { return mode_; }
  // Nanoseconds since the PC was switched on.
  LineTime now() const;
  // Lets `ns` pass in virtual time (the cost of one hardware access); nothing in
  // real time.
  void pass(LineTime ns);
  // Waits until `deadline` or until one of `fds` (may be empty) is readable or
  // hung up. Virtual: jumps to the deadline at once (an fd never wakes it). Real:
  // sleeps in ppoll. A deadline in the past returns at once.
  void wait_until(LineTime deadline, struct pollfd* fds, int fd_count);

  // Sets the local date and time that the PC shows at this instant.
  void set_date_time(const DosDateTime& at);
  // The local date and time now.
  DosDateTime date_time() const;
  // The BIOS tick count now (0 .. PC_TICKS_PER_DAY - 1).
  uint32_t ticks() const;
  // The earliest time after `t` at which the hundredths of date_time() read
  // differently. The tick count changes less often and is seen at most a
  // centisecond late by a wait that wakes here.
  LineTime next_reading_change(LineTime t) const;

 private:
  // Local wall time at `t`, in nanoseconds since 1970-01-01 00:00 local.
  int64_t wall_at(LineTime t) const;

  ClockMode mode_;
  LineTime virtual_now_ = 0;
  int64_t real_origin_ = 0;  // CLOCK_MONOTONIC ns at time 0
  int64_t wall_origin_ = 0;  // local wall ns at time 0
};
