// radfleet in real time against radsim on pseudo-terminals, for what only real
// devices show: a stop signal reaching real children in the middle of a write
// on their terminal lines, and --repeat noticing a device link that goes and
// comes back (two radread units, about 12 seconds each). What radfleet decides
// is tested in virtual time (radfleet_test.cc, radfleet_repeat_test.cc). The
// cases run side by side.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/fixtures.h"
#include "testing/temp_dir.h"

namespace {

// radsim with `options`, its terminals' paths (one per radio), stopped at the end.
class Radios {
 public:
  Radios(std::vector<std::string> options, size_t count) : radsim_(with_program(std::move(options))) {
    paths = radsim_.output_lines(count, 5);
    EXPECT_EQ(paths.size(), count) << radsim_.out() << radsim_.err();
  }
  int stop() {
    radsim_.signal(SIGTERM);
    return radsim_.wait();
  }
  std::vector<std::string> paths;

 private:
  static std::vector<std::string> with_program(std::vector<std::string> options) {
    options.insert(options.begin(), "radsim");
    return options;
  }
  ChildProcess radsim_;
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

// Waits up to `seconds` for `part` to be in what `child` wrote `times` times.
bool wait_for(ChildProcess& child, const std::string& part, size_t times, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (count_of(child.out(), part) >= times) return true;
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
    copy_fixture(dir, "RADIO1");
    ChildRun run = run_child({"radwrite", "--image", dir.file("expected.img"), dir.file("RADIO1")});
    EXPECT_EQ(run.status, 0) << run.err;
    image = read_file(dir.file("expected.img"));
  }
  std::unique_ptr<ChildProcess> fleet(std::vector<std::string> args) {
    args.insert(args.begin(), {"radfleet", "--log", dir.file("log.jsonl")});
    return std::make_unique<ChildProcess>(args);
  }
};

void stop_signal() {
  Case c;
  Radios radios({"--count", "2", "--log", c.dir.file("radio.log")}, 2);
  ASSERT_EQ(radios.paths.size(), 2u);
  auto fleet = c.fleet({"write", c.dir.file("RADIO1"), radios.paths[0], radios.paths[1]});
  // In the middle of the image, as both units tell.
  EXPECT_TRUE(wait_for(*fleet, ": writing 12 %", 2, 20)) << fleet->out();
  fleet->signal(SIGTERM);
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(fleet->wait(), 143);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  std::vector<nlohmann::json> log = records(c.dir.file("log.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  for (const nlohmann::json& r : log) EXPECT_EQ(r["exit_status"], 143);
  radios.stop();
  // Every radio heard "G9" last.
  EXPECT_EQ(last_sent(c.dir.file("radio-1.log"), 2), "G9");
  EXPECT_EQ(last_sent(c.dir.file("radio-2.log"), 2), "G9");
}

// --repeat: a first stop signal in the middle of a unit lets it finish, and then
// the run ends, with no further unit.
void repeat_stop_lets_the_running_unit_finish() {
  Case c;
  Radios radio({"--memory", c.dir.file("radio.img")}, 1);
  ASSERT_EQ(radio.paths.size(), 1u);
  auto fleet = c.fleet({"--repeat", "write", c.dir.file("RADIO1"), radio.paths[0]});
  EXPECT_TRUE(wait_for(*fleet, ": writing 12 %", 1, 20)) << fleet->out();
  fleet->signal(SIGTERM);
  EXPECT_TRUE(wait_for(*fleet, ": done: programmed and verified", 1, 40)) << fleet->out();
  // Ended within seconds of its unit, or stopped here for good.
  const bool ended = fleet->ended_within(5);
  if (!ended) fleet->signal(SIGKILL);
  EXPECT_TRUE(ended) << "radfleet still runs after its last unit\n" << fleet->out();
  EXPECT_EQ(fleet->wait(), ended ? 0 : 128 + SIGKILL) << fleet->out();
  EXPECT_EQ(records(c.dir.file("log.jsonl")).size(), 1u);
  EXPECT_EQ(read_file(c.dir.file("radio.img")), c.image);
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
  auto fleet = c.fleet({"--repeat", "read", c.dir.file("units"), port});
  EXPECT_TRUE(wait_for(*fleet, port + ": done", 1, 60)) << fleet->out();
  // The technician takes the radio away, and the port notices ...
  unlink(port.c_str());
  EXPECT_TRUE(wait_for(*fleet, port + ": waiting", 1, 10)) << fleet->out();
  // ... and plugs in the next one.
  ASSERT_EQ(symlink(second.paths[0].c_str(), port.c_str()), 0);
  EXPECT_TRUE(wait_for(*fleet, port + ": done", 2, 60)) << fleet->out();
  fleet->signal(SIGTERM);
  int status = fleet->wait();
  const std::string out = fleet->out();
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
    EXPECT_EQ(run_child({"radwrite", "--image", saved + ".img", saved}).status, 0);
    EXPECT_EQ(read_file(saved + ".img"), c.image) << saved;
  }
}

TEST(RadfleetRealTime, FleetOnPseudoTerminals) {
  std::vector<std::thread> cases;
  cases.emplace_back(stop_signal);
  cases.emplace_back(repeat_stop_lets_the_running_unit_finish);
  cases.emplace_back(repeat_takes_the_next_radio);
  for (std::thread& t : cases) t.join();
}

}  // namespace
