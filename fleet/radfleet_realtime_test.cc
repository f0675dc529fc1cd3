// radfleet in real time against radsim on pseudo-terminals, for what only real
// devices show: a stop signal reaching real children in the middle of a write
// on their terminal lines, and --repeat noticing a device link that goes and
// comes back (two radread units, about 12 seconds each). What radfleet decides
// is tested in virtual time (radfleet_test.cc, radfleet_repeat_test.cc). The
// cases run side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

const std::string BIN = SUITE_BIN_DIR;

pid_t spawn(const std::vector<std::string>& args, const std::string& out, int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0) << args[0];
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// radsim with `options`, its terminals' paths (one per radio), stopped at the end.
class Radios {
 public:
  Radios(const std::vector<std::string>& options, size_t count) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::vector<std::string> args = {BIN + "/radsim"};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = spawn(args, "", fds[1]);
    close(fds[1]);
    std::string text;
    while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < count) {
      pollfd p = {fds[0], POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) break;
      char buffer[256];
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      paths.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    EXPECT_EQ(paths.size(), count) << text;
  }
  ~Radios() { stop(); }
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    status_ = wait_status(pid_);
    pid_ = -1;
    return status_;
  }
  std::vector<std::string> paths;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

std::vector<nlohmann::json> records(const std::string& path) {
  std::vector<nlohmann::json> list;
  std::string text = read_file(path);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    list.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return list;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits up to `seconds` for `part` to be in `file` `times` times.
bool wait_for(const std::string& file, const std::string& part, size_t times, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (count_of(read_file(file), part) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The characters the PC sent last, from a radsim transcript.
std::string last_sent(const std::string& log, size_t n) {
  std::string text = read_file(log);
  std::string sent;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    if (line.find(" pc ") != std::string::npos && !line.empty()) sent += line.back();
    at = end + 1;
  }
  return sent.size() > n ? sent.substr(sent.size() - n) : sent;
}

struct Case {
  TempDir dir;
  std::string image;  // what a radio holds after a good write of RADIO1
  Case() {
    write_file(dir.file("RADIO1"), fixture("RADIO1"));
    pid_t pid = spawn({BIN + "/radwrite", "--image", dir.file("expected.img"), dir.file("RADIO1")},
                      "/dev/null");
    EXPECT_EQ(wait_status(pid), 0);
    image = read_file(dir.file("expected.img"));
  }
  pid_t fleet(std::vector<std::string> args) {
    args.insert(args.begin(), {BIN + "/radfleet", "--log", dir.file("log.jsonl")});
    return spawn(args, dir.file("out"));
  }
};

void stop_signal() {
  Case c;
  Radios radios({"--count", "2", "--log", c.dir.file("radio.log")}, 2);
  ASSERT_EQ(radios.paths.size(), 2u);
  pid_t pid = c.fleet({"write", c.dir.file("RADIO1"), radios.paths[0], radios.paths[1]});
  // In the middle of the image.
  EXPECT_TRUE(wait_for(c.dir.file("out"), ": writing", 2, 10));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(pid, SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_status(pid), 143);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  std::vector<nlohmann::json> log = records(c.dir.file("log.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  for (const nlohmann::json& r : log) EXPECT_EQ(r["exit_status"], 143);
  radios.stop();
  // Every radio heard "G9" last.
  EXPECT_EQ(last_sent(c.dir.file("radio-1.log"), 2), "G9");
  EXPECT_EQ(last_sent(c.dir.file("radio-2.log"), 2), "G9");
}

void repeat_takes_the_next_radio() {
  Case c;
  // Two radios holding RADIO1's image, read one after the other from one port.
  write_file(c.dir.file("first.img"), c.image);
  write_file(c.dir.file("second.img"), c.image);
  Radios first({"--memory", c.dir.file("first.img")}, 1);
  Radios second({"--memory", c.dir.file("second.img"), "--software", "13"}, 1);
  ASSERT_EQ(first.paths.size() + second.paths.size(), 2u);
  // The port as a link, as /dev/serial/by-id has it: gone while no radio is plugged in.
  const std::string port = c.dir.file("port");
  ASSERT_EQ(symlink(first.paths[0].c_str(), port.c_str()), 0);
  pid_t pid = c.fleet({"--repeat", "read", c.dir.file("units"), port});
  EXPECT_TRUE(wait_for(c.dir.file("out"), port + ": done", 1, 60)) << read_file(c.dir.file("out"));
  // The technician takes the radio away, and the port notices ...
  unlink(port.c_str());
  EXPECT_TRUE(wait_for(c.dir.file("out"), port + ": waiting", 1, 10)) << read_file(c.dir.file("out"));
  // ... and plugs in the next one.
  ASSERT_EQ(symlink(second.paths[0].c_str(), port.c_str()), 0);
  EXPECT_TRUE(wait_for(c.dir.file("out"), port + ": done", 2, 60)) << read_file(c.dir.file("out"));
  kill(pid, SIGTERM);
  int status = wait_status(pid);
  const std::string out = read_file(c.dir.file("out"));
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("radfleet: 2 units: 2 done, 0 failed\n"), std::string::npos) << out;
  std::vector<nlohmann::json> log = records(c.dir.file("log.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["radio_software"], "1.2");
  EXPECT_EQ(log[1]["radio_software"], "1.3");
  EXPECT_NE(log[0]["personality"], log[1]["personality"]);
  // Each saved file is the radio's personality: it makes the radio's image again.
  for (const nlohmann::json& r : log) {
    const std::string saved = r["personality"].get<std::string>();
    EXPECT_EQ(wait_status(spawn({BIN + "/radwrite", "--image", saved + ".img", saved}, "/dev/null")), 0);
    EXPECT_EQ(read_file(saved + ".img"), c.image) << saved;
  }
}

TEST(RadfleetRealTime, FleetOnPseudoTerminals) {
  std::vector<std::thread> cases;
  cases.emplace_back(stop_signal);
  cases.emplace_back(repeat_takes_the_next_radio);
  for (std::thread& t : cases) t.join();
}

}  // namespace
