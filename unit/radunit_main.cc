// radunit: the unit register's command line.
#include "unit/radunit_main.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "personality/personality.h"
#include "frame/command_line.h"
#include "fleet/facts.h"
#include "perconv/personality_diff.h"
#include "personality/image.h"
#include "read/decode.h"
#include "register/jobs.h"
#include "register/process_identity.h"
#include "register/sha256.h"
#include "register/spool.h"
#include "register/place.h"
#include "register/register.h"
#include "register/schema.h"
#include "write/encode.h"
#include "web/web_commands.h"

namespace {

using nlohmann::json;

// Turns one command line into one piece of work on the unit register. radunit_main gathers the
// arguments into a Line, refuses options the command does not take, opens the register and calls
// the handler that COMMANDS gives for the name. A handler checks its operands, asks the Register
// or a JobQueue, writes its result through Run as text or JSON, and returns the exit status. diff,
// image and restore share the helpers that choose an event and load the image after it. Exceptions
// of the register that leave a handler become a message and a status in radunit_main.
const char USAGE[] =
    "Usage: radunit [--register PLACE] COMMAND [ARGUMENTS]\n"
    "       radunit add TAG [--fleet NAME] [--note TEXT] [--json]\n"
    "       radunit list [--fleet NAME] [--json]\n"
    "       radunit show TAG [--json]\n"
    "       radunit diff TAG [A [B]]\n"
    "       radunit image TAG [--at N] FILE\n"
    "       radunit restore TAG --at N [--force] [--port DEVICE] [--technician NAME]\n"
    "                       [--bench NAME]\n"
    "       radunit import LOG [--json]\n"
    "       radunit check [--json]\n"
    "       radunit sync [--json]\n"
    "       radunit init [--roles]\n"
    "       radunit queue TAG... --write PERSONALITY | --read | --restore-at N\n"
    "                     [--lease S] [--attempts N] [--json]\n"
    "       radunit queue --fleet NAME --write PERSONALITY [--lease S] [--attempts N]\n"
    "       radunit jobs [--state S] [--json]\n"
    "       radunit cancel JOB\n"
    "       radunit benches [--json]\n"
    "       radunit serve [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                     [--local-view]\n"
    "       radunit user add NAME --role viewer|technician|supervisor\n"
    "       radunit user list [--json] | user remove NAME\n"
    "The unit register: every radio (a unit, known by its tag) with the images it\n"
    "held and its history of events, as radwrite --unit and radread --unit record\n"
    "them. The register is --register's, else RADIO_REGISTER's, else\n"
    "$XDG_DATA_HOME/radio-suite/register.db (~/.local/share/... when unset).\n"
    "\n"
    "  add TAG           add a unit; --fleet NAME and --note TEXT go with it\n"
    "  list              every unit (or those of --fleet NAME) and its last event\n"
    "  show TAG          the unit's history, one line per event: number, time\n"
    "                    (UTC), bench, technician, operation, outcome, the image\n"
    "                    checksums before and after, the personality file\n"
    "  diff TAG [A [B]]  the personality difference between the images the radio\n"
    "                    held after events A and B (default: the last two that\n"
    "                    changed the radio; A alone: A and the last), as perconv\n"
    "                    --diff words it; exit status 1 when they differ. A\n"
    "                    default passes over an image whose checksum is wrong and\n"
    "                    says so; an event named is taken as it is\n"
    "  image TAG FILE    save the image the radio held after event --at N\n"
    "                    (default: the last whose checksum is good) into FILE,\n"
    "                    ready for radwrite --restore\n"
    "  restore TAG       write the image the radio held after event --at N back\n"
    "                    into the radio, as radwrite --restore does, and record it\n"
    "  import LOG        take radfleet's log (JSON Lines) into the register; a\n"
    "                    record taken before is skipped\n"
    "  check             every image's and personality's hash, every event's\n"
    "                    images present, no run open longer than any run lasts;\n"
    "                    exit status 1 when a problem is found\n"
    "  sync              deliver the spool beside the register and mark the runs\n"
    "                    whose program is gone as interrupted\n"
    "  init              make the register's tables (or bring them up to date);\n"
    "                    with --roles, on PostgreSQL, the roles radio_bench and\n"
    "                    radio_supervisor and their rights\n"
    "  queue TAG...      a job for each unit: write PERSONALITY (its bytes are kept\n"
    "                    with the job), read, or restore the image after event N;\n"
    "                    with --fleet NAME, one for each unit of the fleet\n"
    "  jobs              every job (or those in --state S: queued, running, done,\n"
    "                    failed, cancelled), oldest first\n"
    "  cancel JOB        cancel a queued or running job\n"
    "  benches           the benches working on the register: when each was last\n"
    "                    heard from and what is on each of its ports\n"
    "  serve             the register in a browser: units, histories, differences,\n"
    "                    downloads, for the accounts of radunit user (127.0.0.1:8740\n"
    "                    by default; any other address needs TLS and an account)\n"
    "  user add NAME     an account of the web view with its --role; the password\n"
    "                    is asked on the terminal without echo, or read as one line\n"
    "                    of standard input, never from the command line\n"
    "  user list, user remove NAME   the accounts; removing one ends its sessions\n"
    "\n"
    "  --register PLACE  the register: sqlite:PATH, postgresql://HOST/DB or a\n"
    "                    libpq connection string (a password goes in ~/.pgpass)\n"
    "  --write FILE      queue: write the personality FILE\n"
    "  --read            queue: read the radio into the register\n"
    "  --restore-at N    queue: write back the image the radio held after event N\n"
    "                    (not one whose checksum is wrong: a bench refuses it)\n"
    "  --lease S         queue: a bench's claim lasts S seconds unless renewed\n"
    "                    (default 60)\n"
    "  --attempts N      queue: attempts before the job fails (default 3)\n"
    "  --state S         jobs: only those in state S\n"
    "  --roles           init: the roles too (PostgreSQL)\n"
    "  --fleet NAME      the fleet of a unit added, or the fleet to list\n"
    "  --note TEXT       a note on a unit added\n"
    "  --at N            the event, by its number in the unit's history\n"
    "  --force           restore: write an image whose checksum is wrong\n"
    "  --port DEVICE     restore: the radio's serial device (as radwrite --port)\n"
    "  --technician NAME restore: who does the work (default: the login name)\n"
    "  --bench NAME      restore: where (default: the host name)\n"
    "  --json            the result as JSON on standard output\n"
    "  --listen ADDR:PORT  serve on this address ([ADDR]:PORT for IPv6)\n"
    "  --tls-cert FILE   serve over TLS with this certificate (PEM) ...\n"
    "  --tls-key FILE    ... and its private key (PEM, no passphrase)\n"
    "  --local-view      on a loopback address, viewing without login\n"
    "  --role ROLE       viewer (sees everything), technician (also queues jobs\n"
    "                    for units and cancels them) or supervisor (also for fleets)\n"
    "  -h, --help        show this text\n"
    "  --version         show the suite's version\n"
    "  --                what follows are operands, even if they start with -\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed (the reason is on standard error);\n"
    "2 a command line not understood; 3 the register cannot be opened or written.\n";

// These ids tie the rows of OPTIONS to the cases in radunit_main's switch. An id without a case
// there falls to the default and its option is dropped without a word.
enum : uint8_t {
  O_HELP, O_VERSION, O_REGISTER, O_JSON, O_FLEET, O_NOTE,
  O_WRITE, O_READ, O_RESTORE_AT, O_LEASE, O_ATTEMPTS, O_STATE, O_ROLES,
  O_LISTEN, O_TLS_CERT, O_TLS_KEY, O_LOCAL_VIEW, O_ROLE,
  O_AT, O_FORCE, O_PORT, O_TECHNICIAN, O_BENCH,
};

// A row with OPTION_VALUE has its text in arg.text when radunit_main stores it; a row with 0 is a
// plain flag. A new option needs an id, a row here, a case in the switch and a check that refuses
// it for the commands that do not take it.
const OptionSpec OPTIONS[] = {
    {"--help", 'h', O_HELP, 0},
    {"--version", 0, O_VERSION, 0},
    {"--register", 0, O_REGISTER, OPTION_VALUE},
    {"--json", 0, O_JSON, 0},
    {"--fleet", 0, O_FLEET, OPTION_VALUE},
    {"--note", 0, O_NOTE, OPTION_VALUE},
    {"--write", 0, O_WRITE, OPTION_VALUE},
    {"--read", 0, O_READ, 0},
    {"--restore-at", 0, O_RESTORE_AT, OPTION_VALUE},
    {"--lease", 0, O_LEASE, OPTION_VALUE},
    {"--attempts", 0, O_ATTEMPTS, OPTION_VALUE},
    {"--state", 0, O_STATE, OPTION_VALUE},
    {"--roles", 0, O_ROLES, 0},
    {"--listen", 0, O_LISTEN, OPTION_VALUE},
    {"--tls-cert", 0, O_TLS_CERT, OPTION_VALUE},
    {"--tls-key", 0, O_TLS_KEY, OPTION_VALUE},
    {"--local-view", 0, O_LOCAL_VIEW, 0},
    {"--role", 0, O_ROLE, OPTION_VALUE},
    {"--at", 0, O_AT, OPTION_VALUE},
    {"--force", 0, O_FORCE, 0},
    {"--port", 0, O_PORT, OPTION_VALUE},
    {"--technician", 0, O_TECHNICIAN, OPTION_VALUE},
    {"--bench", 0, O_BENCH, OPTION_VALUE},
};

// One parsed command line. The optional fields keep an option not given apart from one given with
// empty text. Numbers stay as text until the command reads them, so that a refusal can quote what
// was typed.
struct Line {
  std::vector<std::string> operands;  // the command first
  // Null when --register is not given. It is kept after the open because check and serve resolve
  // the same place again.
  const char* register_place = nullptr;
  bool json = false;
  std::optional<std::string> fleet;
  std::optional<std::string> note;
  // Jobs.
  std::optional<std::string> write;
  bool read = false;
  std::optional<std::string> restore_at;
  std::optional<std::string> lease;
  std::optional<std::string> attempts;
  std::optional<std::string> state;
  bool roles = false;
  bool help = false;
  bool version = false;
  // serve's options, and user's --role.
  ServeOptions serve;
  // Set by --listen, --tls-cert, --tls-key and --local-view alike, so that one test in
  // radunit_main can refuse them for another command without comparing ServeOptions with its
  // defaults.
  bool serve_option = false;
  std::optional<std::string> role;
  // The history's: image, restore (--at) and restore's radwrite options.
  std::optional<std::string> at;
  bool force = false;
  std::optional<std::string> port;
  std::optional<std::string> technician;
  std::optional<std::string> bench;
  // Not options: how restore reaches the radio, and what the open of the
  // register did (sync tells it).
  RadioRestore restore = nullptr;
  // Filled by open_register before the command runs.
  OpenReport report;
};

// Where a command's words go: the result to standard output, remarks and refusals to standard
// error, so that JSON on standard output is not mixed with notes. It holds a reference to the file
// system, which must outlive it.
class Run {
 public:
  explicit Run(FileSystem& fs) : fs_(fs) {}

  void out(const std::string& text) { file_write_text(fs_, fs_.standard_output(), text.c_str()); }
  void json_out(const json& j) { out(j.dump(2) + "\n"); }
  // A line for the technician on standard error, beside the result.
  void note(const std::string& text) {
    const std::string line = "radunit: " + text + "\n";
    file_write_text(fs_, fs_.standard_error(), line.c_str());
  }
  // Returns the status so that a handler can refuse in one statement: return run.fail(...).
  // Helpers that return a pointer or an optional call it for the message alone, and their caller
  // returns the status.
  int fail(const std::string& text, int status = RADUNIT_FAILED) {
    note(text);
    return status;
  }
  // A command line not understood: its one line, as every program of the suite
  // says it ("radunit: TEXT; see radunit --help").
  int usage(const std::string& text) {
    say_command_line_mistake(fs_, "radunit", text.c_str());
    return RADUNIT_USAGE;
  }
  FileSystem& fs() { return fs_; }

 private:
  FileSystem& fs_;
};

// A missing value becomes JSON null and its key stays, so a reader finds the same keys whether or
// not the value is known.
json optional_json(const std::optional<std::string>& s) { return s ? json(*s) : json(); }
json optional_json(const std::optional<int64_t>& n) { return n ? json(*n) : json(); }
// The register's records use empty text for "not known", which becomes null here.
json text_or_null(const std::string& s) { return s.empty() ? json() : json(s); }

// The band is given by name, not by its stored number. The note stays text even when it is empty,
// and the time stays in the register's own form.
json unit_json(const RegisteredUnit& u) {
  return {{"tag", u.tag},
          {"fleet", optional_json(u.fleet)},
          {"band", u.band ? json(band_name(static_cast<uint8_t>(*u.band))) : json()},
          {"channels", optional_json(u.channels)},
          {"note", u.note},
          {"created", u.created_at}};
}

// At least four upper-case hexadecimal digits: 255 gives 00FF. Without a checksum it gives four
// dashes, which keep the columns of the history in line.
std::string checksum_text(const std::optional<int64_t>& checksum) {
  if (!checksum) return "----";
  char text[8];
  snprintf(text, sizeof text, "%04X", static_cast<unsigned>(*checksum));
  return text;
}

// The outcome an event shows: its end's, or that it runs (or ran without an end).
std::string outcome_of(const UnitEvent& e) {
  // An empty end_kind means that no end was recorded, so the outcome field is not used then.
  if (!e.end_kind.empty()) return e.outcome;
  return e.running ? "running (no end recorded yet)" : "no end recorded";
}

// The state is the kind of end when there is one, else "running" or "open". A missing checksum is
// null here, not the dashes of the text form, and the outcome goes through outcome_of, so it also
// has words for an event without an end.
json event_json(const UnitEvent& e) {
  return {{"number", e.number},
          {"operation", e.operation},
          {"started", e.started_at},
          {"ended", text_or_null(e.ended_at)},
          {"state", !e.end_kind.empty() ? e.end_kind : e.running ? "running" : "open"},
          {"technician", e.technician},
          {"bench", e.bench},
          {"port", e.port},
          {"port_by_id", text_or_null(e.port_by_id)},
          {"radio_software", text_or_null(e.radio_software)},
          {"image_before", text_or_null(e.image_before)},
          {"image_after", text_or_null(e.image_after)},
          {"checksum_before", e.checksum_before ? json(checksum_text(e.checksum_before)) : json()},
          {"checksum_after", e.checksum_after ? json(checksum_text(e.checksum_after)) : json()},
          {"personality", text_or_null(e.personality_name)},
          {"personality_sha256", text_or_null(e.personality_sha256)},
          {"keep_radio_bytes", e.keep_radio_bytes},
          {"exit_status", optional_json(e.exit_status)},
          {"outcome", outcome_of(e)},
          {"final_line", text_or_null(e.final_line)}};
}

// "2026-12-25 12:40:11" from the register's "2026-12-25T12:40:11.123Z".
std::string shown_time(const std::string& utc) {
  // Text too short to hold a date and time, the empty one included, comes back unchanged. In the
  // longer form, index 10 is the T between date and time.
  if (utc.size() < 19) return utc;
  std::string t = utc.substr(0, 19);
  t[10] = ' ';
  return t;
}

// A column takes width + 1 characters, as at least one blank follows the text: pad("T2", 16) and a
// tag of 16 characters both give 17. A longer text is kept whole and pushes the rest of its row to
// the right.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size() + 1, ' ');
}

// A unit's history line: number, time, bench, technician, operation, outcome,
// image checksums, personality.
std::string event_line(const UnitEvent& e) {
  // A read that recorded no image before it shows as "---- -> 1A2B". The personality's name goes
  // last because its length has no bound here.
  std::string images = checksum_text(e.checksum_before) + " -> " + checksum_text(e.checksum_after);
  std::string line = pad(std::to_string(e.number), 4) + pad(shown_time(e.started_at), 19) +
                     pad(e.bench, 12) + pad(e.technician, 10) + pad(e.operation, 8) +
                     pad(outcome_of(e), 50) + images;
  if (!e.personality_name.empty()) line += "  " + e.personality_name;
  if (e.keep_radio_bytes) line += " (radio's own bytes kept)";
  return line + "\n";
}

// Shared by add and show. Fleet, band, channels and note are left out when the unit has none.
std::string unit_heading(const RegisteredUnit& u) {
  std::string text = "unit " + u.tag;
  if (u.fleet) text += ", fleet " + *u.fleet;
  if (u.band) text += std::string(", ") + band_name(static_cast<uint8_t>(*u.band));
  if (u.channels) text += ", " + std::to_string(*u.channels) + " channels";
  text += ", added " + shown_time(u.created_at);
  if (!u.note.empty()) text += "; " + u.note;
  return text + "\n";
}

// Operand 0 is the command itself, so one tag makes two operands; the other handlers count the
// same way.
int command_add(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 2) return run.usage("add takes one tag");
  RegisteredUnit unit = reg.add_unit(line.operands[1], line.fleet, line.note.value_or(""));
  if (line.json) {
    run.json_out(unit_json(unit));
  } else {
    run.out("added " + unit_heading(unit));
  }
  return RADUNIT_OK;
}

// Without --fleet the empty optional goes to list_units and asks for the units of the whole
// register.
int command_list(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 1) return run.usage("list takes no operand");
  const std::vector<UnitSummary> units = reg.list_units(line.fleet);
  if (line.json) {
    json all = json::array();
    for (const UnitSummary& s : units) {
      json j = unit_json(s.unit);
      // A unit without events keeps the key, with null.
      j["last_event"] = s.last ? event_json(*s.last) : json();
      all.push_back(std::move(j));
    }
    run.json_out(all);
    return RADUNIT_OK;
  }
  // The heading uses the same widths as the rows below; a change to one must be made to the other.
  std::string text = pad("TAG", 16) + pad("FLEET", 12) + pad("BAND", 16) + pad("CH", 3) +
                     "LAST EVENT\n";
  for (const UnitSummary& s : units) {
    const RegisteredUnit& u = s.unit;
    std::string last = "-";
    if (s.last) {
      last = shown_time(s.last->started_at) + "  " + s.last->operation + ": " + outcome_of(*s.last);
      if (!s.last->personality_name.empty()) last += "  " + s.last->personality_name;
    }
    text += pad(u.tag, 16) + pad(u.fleet.value_or("-"), 12) +
            pad(u.band ? band_name(static_cast<uint8_t>(*u.band)) : "-", 16) +
            pad(u.channels ? std::to_string(*u.channels) : "-", 3) + last + "\n";
  }
  run.out(text);
  return RADUNIT_OK;
}

// The unit named by operand 1, or a refusal.
std::optional<RegisteredUnit> named_unit(Run& run, Register& reg, const Line& line) {
  // The caller must have checked that operand 1 exists. On a miss the message is written here, so
  // the caller only returns RADUNIT_FAILED.
  std::optional<RegisteredUnit> unit = reg.find_unit(line.operands[1]);
  if (!unit) {
    run.fail("no unit " + line.operands[1] + " in the register " + reg.name());
  }
  return unit;
}

int command_show(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 2) return run.usage("show takes one tag");
  std::optional<RegisteredUnit> unit = named_unit(run, reg, line);
  if (!unit) return RADUNIT_FAILED;
  const std::vector<UnitEvent> events = reg.history(unit->id);
  if (line.json) {
    json list = json::array();
    for (const UnitEvent& e : events) list.push_back(event_json(e));
    run.json_out({{"unit", unit_json(*unit)}, {"events", list}});
    return RADUNIT_OK;
  }
  std::string text = unit_heading(*unit);
  if (events.empty()) text += "no events yet\n";
  for (const UnitEvent& e : events) text += event_line(e);
  run.out(text);
  return RADUNIT_OK;
}

// --- jobs

// A whole number from `text` within [least, most], or none.
std::optional<int64_t> number_in(const std::string& text, int64_t least, int64_t most) {
  // At most 12 digits keep the sum below 10^12, so the multiplication cannot overflow 64 bits
  // whatever is typed. A sign or a blank is refused as a character that is no digit; leading zeros
  // pass, so "007" is 7.
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < least || n > most) return std::nullopt;
  return n;
}


// restore_at has a meaning for a restore job alone and is null for the others. The bench, lease
// and end are null while the job has none.
json job_json(const Job& j) {
  return {{"job", j.id},
          {"tag", j.tag},
          {"operation", j.operation},
          {"personality", text_or_null(j.personality_name)},
          {"personality_sha256", text_or_null(j.personality_sha256)},
          {"image_sha256", text_or_null(j.image_sha256)},
          {"restore_at", j.operation == JOB_RESTORE ? json(j.restore_at) : json()},
          {"state", j.state},
          {"queued", j.queued_at},
          {"queued_by", j.queued_by},
          {"attempts", j.attempts},
          {"max_attempts", j.max_attempts},
          {"lease_s", j.lease_s},
          {"bench", text_or_null(j.bench)},
          {"lease_until", text_or_null(j.lease_until)},
          {"ended", text_or_null(j.ended_at)},
          {"reasons", text_or_null(j.reasons)}};
}

// What a job does, in a few words: "write FLEET7", "read", "restore event 3".
std::string job_work(const Job& j) {
  // A read has no object to name, so the operation's own word is enough.
  if (j.operation == JOB_WRITE) return "write " + j.personality_name;
  if (j.operation == JOB_RESTORE) return "restore event " + std::to_string(j.restore_at);
  return j.operation;
}

// The register is already open when this runs, so without --roles there is nothing left to do but
// report the schema version.
int command_init(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 1) return run.usage("init takes no operand");
  run.out("the register " + reg.name() + " is at schema version " + std::to_string(REGISTER_SCHEMA_VERSION) +
          "\n");
  // This comes after the first line is printed, so when the roles are refused, as on SQLite, that
  // line is already on standard output.
  if (line.roles) {
    init_roles(reg.database());
    run.out(std::string("roles ") + BENCH_ROLE + " and " + SUPERVISOR_ROLE +
            " are ready: give each login one (GRANT " + BENCH_ROLE + " TO LOGIN)\n");
  }
  return RADUNIT_OK;
}

// Checks the command line first, then the personality file, and talks to the queue last, so a
// mistake found here leaves no job behind. A missing lease or attempt count leaves JobOrder's own
// value in place.
int command_queue(Run& run, Register& reg, const Line& line) {
  // Counts the kinds of work asked for. Both 0 (none given) and 2 (--read with --write, for
  // example) are refused with the same words.
  const int kinds = (line.write ? 1 : 0) + (line.read ? 1 : 0) + (line.restore_at ? 1 : 0);
  if (kinds != 1) return run.usage("queue takes one of --write PERSONALITY, --read and --restore-at N");
  std::vector<std::string> tags(line.operands.begin() + 1, line.operands.end());
  if (line.fleet && !tags.empty()) return run.usage("queue takes tags or --fleet NAME, not both");
  if (!line.fleet && tags.empty()) return run.usage("queue takes the units' tags, or --fleet NAME");
  // An event number or a read belongs to single units here; a whole fleet can be given only a
  // personality.
  if (line.fleet && !line.write) return run.usage("queue --fleet takes --write PERSONALITY");
  JobOrder order;
  order.queued_by = login_name();
  if (line.lease) {
    std::optional<int64_t> n = number_in(*line.lease, 5, 86400);
    if (!n) return run.usage("--lease takes seconds from 5 to 86400, not " + *line.lease);
    order.lease_s = static_cast<int>(*n);
  }
  if (line.attempts) {
    std::optional<int64_t> n = number_in(*line.attempts, 1, 100);
    if (!n) return run.usage("--attempts takes a number from 1 to 100, not " + *line.attempts);
    order.attempts = static_cast<int>(*n);
  }
  if (line.read) order.operation = JOB_READ;
  if (line.restore_at) {
    // The bound keeps the number within an int for the cast below. Whether the unit has such an
    // event is found out when the job is queued.
    std::optional<int64_t> n = number_in(*line.restore_at, 1, 1000000000);
    if (!n) return run.usage("--restore-at takes an event number, not " + *line.restore_at);
    order.operation = JOB_RESTORE;
    order.restore_at = static_cast<int>(*n);
  }
  if (line.write) {
    // The bytes are checked as radwrite checks them, and kept: a file changed later
    // does not change the job.
    Personality p;
    // Reads the file through the program's file system and fills p, which the encoding below uses;
    // nothing is encoded unless the file is usable.
    PersonalityFacts facts = personality_facts(run.fs(), *line.write, p);
    if (!facts.usable) return run.fail(*line.write + ": " + facts.error);
    order.operation = JOB_WRITE;
    order.personality_name = *line.write;
    order.personality.assign(p.bytes, p.bytes + PERSONALITY_SIZE);
    uint8_t image[IMAGE_BUFFER_SIZE] = {};
    // encode_options is an argument, so it runs before encode_channels, and its result tells
    // encode_channels how to go on. Both write into the same zeroed image.
    encode_channels(p, image, encode_options(p, image));
    // Sealed after the encoding, because the checksum has to fit the finished bytes.
    image_seal(image);
    order.image.assign(image, image + IMAGE_SIZE);
  }
  JobQueue queue(reg);
  // An unknown tag or a fleet without units is refused by the queue itself, through an exception
  // that radunit_main turns into the message and status 1.
  const std::vector<Job> jobs = line.fleet ? queue.queue_fleet(*line.fleet, order) : queue.queue(tags, order);
  if (line.json) {
    json all = json::array();
    for (const Job& j : jobs) all.push_back(job_json(j));
    run.json_out(all);
    return RADUNIT_OK;
  }
  std::string text;
  for (const Job& j : jobs) text += "queued job " + std::to_string(j.id) + ": " + j.tag + ", " + job_work(j) + "\n";
  run.out(text);
  return RADUNIT_OK;
}

// The tables keep within a terminal of 80 columns.
constexpr size_t TABLE_COLUMNS = 80;

// `text` in lines of at most `room` characters, broken at blanks (a word longer than
// that on a line of its own).
std::vector<std::string> broken_between_words(const std::string& text, size_t room) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (rest.size() > room) {
    // A blank at index room still counts, as the line before it then has exactly room characters:
    // with room 12, "write FLEET7 now" breaks at index 12 into "write FLEET7" and "now".
    size_t cut = rest.rfind(' ', room);
    // No blank within the room, or only a leading one: the cut moves to the next blank beyond it,
    // so a long word stays whole.
    if (cut == std::string::npos || cut == 0) cut = rest.find(' ', room);
    // The rest is one word without a blank to break at; it is added below as it is, longer than
    // the room.
    if (cut == std::string::npos) break;
    lines.push_back(rest.substr(0, cut));
    // The blank at the cut is dropped, so the rest gets shorter in each round and the loop ends.
    rest = rest.substr(cut + 1);
  }
  // Also reached with text that fits at once or is empty, so the result has at least one line.
  lines.push_back(rest);
  return lines;
}

// The state's name is checked before the query, so a misspelt one is a usage mistake and not an
// empty list.
int command_jobs(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 1) return run.usage("jobs takes no operand");
  if (line.state && !is_job_state(*line.state)) {
    return run.usage("--state takes queued, running, done, failed or cancelled, not " + *line.state);
  }
  const std::vector<Job> jobs = JobQueue(reg).jobs(line.state);
  if (line.json) {
    json all = json::array();
    for (const Job& j : jobs) all.push_back(job_json(j));
    run.json_out(all);
    return RADUNIT_OK;
  }
  std::string text = pad("JOB", 6) + pad("TAG", 16) + pad("STATE", 10) + pad("TRIES", 5) + pad("BENCH", 12) +
                     pad("QUEUED", 19) + "WORK\n";
  for (const Job& j : jobs) {
    std::string work = job_work(j);
    if (j.state == JOB_RUNNING) work += " (lease to " + shown_time(j.lease_until) + ")";
    // The reasons hold one line per entry, and the table shows the last: "timed out\nno answer"
    // gives "no answer". Without a line break rfind gives npos, and npos + 1 is 0, so the whole
    // text is taken.
    if (j.state == JOB_FAILED && !j.reasons.empty()) work += ": " + j.reasons.substr(j.reasons.rfind('\n') + 1);
    const std::string row = pad(std::to_string(j.id), 6) + pad(j.tag, 16) + pad(j.state, 10) +
                            pad(std::to_string(j.attempts) + "/" + std::to_string(j.max_attempts), 5) +
                            pad(j.bench.empty() ? "-" : j.bench, 12) + pad(shown_time(j.queued_at), 19);
    // With no column overflowing, row is 7 + 17 + 11 + 6 + 13 + 20 = 74 characters. So "read" fits
    // beside it at 78, and "restore event 3" goes below.
    if (row.size() + work.size() <= TABLE_COLUMNS) {
      text += row + work + "\n";
      continue;
    }
    // Within 80 columns: the work on lines of its own below the job, broken between words.
    text += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
    // The indent of 7 is the width of the JOB column, so the work starts under the tag; 73
    // characters are left for it.
    for (const std::string& part : broken_between_words(work, TABLE_COLUMNS - 7)) text += "       " + part + "\n";
  }
  run.out(text);
  return RADUNIT_OK;
}

int command_cancel(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 2) return run.usage("cancel takes one job number");
  // Twelve nines are the most that number_in's limit of 12 digits lets through.
  std::optional<int64_t> id = number_in(line.operands[1], 1, INT64_C(999999999999));
  if (!id) return run.usage("cancel takes a job number, not " + line.operands[1]);
  JobQueue queue(reg);
  // False means the job is in a state that cannot be cancelled; it is read again to name that
  // state. A number the register does not know is refused by the queue with its own message.
  if (!queue.cancel(*id, utc_now())) {
    return run.fail("job " + line.operands[1] + " is " + queue.job(*id)->state + ": only a queued or running job can be cancelled");
  }
  run.out("cancelled job " + line.operands[1] + "\n");
  return RADUNIT_OK;
}

int command_benches(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 1) return run.usage("benches takes no operand");
  const std::vector<BenchBeat> benches = JobQueue(reg).benches();
  if (line.json) {
    json all = json::array();
    for (const BenchBeat& b : benches) {
      json ports = json::array();
      for (const BenchPort& p : b.ports) {
        // A port without work has an empty tag and job 0; both become null. The text form below
        // shows "-" and leaves the job out.
        ports.push_back({{"device", p.device}, {"tag", text_or_null(p.tag)},
                         {"job", p.job != 0 ? json(p.job) : json()}, {"state", p.state}});
      }
      all.push_back({{"bench", b.name}, {"host", b.host}, {"technician", b.technician},
                     {"started", b.started_at}, {"seen", b.seen_at}, {"ports", ports}});
    }
    run.json_out(all);
    return RADUNIT_OK;
  }
  std::string text;
  for (const BenchBeat& b : benches) {
    text += "bench " + b.name + " on " + b.host + " (" + b.technician + "), last heard " + shown_time(b.seen_at) +
            " UTC\n";
    for (const BenchPort& p : b.ports) {
      text += "  " + pad(p.device, 30) + pad(p.state, 10) + (p.tag.empty() ? "-" : p.tag);
      if (p.job != 0) text += ", job " + std::to_string(p.job);
      text += "\n";
    }
  }
  // This sentence is for the text form; with --json a register without benches gives an empty
  // array.
  if (benches.empty()) text = "no bench has worked on this register yet\n";
  run.out(text);
  return RADUNIT_OK;
}

// The event numbered `text` of `events`, or a refusal.
const UnitEvent* event_numbered(Run& run, const std::vector<UnitEvent>& events,
                                const std::string& tag, const std::string& text) {
  char* end = nullptr;
  // The whole text must be a number: for "3x" strtol stops at the x and the test below refuses it.
  // A number too large for a long comes back as the largest or smallest long, which the range test
  // refuses too.
  const long n = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 1 || n > static_cast<long>(events.size())) {
    run.fail("unit " + tag + " has no event " + text + " (its events are 1 to " +
             std::to_string(events.size()) + ")");
    return nullptr;
  }
  // Event n is taken from position n - 1, so the history must come oldest first and be numbered
  // from 1 without gaps. The pointer goes into the caller's vector and is good only while that
  // vector is unchanged.
  return &events[static_cast<size_t>(n - 1)];
}

// The image the radio held after `e`, or a refusal.
std::optional<StoredImage> image_after(Run& run, Register& reg, const UnitEvent& e,
                                       const std::string& tag) {
  // An event can lack this hash, for example when no end was recorded; the message gives the
  // outcome as the explanation.
  if (e.image_after.empty()) {
    run.fail("event " + std::to_string(e.number) + " of unit " + tag +
             " does not tell what the radio held after it (" + outcome_of(e) + ")");
    return std::nullopt;
  }
  std::optional<StoredImage> image = reg.image(e.image_after);
  // The event names an image that the register does not hold. A wrong checksum is not refused
  // here: the callers decide what to do with a damaged image.
  if (!image) run.fail("the image after event " + std::to_string(e.number) + " is missing from the register");
  return image;
}

// A read leaves the radio as it was. A write or restore without an image after it is not counted
// either, as it does not tell what the radio then held.
bool changed_radio(const UnitEvent& e) {
  return (e.operation == OPERATION_WRITE || e.operation == OPERATION_RESTORE) &&
         !e.image_after.empty();
}

// Has the same form as changed_radio, so that either can be given to last_good as the test for
// which events count.
bool any_image(const UnitEvent& e) { return !e.image_after.empty(); }

// Whether the image after `e` is in the register with a good checksum.
bool good_image_after(Register& reg, const UnitEvent& e) {
  // An event without an image and an image missing from the register both count as not good.
  if (e.image_after.empty()) return false;
  std::optional<StoredImage> image = reg.image(e.image_after);
  return image && image->checksum_ok;
}

// What a command takes when no event is named: the last of `events` (before
// `before`, when given) that `counts` and whose image has a good checksum. A
// damaged image recorded later (a read of a radio whose checksum is wrong, a
// forced restore) is passed over, never taken for the radio's last good one;
// `damaged` gets the latest one passed over.
struct DefaultPick {
  // Both pointers go into the vector given to last_good, or are null when nothing was found.
  const UnitEvent* good = nullptr;
  const UnitEvent* damaged = nullptr;
};
// With a good write as event 1, a good write as event 2 and a damaged read as event 3, any_image
// gives good 2 and damaged 3, while changed_radio gives good 2 and no damaged one, as the read
// does not count.
DefaultPick last_good(Register& reg, const std::vector<UnitEvent>& events, bool (*counts)(const UnitEvent&),
                      const UnitEvent* before = nullptr) {
  DefaultPick pick;
  // From the newest event back, so the first good one met is the last good one, and older images
  // are not loaded.
  auto e = events.rbegin();
  if (before != nullptr) {
    while (e != events.rend() && &*e != before) ++e;
    // One step past `before`, which is itself left out. It is found by its address, so it must
    // point into this same vector; if it does not, the search ends with nothing picked.
    if (e != events.rend()) ++e;
  }
  for (; e != events.rend(); ++e) {
    if (!counts(*e)) continue;
    if (good_image_after(reg, *e)) {
      pick.good = &*e;
      break;
    }
    // Kept from the first damaged event met, which is the latest; older damaged ones do not
    // replace it.
    if (pick.damaged == nullptr) pick.damaged = &*e;
  }
  return pick;
}

// "event 12's image has a wrong checksum; the last good one is event 9's", on
// standard error beside the command's result.
void tell_passed_over(Run& run, const DefaultPick& pick) {
  // Silent when nothing was passed over, and also when there is no good event, as no_good_image
  // speaks then.
  if (pick.damaged == nullptr || pick.good == nullptr) return;
  run.note("event " + std::to_string(pick.damaged->number) + "'s image has a wrong checksum; the last good one is event " +
           std::to_string(pick.good->number) + "'s");
}

// The refusal when no event with a good image is there to take: "unit T1 has
// WHAT", and when a damaged one was passed over, the command line `taking` makes
// of its number to take it as it is.
int no_good_image(Run& run, const DefaultPick& pick, const std::string& tag, const std::string& what,
                  const std::function<std::string(const std::string&)>& taking) {
  // Without a damaged candidate there is no number to suggest, so `taking` is not called.
  if (pick.damaged == nullptr) return run.fail("unit " + tag + " has " + what);
  const std::string n = std::to_string(pick.damaged->number);
  return run.fail("unit " + tag + " has " + what + " with a good checksum: event " + n +
                  "'s image has a wrong checksum (" + taking(n) + " takes it as it is)");
}

// Settles on two events, decodes the image after each into a personality and compares those. The
// exit status is 1 both for a difference and for a refusal; the two are told apart by where the
// text goes, standard output or standard error.
int command_diff(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() < 2 || line.operands.size() > 4) {
    return run.usage("diff takes a tag and at most two event numbers");
  }
  std::optional<RegisteredUnit> unit = named_unit(run, reg, line);
  if (!unit) return RADUNIT_FAILED;
  const std::vector<UnitEvent> events = reg.history(unit->id);
  const UnitEvent* a = nullptr;
  const UnitEvent* b = nullptr;
  const std::string& tag = unit->tag;
  // Numbers given are taken as given, a damaged image too (said below); a
  // default is the last image with a good checksum.
  if (line.operands.size() == 4) {
    a = event_numbered(run, events, tag, line.operands[2]);
    if (a == nullptr) return RADUNIT_FAILED;
    b = event_numbered(run, events, tag, line.operands[3]);
    if (b == nullptr) return RADUNIT_FAILED;
  } else if (line.operands.size() == 3) {
    a = event_numbered(run, events, tag, line.operands[2]);
    if (a == nullptr) return RADUNIT_FAILED;
    // With A named, B may be a read too, because the question is what the radio held last. With
    // neither named, both must have changed the radio, so that two reads of the same contents are
    // not compared.
    const DefaultPick last = last_good(reg, events, any_image);
    if (last.good == nullptr) {
      return no_good_image(run, last, tag, "no event that tells what the radio held", [&](const std::string& n) {
        return "radunit diff " + tag + " " + line.operands[2] + " " + n;
      });
    }
    tell_passed_over(run, last);
    b = last.good;
  } else {
    const DefaultPick later = last_good(reg, events, changed_radio);
    const DefaultPick earlier =
        later.good == nullptr ? DefaultPick{} : last_good(reg, events, changed_radio, later.good);
    if (earlier.good == nullptr) {
      // The suggestion comes from the search that failed. If event 7 is good and the one other
      // change, event 4, is damaged, it reads "radunit diff T1 4 7". When not even a later event
      // was found, the letter A stands for the number the user must supply.
      const DefaultPick& passed = later.good == nullptr ? later : earlier;
      const std::string other = later.good == nullptr ? "A" : std::to_string(later.good->number);
      return no_good_image(run, passed, tag, "fewer than two events that changed the radio",
                           [&](const std::string& n) { return "radunit diff " + tag + " " + n + " " + other; });
    }
    tell_passed_over(run, later);
    tell_passed_over(run, earlier);
    a = earlier.good;
    b = later.good;
  }
  Personality p[2];
  const UnitEvent* both[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    std::optional<StoredImage> image = image_after(run, reg, *both[i], tag);
    if (!image) return RADUNIT_FAILED;
    // When the same event is named twice, its wrong checksum is told once.
    if (!image->checksum_ok && (i == 0 || a != b)) {
      run.note("event " + std::to_string(both[i]->number) + "'s image has a wrong checksum");
    }
    char message[96];
    // The size is tested first, so decode_image is not given fewer bytes than a whole image. It
    // returns 0 when the bytes cannot be decoded and leaves the reason in message.
    if (image->bytes.size() != IMAGE_SIZE ||
        decode_image(image->bytes.data(), "", p[i], message, sizeof message) == 0) {
      return run.fail("the image after event " + std::to_string(both[i]->number) +
                      " is no personality: " + (image->bytes.size() != IMAGE_SIZE ? "not 512 bytes" : message));
    }
  }
  const std::vector<std::string> lines = personality_diff(p[0], p[1]);
  std::string text = "events " + std::to_string(a->number) + " and " + std::to_string(b->number) +
                     " of unit " + unit->tag + (lines.empty() ? ": no difference\n" : ":\n");
  for (const std::string& l : lines) text += l + "\n";
  run.out(text);
  // Not a failure when there are lines: status 1 is how a script learns that the two differ.
  return lines.empty() ? RADUNIT_OK : RADUNIT_FAILED;
}

// The event --at names (its image taken as it is), or the last one whose image
// has a good checksum.
const UnitEvent* chosen_event(Run& run, Register& reg, const std::vector<UnitEvent>& events,
                              const Line& line, const std::string& tag) {
  // A number given by the user skips the checksum search, so a damaged image can be asked for by
  // name.
  if (line.at) return event_numbered(run, events, tag, *line.at);
  const DefaultPick last = last_good(reg, events, any_image);
  if (last.good == nullptr) {
    // The suggested command is radunit image because restore refuses a line without --at before it
    // gets here.
    no_good_image(run, last, tag, "no event that tells what the radio held", [&](const std::string& n) {
      return "radunit image " + tag + " --at " + n + " " + (line.operands.size() > 2 ? line.operands[2] : "FILE");
    });
    return nullptr;
  }
  tell_passed_over(run, last);
  return last.good;
}

// A damaged image named with --at is still saved, and the closing line says that its checksum is
// wrong.
int command_image(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 3) return run.usage("image takes a tag and a file");
  std::optional<RegisteredUnit> unit = named_unit(run, reg, line);
  if (!unit) return RADUNIT_FAILED;
  const std::vector<UnitEvent> events = reg.history(unit->id);
  const UnitEvent* e = chosen_event(run, reg, events, line, unit->tag);
  if (e == nullptr) return RADUNIT_FAILED;
  std::optional<StoredImage> image = image_after(run, reg, *e, unit->tag);
  if (!image) return RADUNIT_FAILED;
  const std::string& file = line.operands[2];
  // replace takes a 16-bit length, which an image of 512 bytes fits. It gives 0 on failure, and
  // last_error must be asked right after it for the reason.
  if (run.fs().replace(file.c_str(), image->bytes.data(), static_cast<uint16_t>(image->bytes.size())) == 0) {
    return run.fail("cannot write " + file + ": " + run.fs().last_error());
  }
  run.out("the image after event " + std::to_string(e->number) + " of unit " + unit->tag +
          (image->checksum_ok ? "" : " (its checksum is wrong)") + " is in " + file + "\n");
  return RADUNIT_OK;
}

// Loads the image after the chosen event, puts it in a temporary file and runs radwrite's routine
// on it, which does the writing and the recording. The checksum is not judged here; --force is
// handed on.
int command_restore(Run& run, Register& reg, const Line& line) {
  RadioRestore restore = line.restore;
  if (line.operands.size() != 2) return run.usage("restore takes one tag");
  if (!line.at) return run.usage("restore needs --at N, the event whose image goes back");
  // A null function means the program was started without a way to a radio. This is found out
  // before the unit is looked up or a file is made.
  if (restore == nullptr) return run.fail("this radunit cannot reach a radio");
  std::optional<RegisteredUnit> unit = named_unit(run, reg, line);
  if (!unit) return RADUNIT_FAILED;
  const std::vector<UnitEvent> events = reg.history(unit->id);
  const UnitEvent* e = chosen_event(run, reg, events, line, unit->tag);
  if (e == nullptr) return RADUNIT_FAILED;
  std::optional<StoredImage> image = image_after(run, reg, *e, unit->tag);
  if (!image) return RADUNIT_FAILED;
  // radwrite --restore takes a file: the image goes into a private folder for
  // the run, under a name that tells what it is.
  const char* folder = getenv("TMPDIR");
  std::string temporary = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") +
                          "/radunit-XXXXXX";
  // mkdtemp replaces the six X's within the string itself, so temporary holds the real folder
  // afterwards. The folder is open to this user alone.
  if (mkdtemp(temporary.data()) == nullptr) {
    return run.fail(std::string("cannot make a temporary folder: ") + strerror(errno));
  }
  const std::string file = temporary + "/event-" + std::to_string(e->number) + ".img";
  std::ofstream copy(file, std::ios::binary);
  copy.write(reinterpret_cast<const char*>(image->bytes.data()),
             static_cast<std::streamsize>(image->bytes.size()));
  // Closed before the test, as the last bytes may be written only now and an error would show only
  // then. radwrite also needs the complete file.
  copy.close();
  if (!copy) {
    unlink(file.c_str());
    rmdir(temporary.c_str());
    return run.fail("cannot write the temporary file " + file);
  }
  // The register is passed on by name so that the restore is recorded in the register the image
  // came from, and not in one chosen by the environment.
  std::vector<std::string> args = {"radwrite", "--restore", file, "--unit", unit->tag,
                                   "--register", reg.name()};
  if (line.force) args.push_back("--force");
  if (line.port) args.insert(args.end(), {"--port", *line.port});
  if (line.technician) args.insert(args.end(), {"--technician", *line.technician});
  if (line.bench) args.insert(args.end(), {"--bench", *line.bench});
  std::vector<char*> argv;
  // The pointers are taken after the last argument was added: a vector that grows moves its
  // strings, and earlier pointers would be left dangling.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = restore(static_cast<int>(args.size()), argv.data());
  // The file goes first because rmdir removes only an empty folder. This happens whatever the
  // status was, and radwrite's status becomes radunit's.
  unlink(file.c_str());
  rmdir(temporary.c_str());
  return status;
}

// "2026-12-24T03:40:05.120+01:00" (radfleet's local time) as the register's UTC.
std::string utc_of_local(const std::string& text) {
  struct tm t = {};
  int ms = 0, sign_hours = 0, minutes = 0;
  char sign = '+';
  // All ten fields must be read. Text in another form, the empty one included, is returned as it
  // is, not turned into a wrong time.
  if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday,
             &t.tm_hour, &t.tm_min, &t.tm_sec, &ms, &sign, &sign_hours, &minutes) != 10) {
    return text;
  }
  // struct tm counts years from 1900 and months from 0.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // timegm takes the fields as UTC, so the time zone of this machine does not enter; the offset
  // written in the text is applied below.
  int64_t seconds = static_cast<int64_t>(timegm(&t));
  const int64_t offset = (sign_hours * 60 + minutes) * 60;
  // A time ahead of UTC is moved back: 03:40:05.120+01:00 loses 3600 seconds and becomes
  // 02:40:05.120. With a minus sign the offset is added.
  seconds += sign == '-' ? offset : -offset;
  return utc_time(seconds * 1000 + ms);
}

std::string text_field(const json& record, const char* name) {
  // A field that is missing or is no string counts as empty, so a caller need not test for both.
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads the log line by line and records a start and an end for each new record. A line that is no
// record is refused by its number and the rest go on; the exit status is then 1 although the good
// lines were taken.
int command_import(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 2) return run.usage("import takes one log file");
  const std::string& path = line.operands[1];
  std::ifstream in(path, std::ios::binary);
  if (!in) return run.fail("cannot read " + path + ": " + strerror(errno));
  int taken = 0, skipped = 0, refused = 0, number = 0;
  std::vector<std::string> problems;
  std::string text;
  // One transaction holds the whole file. If an exception ends the import on the way, commit is
  // not reached and none of the lines before it are committed.
  Transaction transaction(reg.database());
  while (std::getline(in, text)) {
    // Counted before empty lines are skipped, so the number matches the line in the file.
    ++number;
    if (text.empty()) continue;
    // With false as the last argument a line that is not JSON gives a discarded value instead of
    // an exception. That is no object, so both fields below stay empty and the line is refused.
    const json record = json::parse(text, nullptr, false);
    const std::string device = record.is_object() ? text_field(record, "device") : "";
    const std::string operation = record.is_object() ? text_field(record, "operation") : "";
    if (device.empty() || (operation != "write" && operation != "read")) {
      ++refused;
      problems.push_back(path + ": line " + std::to_string(number) + " is no radfleet record");
      continue;
    }
    // A record's key is the hash of its line: the same record is taken once.
    const std::string key = sha256_hex(text);
    EventStart start;
    // The first 32 of the hash's 64 hexadecimal digits. The same line gives the same id on each
    // import, which is what has_event relies on below; a line changed by one character is a new
    // record.
    start.uuid = key.substr(0, 32);
    start.import_key = key;
    start.tag = text_field(record, "unit");
    // The tag falls back from the unit's name to the port's by_id name and then to the device,
    // which was found not empty above, so an event has a tag in any case.
    if (start.tag.empty()) start.tag = text_field(record, "by_id");
    if (start.tag.empty()) start.tag = device;
    start.operation = operation;
    start.started_at = utc_of_local(text_field(record, "start"));
    start.technician = text_field(record, "technician");
    start.bench = text_field(record, "bench");
    start.port = device;
    start.port_by_id = text_field(record, "by_id");
    start.process = "imported from " + path;
    start.personality_name = text_field(record, "personality");
    const std::string unit_file = text_field(record, "unit_file");
    if (operation == "write" && !unit_file.empty()) {
      std::ifstream copy(unit_file, std::ios::binary);
      // The personality's bytes are taken if the file can still be opened; if not, the record is
      // imported without them.
      if (copy) start.personality = Bytes(std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>());
    }
    // Asked within the open transaction, so a line that stands twice in the same log is taken once
    // and skipped the second time.
    if (reg.has_event(start.uuid)) {
      ++skipped;
      continue;
    }
    EventEnd end;
    end.uuid = start.uuid;
    end.ended_at = utc_of_local(text_field(record, "end"));
    end.radio_software = text_field(record, "radio_software");
    // The contains test must come first: record is const, and [] on a const object must not be
    // used with a key that is not there.
    if (record.contains("exit_status") && record["exit_status"].is_number_integer()) {
      end.exit_status = record["exit_status"].get<int>();
    }
    end.outcome = text_field(record, "result");
    end.final_line = text_field(record, "final_line");
    // The start goes in before the end, which refers to it by uuid. Both belong to the transaction
    // opened above, so they are committed together.
    reg.record_start_within(start);
    reg.record_end_within(end);
    ++taken;
  }
  transaction.commit();
  if (line.json) {
    run.json_out({{"imported", taken}, {"skipped", skipped}, {"refused", problems}});
  } else {
    std::string out;
    for (const std::string& p : problems) out += p + "\n";
    out += std::to_string(taken) + " records imported, " + std::to_string(skipped) +
           " taken before and skipped" +
           (refused > 0 ? ", " + std::to_string(refused) + " lines refused" : "") + "\n";
    run.out(out);
  }
  return refused == 0 ? RADUNIT_OK : RADUNIT_FAILED;
}

// How long a run may last: a started event older than this has no program left.
constexpr int64_t LONGEST_RUN_MS = 15 * 60 * 1000;

int64_t now_ms() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Adds the state of the spool files to what the register finds wrong in itself. Records still
// waiting count as problems, because the register's history lacks them.
int command_check(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 1) return run.usage("check takes no operand");
  // Fifteen minutes back from now: at 12:00 the limit is 11:45, and a run that began before it and
  // is still open is reported.
  std::vector<std::string> problems = reg.check(utc_time(now_ms() - LONGEST_RUN_MS));
  // The spool belongs to the place and not to the open register, so the place is worked out again
  // from --register.
  const std::string spool = register_place(line.register_place).spool();
  const int waiting = spool_count(spool);
  if (waiting > 0) {
    problems.push_back(std::to_string(waiting) + " records wait in the spool (radunit sync)");
  }
  const int aside = spool_count(set_aside_path(spool));
  if (aside > 0) {
    problems.push_back(std::to_string(aside) + " spooled records the register could not take wait in " +
                       set_aside_path(spool) + " (look into them, then remove the file)");
  }
  if (line.json) {
    run.json_out({{"whole", problems.empty()}, {"problems", problems}});
  } else {
    std::string out;
    for (const std::string& p : problems) out += p + "\n";
    out += problems.empty() ? "the register " + reg.name() + " is whole\n"
                            : std::to_string(problems.size()) + " problems in the register " +
                                  reg.name() + "\n";
    run.out(out);
  }
  return problems.empty() ? RADUNIT_OK : RADUNIT_FAILED;
}

// The work was done by open_register before this command was called; what is left is to print its
// counts.
int command_sync(Run& run, Register& reg, const Line& line) {
  const OpenReport& report = line.report;
  if (line.operands.size() != 1) return run.usage("sync takes no operand");
  if (line.json) {
    run.json_out({{"delivered", report.delivered}, {"interrupted", report.interrupted}});
  } else {
    run.out(std::to_string(report.delivered) + " spooled records delivered into " + reg.name() +
            ", " + std::to_string(report.interrupted) + " runs marked interrupted\n");
  }
  return RADUNIT_OK;
}

// The function also serves as the command's identity: radunit_main compares it to find out whether
// an option such as --state belongs to this command.
struct CommandEntry {
  const char* name;
  int (*run)(Run&, Register&, const Line&);
  bool fleet;  // takes --fleet
  bool note;   // takes --note
};

int command_serve(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 1) return run.usage("serve takes no operand");
  const char* place = line.register_place;
  // Lets the server open the same register again for itself. The lambda keeps only the pointer to
  // the place's text, which must stay in existence while the server runs.
  RegisterOpener open = [place] { return open_register(register_place(place)); };
  return serve_command(run.fs(), reg, open, line.serve);
}

int command_user(Run& run, Register& reg, const Line& line) {
  // The command's own word is taken off, so user_command sees "add NAME", "list" or "remove NAME".
  std::vector<std::string> operands(line.operands.begin() + 1, line.operands.end());
  // The password comes through the function passed last, so it is not among the operands.
  return user_command(run.fs(), reg, operands, line.role, line.json, read_new_password);
}

// The two flags cover --fleet and --note alone; the other options are refused by separate tests in
// radunit_main, which a new command has to be held against as well.
const CommandEntry COMMANDS[] = {
    {"add", command_add, true, true},
    {"list", command_list, true, false},
    {"show", command_show, false, false},
    {"init", command_init, false, false},
    {"queue", command_queue, true, false},
    {"jobs", command_jobs, false, false},
    {"cancel", command_cancel, false, false},
    {"benches", command_benches, false, false},
    {"serve", command_serve, false, false},
    {"user", command_user, false, false},
    {"diff", command_diff, false, false},
    {"image", command_image, false, false},
    {"restore", command_restore, false, false},
    {"import", command_import, false, false},
    {"check", command_check, false, false},
    {"sync", command_sync, false, false},
};

// " (did you mean list?)" for a command mistyped by a letter or two, as an
// option is; "" when no command is that near.
std::string nearest_command(const std::string& typed) {
  constexpr size_t count = sizeof COMMANDS / sizeof COMMANDS[0];
  std::vector<std::string> names;
  std::vector<OptionSpec> specs;
  for (const CommandEntry& c : COMMANDS) names.push_back(std::string("--") + c.name);
  // A spec keeps a pointer into a string of names, so names is filled in a loop of its own first:
  // adding to it later could move the strings.
  for (const std::string& name : names) specs.push_back({name.c_str(), 0, 0, 0});
  const std::string as_option = "--" + typed;
  const char* nearest = nearest_option(specs.data(), static_cast<uint8_t>(count), as_option.c_str());
  // The commands were dressed as options to reuse the search for mistyped options; + 2 skips the
  // two dashes again, so "--list" is shown as "list".
  return nearest == nullptr ? "" : std::string(" (did you mean ") + (nearest + 2) + "?)";
}

}  // namespace

// Works in a fixed order: read the arguments, answer --help and --version, find the command,
// refuse options that do not belong to it, open the register, run the command. A mistake on the
// command line therefore ends the program before the register is touched.
int radunit_main(int argc, char** argv, FileSystem& fs, RadioRestore restore) {
  Run run(fs);
  Line line;
  ArgReader reader(argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
  for (Arg arg = reader.next(); arg.kind != ArgKind::end; arg = reader.next()) {
    switch (arg.kind) {
      // Goes on with the next argument at once, as the switch below is for options. Options and
      // operands may therefore be mixed in any order.
      case ArgKind::operand: line.operands.push_back(arg.text); continue;
      case ArgKind::option: break;
      default:
        say_bad_argument(fs, "radunit", arg, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
        return RADUNIT_USAGE;
    }
    switch (arg.id) {
      case O_HELP: line.help = true; break;
      case O_VERSION: line.version = true; break;
      case O_REGISTER: line.register_place = arg.text; break;
      case O_JSON: line.json = true; break;
      // When an option is given twice, the later value replaces the earlier one, here as in the
      // other cases that store a value.
      case O_FLEET: line.fleet = arg.text; break;
      case O_NOTE: line.note = arg.text; break;
      case O_WRITE: line.write = arg.text; break;
      case O_READ: line.read = true; break;
      case O_RESTORE_AT: line.restore_at = arg.text; break;
      case O_LEASE: line.lease = arg.text; break;
      case O_ATTEMPTS: line.attempts = arg.text; break;
      case O_STATE: line.state = arg.text; break;
      case O_ROLES: line.roles = true; break;
      case O_LISTEN: {
        std::string error;
        // The address is taken apart here and not in serve, so a malformed one is a usage mistake.
        if (!parse_listen(arg.text, line.serve.host, line.serve.port, error)) {
          return run.usage("--listen " + std::string(arg.text) + ": " + error);
        }
        line.serve_option = true;
        break;
      }
      case O_TLS_CERT: line.serve.tls_cert = arg.text; line.serve_option = true; break;
      case O_TLS_KEY: line.serve.tls_key = arg.text; line.serve_option = true; break;
      case O_LOCAL_VIEW: line.serve.local_view = true; line.serve_option = true; break;
      case O_ROLE: line.role = arg.text; break;
      case O_AT: line.at = arg.text; break;
      case O_FORCE: line.force = true; break;
      case O_PORT: line.port = arg.text; break;
      case O_TECHNICIAN: line.technician = arg.text; break;
      case O_BENCH: line.bench = arg.text; break;
      default: break;
    }
  }
  // Answered before a command is asked for and before the register is opened, so the help can be
  // read where no register can be reached. It also wins over --version.
  if (line.help) {
    return file_write_text(fs, fs.standard_output(), USAGE) ? RADUNIT_OK : RADUNIT_FAILED;
  }
  if (line.version) {
    return file_write_text(fs, fs.standard_output(), "radunit " SUITE_VERSION "\n") ? RADUNIT_OK
                                                                                   : RADUNIT_FAILED;
  }
  if (line.operands.empty()) return run.usage("a command is needed");
  const CommandEntry* command = nullptr;
  for (const CommandEntry& c : COMMANDS) {
    if (line.operands[0] == c.name) command = &c;
  }
  if (command == nullptr) return run.usage("no command " + line.operands[0] + nearest_command(line.operands[0]));
  if (line.fleet && !command->fleet) return run.usage(line.operands[0] + " takes no --fleet");
  if (line.note && !command->note) return run.usage(line.operands[0] + " takes no --note");
  // These options describe a job, so any command but queue refuses them, and none is silently
  // ignored.
  if (command->run != command_queue &&
      (line.write || line.read || line.restore_at || line.lease || line.attempts)) {
    return run.usage(line.operands[0] + " takes no --write, --read, --restore-at, --lease or --attempts");
  }
  if (line.state && command->run != command_jobs) return run.usage("only jobs takes --state");
  if (line.roles && command->run != command_init) return run.usage("only init takes --roles");
  if (line.serve_option && line.operands[0] != "serve") {
    return run.usage(line.operands[0] + " takes no --listen, --tls-cert, --tls-key or --local-view");
  }
  if (line.role && line.operands[0] != "user") return run.usage(line.operands[0] + " takes no --role");
  const std::string& name = line.operands[0];
  if (line.at && name != "image" && name != "restore") return run.usage(name + " takes no --at");
  if ((line.force || line.port || line.technician || line.bench) && name != "restore") {
    return run.usage(name + " takes no --force, --port, --technician or --bench");
  }
  // These three have no JSON form, so the option is refused rather than answered with plain text.
  if (line.json && (name == "diff" || name == "image" || name == "restore")) {
    return run.usage(name + " takes no --json");
  }
  line.restore = restore;

  std::unique_ptr<Register> reg;
  try {
    // A failure to open gets status 3, whatever its kind, so that a script can tell an unreachable
    // register from a refused command.
    reg = open_register(register_place(line.register_place), &line.report);
  } catch (const std::exception& e) {
    return run.fail(e.what(), RADUNIT_REGISTER);
  }
  // Told once, by the program that set them aside; check names the file while it is there.
  if (!line.report.set_aside.empty()) run.fail(line.report.set_aside);
  try {
    return command->run(run, *reg, line);
  } catch (const RegisterError& e) {
    return run.fail(e.what());
  } catch (const DatabaseError& e) {
    return run.fail("the register " + reg->name() + " cannot be read or written: " + e.what(),
                    RADUNIT_REGISTER);
  }
}
