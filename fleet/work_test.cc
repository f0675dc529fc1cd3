// radfleet work: benches as real processes against a PostgreSQL server started by the
// test, tags fed on their standard input. Against radsim on real terminals, sped up:
// two benches of four radios share 40 jobs; one unit's tag reaches both benches at
// once and the bench that took it is killed in the middle of the write; the
// server is stopped while both benches write and started again once they are done;
// and it goes before a claim, then in the middle of a run and is back before it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "register/jobs.h"
#include "register/place.h"
#include "register/sha256.h"
#include "register/spool.h"
#include "testing/child_process.h"
#include "testing/pg_server.h"
#include "testing/shell.h"

extern char** environ;

namespace {

const std::string BIN = SUITE_BIN_DIR;

// A process of the test's: its standard input a pipe, its output in a file.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::string& out, const std::vector<std::string>& env = {}) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = env;
    for (char** e = environ; *e != nullptr; ++e) env_strings.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << args[0];
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
    out_ = out;
  }
  ~Process() {
    close_input();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void say(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // The exit status, waiting at most `seconds` (-1 when it did not end by then).
  int wait(int seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Waits up to `seconds` for `part` in the output.
  bool shows(const std::string& part, int seconds = 20) const {
    for (int i = 0; i < seconds * 50; ++i) {
      if (output().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string output() const { return read_file(out_); }
  pid_t pid() const { return pid_; }
  // Kills it and its children (a bench's radwrite) at once, as a power cut would.
  void kill_with_children() {
    const std::string children = read_file("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                                           "/children");
    kill(pid_, SIGKILL);
    for (size_t at = 0; at < children.size();) {
      size_t end = children.find(' ', at);
      if (end == std::string::npos) end = children.size();
      const std::string child = children.substr(at, end - at);
      if (!child.empty()) kill(std::stoi(child), SIGKILL);
      at = end + 1;
    }
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string out_;
};

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// How many times as fast radsim and the benches' programs run (radsim --time-scale,
// RADIO_TIME_SCALE): a registered write takes about 3 s instead of 30, and a radsim
// held off by the host for up to 16 ms still answers within the programs' time-outs.
const std::string TIME_SCALE = "10";

// `count` radsims, each one radio on its pseudo-terminal (so that one radio's memory
// being saved never holds another's answers up), TIME_SCALE times as fast; memories
// MEMORY-1 ... and, with a LOG, transcripts LOG-1.log ...; the paths, and stopped at
// the end.
class Radsims {
 public:
  Radsims(const std::string& memory, const std::string& log, int count, const std::string& scale = TIME_SCALE) {
    for (int k = 1; k <= count; ++k) {
      const std::string n = std::to_string(k);
      std::vector<std::string> args = {"radsim", "--memory", memory + "-" + n, "--time-scale", scale};
      if (!log.empty()) args.insert(args.end(), {"--log", log + "-" + n + ".log"});
      processes_.push_back(std::make_unique<ChildProcess>(args));
    }
    for (const std::unique_ptr<ChildProcess>& radsim : processes_) {
      const std::vector<std::string> lines = radsim->output_lines(1, 5);
      EXPECT_EQ(lines.size(), 1u) << radsim->err();
      if (!lines.empty()) paths.push_back(lines[0]);
    }
  }
  std::vector<std::string> paths;
  // Stops them (SIGTERM): each has saved its memory, which it does on "G9" on a
  // thread of its own, once this returns.
  void stop() {
    for (const std::unique_ptr<ChildProcess>& radsim : processes_) radsim->signal(SIGTERM);
    for (const std::unique_ptr<ChildProcess>& radsim : processes_) EXPECT_EQ(radsim->wait(), 0) << radsim->err();
  }

 private:
  std::vector<std::unique_ptr<ChildProcess>> processes_;
};

// The "G1" lines the radio of transcript `log` has heard so far (the PC's characters,
// one a line: "12.345678 pc     1200 0x47 G").
size_t write_lines_heard(const std::string& log) {
  std::string sent;
  const std::string text = read_file(log);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    const size_t hex = line.find(" 0x");
    if (line.find(" pc ") != std::string::npos && hex != std::string::npos && hex + 5 <= line.size()) {
      sent += static_cast<char>(std::stoi(line.substr(hex + 3, 2), nullptr, 16));
    }
    at = end + 1;
  }
  return count_of(sent, "G1");
}

// Waits up to `seconds` until each transcript of `logs` shows at least `lines`
// "G1" lines: each of their radios is in the middle of a write.
bool writing(const std::vector<std::string>& logs, size_t lines, int seconds = 30) {
  for (int i = 0; i < seconds * 100; ++i) {
    bool all = true;
    for (const std::string& log : logs) all = all && write_lines_heard(log) >= lines;
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class BenchWork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.start()) {
      if (!server_.why().empty()) GTEST_SKIP() << server_.why();
      FAIL();
    }
    reg_ = open_register(register_place(server_.conninfo().c_str()));
    // Two personalities whose images differ: the example, and one channel moved.
    fleet_a_ = dir_.file("FLEET'A; DROP TABLE jobs");
    fleet_b_ = dir_.file("FLEET B");
    write_file(fleet_a_, read_file(SUITE_SOURCE_DIR "/testing/data/RADIO1"));
    ASSERT_EQ(run_command(shell_quote(BIN + "/perconv") + " " + shell_quote(fleet_a_) + " " +
                          shell_quote(dir_.file("a.json")) + " && sed '0,/\"tx_freq\": 151.625/s//\"tx_freq\": 151.5/' " +
                          shell_quote(dir_.file("a.json")) + " > " + shell_quote(dir_.file("b.json")) + " && " +
                          shell_quote(BIN + "/perconv") + " " + shell_quote(dir_.file("b.json")) + " " +
                          shell_quote(fleet_b_)),
              0);
  }
  std::vector<std::string> bench_args(const std::string& name, const std::vector<std::string>& ports) {
    std::vector<std::string> args = {BIN + "/radfleet", "--log", dir_.file(name + ".jsonl"), "work", "--bench",
                                     name, "--register", server_.conninfo(), "--technician", "ann"};
    args.insert(args.end(), ports.begin(), ports.end());
    return args;
  }
  // The sessions the register's server has begun in its database so far (each of them
  // counted once it has ended, or when its statistics were sent).
  int64_t sessions() {
    Database& db = reg_->database();
    db.execute("SELECT pg_stat_clear_snapshot()");
    auto count = db.prepare("SELECT sessions FROM pg_stat_database WHERE datname = current_database()");
    return count->step() ? count->column_int64(0) : -1;
  }
  std::vector<Job> queue(const std::vector<std::string>& tags, const std::string& personality, int lease_s = 60) {
    JobOrder order;
    const std::string bytes = read_file(personality);
    order.personality_name = personality;
    order.personality.assign(bytes.begin(), bytes.end());
    std::string image = read_file(personality + ".img");
    if (image.empty()) {
      EXPECT_EQ(run_command(shell_quote(BIN + "/radwrite") + " --image " + shell_quote(personality + ".img") + " " +
                            shell_quote(personality) + " >/dev/null 2>&1"),
                0);
      image = read_file(personality + ".img");
    }
    order.image.assign(image.begin(), image.end());
    order.lease_s = lease_s;
    order.queued_by = "boss";
    return JobQueue(*reg_).queue(tags, order);
  }
  std::string image_of(const Job& job) {
    const Bytes image = reg_->image(job.image_sha256)->bytes;
    return std::string(image.begin(), image.end());
  }

  PgServer server_;
  TempDir dir_;
  std::unique_ptr<Register> reg_;
  std::string fleet_a_, fleet_b_;
};

TEST_F(BenchWork, TwoBenchesOfFourRadiosShareFortyJobsEachDoneOnce) {
  std::vector<std::string> tags;
  for (int u = 0; u < 20; ++u) {
    tags.push_back("U" + std::to_string(u) + (u == 7 ? "'; DROP TABLE units; --" : ""));
    reg_->add_unit(tags.back(), std::string("F7"), "");
  }
  const std::vector<Job> first = queue(tags, fleet_a_);
  const std::vector<Job> second = queue(tags, fleet_b_);

  // Each bench its four radsims: memories A-1 ... A-4, B-1 ... B-4.
  Radsims radios_a(dir_.file("A"), "", 4);
  Radsims radios_b(dir_.file("B"), "", 4);
  std::map<std::string, std::vector<std::string>> ports = {{"A", radios_a.paths}, {"B", radios_b.paths}};
  ASSERT_EQ(ports["A"].size(), 4u);
  ASSERT_EQ(ports["B"].size(), 4u);
  const int64_t sessions_before = sessions();
  Process a(bench_args("A", ports["A"]), dir_.file("A.out"), {"RADIO_TIME_SCALE=" + TIME_SCALE});
  Process b(bench_args("B", ports["B"]), dir_.file("B.out"), {"RADIO_TIME_SCALE=" + TIME_SCALE});
  // Units 0-9 reach bench A, 10-19 bench B, each twice; each port takes its units in turn.
  for (int round = 0; round < 2; ++round) {
    for (int u = 0; u < 20; ++u) {
      Process& bench = u < 10 ? a : b;
      bench.say(ports[u < 10 ? "A" : "B"][u % 4] + " " + tags[u]);
    }
  }
  a.close_input();
  b.close_input();
  EXPECT_EQ(a.wait(90), 0) << a.output();
  EXPECT_EQ(b.wait(90), 0) << b.output();
  // The children reached the register through their bench's connections: a bench's own,
  // its listener's and one per port, not one for each of the 40 runs and their checks.
  EXPECT_LE(sessions() - sessions_before, 2 * (2 + 4) + 2);

  JobQueue jobs(*reg_);
  std::vector<Job> all = jobs.jobs(std::nullopt);
  ASSERT_EQ(all.size(), 40u);
  for (const Job& j : all) {
    EXPECT_EQ(j.state, JOB_DONE) << j.id << " " << j.tag;
    EXPECT_EQ(j.attempts, 1) << j.id;
  }
  for (int u = 0; u < 20; ++u) {
    // Each job a registered write: its backup first, then the write with the job's image
    // after it, in the order the unit's jobs were queued.
    std::vector<UnitEvent> writes;
    for (const UnitEvent& e : reg_->history(reg_->find_unit(tags[u])->id)) {
      EXPECT_EQ(e.bench, u < 10 ? "A" : "B");
      EXPECT_EQ(e.technician, "ann");
      EXPECT_EQ(e.end_kind, END_ENDED) << tags[u] << " " << e.operation;
      if (e.operation == OPERATION_WRITE) writes.push_back(e);
    }
    ASSERT_EQ(writes.size(), 2u) << tags[u];
    EXPECT_EQ(writes[0].exit_status, 0);
    EXPECT_EQ(writes[1].exit_status, 0);
    EXPECT_EQ(writes[0].image_after, first[u].image_sha256) << tags[u];
    EXPECT_EQ(writes[1].image_after, second[u].image_sha256) << tags[u];
  }
  radios_a.stop();
  radios_b.stop();
  // Each port's radio holds the image of the last job it took: the second round's unit
  // 8 + p (bench A) or 16 + p (bench B).
  for (int p = 0; p < 4; ++p) {
    const std::string k = std::to_string(p + 1);
    EXPECT_EQ(read_file(dir_.file("A-" + k)), image_of(second[p < 2 ? 8 + p : 4 + p])) << p;
    EXPECT_EQ(read_file(dir_.file("B-" + k)), image_of(second[16 + p < 20 ? 16 + p : 12 + p])) << p;
  }
  EXPECT_NE(a.output().find("radfleet: bench A: 20 units: 20 done, 0 failed"), std::string::npos) << a.output();
  // Both benches told the register they were there, and what was on their ports.
  std::vector<BenchBeat> benches = jobs.benches();
  ASSERT_EQ(benches.size(), 2u);
  EXPECT_EQ(benches[0].name, "A");
  EXPECT_EQ(benches[1].name, "B");
  EXPECT_EQ(benches[1].technician, "ann");
  ASSERT_EQ(benches[1].ports.size(), 4u);
  EXPECT_EQ(benches[1].ports[3].device, ports["B"][3]);

  // radunit show names the unit with its SQL as given, with its two writes.
  std::string shown;
  ASSERT_EQ(run_command(shell_quote(BIN + "/radunit") + " --register " + shell_quote(server_.conninfo()) +
                            " show " + shell_quote(tags[7]),
                        &shown),
            0);
  EXPECT_EQ(shown.rfind("unit U7'; DROP TABLE units; --, fleet F7", 0), 0u) << shown;
  EXPECT_EQ(count_of(shown, " write "), 2u) << shown;
  // The jobs name the personality as queued.
  ASSERT_EQ(run_command(shell_quote(BIN + "/radunit") + " --register " + shell_quote(server_.conninfo()) +
                            " jobs --state done",
                        &shown),
            0);
  EXPECT_EQ(count_of(shown, "write " + fleet_a_), 20u) << shown;
}

TEST_F(BenchWork, AUnitWithoutAJobIsToldAndTakenOnceOneIsQueued) {
  reg_->add_unit("T1", std::nullopt, "");
  const std::string port = "sim:--memory " + dir_.file("radio");
  Process a(bench_args("A", {port}), dir_.file("A.out"));
  a.say(port + " T1");
  ASSERT_TRUE(a.shows("radfleet: " + port + ": no job for T1")) << a.output();
  // Queued now: the bench is woken by the register, not by asking it again.
  const Job job = queue({"T1"}, fleet_a_)[0];
  ASSERT_TRUE(a.shows(": T1: job " + std::to_string(job.id) + " done")) << a.output();
  a.close_input();
  EXPECT_EQ(a.wait(20), 0) << a.output();
  EXPECT_EQ(read_file(dir_.file("radio")), image_of(job));
}

// Against radsim on real terminals, sped up (TIME_SCALE): one unit's tag reaches both
// benches at once; the bench that took its job is killed in the middle of the write,
// and the other takes the job once the lease (2 s) has run out.
TEST_F(BenchWork, TheSameTagAtBothBenchesThenTheOneWritingIsKilled) {
  reg_->add_unit("T3", std::nullopt, "");
  const Job job = queue({"T3"}, fleet_a_, 2)[0];
  Radsims radios(dir_.file("memory"), dir_.file("radio"), 2);
  ASSERT_EQ(radios.paths.size(), 2u);
  Process a(bench_args("A", {radios.paths[0]}), dir_.file("A.out"), {"RADIO_TIME_SCALE=" + TIME_SCALE});
  Process b(bench_args("B", {radios.paths[1]}), dir_.file("B.out"), {"RADIO_TIME_SCALE=" + TIME_SCALE});
  a.say(radios.paths[0] + " T3");
  b.say(radios.paths[1] + " T3");
  const std::string claimed = "T3: job " + std::to_string(job.id) + " (write";
  const std::string held = "T3: job " + std::to_string(job.id) + " is held by bench ";
  for (int i = 0; i < 500 && (a.output().find(claimed) == std::string::npos) &&
                  (b.output().find(claimed) == std::string::npos);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool a_took = a.output().find(claimed) != std::string::npos;
  Process& taker = a_took ? a : b;
  Process& other = a_took ? b : a;
  const std::string other_memory = dir_.file(a_took ? "memory-2" : "memory-1");
  const std::string taker_log = dir_.file(a_took ? "radio-1.log" : "radio-2.log");
  ASSERT_TRUE(other.shows(held + (a_took ? "A" : "B"))) << other.output();
  EXPECT_EQ(taker.output().find(held), std::string::npos) << taker.output();

  // In the middle of the write (after its backup; 4 of its 16 lines heard), the bench
  // that took it dies with its radwrite.
  ASSERT_TRUE(writing({taker_log}, 4)) << taker.output();
  taker.kill_with_children();
  const size_t lines_written = write_lines_heard(taker_log);
  EXPECT_LT(lines_written, 16u);
  other.close_input();

  // After the lease, the other bench takes the job: a read first (the radio may hold it
  // already), then the write.
  ASSERT_TRUE(other.shows(claimed, 20)) << other.output();
  EXPECT_TRUE(other.shows("attempt 2 of 3", 1)) << other.output();
  ASSERT_TRUE(other.shows("T3: job " + std::to_string(job.id) + " done", 30)) << other.output();
  EXPECT_EQ(other.wait(10), 0) << other.output();
  radios.stop();
  EXPECT_EQ(read_file(other_memory), image_of(job));
  // The killed run's radio heard nothing more.
  EXPECT_EQ(write_lines_heard(taker_log), lines_written);

  const Job ended = *JobQueue(*reg_).job(job.id);
  EXPECT_EQ(ended.state, JOB_DONE);
  EXPECT_EQ(ended.attempts, 2);
  EXPECT_NE(ended.reasons.find("attempt 1 at bench " + std::string(a_took ? "A" : "B") + " did not finish"),
            std::string::npos)
      << ended.reasons;
  // The history: the interrupted write, the check's read, the completed write (each
  // write after its backup).
  std::string story;
  for (const UnitEvent& e : reg_->history(reg_->find_unit("T3")->id)) {
    story += e.operation + ":" + (e.end_kind == END_INTERRUPTED ? "interrupted" : e.end_kind == END_ENDED ? "ok" : "open") +
             (e.image_after == job.image_sha256 ? "+image" : "") + " ";
  }
  EXPECT_EQ(story, "backup:ok write:interrupted read:ok backup:ok write:ok+image ");
}

// The register's server stopped at once while both benches' radios are being
// written (radsim, sped up), and started again once both transfers are over.
TEST_F(BenchWork, TheServerStopsWhileBothBenchesWrite) {
  reg_->add_unit("T1", std::nullopt, "");
  reg_->add_unit("T2", std::nullopt, "");
  const std::vector<Job> jobs = queue({"T1", "T2"}, fleet_b_);
  Radsims radios(dir_.file("memory"), dir_.file("radio"), 2);
  ASSERT_EQ(radios.paths.size(), 2u);
  Process a(bench_args("A", {radios.paths[0]}), dir_.file("A.out"), {"RADIO_TIME_SCALE=" + TIME_SCALE});
  Process b(bench_args("B", {radios.paths[1]}), dir_.file("B.out"), {"RADIO_TIME_SCALE=" + TIME_SCALE});
  a.say(radios.paths[0] + " T1");
  b.say(radios.paths[1] + " T2");
  ASSERT_TRUE(a.shows("T1: job " + std::to_string(jobs[0].id) + " (write")) << a.output();
  ASSERT_TRUE(b.shows("T2: job " + std::to_string(jobs[1].id) + " (write")) << b.output();
  a.close_input();
  b.close_input();
  // Both radios are being written when the server stops, and it stays down until both
  // transfers are over.
  const std::vector<std::string> logs = {dir_.file("radio-1.log"), dir_.file("radio-2.log")};
  ASSERT_TRUE(writing(logs, 1)) << a.output() << b.output();
  reg_.reset();
  server_.kill();
  EXPECT_LT(write_lines_heard(logs[0]), 16u);
  EXPECT_LT(write_lines_heard(logs[1]), 16u);
  for (Process* bench : {&a, &b}) {
    ASSERT_TRUE(bench->shows("cannot be reached", 30)) << bench->output();
    ASSERT_TRUE(bench->shows("(to be recorded when the register is back)", 60)) << bench->output();
    EXPECT_EQ(bench->wait(0), -1);  // it waits for the register with what it holds
  }
  server_.start_again();
  // The benches of one login on one machine share its spool (their runs spooled their
  // ends): whichever is back first delivers them; each delivers its own job's end.
  for (Process* bench : {&a, &b}) {
    ASSERT_TRUE(bench->shows("is back; ", 30)) << bench->output();
    EXPECT_EQ(bench->wait(20), 0) << bench->output();
  }
  radios.stop();
  reg_ = open_register(register_place(server_.conninfo().c_str()));
  for (size_t i = 0; i < 2; ++i) {
    const Job ended = *JobQueue(*reg_).job(jobs[i].id);
    EXPECT_EQ(ended.state, JOB_DONE);
    EXPECT_EQ(ended.attempts, 1);
    const std::vector<UnitEvent> events = reg_->history(reg_->find_unit(jobs[i].tag)->id);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].operation, OPERATION_BACKUP);
    EXPECT_EQ(events[1].operation, OPERATION_WRITE);
    EXPECT_EQ(events[1].end_kind, END_ENDED);
    EXPECT_EQ(events[1].exit_status, 0);
    EXPECT_EQ(events[1].image_after, jobs[i].image_sha256);
    EXPECT_EQ(read_file(dir_.file("memory-" + std::to_string(i + 1))), image_of(jobs[i]));
  }
}

// The server goes while a bench's port waits to claim its unit's job: the bench waits for
// it without spinning, and claims the job once it is back. The server then goes again in
// the middle of the run, before its write is recorded (the run spools its records from
// then on), and is back while the radio is still being written: the bench, whose
// register works again before the run ends, delivers what the run spooled once it has
// ended, and the history holds the run as it went.
TEST_F(BenchWork, TheServerGoesBeforeAClaimAndInTheMiddleOfARun) {
  reg_->add_unit("T1", std::nullopt, "");
  const Job job = queue({"T1"}, fleet_a_)[0];
  // Half as fast as the other cases: the write (about 5 s) outlasts the bench's first
  // tries to reach the register again (after 0.5, 1 and 2 s).
  const std::string scale = "5";
  Radsims radios(dir_.file("memory"), dir_.file("radio"), 1, scale);
  ASSERT_EQ(radios.paths.size(), 1u);
  // The bench's own state folder, so that only it (and its runs) see its spool.
  const std::string state = dir_.file("state");
  Process a(bench_args("A", {radios.paths[0]}), dir_.file("A.out"),
            {"RADIO_TIME_SCALE=" + scale, "XDG_STATE_HOME=" + state});
  ASSERT_TRUE(a.shows("radfleet: bench A works on the register")) << a.output();
  reg_.reset();
  server_.kill();
  a.say(radios.paths[0] + " T1");
  a.close_input();
  ASSERT_TRUE(a.shows("cannot be reached")) << a.output();
  // While it waits for the register, the bench takes next to no processor time.
  auto cpu_s = [&] {
    const std::string stat = read_file("/proc/" + std::to_string(a.pid()) + "/stat");
    std::vector<std::string> fields;
    for (size_t at = stat.rfind(')') + 2; at < stat.size();) {
      size_t end = stat.find(' ', at);
      if (end == std::string::npos) end = stat.size();
      fields.push_back(stat.substr(at, end - at));
      at = end + 1;
    }
    // utime and stime, the 14th and 15th fields (the 12th and 13th after the name).
    return fields.size() > 12 ? static_cast<double>(std::stol(fields[11]) + std::stol(fields[12])) /
                                    static_cast<double>(sysconf(_SC_CLK_TCK))
                              : -1.0;
  };
  const double cpu_before = cpu_s();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LT(cpu_s() - cpu_before, 0.5);
  server_.start_again();
  const std::string claimed = "T1: job " + std::to_string(job.id) + " (write";
  ASSERT_TRUE(a.shows(claimed, 30)) << a.output();

  // The backup is being read: the radio is in the middle of its image (1024 characters
  // and more, about a second at this speed).
  const std::string log = dir_.file("radio-1.log");
  const size_t sent_before = count_of(read_file(log), " radio ");
  ASSERT_TRUE(poll_until([&] { return count_of(read_file(log), " radio ") > sent_before + 200; })) << a.output();
  EXPECT_EQ(write_lines_heard(log), 0u);
  server_.kill();
  // The run goes on to the write, its records in the spool; the server is back before
  // the write is over.
  ASSERT_TRUE(writing({log}, 1)) << a.output();
  server_.start_again();
  EXPECT_LT(write_lines_heard(log), 16u);
  ASSERT_TRUE(a.shows("T1: job " + std::to_string(job.id) + " done", 30)) << a.output();
  EXPECT_EQ(a.wait(20), 0) << a.output();
  radios.stop();
  const std::string spool = register_place(server_.conninfo().c_str()).spool();
  EXPECT_EQ(spool_count(state + spool.substr(spool.find("/radio-suite/"))), 0) << a.output();
  // The bench was back before the run ended (as a host that is not overloaded has it):
  // it delivered the run's records once the run had ended.
  const std::string told = a.output();
  const size_t back = told.find("is back", told.rfind("cannot be reached"));
  if (back != std::string::npos && back < told.find(": done: programmed")) {
    // "radfleet: N record(s) delivered from the spool into the register", N at least 1.
    int delivered = 0;
    for (size_t said = told.find(" delivered from the spool"); said != std::string::npos;
         said = told.find(" delivered from the spool", said + 1)) {
      const size_t number = told.rfind(": ", said);
      if (number != std::string::npos) delivered += atoi(told.c_str() + number + 2);
    }
    EXPECT_GT(delivered, 0) << told;
  }

  reg_ = open_register(register_place(server_.conninfo().c_str()));
  const std::vector<UnitEvent> events = reg_->history(reg_->find_unit("T1")->id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].operation, OPERATION_BACKUP);
  EXPECT_EQ(events[0].end_kind, END_ENDED);
  EXPECT_EQ(events[1].operation, OPERATION_WRITE);
  EXPECT_EQ(events[1].end_kind, END_ENDED);
  EXPECT_EQ(events[1].exit_status, 0);
  EXPECT_EQ(events[1].image_after, job.image_sha256);
  EXPECT_EQ(read_file(dir_.file("memory-1")), image_of(job));
}

}  // namespace
