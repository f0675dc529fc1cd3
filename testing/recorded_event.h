// Events as a test records them in the unit register, as a registered run would: a
// start of unit `tag` by ann at bench1 on a sim: port, and its end with the image the
// radio held after it.
#pragma once

#include <optional>
#include <string>

#include "register/process_identity.h"
#include "register/register.h"

inline EventStart event_start_of(const std::string& tag, const std::string& operation) {
  EventStart s;
  s.uuid = new_event_uuid();
  s.tag = tag;
  s.operation = operation;
  s.started_at = utc_now();
  s.technician = "ann";
  s.bench = "bench1";
  s.port = "sim:";
  s.process = process_identity();
  return s;
}

// Ended well ("done"), with `after` as the image the radio held.
inline EventEnd event_end_of(const EventStart& s, std::optional<Bytes> after) {
  EventEnd e;
  e.uuid = s.uuid;
  e.ended_at = utc_now();
  e.image_after = std::move(after);
  e.exit_status = 0;
  e.outcome = "done";
  return e;
}

// A whole event of `tag`, started and ended.
inline void record_event(Register& r, const std::string& tag, const std::string& operation,
                         std::optional<Bytes> after) {
  const EventStart s = event_start_of(tag, operation);
  r.record_start(s);
  r.record_end(event_end_of(s, std::move(after)));
}
