// A radio run recorded in the unit register.
#include "register/registered_run.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "fleet/devices.h"
#include "frame/final_line.h"
#include "frame/program_frame.h"
#include "personality/image.h"
#include "personality/personality.h"
#include "protocol/protocol.h"
#include "register/place.h"
#include "register/process_identity.h"
#include "register/relay.h"
#include "register/spool.h"
#include "screen/screen.h"
#include "serial/uart.h"

const char REGISTER_HELP[] =
    "\n"
    "The unit register (see radunit(1)):\n"
    "  --unit TAG        record the run in the register as unit TAG (also\n"
    "                    RADIO_UNIT=TAG); a write reads the radio's image first\n"
    "  --register PLACE  the register: sqlite:PATH, postgresql://HOST/DB or a libpq\n"
    "                    connection string (also RADIO_REGISTER)\n"
    "  --technician NAME who does the work (default: the login name)\n"
    "  --bench NAME      where (default: the host name)\n";

namespace {

const char* const REGISTER_OPTIONS[] = {"--unit", "--register", "--technician", "--bench"};

std::optional<std::string>* slot_of(RegisterOptions& o, const std::string& name) {
  if (name == "--unit") return &o.unit;
  if (name == "--register") return &o.place;
  if (name == "--technician") return &o.technician;
  return &o.bench;
}

// The program's option of that name that takes a value, if any.
bool takes_value(const std::string& arg, const OptionSpec* options, uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) {
    if ((options[i].flags & OPTION_VALUE) != 0 && arg == options[i].name) return true;
  }
  return false;
}

std::optional<Bytes> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The socket a bench gave this run to reach the register through it, or -1.
int relay_descriptor() {
  const char* set = getenv(REGISTER_RELAY_VARIABLE);
  if (set == nullptr || set[0] < '0' || set[0] > '9') return -1;
  char* end = nullptr;
  const long fd = strtol(set, &end, 10);
  return *end == '\0' && fd > 2 && fd < 1024 ? static_cast<int>(fd) : -1;
}

// A transcript kept with a failed run: at most this much of its end.
constexpr size_t TRANSCRIPT_LIMIT = 256 * 1024;


}  // namespace

RegisteredRun::RegisteredRun(FileSystem& fs, const char* program, const RegisterOptions& options,
                             const std::string& trace, std::optional<RegisterPlace> place)
    : fs_(fs), program_(program), options_(options), trace_(trace),
      writing_program_(strcmp(program, "radwrite") == 0), fixed_place_(std::move(place)) {}

int RegisteredRun::link_begins(int port) {
  const RunPeople people = run_people(options_);
  current_.uuid = new_event_uuid();
  current_.tag = *options_.unit;
  current_.operation = writing_program_ ? OPERATION_BACKUP : OPERATION_READ;
  current_.started_at = utc_now();
  current_.technician = people.technician;
  current_.bench = people.bench;
  current_.port = serial_device_name(port);
  if (current_.port.rfind("sim:", 0) != 0) current_.port_by_id = by_id_name(current_.port);
  current_.process = process_identity();
  try {
    place_ = fixed_place_ ? *fixed_place_
                        : register_place(options_.place ? options_.place->c_str() : nullptr);
    if (place_.relay < 0) place_.relay = relay_descriptor();
    reg_ = open_register(place_, &report_);
    try {
      reg_->record_start(current_);
    } catch (const std::exception& e) {
      // The final line is what stays after the screen: it names the register.
      throw RegisterError("the register " + place_.name() + " cannot be written: " + e.what());
    }
  } catch (const std::exception& e) {
    reason_ = e.what();
    // The file, or the server as messages name it: a connection string may hold a password.
    const std::string about = place_.path.empty()          ? "the register"
                              : place_.engine == "postgresql" ? place_.name()
                                                             : place_.path;
    message_box_about("The unit register cannot be used; nothing was sent.", MSG_CONTINUE, about.c_str(),
                      reason_.c_str());
    final_line_outcome(writing_program_ ? "nothing programmed: " : "not saved: ",
                       final_line_keep(reason_.c_str()));
    return 0;
  }
  started_ = true;
  return 1;
}

void RegisteredRun::radio_image_read(const uint8_t* image) {
read_ = Bytes(image, image + IMAGE_SIZE);
}

void RegisteredRun::writing(const uint8_t* image) {
  written_ = Bytes(image, image + IMAGE_SIZE);
  if (!started_) return;
  EventEnd backup = end_now();
  backup.image_after = read_;
  backup.outcome = read_ && image_checksum_ok(read_->data()) != 0
                       ? "backed up"
                       : "backed up (the radio's checksum is wrong)";
  EventStart write = current_;
  write.uuid = new_event_uuid();
  write.operation = options_.restore ? OPERATION_RESTORE : OPERATION_WRITE;
  write.started_at = utc_now();
  write.image_before = read_;
  write.keep_radio_bytes = options_.keep_radio_bytes;
  if (!options_.restore) {
    write.personality_name = options_.personality;
    write.personality = file_bytes(options_.personality);
  }
  keep([&] { reg_->record_step(backup, write); },
       [&] { spool_step(place_.spool(), backup, write, place_.spool_disk); });
  current_ = write;
}

void RegisteredRun::verified() { verified_ = true; }

void RegisteredRun::ended(int status) {
  if (!started_) return;
  EventEnd end = end_now();
  end.exit_status = status;
  char text[512];
  final_line_outcome_text(text, sizeof text);
  end.outcome = text;
  final_line_text(text, sizeof text);
  end.final_line = text;
  // What the radio holds now, as far as the run knows it.
  if (!writing_program_) {
    end.image_after = read_;
  } else if (written_) {
    // Only what the verify saw: a write that did not verify leaves the radio's
    // image unknown (the backup's event keeps what was read before).
    if (verified_) end.image_after = written_;
  } else {
    end.image_after = read_;
  }
  if (status != 0 && !trace_.empty()) {
    std::optional<Bytes> transcript = file_bytes(trace_);
    if (transcript) {
      const size_t from = transcript->size() > TRANSCRIPT_LIMIT ? transcript->size() - TRANSCRIPT_LIMIT : 0;
      end.transcript.assign(transcript->begin() + static_cast<long>(from), transcript->end());
    }
  }
  keep([&] { reg_->record_end(end); }, [&] { spool_end(place_.spool(), end, place_.spool_disk); });
  if (!report_.set_aside.empty()) say(fs_, program_, report_.set_aside.c_str());
  if (report_.delivered > 0) {
    delivered_ = std::to_string(report_.delivered);
    final_line_note("the register took ", final_line_keep(delivered_.c_str()),
                    " spooled records");
  }
  if (!spool_reason_.empty()) {
    say(fs_, program_, "the register ", place_.name().c_str(), " could not be written: ",
        reason_.c_str());
    if (!lost_.empty()) {
      say(fs_, program_, "the event could not be spooled either and is lost: ", lost_.c_str());
      final_line_note("the register could not record the event");
    } else {
      say(fs_, program_, "the event waits in ", place_.spool().c_str(),
          " until the register is opened again (radunit sync)");
      final_line_note("the register was not written: the event waits in its spool");
    }
  }
}


EventEnd RegisteredRun::end_now() {
  EventEnd end;
  end.uuid = current_.uuid;
  end.ended_at = utc_now();
  if (radio_version[0] != '\0') {
    end.radio_software = std::string(1, radio_version[0]) + "." + std::string(1, radio_version[1]);
  }
  return end;
}

void RegisteredRun::keep(const std::function<void()>& record, const std::function<void()>& spool) {
  // After a record that was lost, the next has lost its start: an end spooled
  // without it would stop every later delivery.
  if (!lost_.empty()) return;
  if (spool_reason_.empty()) {
    try {
      record();
      return;
    } catch (const std::exception& e) {
      reason_ = e.what();
      spool_reason_ = reason_;
    }
  }
  try {
    spool();
  } catch (const std::exception& e) {
    lost_ = e.what();
    // The event this leaves open (its start is in the register or the spool) is marked,
    // so that the open that finds its program gone does not take it for one killed.
    mark_not_recorded(place_.spool(), current_.uuid);
  }
}

RegisterOptions take_register_options(int argc, char** argv, const OptionSpec* options,
                                      uint8_t count) {
  RegisterOptions o;
  o.rest.push_back(argc > 0 ? argv[0] : "");
  bool done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (done) {
      o.rest.push_back(arg);
      continue;
    }
    if (arg == "--") {
      done = true;
      o.rest.push_back(arg);
      continue;
    }
    bool taken = false;
    for (const char* name : REGISTER_OPTIONS) {
      const std::string n = name;
      if (arg == n) {
        if (i + 1 >= argc) {
          o.mistake = "option " + n + " needs a value";
        } else {
          *slot_of(o, n) = argv[++i];
        }
        taken = true;
      } else if (arg.rfind(n + "=", 0) == 0) {
        *slot_of(o, n) = arg.substr(n.size() + 1);
        taken = true;
      }
    }
    if (taken) continue;
    o.rest.push_back(arg);
    // The value of one of the program's options is the program's, whatever it says.
    if (takes_value(arg, options, count) && i + 1 < argc) o.rest.push_back(argv[++i]);
  }
  if (!o.unit) {
    const char* unit = getenv("RADIO_UNIT");
    if (unit != nullptr && unit[0] != '\0') o.unit = unit;
  }
  if (o.mistake.empty() && o.unit && o.unit->empty()) o.mistake = "a unit's tag cannot be empty";

  // What the rest asks for.
  std::vector<char*> args;
  for (std::string& a : o.rest) args.push_back(a.data());
  ArgReader reader(static_cast<int>(args.size()), args.data(), options, count);
  for (Arg arg = reader.next(); arg.kind != ArgKind::end; arg = reader.next()) {
    if (arg.kind == ArgKind::operand) {
      if (o.personality.empty()) o.personality = arg.text;
      continue;
    }
    if (arg.kind != ArgKind::option) continue;
    switch (arg.id) {
      case OPT_HELP: o.help = true; o.radio = false; break;
      case OPT_VERSION:
      case OPT_IMAGE:
      case OPT_PORTS: o.radio = false; break;
      case OPT_TRACE: o.trace = arg.text; break;
      case OPT_RESTORE: o.restore = true; o.personality = arg.text; break;
      case OPT_KEEP_RADIO_BYTES: o.keep_radio_bytes = true; break;
      default: break;
    }
  }
  return o;
}

RunPeople run_people(const RegisterOptions& options) {
  return {options.technician.value_or(login_name()), options.bench.value_or(host_name())};
}

int run_registered_program(int argc, char** argv, const char* program, ObservedRoutine routine,
                           FileSystem& fs, SimPeerFactory* radios, const OptionSpec* options,
                           uint8_t count) {
  RegisterOptions o = take_register_options(argc, argv, options, count);
  if (o.mistake.empty() && !o.unit && (o.place || o.technician || o.bench)) {
    o.mistake = "--register, --technician and --bench go with --unit TAG (or RADIO_UNIT)";
  }
  if (o.mistake.empty() && o.unit && !o.radio && !o.help) {
    o.mistake = "--unit records a run on a radio, and --image, --ports and --version make none";
  }
  if (!o.mistake.empty()) {
    say(fs, program, o.mistake.c_str(), "; see ", program, " --help");
    return 2;
  }
  // The link transcript of a failed run goes into its event: without --trace,
  // the run keeps one in a temporary file.
  std::string trace = o.trace;
  std::string temporary;
  if (o.unit && o.radio && trace.empty()) {
    const char* folder = getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") +
                          "/radio-trace-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
      close(fd);
      temporary = trace = pattern;
      o.rest.insert(o.rest.begin() + 1, {"--trace", trace});
    }
  }
  std::vector<char*> args;
  for (std::string& a : o.rest) args.push_back(a.data());
  args.push_back(nullptr);
  const int rest_count = static_cast<int>(args.size()) - 1;

  int status;
  if (o.unit && o.radio) {
    RegisteredRun run(fs, program, o, trace);
    status = run_observed_radio_program(rest_count, args.data(), routine, &run, fs, radios,
                                        options, count);
  } else {
    status = run_observed_radio_program(rest_count, args.data(), routine, nullptr, fs, radios,
                                        options, count);
  }
  if (!temporary.empty()) unlink(temporary.c_str());
  if (o.help && status == 0) file_write_text(fs, fs.standard_output(), REGISTER_HELP);
  return status;
}
