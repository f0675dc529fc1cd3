// The one loop that serves radsim's radios in real time.
#include "sim/serve.h"

#include "platform/vpc/pc_clock.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>

// Serves a set of radios from one loop. Each pass brings the unfinished models up to the current
// time, lets their faces pass on output, then sleeps in ppoll until a descriptor is ready or the
// earliest event is due. Models and faces see clock time multiplied by the scale, while ppoll gets
// real time.
LineTime serve_clock() {
  static LineTime t0 = -1;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  LineTime now = static_cast<LineTime>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  if (t0 < 0) t0 = now;
  return now - t0;
}

void serve_radios(const std::vector<ServedRadio>& radios, const StopSignals& stop, uint32_t time_scale) {
  const LineTime scale = time_scale >= 1 && time_scale <= MAX_TIME_SCALE ? time_scale : 1;
  std::vector<bool> ended(radios.size(), false);
  std::vector<pollfd> fds(radios.size());
  size_t left = radios.size();
  while (stop.received() == 0 && left > 0) {
    const LineTime now = serve_clock() * scale;
    LineTime next = LINE_NEVER;
    for (size_t i = 0; i < radios.size(); ++i) {
      // ppoll skips a negative descriptor, so an ended radio keeps its index without waking the
      // loop.
      fds[i] = {-1, 0, 0};
      if (ended[i]) continue;
      RadioModel& model = *radios[i].model;
      RadioFace& face = *radios[i].face;
      model.advance(now);
      face.deliver(now);
      if (model.hung_up() && now >= model.hangup_time()) {
        fprintf(stderr, "%s\n", face.hangup_note().c_str());
        ended[i] = true;
        --left;
        continue;
      }
      next = std::min({next, model.next_event(), face.next_event()});
      // A hangup still ahead has to end the wait too, or its note would come late.
      if (model.hung_up()) next = std::min(next, model.hangup_time());
      fds[i] = face.wanted();
    }
    if (left == 0) break;
    timespec timeout;
    timespec* timeout_ptr = nullptr;
    if (next != LINE_NEVER) {
      // In real time, rounded up so that the loop does not wake before it is due.
      const LineTime wait = next > now ? (next - now + scale - 1) / scale : 0;
      // At scale 10, an event 25 ns ahead gives (25 + 9) / 10 = 3 ns of real time.
      timeout.tv_sec = static_cast<time_t>(wait / 1000000000);
      timeout.tv_nsec = static_cast<long>(wait % 1000000000);
      timeout_ptr = &timeout;
    }
    int ready = ppoll(fds.data(), fds.size(), timeout_ptr, stop.wait_mask());
    // A timeout or an interrupting signal leaves nothing to read; the loop test then sees any
    // stop.
    if (ready <= 0) continue;
    const LineTime at = serve_clock() * scale;
    for (size_t i = 0; i < radios.size(); ++i) {
      if (!ended[i] && fds[i].fd >= 0 && fds[i].revents != 0) radios[i].face->ready(fds[i].revents, at);
    }
  }
  if (stop.received() == 0) return;
  for (size_t i = 0; i < radios.size(); ++i) {
    if (!ended[i] && !radios[i].model->hung_up()) radios[i].face->finish(serve_clock() * scale);
  }
}
