// SIGINT and SIGTERM for radsim's faces: held back except while the face waits
// in ppoll with wait_mask(), so a stop is never lost between the test of the
// flag and the wait. The dispositions and the mask are put back at the end.
#pragma once

#include <signal.h>

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The mask for ppoll: the stop signals let through.
  const sigset_t* wait_mask() const { return &wait_mask_; }
  // The number of the stop signal received, or 0.
  int received() const;

 private:
  sigset_t old_mask_;
  sigset_t wait_mask_;
  struct sigaction old_int_;
  struct sigaction old_term_;
};
