// radunit: the unit register's command line.
#include "unit/radunit_main.h"

#include <stdio.h>
#include <string.h>

#include <errno.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "perconv/personality_diff.h"
#include "personality/image.h"
#include "personality/personality.h"
#include "read/decode.h"
#include "register/sha256.h"
#include "register/spool.h"
#include "frame/command_line.h"
#include "register/place.h"
#include "register/register.h"

namespace {

using nlohmann::json;

const char USAGE[] =
    "Usage: radunit [--register sqlite:PATH] COMMAND [ARGUMENTS]\n"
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
    "                    --diff words it; exit status 1 when they differ\n"
    "  image TAG FILE    save the image the radio held after event --at N\n"
    "                    (default: the last that tells it) into FILE, ready for\n"
    "                    radwrite --restore\n"
    "  restore TAG       write the image the radio held after event --at N back\n"
    "                    into the radio, as radwrite --restore does, and record it\n"
    "  import LOG        take radfleet's log (JSON Lines) into the register; a\n"
    "                    record taken before is skipped\n"
    "  check             every image's and personality's hash, every event's\n"
    "                    images present, no run open longer than any run lasts;\n"
    "                    exit status 1 when a problem is found\n"
    "  sync              deliver the spool beside the register and mark the runs\n"
    "                    whose program is gone as interrupted\n"
    "\n"
    "  --register PLACE  the register: sqlite:PATH\n"
    "  --fleet NAME      the fleet of a unit added, or the fleet to list\n"
    "  --note TEXT       a note on a unit added\n"
    "  --at N            the event, by its number in the unit's history\n"
    "  --force           restore: write an image whose checksum is wrong\n"
    "  --port DEVICE     restore: the radio's serial device (as radwrite --port)\n"
    "  --technician NAME restore: who does the work (default: the login name)\n"
    "  --bench NAME      restore: where (default: the host name)\n"
    "  --json            the result as JSON on standard output\n"
    "  -h, --help        show this text\n"
    "  --version         show the suite's version\n"
    "  --                what follows are operands, even if they start with -\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed (the reason is on standard error);\n"
    "2 a command line not understood; 3 the register cannot be opened or written.\n";

enum : uint8_t { O_HELP, O_VERSION, O_REGISTER, O_JSON, O_FLEET, O_NOTE, O_AT, O_FORCE, O_PORT,
                 O_TECHNICIAN, O_BENCH };

const OptionSpec OPTIONS[] = {
    {"--help", 'h', O_HELP, 0},
    {"--version", 0, O_VERSION, 0},
    {"--register", 0, O_REGISTER, OPTION_VALUE},
    {"--json", 0, O_JSON, 0},
    {"--fleet", 0, O_FLEET, OPTION_VALUE},
    {"--note", 0, O_NOTE, OPTION_VALUE},
    {"--at", 0, O_AT, OPTION_VALUE},
    {"--force", 0, O_FORCE, 0},
    {"--port", 0, O_PORT, OPTION_VALUE},
    {"--technician", 0, O_TECHNICIAN, OPTION_VALUE},
    {"--bench", 0, O_BENCH, OPTION_VALUE},
};

struct Line {
  std::vector<std::string> operands;  // the command first
  const char* register_place = nullptr;
  bool json = false;
  std::optional<std::string> fleet;
  std::optional<std::string> note;
  std::optional<std::string> at;
  bool force = false;
  std::optional<std::string> port;
  std::optional<std::string> technician;
  std::optional<std::string> bench;
  bool help = false;
  bool version = false;
};

class Run {
 public:
  explicit Run(FileSystem& fs) : fs_(fs) {}

  void out(const std::string& text) { file_write_text(fs_, fs_.standard_output(), text.c_str()); }
  void json_out(const json& j) { out(j.dump(2) + "\n"); }
  int fail(const std::string& text, int status = RADUNIT_FAILED) {
    const std::string line = "radunit: " + text + "\n";
    file_write_text(fs_, fs_.standard_error(), line.c_str());
    return status;
  }
  int usage(const std::string& text) {
    fail(text, RADUNIT_USAGE);
    file_write_text(fs_, fs_.standard_error(), USAGE);
    return RADUNIT_USAGE;
  }
  FileSystem& fs() { return fs_; }

 private:
  FileSystem& fs_;
};

json optional_json(const std::optional<std::string>& s) { return s ? json(*s) : json(); }
json optional_json(const std::optional<int64_t>& n) { return n ? json(*n) : json(); }
json text_or_null(const std::string& s) { return s.empty() ? json() : json(s); }

json unit_json(const RegisteredUnit& u) {
  return {{"tag", u.tag},
          {"fleet", optional_json(u.fleet)},
          {"band", u.band ? json(band_name(static_cast<uint8_t>(*u.band))) : json()},
          {"channels", optional_json(u.channels)},
          {"note", u.note},
          {"created", u.created_at}};
}

std::string checksum_text(const std::optional<int64_t>& checksum) {
  if (!checksum) return "----";
  char text[8];
  snprintf(text, sizeof text, "%04X", static_cast<unsigned>(*checksum));
  return text;
}

// The outcome an event shows: its end's, or that it runs (or ran without an end).
std::string outcome_of(const UnitEvent& e) {
  if (!e.end_kind.empty()) return e.outcome;
  return e.running ? "running (no end recorded yet)" : "no end recorded";
}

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
  if (utc.size() < 19) return utc;
  std::string t = utc.substr(0, 19);
  t[10] = ' ';
  return t;
}

std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size() + 1, ' ');
}

// A unit's history line: number, time, bench, technician, operation, outcome,
// image checksums, personality.
std::string event_line(const UnitEvent& e) {
  std::string images = checksum_text(e.checksum_before) + " -> " + checksum_text(e.checksum_after);
  std::string line = pad(std::to_string(e.number), 4) + pad(shown_time(e.started_at), 19) +
                     pad(e.bench, 12) + pad(e.technician, 10) + pad(e.operation, 8) +
                     pad(outcome_of(e), 50) + images;
  if (!e.personality_name.empty()) line += "  " + e.personality_name;
  if (e.keep_radio_bytes) line += " (radio's own bytes kept)";
  return line + "\n";
}

std::string unit_heading(const RegisteredUnit& u) {
  std::string text = "unit " + u.tag;
  if (u.fleet) text += ", fleet " + *u.fleet;
  if (u.band) text += std::string(", ") + band_name(static_cast<uint8_t>(*u.band));
  if (u.channels) text += ", " + std::to_string(*u.channels) + " channels";
  text += ", added " + shown_time(u.created_at);
  if (!u.note.empty()) text += "; " + u.note;
  return text + "\n";
}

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

int command_list(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 1) return run.usage("list takes no operand");
  const std::vector<UnitSummary> units = reg.list_units(line.fleet);
  if (line.json) {
    json all = json::array();
    for (const UnitSummary& s : units) {
      json j = unit_json(s.unit);
      j["last_event"] = s.last ? event_json(*s.last) : json();
      all.push_back(std::move(j));
    }
    run.json_out(all);
    return RADUNIT_OK;
  }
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

// The event numbered `text` of `events`, or a refusal.
const UnitEvent* event_numbered(Run& run, const std::vector<UnitEvent>& events,
                                const std::string& tag, const std::string& text) {
  char* end = nullptr;
  const long n = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 1 || n > static_cast<long>(events.size())) {
    run.fail("unit " + tag + " has no event " + text + " (its events are 1 to " +
             std::to_string(events.size()) + ")");
    return nullptr;
  }
  return &events[static_cast<size_t>(n - 1)];
}

// The image the radio held after `e`, or a refusal.
std::optional<StoredImage> image_after(Run& run, Register& reg, const UnitEvent& e,
                                       const std::string& tag) {
  if (e.image_after.empty()) {
    run.fail("event " + std::to_string(e.number) + " of unit " + tag +
             " does not tell what the radio held after it (" + outcome_of(e) + ")");
    return std::nullopt;
  }
  std::optional<StoredImage> image = reg.image(e.image_after);
  if (!image) run.fail("the image after event " + std::to_string(e.number) + " is missing from the register");
  return image;
}

// The last event with an image after it; null when none has one.
const UnitEvent* last_with_image(const std::vector<UnitEvent>& events) {
  for (auto e = events.rbegin(); e != events.rend(); ++e) {
    if (!e->image_after.empty()) return &*e;
  }
  return nullptr;
}

bool changed_radio(const UnitEvent& e) {
  return (e.operation == OPERATION_WRITE || e.operation == OPERATION_RESTORE) &&
         !e.image_after.empty();
}

int command_diff(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() < 2 || line.operands.size() > 4) {
    return run.usage("diff takes a tag and at most two event numbers");
  }
  std::optional<RegisteredUnit> unit = named_unit(run, reg, line);
  if (!unit) return RADUNIT_FAILED;
  const std::vector<UnitEvent> events = reg.history(unit->id);
  const UnitEvent* a = nullptr;
  const UnitEvent* b = nullptr;
  if (line.operands.size() >= 3) {
    a = event_numbered(run, events, unit->tag, line.operands[2]);
    if (a == nullptr) return RADUNIT_FAILED;
    b = line.operands.size() == 4 ? event_numbered(run, events, unit->tag, line.operands[3])
                                  : last_with_image(events);
    if (line.operands.size() == 4 && b == nullptr) return RADUNIT_FAILED;
  } else {
    for (auto e = events.rbegin(); e != events.rend() && a == nullptr; ++e) {
      if (!changed_radio(*e)) continue;
      if (b == nullptr) b = &*e; else a = &*e;
    }
    if (a == nullptr) {
      return run.fail("unit " + unit->tag + " has fewer than two events that changed the radio");
    }
  }
  if (b == nullptr) return run.fail("unit " + unit->tag + " has no event that tells what the radio held");
  Personality p[2];
  const UnitEvent* both[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    std::optional<StoredImage> image = image_after(run, reg, *both[i], unit->tag);
    if (!image) return RADUNIT_FAILED;
    char message[96];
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
  return lines.empty() ? RADUNIT_OK : RADUNIT_FAILED;
}

// The event --at names, or the last one with an image after it.
const UnitEvent* chosen_event(Run& run, const std::vector<UnitEvent>& events, const Line& line,
                              const std::string& tag) {
  if (line.at) return event_numbered(run, events, tag, *line.at);
  const UnitEvent* e = last_with_image(events);
  if (e == nullptr) run.fail("unit " + tag + " has no event that tells what the radio held");
  return e;
}

int command_image(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 3) return run.usage("image takes a tag and a file");
  std::optional<RegisteredUnit> unit = named_unit(run, reg, line);
  if (!unit) return RADUNIT_FAILED;
  const std::vector<UnitEvent> events = reg.history(unit->id);
  const UnitEvent* e = chosen_event(run, events, line, unit->tag);
  if (e == nullptr) return RADUNIT_FAILED;
  std::optional<StoredImage> image = image_after(run, reg, *e, unit->tag);
  if (!image) return RADUNIT_FAILED;
  const std::string& file = line.operands[2];
  if (run.fs().replace(file.c_str(), image->bytes.data(), static_cast<uint16_t>(image->bytes.size())) == 0) {
    return run.fail("cannot write " + file + ": " + run.fs().last_error());
  }
  run.out("the image after event " + std::to_string(e->number) + " of unit " + unit->tag +
          (image->checksum_ok ? "" : " (its checksum is wrong)") + " is in " + file + "\n");
  return RADUNIT_OK;
}

int command_restore(Run& run, Register& reg, const Line& line, RadioRestore restore) {
  if (line.operands.size() != 2) return run.usage("restore takes one tag");
  if (!line.at) return run.usage("restore needs --at N, the event whose image goes back");
  if (restore == nullptr) return run.fail("this radunit cannot reach a radio");
  std::optional<RegisteredUnit> unit = named_unit(run, reg, line);
  if (!unit) return RADUNIT_FAILED;
  const std::vector<UnitEvent> events = reg.history(unit->id);
  const UnitEvent* e = chosen_event(run, events, line, unit->tag);
  if (e == nullptr) return RADUNIT_FAILED;
  std::optional<StoredImage> image = image_after(run, reg, *e, unit->tag);
  if (!image) return RADUNIT_FAILED;
  // radwrite --restore takes a file: the image goes into a private folder for
  // the run, under a name that tells what it is.
  const char* folder = getenv("TMPDIR");
  std::string temporary = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") +
                          "/radunit-XXXXXX";
  if (mkdtemp(temporary.data()) == nullptr) {
    return run.fail(std::string("cannot make a temporary folder: ") + strerror(errno));
  }
  const std::string file = temporary + "/event-" + std::to_string(e->number) + ".img";
  std::ofstream copy(file, std::ios::binary);
  copy.write(reinterpret_cast<const char*>(image->bytes.data()),
             static_cast<std::streamsize>(image->bytes.size()));
  copy.close();
  if (!copy) {
    unlink(file.c_str());
    rmdir(temporary.c_str());
    return run.fail("cannot write the temporary file " + file);
  }
  std::vector<std::string> args = {"radwrite", "--restore", file, "--unit", unit->tag,
                                   "--register", reg.name()};
  if (line.force) args.push_back("--force");
  if (line.port) args.insert(args.end(), {"--port", *line.port});
  if (line.technician) args.insert(args.end(), {"--technician", *line.technician});
  if (line.bench) args.insert(args.end(), {"--bench", *line.bench});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = restore(static_cast<int>(args.size()), argv.data());
  unlink(file.c_str());
  rmdir(temporary.c_str());
  return status;
}

// "2026-12-24T03:40:05.120+01:00" (radfleet's local time) as the register's UTC.
std::string utc_of_local(const std::string& text) {
  struct tm t = {};
  int ms = 0, sign_hours = 0, minutes = 0;
  char sign = '+';
  if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday,
             &t.tm_hour, &t.tm_min, &t.tm_sec, &ms, &sign, &sign_hours, &minutes) != 10) {
    return text;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  int64_t seconds = static_cast<int64_t>(timegm(&t));
  const int64_t offset = (sign_hours * 60 + minutes) * 60;
  seconds += sign == '-' ? offset : -offset;
  return utc_time(seconds * 1000 + ms);
}

std::string text_field(const json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int command_import(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 2) return run.usage("import takes one log file");
  const std::string& path = line.operands[1];
  std::ifstream in(path, std::ios::binary);
  if (!in) return run.fail("cannot read " + path + ": " + strerror(errno));
  int taken = 0, skipped = 0, refused = 0, number = 0;
  std::vector<std::string> problems;
  std::string text;
  Transaction transaction(reg.database());
  while (std::getline(in, text)) {
    ++number;
    if (text.empty()) continue;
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
    start.uuid = key.substr(0, 32);
    start.import_key = key;
    start.tag = text_field(record, "unit");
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
      if (copy) start.personality = Bytes(std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>());
    }
    if (reg.has_event(start.uuid)) {
      ++skipped;
      continue;
    }
    EventEnd end;
    end.uuid = start.uuid;
    end.ended_at = utc_of_local(text_field(record, "end"));
    end.radio_software = text_field(record, "radio_software");
    if (record.contains("exit_status") && record["exit_status"].is_number_integer()) {
      end.exit_status = record["exit_status"].get<int>();
    }
    end.outcome = text_field(record, "result");
    end.final_line = text_field(record, "final_line");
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

int command_check(Run& run, Register& reg, const Line& line) {
  if (line.operands.size() != 1) return run.usage("check takes no operand");
  std::vector<std::string> problems = reg.check(utc_time(now_ms() - LONGEST_RUN_MS));
  const int waiting = spool_count(register_place(line.register_place).spool);
  if (waiting > 0) {
    problems.push_back(std::to_string(waiting) + " records wait in the spool (radunit sync)");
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

int command_sync(Run& run, Register& reg, const Line& line, const OpenReport& report) {
  if (line.operands.size() != 1) return run.usage("sync takes no operand");
  if (line.json) {
    run.json_out({{"delivered", report.delivered}, {"interrupted", report.interrupted}});
  } else {
    run.out(std::to_string(report.delivered) + " spooled records delivered into " + reg.name() +
            ", " + std::to_string(report.interrupted) + " runs marked interrupted\n");
  }
  return RADUNIT_OK;
}

// The options each command takes besides --register and --json.
enum : unsigned {
  TAKES_FLEET = 1, TAKES_NOTE = 2, TAKES_AT = 4, TAKES_RESTORE = 8,
};

struct CommandEntry {
  const char* name;
  unsigned takes;
};

const CommandEntry COMMANDS[] = {
    {"add", TAKES_FLEET | TAKES_NOTE}, {"list", TAKES_FLEET}, {"show", 0},
    {"diff", 0}, {"image", TAKES_AT}, {"restore", TAKES_AT | TAKES_RESTORE},
    {"import", 0}, {"check", 0}, {"sync", 0},
};

// Runs the command: `report` is what the open did.
int run_command(Run& run, Register& reg, const Line& line, const OpenReport& report,
                RadioRestore restore) {
  const std::string& c = line.operands[0];
  if (c == "add") return command_add(run, reg, line);
  if (c == "list") return command_list(run, reg, line);
  if (c == "show") return command_show(run, reg, line);
  if (c == "diff") return command_diff(run, reg, line);
  if (c == "image") return command_image(run, reg, line);
  if (c == "restore") return command_restore(run, reg, line, restore);
  if (c == "import") return command_import(run, reg, line);
  if (c == "check") return command_check(run, reg, line);
  return command_sync(run, reg, line, report);
}

}  // namespace

int radunit_main(int argc, char** argv, FileSystem& fs, RadioRestore restore) {
  Run run(fs);
  Line line;
  ArgReader reader(argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
  for (Arg arg = reader.next(); arg.kind != ArgKind::end; arg = reader.next()) {
    switch (arg.kind) {
      case ArgKind::operand: line.operands.push_back(arg.text); continue;
      case ArgKind::option: break;
      default:
        say_bad_argument(fs, "radunit", arg, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
        file_write_text(fs, fs.standard_error(), USAGE);
        return RADUNIT_USAGE;
    }
    switch (arg.id) {
      case O_HELP: line.help = true; break;
      case O_VERSION: line.version = true; break;
      case O_REGISTER: line.register_place = arg.text; break;
      case O_JSON: line.json = true; break;
      case O_FLEET: line.fleet = arg.text; break;
      case O_NOTE: line.note = arg.text; break;
      case O_AT: line.at = arg.text; break;
      case O_FORCE: line.force = true; break;
      case O_PORT: line.port = arg.text; break;
      case O_TECHNICIAN: line.technician = arg.text; break;
      case O_BENCH: line.bench = arg.text; break;
      default: break;
    }
  }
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
  if (command == nullptr) return run.usage("no command " + line.operands[0]);
  const std::string& name = line.operands[0];
  const struct {
    bool given;
    unsigned needs;
    const char* option;
  } takes[] = {
      {line.fleet.has_value(), TAKES_FLEET, "--fleet"},
      {line.note.has_value(), TAKES_NOTE, "--note"},
      {line.at.has_value(), TAKES_AT, "--at"},
      {line.force, TAKES_RESTORE, "--force"},
      {line.port.has_value(), TAKES_RESTORE, "--port"},
      {line.technician.has_value(), TAKES_RESTORE, "--technician"},
      {line.bench.has_value(), TAKES_RESTORE, "--bench"},
  };
  for (const auto& t : takes) {
    if (t.given && (command->takes & t.needs) == 0) {
      return run.usage(name + " takes no " + t.option);
    }
  }
  if (line.json && (name == "diff" || name == "image" || name == "restore")) {
    return run.usage(name + " takes no --json");
  }

  std::unique_ptr<Register> reg;
  OpenReport report;
  try {
    reg = open_register(register_place(line.register_place), &report);
  } catch (const std::exception& e) {
    return run.fail(e.what(), RADUNIT_REGISTER);
  }
  try {
    return run_command(run, *reg, line, report, restore);
  } catch (const RegisterError& e) {
    return run.fail(e.what());
  } catch (const DatabaseError& e) {
    return run.fail("the register " + reg->name() + " cannot be read or written: " + e.what(),
                    RADUNIT_REGISTER);
  }
}
