// radfleet --repeat in virtual time: the shop's port is probed every two
// seconds, a radio plugged in is programmed, the next is taken only once that
// one has left the port, and a stop signal ends the run after the units.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fleet/radfleet_main.h"
#include "testing/child_process.h"
#include "testing/fixtures.h"
#include "testing/temp_dir.h"
#include "testing/virtual_fleet_system.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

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

int run_fleet(VirtualFleetSystem& shop, std::vector<std::string> args) {
  args.insert(args.begin(), "radfleet");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return radfleet_main(static_cast<int>(args.size()), argv.data(), shop, nullptr);
}

TEST(RadfleetRepeat, TakesTheNextRadioOnlyOnceTheLastHasLeftThePort) {
  TempDir dir;
  copy_fixture(dir, "RADIO1");
  const std::string image = dir.file("expected.img");
  ASSERT_EQ(run_child({"radwrite", "--image", image, dir.file("RADIO1")}).status, 0);
  const std::string port = "/dev/serial/by-id/usb-shop-port";
  VirtualFleetSystem shop;
  shop.plugged[port] = "--memory " + dir.file("first.img");
  double first_done = -1, pulled = -1, plugged = -1, waiting = -1;
  std::string out_at_pull;
  bool stopped = false;
  shop.on_wait = [&] {
    const std::string out = shop.out();
    const double now = shop.seconds();
    if (first_done < 0 && count_of(out, port + ": done") == 1) first_done = now;
    // The programmed radio stays in the port for a minute: it is not taken again.
    if (first_done >= 0 && pulled < 0 && now >= first_done + 60) {
      shop.plugged.erase(port);
      pulled = now;
      out_at_pull = out;
    }
    if (pulled >= 0 && waiting < 0 && count_of(out, port + ": waiting") == 1) waiting = now;
    if (waiting >= 0 && plugged < 0 && now >= waiting + 30) {
      shop.plugged[port] = "--memory " + dir.file("second.img") + " --software 13";
      plugged = now;
    }
    // One stop signal once both are done (a second would stop running units).
    if (!stopped && count_of(out, port + ": done") == 2) {
      shop.stop(SIGTERM);
      stopped = true;
    }
    // However it goes, a run that got lost ends.
    if (!stopped && now > 3600) {
      shop.stop(SIGTERM);
      shop.stop(SIGTERM);
      stopped = true;
    }
  };
  const int status =
      run_fleet(shop, {"--log", dir.file("log.jsonl"), "--repeat", "write", dir.file("RADIO1"), port});
  const std::string out = shop.out();
  EXPECT_EQ(status, 0) << out << shop.err();
  EXPECT_EQ(count_of(out, port + ": handshake"), 2u) << out;
  EXPECT_EQ(count_of(out, port + ": done: programmed and verified"), 2u) << out;
  EXPECT_NE(out.find("radfleet: 2 units: 2 done, 0 failed\n"), std::string::npos) << out;
  // A minute with the programmed radio still in the port: probed, but neither
  // taken again nor told of.
  ASSERT_GE(pulled, 0) << out;
  EXPECT_EQ(count_of(out_at_pull, port + ": handshake"), 1u) << out_at_pull;
  EXPECT_EQ(count_of(out_at_pull, port + ": waiting"), 0u) << out_at_pull;
  // The port was empty from the pull to the plug: a probe every two seconds told
  // of it once, and the new radio was taken by the next probe after its plug.
  ASSERT_GE(waiting, 0) << out;
  EXPECT_LE(waiting - pulled, 2.5) << out;
  ASSERT_GE(plugged, 0) << out;
  EXPECT_LT(shop.seconds() - plugged, 3.0);

  std::vector<nlohmann::json> log = records(dir.file("log.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["radio_software"], "1.2");
  EXPECT_EQ(log[1]["radio_software"], "1.3");
  EXPECT_NE(log[0]["unit_file"], log[1]["unit_file"]);
  EXPECT_EQ(read_file(dir.file("first.img")), read_file(image));
  EXPECT_EQ(read_file(dir.file("second.img")), read_file(image));
}

// --tags: a radio plugged in waits for its tag; each unit is a registered run
// under the tag given for it, and a tag given while the last radio is still on
// the port is the next radio's. The end of the input ends the run.
TEST(RadfleetRepeat, EachUnitWaitsForItsTagAndIsRecordedUnderIt) {
  TempDir dir;
  copy_fixture(dir, "RADIO1");
  const std::string port = "/dev/serial/by-id/usb-shop-port";
  const std::string place = "sqlite:" + dir.file("register.db");
  VirtualFleetSystem shop;
  shop.plugged[port] = "--memory " + dir.file("first.img");
  size_t handshakes_before_tag = 99;
  double pulled = -1, plugged = -1;
  bool next_given = false, ended = false, lost = false;
  shop.on_wait = [&] {
    const std::string out = shop.out();
    const double now = shop.seconds();
    // Ten seconds with the radio in the port and no tag: nothing starts.
    if (handshakes_before_tag == 99 && now >= 10) {
      handshakes_before_tag = count_of(out, port + ": handshake");
      shop.type(port + " T-1\n");
    }
    // The first radio is done and still in the port: the next tag is for the one after it.
    if (!next_given && count_of(out, port + ": done") == 1) {
      shop.type(port + " T-2\n");
      next_given = true;
    }
    if (next_given && pulled < 0 && count_of(out, port + ": done") == 1 && count_of(out, "for the next radio") == 2) {
      shop.plugged.erase(port);
      pulled = now;
    }
    if (pulled >= 0 && plugged < 0 && now >= pulled + 20) {
      shop.plugged[port] = "--memory " + dir.file("second.img") + " --software 13";
      plugged = now;
    }
    if (!ended && count_of(out, port + ": done") == 2) {
      shop.end_input();
      ended = true;
    }
    if (!lost && now > 3600) {
      shop.stop(SIGTERM);
      shop.stop(SIGTERM);
      lost = true;
    }
  };
  const int status = run_fleet(shop, {"--log", dir.file("log.jsonl"), "--register", place, "--repeat", "--tags",
                                      "write", dir.file("RADIO1"), port});
  const std::string out = shop.out();
  EXPECT_EQ(status, 0) << out << shop.err();
  EXPECT_FALSE(lost) << out;
  EXPECT_EQ(handshakes_before_tag, 0u) << out;
  EXPECT_NE(out.find("radfleet: " + port + ": tag T-1 for the next radio\n"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, port + ": done: programmed and verified"), 2u) << out;
  EXPECT_NE(out.find("radfleet: no more tags"), std::string::npos) << out;
  std::vector<nlohmann::json> log = records(dir.file("log.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["unit"], "T-1");
  EXPECT_EQ(log[1]["unit"], "T-2");
  EXPECT_EQ(log[1]["radio_software"], "1.3");
  // The register holds each radio's backup and write under its own tag.
  for (const char* tag : {"T-1", "T-2"}) {
    ChildRun shown = run_child({"radunit", "--register", place, "show", tag});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(count_of(shown.out, "backup"), 1u) << tag << "\n" << shown.out;
    EXPECT_EQ(count_of(shown.out, "write"), 1u) << tag << "\n" << shown.out;
  }
}

}  // namespace
