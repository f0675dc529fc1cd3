// radfleet work: the bench's loop over its ports, the register's jobs, the children that
// work on the radios, and the register's comings and goings.
#include "fleet/work.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <thread>

#include "fleet/devices.h"
#include "fleet/fleet_child.h"
#include "fleet/fleet_log.h"
#include "fleet/probe.h"
#include "fleet/table_view.h"
#include "fleet/tag_entry.h"
#include "fleet/unit.h"
#include "personality/image.h"
#include "platform/posix/posix_file.h"
#include "platform/posix/termios_line.h"
#include "register/jobs.h"
#include "register/place.h"
#include "register/postgres.h"
#include "register/process_identity.h"
#include "register/relay.h"
#include "register/sha256.h"
#include "register/spool.h"

namespace {

constexpr double PROBE_PERIOD_S = 2.0;
constexpr double HEARTBEAT_S = 5.0;
constexpr double BUSY_RETRY_S = 0.2;
// Without notifications (SQLite), a unit with no job is asked about again this often.
constexpr double NO_JOB_RETRY_S = 10.0;
constexpr double BACKOFF_FIRST_S = 0.5;
constexpr double BACKOFF_MOST_S = 8.0;

double monotonic_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int64_t wall_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool write_whole(const std::string& path, const Bytes& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && done == bytes.size();
}

std::optional<Bytes> read_whole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Bytes bytes;
  uint8_t buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  close(fd);
  return bytes;
}


// "write FLEET7", "read", "restore event 3".
std::string job_work(const Job& j) {
  if (j.operation == JOB_WRITE) return "write " + j.personality_name;
  if (j.operation == JOB_RESTORE) return "restore event " + std::to_string(j.restore_at);
  return j.operation;
}

// "10:00:30" of a register time, for the bench's lines.
std::string clock_of(const std::string& utc) { return utc.size() >= 19 ? utc.substr(11, 8) + " UTC" : utc; }

struct WorkPort {
  std::string device;
  std::string by_id;
  bool serial = false;
  // The radio: a serial port is probed until one answers; a sim: port always has one.
  std::unique_ptr<TermiosLine> line;
  std::unique_ptr<RadioProbe> probe;
  bool probing = false;
  bool radio_seen = false;
  double next_probe_s = 0;

  std::deque<std::string> scanned;  // tags scanned while the port was busy
  std::string tag;                  // the unit on the port, "" for none
  enum class Wait { claim, held, no_job, busy, database } wait = Wait::claim;
  double retry_s = 0;
  std::string told;                 // the last wait told, so it is told once

  enum class Phase { idle, checking, running } phase = Phase::idle;
  bool has_job = false;
  Job job;
  bool claim_lost = false;
  double next_renew_s = 0;
  Unit unit;
  FleetChild child;
  std::string image_file;  // the image a read saves, or a restore writes
  std::optional<Bytes> job_image;  // what the radio holds once the job is done, taken at the claim
  std::optional<Bytes> personality;  // a write's personality, taken at the claim
  std::string operation;             // the child's: OPERATION_READ, _WRITE or _RESTORE
  // The register's connection the port's children reach it through (register/relay.h),
  // kept from child to child, and served on a thread of its own while a child runs.
  std::unique_ptr<Database> relay_db;
  std::unique_ptr<RelayServer> relay;
  std::thread relay_thread;
  int relay_fd = -1;  // the bench's end of the running child's socket
};

struct PendingFinish {
  Job job;
  bool done = false;
  std::string reason;
  std::string at;
  std::string device;
};

class Bench {
 public:
  Bench(const FleetCommandLine& command, FleetSystem& system, std::string program_dir, int signal_fd,
        CursesKit* kit)
      : command_(command), system_(system), program_dir_(std::move(program_dir)), signal_fd_(signal_fd),
        kit_(kit) {}
  // A child still running loses its relay here (its statements fail, and it spools).
  ~Bench() {
    for (WorkPort& port : ports_) {
      if (port.relay_fd >= 0) shutdown(port.relay_fd, SHUT_RDWR);
      end_relay(port);
    }
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;
  int run();

 private:
  bool prepare();
  void take_input();
  void take_key();
  void draw(double now);
  std::vector<WorkRow> rows() const;
  static std::string port_state(const WorkPort& port);
  void tag_scanned(const std::string& device, const std::string& tag);
  void next_tag(WorkPort& port);
  void step_port(WorkPort& port, double now);
  void try_claim(WorkPort& port, double now);
  void start_job(WorkPort& port, bool check_first);
  bool spawn(WorkPort& port, const char* operation, std::vector<std::string> args);
  int relay_for(WorkPort& port);
  static void end_relay(WorkPort& port);
  void reap();
  void child_ended(WorkPort& port, int status, int signal);
  void end_job(WorkPort& port, bool done, const std::string& reason);
  void renew(WorkPort& port, double now);
  void probe(WorkPort& port, double now);
  void heartbeat();
  void take_notifications();
  void lost(const std::string& why);
  void try_register(double now);
  void deliver_spool_now();
  void take_signals();
  void tell(const std::string& line);
  void tell_port(WorkPort& port, const std::string& what);
  std::string stem(const WorkPort& port);
  bool busy() const;

  const FleetCommandLine& command_;
  FleetSystem& system_;
  std::string program_dir_;
  int signal_fd_;
  // The live table on a terminal: the ports, what the bench told, the tag entry.
  CursesKit* kit_;
  WindowId window_ = NO_WINDOW;
  TagEntry entry_;
  std::deque<std::string> messages_;
  bool dirty_ = true;
  double last_draw_ = 0;
  std::string bench_;
  std::string technician_;
  std::string started_at_ = utc_now();
  std::string files_dir_;
  RegisterPlace place_;
  std::unique_ptr<Register> reg_;
  std::unique_ptr<JobQueue> jobs_;
  std::unique_ptr<PgConnection> listener_;
  bool postgres_ = false;
  bool register_ok_ = true;
  double next_register_s_ = 0;
  double backoff_s_ = BACKOFF_FIRST_S;
  std::vector<PendingFinish> pending_;
  double next_heartbeat_s_ = 0;
  std::vector<WorkPort> ports_;
  bool input_open_ = true;
  std::string input_;
  bool stopping_ = false;
  int stops_ = 0;
  int stop_signal_ = 0;
  int done_ = 0;
  int failed_ = 0;
  int files_ = 0;
  double t0_ = monotonic_s();
};

void Bench::tell(const std::string& line) {
  if (kit_ != nullptr) {
    messages_.push_back(line);
    if (messages_.size() > FLEET_SCREEN_ROWS) messages_.pop_front();
    dirty_ = true;
    return;
  }
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

void Bench::tell_port(WorkPort& port, const std::string& what) {
  tell("radfleet: " + port.device + ": " + what);
}

bool Bench::prepare() {
  bench_ = command_.bench.empty() ? host_name() : command_.bench;
  technician_ = command_.technician.empty() ? login_name() : command_.technician;
  files_dir_ = directory_of(command_.log_path);
  for (const char* child : {"radwrite", "radread"}) {
    if (access(join(program_dir_, child).c_str(), X_OK) != 0) {
      fprintf(stderr, "radfleet: %s: %s (it must lie beside radfleet)\n", join(program_dir_, child).c_str(),
              strerror(errno));
      return false;
    }
  }
  const std::string twice = same_device(command_.devices);
  if (!twice.empty()) {
    fprintf(stderr, "radfleet: %s are one device; name each device once\n", twice.c_str());
    return false;
  }
  // A register that cannot be opened stops the bench before any port is touched.
  try {
    place_ = register_place(command_.register_place.empty() ? nullptr : command_.register_place.c_str());
    OpenReport report;
    reg_ = open_register(place_, &report);
    if (!report.set_aside.empty()) fprintf(stderr, "radfleet: %s\n", report.set_aside.c_str());
  } catch (const std::exception& e) {
    fprintf(stderr, "radfleet: %s\n", e.what());
    return false;
  }
  jobs_ = std::make_unique<JobQueue>(*reg_);
  postgres_ = place_.engine == "postgresql";
  if (postgres_) {
    std::string why;
    listener_ = PgConnection::open(place_.path, &why);
    if (listener_ == nullptr || !listener_->listen(JOBS_CHANNEL, &why)) {
      fprintf(stderr, "radfleet: the register %s cannot be listened to: %s\n", place_.name().c_str(), why.c_str());
      return false;
    }
  }
  for (const std::string& device : command_.devices) {
    WorkPort port;
    port.device = device;
    port.serial = device.rfind("sim:", 0) != 0;
    port.by_id = port.serial ? by_id_name(device) : "";
    port.radio_seen = !port.serial;
    port.unit.device = device;
    ports_.push_back(std::move(port));
  }
  tell("radfleet: bench " + bench_ + " works on the register " + place_.name() + " with " +
       std::to_string(ports_.size()) + (ports_.size() == 1 ? " port" : " ports"));
  return true;
}

void Bench::take_input() {
  input_open_ = take_tag_lines(
      STDIN_FILENO, input_, command_.devices,
      [&](size_t row, const std::string& tag) { tag_scanned(command_.devices[row], tag); },
      [&](const std::string& complaint) { tell("radfleet: " + complaint); });
}

void Bench::tag_scanned(const std::string& device, const std::string& tag) {
  if (stopping_) return;
  for (WorkPort& port : ports_) {
    if (port.device != device) continue;
    const bool waits_for_others = port.wait == WorkPort::Wait::held || port.wait == WorkPort::Wait::no_job;
    if (port.phase != WorkPort::Phase::idle || (!port.tag.empty() && !waits_for_others)) {
      // The radio on the port is being worked on, or about to be: this tag is the next one's.
      port.scanned.push_back(tag);
      return;
    }
    // A new scan on a port whose unit waits (for another bench, or for a job) names
    // the radio now there.
    port.tag = tag;
    port.wait = WorkPort::Wait::claim;
    port.retry_s = 0;
    port.told.clear();
    if (port.serial) port.radio_seen = false;
  }
}

void Bench::next_tag(WorkPort& port) {
  port.tag.clear();
  port.has_job = false;
  port.claim_lost = false;
  if (port.serial) port.radio_seen = false;
  if (!port.scanned.empty()) {
    port.tag = port.scanned.front();
    port.scanned.pop_front();
    port.wait = WorkPort::Wait::claim;
    port.retry_s = 0;
    port.told.clear();
  }
}

std::string Bench::stem(const WorkPort& port) {
  char stamp[32];
  time_t seconds = time(nullptr);
  struct tm local;
  localtime_r(&seconds, &local);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return device_file_stem(port.device) + "-" + stamp + "-" + std::to_string(getpid()) + "-" +
         std::to_string(++files_);
}

void Bench::lost(const std::string& why) {
  if (register_ok_) {
    tell("radfleet: the register " + place_.name() + " cannot be reached (" + why +
         "); the radios' runs go on, their records wait in the spool");
  }
  register_ok_ = false;
  const double now = monotonic_s();
  next_register_s_ = now + backoff_s_;
  backoff_s_ = std::min(backoff_s_ * 2, BACKOFF_MOST_S);
}

void Bench::try_register(double now) {
  if (register_ok_ || now < next_register_s_) return;
  int delivered = 0;
  try {
    // Whether the server answers at all, then the spool: a job's end refers to events
    // that may wait there.
    reg_->database().execute("SELECT 1");
    std::string set_aside;
    delivered = deliver_spool(*reg_, place_.spool(), &set_aside);
    if (!set_aside.empty()) tell("radfleet: " + set_aside);
    while (!pending_.empty()) {
      const PendingFinish& p = pending_.front();
      if (!jobs_->finish(p.job, p.done, p.reason, p.at)) {
        tell("radfleet: " + p.device + ": " + p.job.tag + ": job " + std::to_string(p.job.id) +
             " was no longer this bench's when its end reached the register");
      }
      pending_.erase(pending_.begin());
    }
    if (postgres_) {
      std::string why;
      if (!listener_->alive() && !listener_->reconnect(&why)) throw DatabaseError(why);
    }
    register_ok_ = true;
    backoff_s_ = BACKOFF_FIRST_S;
    tell("radfleet: the register " + place_.name() + " is back; " + std::to_string(delivered) +
         (delivered == 1 ? " record" : " records") + " delivered from the spool");
    heartbeat();
    // What was missed while it was gone: every waiting unit is asked about again.
    for (WorkPort& port : ports_) {
      if (port.phase == WorkPort::Phase::idle && !port.tag.empty()) port.retry_s = 0;
    }
  } catch (const std::exception&) {
    next_register_s_ = now + backoff_s_;
    backoff_s_ = std::min(backoff_s_ * 2, BACKOFF_MOST_S);
  }
}

// A run that lost the register part way spools the rest of its records, also those
// made after the register came back: once it has ended they are delivered here, when
// the register works (else when it is back).
void Bench::deliver_spool_now() {
  if (!register_ok_ || spool_count(place_.spool()) == 0) return;
  try {
    std::string set_aside;
    const int delivered = deliver_spool(*reg_, place_.spool(), &set_aside);
    tell("radfleet: " + std::to_string(delivered) + (delivered == 1 ? " record" : " records") +
         " delivered from the spool into the register " + place_.name());
    if (!set_aside.empty()) tell("radfleet: " + set_aside);
  } catch (const std::exception& e) {
    lost(e.what());
  }
}

void Bench::heartbeat() {
  next_heartbeat_s_ = monotonic_s() + HEARTBEAT_S;
  if (!register_ok_) return;
  BenchBeat beat;
  beat.name = bench_;
  beat.host = host_name();
  beat.technician = technician_;
  beat.process = process_identity();
  beat.started_at = started_at_;
  beat.seen_at = utc_now();
  for (const WorkPort& port : ports_) {
    BenchPort p;
    p.device = port.device;
    p.tag = port.tag;
    p.job = port.has_job ? port.job.id : 0;
    p.state = port_state(port);
    beat.ports.push_back(p);
  }
  try {
    jobs_->heartbeat(beat);
  } catch (const std::exception& e) {
    lost(e.what());
  }
}

std::string Bench::port_state(const WorkPort& port) {
  if (port.phase != WorkPort::Phase::idle) return unit_state_name(port.unit.state);
  return port.tag.empty() ? "waiting" : port.wait == WorkPort::Wait::held ? "held" :
         port.wait == WorkPort::Wait::no_job ? "no job" : "claiming";
}

std::vector<WorkRow> Bench::rows() const {
  std::vector<WorkRow> rows;
  for (const WorkPort& port : ports_) {
    WorkRow row;
    row.device = port.device;
    row.tag = port.tag;
    if (port.has_job) row.job = std::to_string(port.job.id) + " " + job_work(port.job);
    row.state = port_state(port);
    if (port.phase == WorkPort::Phase::running) row.state += " " + std::to_string(port.unit.percent) + "%";
    if (!port.scanned.empty()) row.state += ", " + std::to_string(port.scanned.size()) + " next";
    rows.push_back(row);
  }
  return rows;
}

void Bench::draw(double now) {
  if (kit_ == nullptr || window_ == NO_WINDOW) return;
  draw_fleet_table(*kit_, window_, work_table(rows(), entry_, messages_, FLEET_SCREEN_COLUMNS, FLEET_SCREEN_ROWS - 1),
                   stopping_ ? " Stopping: the running units finish."
                             : TAG_ENTRY_KEYS);
  dirty_ = false;
  last_draw_ = now;
}

// A key on the terminal: the entry's, and a tag given to the selected row's port.
void Bench::take_key() {
  const int key = kit_->read_key();
  dirty_ = true;
  if (key == KEY_END_OF_INPUT) {
    input_open_ = false;
    return;
  }
  size_t row = 0;
  std::string tag;
  if (tag_entry_key(entry_, key, &row, &tag) && row < ports_.size()) {
    tell("radfleet: " + ports_[row].device + ": tag " + tag);
    tag_scanned(ports_[row].device, tag);
  }
  if (entry_.ended) input_open_ = false;
}

void Bench::take_notifications() {
  if (!listener_ || !register_ok_) return;
  listener_->take_notifications();
  if (!listener_->alive()) {
    lost("the server closed the connection");
    return;
  }
  std::string channel, tag;
  while (listener_->wait_notification(0, &channel, &tag)) {
    for (WorkPort& port : ports_) {
      if (port.phase == WorkPort::Phase::idle && port.tag == tag && port.wait == WorkPort::Wait::no_job) {
        port.retry_s = 0;
      }
    }
  }
}

void Bench::probe(WorkPort& port, double now) {
  if (!port.line) {
    port.line = std::make_unique<TermiosLine>(port.device);
    port.probe = std::make_unique<RadioProbe>(*port.line);
  }
  // The clock read now, not the loop's: the other ports' work may have taken a while
  // since, and a "G9" timed from then would seem to have left before it was sent
  // (on a pseudo-terminal the line would be given back at once, radsim's "G9" with it).
  const LineTime at = static_cast<LineTime>((monotonic_s() - t0_) * 1e9);
  ProbeResult r = ProbeResult::pending;
  if (port.probing) {
    r = port.probe->step(at);
  } else if (now >= port.next_probe_s) {
    r = port.probe->start(at);
    port.probing = r == ProbeResult::pending;
  } else {
    return;
  }
  if (r == ProbeResult::pending) return;
  port.probing = false;
  port.next_probe_s = now + PROBE_PERIOD_S;
  if (r == ProbeResult::answered) {
    port.radio_seen = true;
  } else if (port.told != "no radio") {
    port.told = "no radio";
    tell_port(port, port.tag + ": waiting for the radio" +
                        (r == ProbeResult::unavailable ? " (" + port.probe->reason() + ")" : std::string()));
  }
}

void Bench::step_port(WorkPort& port, double now) {
  if (port.phase != WorkPort::Phase::idle) {
    renew(port, now);
    return;
  }
  if (port.tag.empty() || stopping_) return;
  if (!port.radio_seen) {
    probe(port, now);
    if (!port.radio_seen) return;
  }
  if (now < port.retry_s || !register_ok_) return;
  try_claim(port, now);
}

void Bench::try_claim(WorkPort& port, double now) {
  Claim claim;
  try {
    claim = jobs_->claim(port.tag, bench_, utc_now());
    port.has_job = claim.kind == Claim::claimed;
    if (port.has_job) {
      // What the job writes, taken now: the register may be gone when the run ends.
      port.job = claim.job;
      port.personality.reset();
      port.job_image.reset();
      if (port.job.operation == JOB_WRITE) port.personality = reg_->personality(port.job.personality_sha256);
      if (!port.job.image_sha256.empty()) {
        std::optional<StoredImage> image = reg_->image(port.job.image_sha256);
        if (image) port.job_image = image->bytes;
      }
    }
  } catch (const std::exception& e) {
    // A claim made just before the register went leaves its lease to run out.
    port.has_job = false;
    lost(e.what());
    port.wait = WorkPort::Wait::database;
    return;
  }
  for (const Job& j : claim.gave_up) {
    tell_port(port, j.tag + ": job " + std::to_string(j.id) + " failed: its attempts are used up (" +
                        j.reasons.substr(j.reasons.rfind('\n') + 1) + ")");
  }
  switch (claim.kind) {
    case Claim::claimed: {
      port.job = claim.job;
      port.has_job = true;
      port.claim_lost = false;
      tell_port(port, port.tag + ": job " + std::to_string(port.job.id) + " (" + job_work(port.job) +
                          "), attempt " + std::to_string(port.job.attempts) + " of " +
                          std::to_string(port.job.max_attempts));
      // An attempt after one that did not finish: the radio may already hold the job's
      // image (its bench died between the write and the record). A read tells.
      const bool check_first = port.job.attempts > 1 && port.job.operation != JOB_READ;
      if (claim.job.attempts > 1 && register_ok_) {
        try {
          mark_gone_runs(*reg_, place_.spool(), process_gone, utc_now());
        } catch (const std::exception& e) {
          lost(e.what());
        }
      }
      start_job(port, check_first);
      return;
    }
    case Claim::held: {
      port.wait = WorkPort::Wait::held;
      const double left = static_cast<double>(utc_ms(claim.job.lease_until) - wall_ms()) / 1000.0;
      port.retry_s = now + std::max(left, 0.0) + 0.05;
      const std::string told = "held " + claim.job.bench + " " + std::to_string(claim.job.id);
      if (port.told != told) {
        port.told = told;
        tell_port(port, port.tag + ": job " + std::to_string(claim.job.id) + " is held by bench " + claim.job.bench +
                            " (its lease runs to " + clock_of(claim.job.lease_until) +
                            "); it is taken here if the lease runs out while the radio is here");
      }
      if (port.serial) port.radio_seen = false;  // still there when the lease ends?
      return;
    }
    case Claim::busy:
      port.wait = WorkPort::Wait::busy;
      port.retry_s = now + BUSY_RETRY_S;
      return;
    case Claim::no_job:
      if (command_.read_unknown) {
        port.has_job = false;
        tell_port(port, "no job for " + port.tag + ": reading it into the register");
        start_job(port, false);
        return;
      }
      port.wait = WorkPort::Wait::no_job;
      port.retry_s = postgres_ ? 1e300 : now + NO_JOB_RETRY_S;
      if (port.told != "no job") {
        port.told = "no job";
        tell_port(port, "no job for " + port.tag);
      }
      return;
  }
}

bool Bench::spawn(WorkPort& port, const char* operation, std::vector<std::string> args) {
  Unit& unit = port.unit;
  unit = Unit();
  unit.device = port.device;
  unit.by_id = port.by_id;
  unit.operation = std::string(operation) == OPERATION_READ ? Operation::read : Operation::write;
  unit.start_ms = wall_ms();
  unit.start_s = monotonic_s();
  unit.trace = join(files_dir_, stem(port) + ".trace");
  // The file the child names first in its final line.
  (unit.operation == Operation::read ? unit.personality : unit.unit_file) = args.back();
  // A registered run: the child records its events in the register (written ahead,
  // a write's backup first, the spool if the register goes during the link). The
  // register's place comes from the environment unless --register named it (where
  // no password can be).
  std::vector<std::string> options = {"--trace", unit.trace, "--unit=" + port.tag, "--bench=" + bench_,
                                      "--technician=" + technician_};
  if (!command_.register_place.empty()) options.push_back("--register=" + command_.register_place);
  args.insert(args.begin() + 1, options.begin(), options.end());
  port.operation = operation;
  // The child's port is this device, by --port (fleet/fleet_child.h).
  std::string error;
  const int child_end = relay_for(port);
  const bool started = start_fleet_child(system_, args, port.device, -1, port.child, &error, child_end);
  if (child_end >= 0) close(child_end);
  if (!started) {
    end_relay(port);
    tell_port(port, error);
    return false;
  }
  if (port.relay_fd >= 0) {
    port.relay_thread = std::thread([server = port.relay.get(), fd = port.relay_fd] { server->serve(fd); });
  }
  port.next_renew_s = monotonic_s() + std::max(1, (port.has_job ? port.job.lease_s : 60) / 3);
  return true;
}

// The child's end of a socket to the port's relay, or -1 (the child then opens the
// register itself): one connection per port for all its radios, rather than one
// (and on PostgreSQL a server process) for each.
int Bench::relay_for(WorkPort& port) {
  if (port.relay == nullptr) {
    if (!register_ok_) return -1;
    try {
      port.relay_db = open_database(place_);
      port.relay = std::make_unique<RelayServer>(*port.relay_db, place_);
    } catch (const std::exception&) {
      port.relay_db.reset();
      return -1;
    }
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  port.relay_fd = ends[0];
  return ends[1];
}

void Bench::end_relay(WorkPort& port) {
  if (port.relay_thread.joinable()) port.relay_thread.join();
  if (port.relay_fd >= 0) close(port.relay_fd);
  port.relay_fd = -1;
}

void Bench::start_job(WorkPort& port, bool check_first) {
  const std::string name = stem(port);
  const std::string radwrite = join(program_dir_, "radwrite");
  const std::string radread = join(program_dir_, "radread");
  bool started = false;
  std::string why;
  if (!port.has_job || port.job.operation == JOB_READ || check_first) {
    port.phase = check_first ? WorkPort::Phase::checking : WorkPort::Phase::running;
    port.image_file = join(files_dir_, name + ".img");
    started = spawn(port, OPERATION_READ,
                    {radread, "--save-image", port.image_file, "--", join(files_dir_, name + ".per")});
  } else if (port.job.operation == JOB_WRITE) {
    port.phase = WorkPort::Phase::running;
    const std::optional<Bytes>& bytes = port.personality;
    const std::string file = join(files_dir_, name + ".per");
    if (!bytes) {
      why = "the job's personality cannot be read from the register";
    } else if (!write_whole(file, *bytes)) {
      why = "cannot make the unit's copy " + file + ": " + strerror(errno);
    } else {
      started = spawn(port, OPERATION_WRITE, {radwrite, "--", file});
    }
  } else {
    port.phase = WorkPort::Phase::running;
    port.image_file = join(files_dir_, name + ".img");
    if (!port.job_image) {
      why = "the job's image cannot be read from the register";
    } else if (!write_whole(port.image_file, *port.job_image)) {
      why = "cannot make the image file " + port.image_file + ": " + strerror(errno);
    } else {
      started = spawn(port, OPERATION_RESTORE, {radwrite, "--restore", port.image_file});
    }
  }
  if (!started) {
    port.phase = WorkPort::Phase::idle;
    if (!why.empty()) tell_port(port, port.tag + ": " + why);
    if (port.has_job) end_job(port, false, why.empty() ? "the run could not start" : why);
    next_tag(port);
  }
}

void Bench::reap() {
  std::vector<FleetChild*> children;
  for (WorkPort& port : ports_) children.push_back(&port.child);
  reap_fleet_children(
      system_, children, [&](size_t i, const std::string& line) { unit_hear(ports_[i].unit, line); },
      [&](size_t i, int exit_status, int signal) { child_ended(ports_[i], exit_status, signal); });
}

void Bench::child_ended(WorkPort& port, int status, int signal) {
  end_relay(port);  // the child has closed its end
  Unit& unit = port.unit;
  unit_end(unit, status, wall_ms(), monotonic_s(), signal);
  deliver_spool_now();
  const bool ok = unit.exit_status == 0;
  std::optional<Bytes> read_image;
  if (port.operation == OPERATION_READ) read_image = read_whole(port.image_file);
  if (port.phase == WorkPort::Phase::checking) {
    if (ok && read_image && sha256_hex(*read_image) == port.job.image_sha256) {
      tell_port(port, port.tag + ": the radio already holds job " + std::to_string(port.job.id) +
                          "'s image (an earlier attempt wrote it): not written again");
      end_job(port, true, "");
      port.phase = WorkPort::Phase::idle;
      next_tag(port);
      return;
    }
    // Not there yet: the job's own run.
    start_job(port, false);
    return;
  }
  tell(unit_state_line(unit));
  if (port.has_job) {
    end_job(port, ok, ok ? "" : "attempt " + std::to_string(port.job.attempts) + " at bench " + bench_ + ": " + unit.result);
  }
  if (ok) ++done_; else ++failed_;
  port.phase = WorkPort::Phase::idle;
  next_tag(port);
}

void Bench::end_job(WorkPort& port, bool done, const std::string& reason) {
  PendingFinish finish{port.job, done, reason, utc_now(), port.device};
  const std::string what = port.tag + ": job " + std::to_string(port.job.id) + (done ? " done" : " failed: " + reason);
  if (register_ok_) {
    try {
      if (jobs_->finish(finish.job, finish.done, finish.reason, finish.at)) {
        tell_port(port, what);
      } else {
        tell_port(port, port.tag + ": job " + std::to_string(port.job.id) +
                            " was no longer this bench's when it ended (cancelled, or claimed elsewhere after its"
                            " lease ran out); its run is recorded all the same");
      }
      return;
    } catch (const std::exception& e) {
      lost(e.what());
    }
  }
  pending_.push_back(finish);
  tell_port(port, what + " (to be recorded when the register is back)");
}

void Bench::renew(WorkPort& port, double now) {
  if (!port.has_job || port.claim_lost || now < port.next_renew_s) return;
  port.next_renew_s = now + std::max(1, port.job.lease_s / 3);
  if (!register_ok_) return;
  try {
    if (!jobs_->renew(port.job, utc_plus(utc_now(), port.job.lease_s))) {
      port.claim_lost = true;
      tell_port(port, port.tag + ": job " + std::to_string(port.job.id) +
                          " is no longer this bench's (cancelled, or claimed elsewhere); the radio's run goes on");
    }
  } catch (const std::exception& e) {
    lost(e.what());
  }
}

void Bench::take_signals() {
  unsigned char signals[64];
  ssize_t n;
  while ((n = read(signal_fd_, signals, sizeof signals)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      const int s = signals[i];
      if (s == SIGCHLD) continue;
      ++stops_;
      stopping_ = true;
      if (stops_ == 1) {
        if (busy()) tell("radfleet: stop signal (a second one stops them now): the running units finish");
        continue;
      }
      stop_signal_ = s;
      for (WorkPort& port : ports_) {
        if (port.child.pid > 0) system_.signal_child(port.child.pid, s);
      }
    }
  }
  reap();
}

bool Bench::busy() const {
  for (const WorkPort& port : ports_) {
    if (port.phase != WorkPort::Phase::idle) return true;
  }
  return false;
}

int Bench::run() {
  if (!prepare()) return 3;
  window_ = open_fleet_screen(kit_);
  entry_.rows = ports_.size();
  // Standard input without waiting, and as it was at the end (a terminal's shell shares
  // it); the terminal's keys come one by one through the kit.
  const int input_flags = fcntl(STDIN_FILENO, F_GETFL);
  if (kit_ == nullptr) fcntl(STDIN_FILENO, F_SETFL, input_flags | O_NONBLOCK);
  heartbeat();
  for (;;) {
    const double now = monotonic_s();
    try_register(now);
    for (WorkPort& port : ports_) step_port(port, now);
    if (now >= next_heartbeat_s_) heartbeat();

    // Done once the input has ended (or a stop was asked for) and nothing is left:
    // no run, no tag still to claim, nothing waiting for the register.
    // What the runs spooled while the register was gone is delivered before the end.
    bool left = busy() || !pending_.empty() || (!register_ok_ && spool_count(place_.spool()) > 0);
    if (!stopping_) {
      for (const WorkPort& port : ports_) {
        const bool waits = !port.tag.empty() && port.wait != WorkPort::Wait::no_job;
        left = left || waits || !port.scanned.empty();
      }
    }
    if (!left && (!input_open_ || stopping_)) break;
    if (dirty_ || now - last_draw_ >= 1.0) draw(now);

    std::vector<pollfd> fds;
    fds.push_back({signal_fd_, POLLIN, 0});
    const size_t input_at = fds.size();
    if (input_open_ && !stopping_) fds.push_back({STDIN_FILENO, POLLIN, 0});
    const size_t listener_at = fds.size();
    if (listener_ && register_ok_ && listener_->socket() >= 0) fds.push_back({listener_->socket(), POLLIN, 0});
    double next = std::min(now + 1.0, next_heartbeat_s_);
    if (!register_ok_) next = std::min(next, next_register_s_);
    for (WorkPort& port : ports_) {
      if (port.child.fd >= 0) fds.push_back({port.child.fd, POLLIN, 0});
      if (port.phase == WorkPort::Phase::idle && !port.tag.empty()) {
        if (!port.radio_seen && port.probing) {
          int handle = port.line->wait_handle();
          if (handle >= 0) fds.push_back({handle, POLLIN, 0});
          LineTime event = port.probe->next_event();
          if (event != LINE_NEVER) next = std::min(next, t0_ + static_cast<double>(event) / 1e9);
        } else if (!port.radio_seen) {
          next = std::min(next, port.next_probe_s);
        } else if (register_ok_) {
          // (without the register the claim waits for it: next_register_s_)
          next = std::min(next, port.retry_s);
        }
      }
      if (port.has_job && port.phase != WorkPort::Phase::idle) next = std::min(next, port.next_renew_s);
    }
    int timeout_ms = static_cast<int>((next - now) * 1000) + 1;
    if (timeout_ms < 0) timeout_ms = 0;
    int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (fds[0].revents & POLLIN)) take_signals();
    if (ready > 0 && input_at < fds.size() && fds[input_at].fd == STDIN_FILENO &&
        (fds[input_at].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (kit_ != nullptr) take_key(); else take_input();
    }
    if (ready > 0 && listener_at < fds.size() && listener_ && fds[listener_at].fd == listener_->socket() &&
        (fds[listener_at].revents & (POLLIN | POLLHUP | POLLERR))) {
      take_notifications();
    }
    for (WorkPort& port : ports_) {
      read_child_lines(port.child, false, [&](const std::string& line) { unit_hear(port.unit, line); });
    }
    reap();
  }
  fcntl(STDIN_FILENO, F_SETFL, input_flags);
  if (kit_ != nullptr) {
    draw(monotonic_s());
    kit_->terminate();
    kit_ = nullptr;
    // The ports as they ended stay on the terminal, and what was told last.
    TagEntry none;
    none.selected = ports_.size();
    none.ended = true;
    std::vector<std::string> table = work_table(rows(), none, {}, 200, ports_.size() + 2);
    table.pop_back();  // the entry line
    for (const std::string& line : table) tell(line);
    for (const std::string& line : messages_) tell(line);
  }
  if (!pending_.empty()) {
    tell("radfleet: " + std::to_string(pending_.size()) +
         " jobs' ends could not reach the register; their leases will run out and the next bench checks the radio");
  }
  tell("radfleet: bench " + bench_ + ": " + std::to_string(done_ + failed_) + (done_ + failed_ == 1 ? " unit: " : " units: ") + std::to_string(done_) +
       " done, " + std::to_string(failed_) + " failed");
  if (stop_signal_ != 0) return 128 + stop_signal_;
  return failed_ > 0 ? 4 : 0;
}

}  // namespace

int radfleet_work(const FleetCommandLine& command, FleetSystem& system, const std::string& program_dir,
                  int signal_fd, CursesKit* kit) {
  Bench bench(command, system, program_dir, signal_fd, kit);
  return bench.run();
}
