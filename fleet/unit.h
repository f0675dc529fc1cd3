// One unit of a fleet run (one radio on one port, one child program run): its
// state as the child's message lines tell it, its outcome from the child's exit
// status, the fleet's summary and exit status, and the lines and table rows
// that show them. Plain code: the process and terminal side feeds it.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "fleet/tag_entry.h"

enum class Operation : uint8_t { write, read };

// A unit is `starting` from its child's start until the child begins the
// handshake (its port open) or ends.
enum class UnitState : uint8_t { waiting, starting, handshake, writing, verifying, reading, done, failed };

// "waiting", "starting", "handshake", ... as the table and the lines show them.
const char* unit_state_name(UnitState state);

struct Unit {
  std::string device;         // the device as given (RADIO_COM1 of the child)
  std::string by_id;          // its /dev/serial/by-id name, or empty
  std::string tag;            // the unit tag it is recorded under in the register, or empty
  Operation operation = Operation::write;
  UnitState state = UnitState::starting;
  int percent = 0;            // how far the whole job has come, 0 to 100
  bool reached_radio = false; // the radio took the programming mode (writing or reading seen)
  bool backup = false;        // a write that backs the radio up first (its first third)
  std::string radio_software; // "1.2", or empty while unknown
  std::string last_line;      // the last message line of the child, as written
  std::string final_line;     // the child's final status line, or its last line
  int exit_status = -1;       // the child's exit status (128 + N for a signal N), -1 running
  std::string result;         // the outcome in a few words, once ended

  // Files of the unit.
  std::string personality;    // write: the master file; read: the file saved
  std::string unit_file;      // write: the private copy the child stamped
  std::string trace;          // the link transcript
  int32_t image_checksum = -1;  // the checksum of the personality's radio image, -1 unknown

  // Times: wall clock for the log (milliseconds since 1970), monotonic seconds
  // for the duration and the table.
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  double start_s = 0;
  double end_s = 0;
};

// The child of `unit` wrote `line` (one line, without its line end). Returns
// true when the state or the progress changed.
bool unit_hear(Unit& unit, std::string_view line);

// The child ended with `exit_status`, or was killed by `signal` (not 0): the
// exit status is then 128 + signal. Sets the state to done (status 0) or
// failed, the final line and the result.
void unit_end(Unit& unit, int exit_status, int64_t end_ms, double end_s, int signal = 0);

// The line that tells a state change without a terminal (none is told for
// `starting`: a unit's first line is its handshake, or its failure), for example
// "radfleet: /dev/ttyUSB0: writing 40 %" or
// "radfleet: /dev/ttyUSB0: done: programmed and verified (radio software 1.2)".
std::string unit_state_line(const Unit& unit);

// Units done, failed and still running, and the fleet's exit status.
struct FleetSummary {
  int done = 0;
  int failed = 0;
  int running = 0;
  int started = 0;  // units that got a radio into programming mode, or ended well
};
FleetSummary fleet_summary(const std::vector<Unit>& units);
// "radfleet: 3 units: 2 done, 1 failed".
std::string fleet_summary_line(const FleetSummary& summary);
// 0 when every unit succeeded (and there was one), 3 when no unit could start
// (none reached a radio), otherwise 4.
int fleet_exit_status(const FleetSummary& summary);

// `text` as a column `width` wide: padded with blanks, or cut keeping its end
// (where device paths differ) behind "...".
std::string fit(std::string text, size_t width);
// `text` as lines of at most `room` characters, broken at a blank where there
// is one (the blanks at a break dropped); one line, maybe empty, at least.
std::vector<std::string> wrap_at_blanks(std::string text, size_t room);

// One row of the live table: a port and its current (or last) unit.
struct PortRow {
  std::string device;
  bool waiting = false;        // no unit runs: the port waits for a radio
  std::string waiting_detail;  // why no radio is seen, when known
  const Unit* unit = nullptr;  // the running or last unit, or null
  std::string next_tag;        // --tags: the tag the port's next unit takes, "" for none
};
// The table's lines, `width` columns each at most: a heading, one line per
// port (its result wrapped within the result column onto lines of its own) and
// the summary. `now_s` is the monotonic time for the elapsed column. With
// `entry` (--tags) each row begins with its number, marked where selected, and
// has its unit's tag (a waiting port's: the tag its next unit takes); the
// progress is a percentage alone, and a result says the tag that comes next.
std::vector<std::string> fleet_table(const std::vector<PortRow>& rows, const FleetSummary& summary,
                                     double now_s, int width, const TagEntry* entry = nullptr);
