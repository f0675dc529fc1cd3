// radfleet on Linux: one radwrite or radread per device as a child process,
// their message lines read from pipes, probes of empty ports with --repeat, the
// live table on a terminal or a line per change, and the log.
#include "fleet/radfleet_main.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>

#include "fleet/command_line.h"
#include "fleet/devices.h"
#include "fleet/facts.h"
#include "fleet/fleet_child.h"
#include "fleet/fleet_log.h"
#include "fleet/probe.h"
#include "fleet/table_view.h"
#include "fleet/tag_entry.h"
#include "fleet/unit.h"
#include "fleet/work.h"
#include "platform/posix/posix_file.h"

namespace {

constexpr double PROBE_PERIOD_S = 2.0;

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Makes the empty file `path`, which must not exist (O_EXCL, no link followed):
// 1 made, 0 the name is taken, -1 another failure with `error` set.
int claim_name(const std::string& path, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return 0;
    error = strerror(errno);
    return -1;
  }
  close(fd);
  return 1;
}

// The files of radfleet's own messages: standard error is the fleet's.
class FleetFiles final : public PosixFileSystem {
 public:
  explicit FleetFiles(FILE* err) : err_(err) {}
  FileHandle standard_error() override {
    fflush(err_);
    return static_cast<FileHandle>(fileno(err_));
  }

 private:
  FILE* err_;
};

// "20261224-034005" for the unit's files.
std::string file_stamp(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local;
  localtime_r(&seconds, &local);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

struct Port {
  std::string device;
  std::string by_id;
  enum class Phase { idle, probing, running, ended } phase = Phase::idle;
  bool sim = false;        // a sim: port: its radio is always there
  bool need_gone = false;  // --repeat: the last unit's radio must leave the port first
  bool told_waiting = false;
  FleetChild child;
  Unit* unit = nullptr;
  ino_t copy_inode = 0;  // the unit's copy as made: radwrite's save gives it a new one
  std::unique_ptr<Line> line;
  std::unique_ptr<RadioProbe> probe;
  bool probing = false;
  double next_probe_s = 0;
  std::string waiting_detail;
  std::string next_tag;  // --tags: the tag the port's next unit takes
};

class Fleet {
 public:
  Fleet(const FleetCommandLine& command, FleetSystem& system, std::string program_dir,
        int signals, CursesKit* kit)
      : command_(command), sys_(system), out_(system.output()), err_(system.errors()),
        program_dir_(std::move(program_dir)), signals_(signals), kit_(kit),
        t0_(system.monotonic_s()) {}

  int run();

 private:
  bool prepare();
  void start_unit(Port& port);
  void read_child(Port& port, bool to_end);
  void hear(Port& port, const std::string& line);
  void reap();
  void end_unit(Port& port, int exit_status, int signal);
  void take_signals();
  void stop_gracefully(const char* why);
  void probe_ports(double now);
  void probe_result(Port& port, ProbeResult result, double now);
  void changed(Port& port);
  void tell(const std::string& line);
  void note(const std::string& line);
  void take_key();
  void tag_given(size_t row, const std::string& tag);
  void end_of_tags();
  std::vector<PortRow> rows() const;
  void draw(double now);
  bool running() const;
  int64_t line_time(double now) const { return static_cast<int64_t>((now - t0_) * 1e9); }

  const FleetCommandLine& command_;
  FleetSystem& sys_;
  FILE* out_;
  FILE* err_;
  std::string program_dir_;
  int signals_;  // the stop signals' descriptor
  CursesKit* kit_;
  WindowId window_ = NO_WINDOW;
  bool dirty_ = true;
  double last_draw_ = 0;
  PosixFileSystem fs_;
  Personality master_;
  PersonalityFacts master_facts_;
  std::string files_dir_;  // beside the log
  std::vector<Port> ports_;
  std::deque<Unit> units_;
  bool keys_gone_ = false;
  // --tags: the entry of the live table and what it told, or the lines of the input.
  TagEntry entry_;
  std::deque<std::string> messages_;
  bool tags_ended_ = false;
  std::string input_;
  bool stopping_ = false;
  int stop_signal_ = 0;
  int stops_ = 0;
  int records_lost_ = 0;  // units whose record could not be added to the log
  double t0_;
};

void Fleet::tell(const std::string& line) {
  if (kit_ != nullptr) {
    dirty_ = true;
    return;
  }
  fprintf(out_, "%s\n", shown_text(line).c_str());
  fflush(out_);
}

// What the tags did, told among the table's messages on a terminal.
void Fleet::note(const std::string& line) {
  if (kit_ == nullptr) {
    tell(line);
    return;
  }
  messages_.push_back(line);
  if (messages_.size() > FLEET_SCREEN_ROWS) messages_.pop_front();
  dirty_ = true;
}

void Fleet::changed(Port& port) {
  if (port.unit == nullptr) return;
  // A unit whose child has said nothing yet is drawn, but has no line: its
  // first line is its handshake once its port is open, or its failure.
  if (kit_ == nullptr && port.unit->state == UnitState::starting) return;
  tell(unit_state_line(*port.unit));
}

bool Fleet::prepare() {
  const bool write = command_.command == FleetCommand::write;
  const char* child = write ? "radwrite" : "radread";
  if (access(join(program_dir_, child).c_str(), X_OK) != 0) {
    fprintf(err_, "radfleet: %s: %s (it must lie beside radfleet)\n",
            join(program_dir_, child).c_str(), strerror(errno));
    return false;
  }
  if (write) {
    master_facts_ = personality_facts(fs_, command_.target, master_);
    if (!master_facts_.usable) {
      fprintf(err_, "radfleet: %s: %s\n", command_.target.c_str(), master_facts_.error.c_str());
      return false;
    }
  } else {
    struct stat st;
    if (stat(command_.target.c_str(), &st) != 0 && errno == ENOENT) {
      if (mkdir(command_.target.c_str(), 0777) != 0) {
        fprintf(err_, "radfleet: cannot make the folder %s: %s\n", command_.target.c_str(),
                strerror(errno));
        return false;
      }
    } else if (stat(command_.target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      fprintf(err_, "radfleet: %s is not a folder\n", command_.target.c_str());
      return false;
    }
    if (access(command_.target.c_str(), W_OK | X_OK) != 0) {
      fprintf(err_, "radfleet: cannot save into %s: %s\n", command_.target.c_str(),
              strerror(errno));
      return false;
    }
  }
  // The log must take records before any radio is touched, and be a log.
  std::string log_error;
  if (!log_usable(command_.log_path, log_error)) {
    fprintf(err_, "radfleet: cannot use the log %s\n", log_error.c_str());
    return false;
  }
  files_dir_ = directory_of(command_.log_path);
  // Two children on one device would only fight over it.
  const std::string twice = same_device(command_.devices);
  if (!twice.empty()) {
    fprintf(err_, "radfleet: %s are one device; name each device once\n", twice.c_str());
    return false;
  }
  for (const std::string& device : command_.devices) {
    // With --tags each tag is one unit on a sim: port, whose radio is always there.
    if (command_.repeat && !command_.tags && device.rfind("sim:", 0) == 0) {
      fprintf(err_, "radfleet: --repeat waits for radios on serial devices; %s is none\n",
              device.c_str());
      return false;
    }
    Port port;
    port.device = device;
    port.sim = device.rfind("sim:", 0) == 0;
    port.by_id = by_id_name(device);
    ports_.push_back(std::move(port));
  }
  return true;
}

void Fleet::start_unit(Port& port) {
  Unit& unit = units_.emplace_back();
  port.unit = &unit;
  unit.device = port.device;
  unit.by_id = port.by_id;
  for (const auto& [device, tag] : command_.unit_tags) {
    if (device == port.device) unit.tag = tag;
  }
  if (command_.tags) {
    unit.tag = port.next_tag;
    port.next_tag.clear();
  }
  unit.operation = command_.command == FleetCommand::write ? Operation::write : Operation::read;
  unit.start_ms = sys_.wall_ms();
  unit.start_s = sys_.monotonic_s();
  unit.image_checksum = unit.operation == Operation::write ? master_facts_.image_checksum : -1;

  // Names no other unit has, by construction: both files are made here with
  // O_EXCL, so a name taken by an earlier unit, or by another radfleet on the
  // same folders at the same moment, takes the next number.
  const std::string stem = device_file_stem(port.device) + "-" + file_stamp(unit.start_ms);
  const std::string per_dir = unit.operation == Operation::write ? files_dir_ : command_.target;
  std::string name;
  std::string claim_error;
  for (int n = 1; n < 1000 && claim_error.empty(); ++n) {
    name = n == 1 ? stem : stem + "-" + std::to_string(n);
    const int made = claim_name(join(files_dir_, name + ".trace"), claim_error);
    if (made == 0) continue;
    if (made > 0) {
      const int per = claim_name(join(per_dir, name + ".per"), claim_error);
      if (per > 0) break;
      unlink(join(files_dir_, name + ".trace").c_str());
    }
    name.clear();
  }
  if (name.empty()) {
    unit.last_line = "radfleet: cannot make the unit's files " + join(per_dir, stem) + ": " +
                     (claim_error.empty() ? "every number is taken" : claim_error);
    end_unit(port, 3, 0);
    return;
  }
  unit.trace = join(files_dir_, name + ".trace");
  if (unit.operation == Operation::write) {
    unit.personality = command_.target;
    unit.unit_file = join(files_dir_, name + ".per");
    if (save_personality(fs_, unit.unit_file.c_str(), master_) == 0) {
      unit.last_line = "radfleet: cannot make the unit's copy " + unit.unit_file + ": " + fs_.last_error();
      unlink(unit.unit_file.c_str());  // the empty file made for it
      unit.unit_file.clear();
      end_unit(port, 3, 0);
      return;
    }
    struct stat st;
    port.copy_inode = stat(unit.unit_file.c_str(), &st) == 0 ? st.st_ino : 0;
  } else {
    unit.personality = join(command_.target, name + ".per");
  }

  const std::string program = join(program_dir_, unit.operation == Operation::write ? "radwrite" : "radread");
  const std::string& file = unit.operation == Operation::write ? unit.unit_file : unit.personality;
  std::vector<std::string> args = {program, "--trace", unit.trace, "--", file};
  if (!unit.tag.empty()) {
    args.insert(args.begin() + 1, {"--unit", unit.tag});
    if (!command_.register_place.empty()) {
      args.insert(args.begin() + 1, {"--register", command_.register_place});
    }
  }
  // radread finds the empty file made for it above and asks: it is its own
  // file, so the answer is yes; a write asks nothing.
  int answer[2] = {-1, -1};
  if (unit.operation == Operation::read &&
      (pipe2(answer, O_CLOEXEC) != 0 || write(answer[1], "y\n", 2) != 2)) {
    unit.last_line = std::string("radfleet: cannot make a pipe: ") + strerror(errno);
    for (int fd : answer) {
      if (fd >= 0) close(fd);
    }
    end_unit(port, 3, 0);
    return;
  }
  // The child's port is this device, by --port (fleet/fleet_child.h).
  std::string error;
  const bool started = start_fleet_child(sys_, args, port.device, answer[0], port.child, &error);
  for (int fd : answer) {
    if (fd >= 0) close(fd);
  }
  if (!started) {
    unit.last_line = "radfleet: " + error;
    end_unit(port, 3, 0);
    return;
  }
  port.phase = Port::Phase::running;
  port.told_waiting = false;
  changed(port);
}

void Fleet::read_child(Port& port, bool to_end) {
  read_child_lines(port.child, to_end, [&](const std::string& line) { hear(port, line); });
}

void Fleet::hear(Port& port, const std::string& line) {
  if (unit_hear(*port.unit, line)) changed(port);
}

void Fleet::reap() {
  std::vector<FleetChild*> children;
  for (Port& port : ports_) children.push_back(&port.child);
  reap_fleet_children(
      sys_, children, [&](size_t i, const std::string& line) { hear(ports_[i], line); },
      [&](size_t i, int exit_status, int signal) { end_unit(ports_[i], exit_status, signal); });
}

void Fleet::end_unit(Port& port, int exit_status, int signal) {
  Unit& unit = *port.unit;
  unit_end(unit, exit_status, sys_.wall_ms(), sys_.monotonic_s(), signal);
  // The radio's version, when no line told it: the stamp the run left in the file.
  // A write stamps the file before its read-back, so a failed verify has it too.
  const bool stamped = unit.exit_status == 0 || (unit.operation == Operation::write && unit.exit_status == 4);
  if (unit.radio_software.empty() && stamped) {
    Personality p;
    if (unit.operation == Operation::read) {
      PersonalityFacts facts = personality_facts(fs_, unit.personality, p);
      unit.radio_software = facts.radio_software;
      unit.image_checksum = facts.usable ? facts.image_checksum : -1;
    } else if (!unit.unit_file.empty()) {
      // Only a copy that radwrite saved again holds this radio's stamp; an
      // untouched one holds what came with the master.
      struct stat st;
      if (stat(unit.unit_file.c_str(), &st) == 0 && st.st_ino != port.copy_inode) {
        unit.radio_software = personality_facts(fs_, unit.unit_file, p).radio_software;
      }
    }
  } else if (unit.operation == Operation::read && unit.exit_status == 0) {
    Personality p;
    PersonalityFacts facts = personality_facts(fs_, unit.personality, p);
    unit.image_checksum = facts.usable ? facts.image_checksum : -1;
  }
  if (unit.operation == Operation::read && unit.exit_status != 0) {
    // The empty file made for a read that saved nothing goes again.
    struct stat st;
    if (lstat(unit.personality.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
      unlink(unit.personality.c_str());
    }
    if (!exists(unit.personality)) unit.personality.clear();
  }
  // A unit whose link never began (its transcript is empty: the device never
  // opened) leaves no files: the empty transcript goes, and a write's copy that
  // the program never saved again.
  struct stat trace_st;
  if (unit.exit_status != 0 && !unit.trace.empty() && stat(unit.trace.c_str(), &trace_st) == 0 &&
      S_ISREG(trace_st.st_mode) && trace_st.st_size == 0) {
    unlink(unit.trace.c_str());
    unit.trace.clear();
    struct stat copy_st;
    if (unit.operation == Operation::write && !unit.unit_file.empty() &&
        stat(unit.unit_file.c_str(), &copy_st) == 0 && copy_st.st_ino == port.copy_inode) {
      unlink(unit.unit_file.c_str());
      unit.unit_file.clear();
    }
  }
  std::string error;
  if (!append_record(command_.log_path, unit_record(unit), error)) {
    ++records_lost_;
    fprintf(err_, "radfleet: cannot add the record of %s to the log: %s\n", unit.device.c_str(),
            error.c_str());
  }
  changed(port);
  // No next unit once a stop was asked for; after the tags have ended, only on a
  // port given one more.
  const bool more = command_.repeat && !stopping_ && !(tags_ended_ && port.next_tag.empty());
  port.phase = more ? Port::Phase::probing : Port::Phase::ended;
  port.need_gone = !port.sim;
  port.next_probe_s = sys_.monotonic_s() + PROBE_PERIOD_S;
}

void Fleet::stop_gracefully(const char* why) {
  if (stopping_) return;
  stopping_ = true;
  for (Port& port : ports_) {
    if (port.probing && port.line) port.line->release();
    port.probing = false;
    if (port.phase == Port::Phase::probing) port.phase = Port::Phase::ended;
  }
  if (running()) tell(std::string("radfleet: ") + why + ": the running units finish");
}

void Fleet::take_signals() {
  unsigned char signals[64];
  ssize_t n;
  while ((n = read(signals_, signals, sizeof signals)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      const int s = signals[i];
      if (s == SIGCHLD) continue;
      ++stops_;
      if (command_.repeat && stops_ == 1) {
        stop_gracefully("stop signal (a second one stops them now)");
        continue;
      }
      // Each child leaves the radio's programming mode and ends.
      stopping_ = true;
      stop_signal_ = s;
      stop_gracefully("stop signal");
      for (Port& port : ports_) {
        if (port.child.pid > 0) sys_.signal_child(port.child.pid, s);
      }
    }
  }
  reap();
}

void Fleet::probe_result(Port& port, ProbeResult result, double now) {
  port.probing = false;
  port.next_probe_s = now + PROBE_PERIOD_S;
  if (result == ProbeResult::answered) {
    if (!port.need_gone && command_.tags && port.next_tag.empty()) {
      port.waiting_detail = "radio here";
      dirty_ = true;
      return;
    }
    if (!port.need_gone) {
      start_unit(port);
      return;
    }
    port.waiting_detail.clear();
    return;
  }
  // The table names the device already: only the reason after it.
  port.waiting_detail = result == ProbeResult::unavailable ? port.probe->reason() : "";
  const size_t colon = port.waiting_detail.rfind(": ");
  if (colon != std::string::npos) port.waiting_detail.erase(0, colon + 2);
  if (port.need_gone || !port.told_waiting) {
    port.need_gone = false;
    port.told_waiting = true;
    tell("radfleet: " + port.device + ": waiting");
  }
  dirty_ = true;
}

void Fleet::probe_ports(double now) {
  for (Port& port : ports_) {
    if (port.phase != Port::Phase::probing) continue;
    if (port.sim) {
      if (!port.next_tag.empty()) start_unit(port);
      continue;
    }
    if (!port.line) {
      port.line = sys_.probe_line(port.device);
      port.probe = std::make_unique<RadioProbe>(*port.line);
    }
    if (port.probing) {
      ProbeResult r = port.probe->step(line_time(now));
      if (r != ProbeResult::pending) probe_result(port, r, now);
    } else if (now >= port.next_probe_s) {
      ProbeResult r = port.probe->start(line_time(now));
      if (r == ProbeResult::pending) {
        port.probing = true;
      } else {
        probe_result(port, r, now);
      }
    }
  }
}

bool Fleet::running() const {
  for (const Port& port : ports_) {
    if (port.phase == Port::Phase::running) return true;
  }
  return false;
}

std::vector<PortRow> Fleet::rows() const {
  std::vector<PortRow> rows;
  for (const Port& port : ports_) {
    const bool waiting = port.phase == Port::Phase::probing && !port.need_gone;
    rows.push_back({port.device, waiting, port.waiting_detail, port.unit, port.next_tag});
  }
  return rows;
}

void Fleet::draw(double now) {
  if (kit_ == nullptr || window_ == NO_WINDOW) return;
  std::vector<Unit> all(units_.begin(), units_.end());
  std::vector<std::string> lines =
      fleet_table(rows(), fleet_summary(all), now, FLEET_SCREEN_COLUMNS, command_.tags ? &entry_ : nullptr);
  // Without --repeat every unit has started: q has nothing left to stop.
  std::string footer = stopping_ ? " Stopping: the running units finish."
                                 : command_.repeat ? " q: stop after the running units" : "";
  if (command_.tags) {
    lines = with_tag_entry(std::move(lines), entry_, command_.devices, messages_, FLEET_SCREEN_COLUMNS,
                           FLEET_SCREEN_ROWS - 1);
    if (!stopping_) footer = TAG_ENTRY_KEYS;
  }
  draw_fleet_table(*kit_, window_, lines, footer);
  dirty_ = false;
  last_draw_ = now;
}

// A key on the terminal: q, or with --tags the entry's, and a tag given to the
// selected row's port (q is then a letter of a tag; Ctrl-D ends the tags).
void Fleet::take_key() {
  const int key = kit_->read_key();
  if (key == KEY_END_OF_INPUT) {
    keys_gone_ = true;
    if (command_.tags) end_of_tags();
    return;
  }
  if (!command_.tags) {
    if (key == 'q' || key == 'Q') stop_gracefully("q");
    return;
  }
  size_t row = 0;
  std::string tag;
  if (tag_entry_key(entry_, key, &row, &tag) && row < ports_.size()) tag_given(row, tag);
  if (entry_.ended) end_of_tags();
  dirty_ = true;
}

void Fleet::tag_given(size_t row, const std::string& tag) {
  Port& port = ports_[row];
  if (stopping_ || tags_ended_) {
    note("radfleet: " + port.device + ": tag " + tag + " not taken: no more units start");
    return;
  }
  std::vector<std::string> next, running;
  for (const Port& p : ports_) {
    next.push_back(p.next_tag);
    running.push_back(p.phase == Port::Phase::running && p.unit != nullptr ? p.unit->tag : "");
  }
  const std::string told = give_next_tag(next, row, tag, running, command_.devices);
  for (size_t i = 0; i < ports_.size(); ++i) ports_[i].next_tag = next[i];
  note("radfleet: " + port.device + ": " + told);
  // A radio that waits on its port for this tag is asked for at once.
  if (port.phase == Port::Phase::probing && !port.probing) port.next_probe_s = sys_.monotonic_s();
  dirty_ = true;
}

// The tags have ended (Ctrl-D, or the end of the input): a port given a tag still
// takes its radio; the others start no more units.
void Fleet::end_of_tags() {
  if (tags_ended_) return;
  tags_ended_ = true;
  entry_.ended = true;
  for (Port& port : ports_) {
    if (port.phase != Port::Phase::probing || !port.next_tag.empty()) continue;
    if (port.probing && port.line) port.line->release();
    port.probing = false;
    port.phase = Port::Phase::ended;
  }
  if (kit_ == nullptr) tell("radfleet: no more tags: the bench ends once its work is over");
  dirty_ = true;
}

int Fleet::run() {
  if (!prepare()) return 3;
  window_ = open_fleet_screen(kit_);
  entry_.rows = ports_.size();
  // --tags without a terminal: the input's lines without waiting, and as it was at
  // the end (a shell may share it).
  const int input = sys_.input();
  const bool tag_lines = command_.tags && kit_ == nullptr;
  const int input_flags = tag_lines ? fcntl(input, F_GETFL) : 0;
  if (tag_lines) fcntl(input, F_SETFL, input_flags | O_NONBLOCK);
  for (Port& port : ports_) {
    if (command_.repeat) {
      port.phase = Port::Phase::probing;
      port.next_probe_s = 0;
    } else {
      start_unit(port);
    }
  }
  for (;;) {
    double now = sys_.monotonic_s();
    if (!stopping_ && command_.repeat) probe_ports(now);
    bool busy = running();
    for (const Port& port : ports_) busy = busy || port.phase == Port::Phase::probing;
    if (!busy) break;
    if (dirty_ || now - last_draw_ >= 1.0) draw(now);

    std::vector<pollfd> fds;
    fds.push_back({signals_, POLLIN, 0});
    // A terminal that has gone stays readable for ever: it is asked no more.
    const bool keys = kit_ != nullptr && !keys_gone_;
    const bool lines = tag_lines && !tags_ended_ && !stopping_;
    if (keys) fds.push_back({STDIN_FILENO, POLLIN, 0});
    if (lines) fds.push_back({input, POLLIN, 0});
    double next = now + (kit_ != nullptr ? 1.0 : 60.0);
    for (Port& port : ports_) {
      if (port.child.fd >= 0) fds.push_back({port.child.fd, POLLIN, 0});
      if (port.phase == Port::Phase::probing && !stopping_ && !port.sim) {
        if (port.probing) {
          int handle = port.line->wait_handle();
          if (handle >= 0) fds.push_back({handle, POLLIN, 0});
          LineTime event = port.probe->next_event();
          if (event != LINE_NEVER) next = std::min(next, t0_ + static_cast<double>(event) / 1e9);
        } else {
          next = std::min(next, port.next_probe_s);
        }
      }
    }
    int timeout_ms = static_cast<int>((next - now) * 1000) + 1;
    if (timeout_ms < 0) timeout_ms = 0;
    int ready = sys_.wait(fds, timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (fds[0].revents & POLLIN)) take_signals();
    if ((keys || lines) && ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (keys) {
        take_key();
      } else if (!take_tag_lines(
                     input, input_, command_.devices, [&](size_t row, const std::string& tag) { tag_given(row, tag); },
                     [&](const std::string& complaint) { note("radfleet: " + complaint); })) {
        end_of_tags();
      }
    }
    for (Port& port : ports_) {
      if (port.child.fd >= 0) read_child(port, false);
    }
    reap();
  }

  if (tag_lines) fcntl(input, F_SETFL, input_flags);
  std::vector<Unit> all(units_.begin(), units_.end());
  const FleetSummary summary = fleet_summary(all);
  if (kit_ != nullptr) {
    draw(sys_.monotonic_s());
    std::vector<PortRow> rows;
    for (const Port& port : ports_) rows.push_back({port.device, false, "", port.unit, ""});
    kit_->terminate();
    // The table stays on the terminal as the record of the run (no row selected).
    TagEntry none;
    none.selected = ports_.size();
    for (const std::string& line : fleet_table(rows, summary, sys_.monotonic_s(), FLEET_SCREEN_COLUMNS,
                                               command_.tags ? &none : nullptr)) {
      fprintf(out_, "%s\n", line.c_str());
    }
  } else {
    fprintf(out_, "%s\n", fleet_summary_line(summary).c_str());
  }
  if (records_lost_ > 0) {
    fprintf(err_, "radfleet: %d unit record%s lost from the log %s\n", records_lost_,
            records_lost_ == 1 ? "" : "s", command_.log_path.c_str());
  }
  fflush(out_);
  if (stop_signal_ != 0) return 128 + stop_signal_;
  const int status = fleet_exit_status(summary);
  // A unit whose record is lost is not a unit done as the log tells it.
  return records_lost_ > 0 && status == 0 ? 4 : status;
}

// The most of a log that `radfleet log` reads: far more than years of units.
constexpr size_t LOG_READ_LIMIT = 64u << 20;

int print_log(FILE* out, FILE* err, const std::string& path) {
  // A regular file only, opened without waiting (a fifo is refused at once).
  FleetFiles fs(err);
  FileHandle in = fs.open(path.c_str(), FileMode::read);
  if (in == NO_FILE) {
    fprintf(err, "radfleet: cannot read the log %s: %s\n", path.c_str(), fs.last_error());
    return 1;
  }
  std::string text;
  char buffer[16384];
  int32_t got = 0;
  while (text.size() <= LOG_READ_LIMIT && (got = fs.read(in, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
  }
  fs.close(in);
  if (got < 0 || text.size() > LOG_READ_LIMIT) {
    fprintf(err, "radfleet: cannot read the log %s: %s\n", path.c_str(),
            got < 0 ? fs.last_error() : "larger than 64 MiB");
    return 1;
  }
  LogTable table = log_table(text, terminal_columns(out));
  for (const std::string& line : table.lines) fprintf(out, "%s\n", line.c_str());
  for (const std::string& error : table.errors) fprintf(err, "radfleet: %s: %s\n", path.c_str(), error.c_str());
  return table.errors.empty() ? 0 : 1;
}

}  // namespace

int radfleet_main(int argc, char** argv, FleetSystem& system, CursesKit* kit) {
  FILE* out = system.output();
  FILE* err = system.errors();
  std::vector<std::string> args(argv + 1, argv + argc);
  FleetCommandLine command = read_fleet_command_line(args);
  switch (command.command) {
    case FleetCommand::help: fputs(FLEET_USAGE, out); return 0;
    case FleetCommand::version: fprintf(out, "radfleet %s\n", SUITE_VERSION); return 0;
    case FleetCommand::usage_error:
      fprintf(err, "radfleet: %s; see radfleet --help\n", command.error.c_str());
      return 2;
    case FleetCommand::log: return print_log(out, err, command.target);
    case FleetCommand::write:
    case FleetCommand::read:
    case FleetCommand::work: break;
  }
  // The log never takes the place of the master personality.
  FleetFiles fs(err);
  const std::string master = command.command == FleetCommand::write ? command.target : "";
  const RunFile files[] = {{"the personality", master.empty() ? nullptr : master.c_str(), 0},
                           {"--log", command.log_path.c_str(), 1}};
  if (files_apart(fs, "radfleet", files, 2) == 0) return 2;
  const int signals = system.stop_signals();
  if (signals < 0) {
    fprintf(err, "radfleet: cannot make a pipe: %s\n", strerror(errno));
    return 3;
  }
  if (command.command == FleetCommand::work) {
    return radfleet_work(command, system, system.program_directory(argv[0]), signals, kit);
  }
  Fleet fleet(command, system, system.program_directory(argv[0]), signals, kit);
  return fleet.run();
}
