// The unit register: every radio (a unit, known by its tag), the images it
// held and the personality files written into it, and its history of events,
// on any engine behind the Database seam. Every query of the programs and of
// radunit is here, each a statement prepared with bound parameters.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "register/database.h"

// A refusal of the register's own (a unit that is already there, an event of
// which the start is missing), in words for the technician.
class RegisterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operations an event records.
constexpr const char* OPERATION_READ = "read";
constexpr const char* OPERATION_BACKUP = "backup";
constexpr const char* OPERATION_WRITE = "write";
constexpr const char* OPERATION_RESTORE = "restore";
constexpr const char* OPERATION_VERIFY = "verify";
// The kinds of an event's end.
constexpr const char* END_ENDED = "ended";
constexpr const char* END_INTERRUPTED = "interrupted";

struct RegisteredUnit {
  int64_t id = 0;
  std::string tag;
  std::optional<std::string> fleet;
  std::optional<int64_t> band;      // the personality's band code (0 to 5), once an image showed it
  std::optional<int64_t> channels;  // 2, 8 or 16, likewise
  std::string note;
  std::string created_at;           // UTC, 'YYYY-MM-DDTHH:MM:SS.mmmZ'
};

// What is known when an event starts, before anything reaches the radio.
struct EventStart {
  std::string uuid;        // the event's own name, from new_event_uuid(): spool and ends refer to it
  std::string tag;         // the unit; added to the register when it is not there yet
  std::string operation;   // OPERATION_...
  std::string started_at;  // UTC
  std::string technician;
  std::string bench;
  std::string port;        // the serial device as set (RADIO_COM1), or "sim:..."
  std::string port_by_id;  // its /dev/serial/by-id name, or ""
  std::string process;     // who runs it (process_identity()), to tell a dead run from a live one
  std::optional<Bytes> image_before;   // the radio's image before (a write's backup)
  std::string personality_name;        // the personality file as named, or ""
  std::optional<Bytes> personality;    // its bytes
  bool keep_radio_bytes = false;       // a write that kept the radio's own bytes
  std::string import_key;  // radunit import: the log record's key, "" otherwise
};

// How an event ended.
struct EventEnd {
  std::string uuid;                  // the EventStart's
  std::string kind = END_ENDED;      // END_ENDED, or END_INTERRUPTED for a run found gone
  std::string ended_at;              // UTC
  std::string radio_software;        // "1.2", or ""
  std::optional<Bytes> image_after;  // what the radio held after it, when known
  std::optional<int> exit_status;    // the program's exit status; none for a step within a run
  std::string outcome;               // the final line's outcome phrase
  std::string final_line;            // the program's final line, or ""
  std::string transcript;            // the link transcript of a failed run, or ""
};

// One event of a unit's history as the register holds it.
struct UnitEvent {
  int64_t id = 0;
  int number = 0;  // 1 for the unit's first event, 2 for the next, ...
  std::string uuid;
  std::string operation;
  std::string started_at;
  std::string technician;
  std::string bench;
  std::string port;
  std::string port_by_id;
  std::string process;
  std::string image_before;  // SHA-256, or ""
  std::optional<int64_t> checksum_before;  // the radio checksum the before-image carries
  std::string personality_name;
  std::string personality_sha256;  // or ""
  bool keep_radio_bytes = false;
  bool running = false;  // no end yet, its program may still run
  // The end, when there is one (an ended end wins over an interrupted mark).
  std::string end_kind;  // "" while there is none
  std::string ended_at;
  std::string radio_software;
  std::string image_after;  // SHA-256, or ""
  std::optional<int64_t> checksum_after;
  std::optional<int64_t> exit_status;
  std::string outcome;
  std::string final_line;
  std::string transcript;
};

struct UnitSummary {
  RegisteredUnit unit;
  std::optional<UnitEvent> last;  // its latest event (number 0: not counted)
};

// A stored image: its bytes and what its checksum says.
struct StoredImage {
  Bytes bytes;
  bool checksum_ok = false;
};

class Register {
 public:
  // Over `db`, brought to the current schema (migrate()). `name` names the
  // register in messages ("sqlite:/home/ann/.local/share/radio-suite/register.db").
  Register(std::unique_ptr<Database> db, std::string name);
  const std::string& name() const { return name_; }
  Database& database() { return *db_; }

  // A new unit. Throws RegisterError when the tag is empty or already there.
  RegisteredUnit add_unit(const std::string& tag, const std::optional<std::string>& fleet,
                          const std::string& note);
  std::optional<RegisteredUnit> find_unit(const std::string& tag);
  // Every unit, or those of `fleet`, by tag, each with its latest event.
  std::vector<UnitSummary> list_units(const std::optional<std::string>& fleet);
  // A unit's events, oldest first.
  std::vector<UnitEvent> history(int64_t unit_id);
  std::optional<StoredImage> image(const std::string& sha256);
  std::optional<Bytes> personality(const std::string& sha256);
  // Whether the event named `uuid` has its start in the register.
  bool has_event(const std::string& uuid);

  // The start of an event, in one transaction: the unit (added when missing),
  // the before-image and personality (stored once), the event, its open run.
  // A start already recorded (a spool delivered twice) changes nothing.
  void record_start(const EventStart& start);
  // The end of an event, in one transaction: the after-image, the end, the
  // unit's band and channel count when the after-image shows them; its open run
  // is closed. An end of that kind already there changes nothing. Throws
  // RegisterError when the event's start is not in the register.
  void record_end(const EventEnd& end);
  // One step of a run, in one transaction: `end` ends one event and `next`
  // starts the following (a write's backup ends as the write starts).
  void record_step(const EventEnd& end, const EventStart& next);
  // record_start and record_end within a transaction the caller holds.
  void record_start_within(const EventStart& start);
  void record_end_within(const EventEnd& end);

  // The open runs whose program `gone` says is no more get an interrupted end
  // (outcome "interrupted: ...", what was known kept in the start); those of the events
  // in `not_recorded` (whose program said that it could write neither the register nor
  // the spool) say so instead of that they were killed. Returns how many.
  int mark_interrupted(const std::function<bool(const std::string& process)>& gone,
                       const std::string& now, const std::set<std::string>& not_recorded = {});
  // Whether the event named `uuid` is in the register without an end, its program
  // running or not yet found gone.
  bool is_open(const std::string& uuid);

  // The register's own check: every image's and personality's hash, every
  // event's images and personality present, every event ended or running, and
  // no run started before `oldest_run` (UTC) still open. One line per problem.
  std::vector<std::string> check(const std::string& oldest_run);

  // An image or personality file stored once, by its SHA-256 (within the caller's
  // transaction, if any): the jobs that hold them use these too.
  void store_image(const Bytes& image);
  void store_personality(const Bytes& bytes);

 private:
  int64_t ensure_unit(const std::string& tag, const std::string& now);
  std::unique_ptr<Database> db_;
  std::string name_;
};

// A fresh event name: 32 random hex digits.
std::string new_event_uuid();
// The time now, and `ms` milliseconds since 1970, as the register writes times.
std::string utc_now();
std::string utc_time(int64_t ms);
