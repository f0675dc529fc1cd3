// radfleet as a program: its children run against simulated radios on "sim:"
// ports (virtual time, so a whole fleet takes milliseconds): the exit status,
// the lines, the log, the master file and the units' files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fixtures.h"
#include "testing/temp_dir.h"

namespace {

// Runs build/bin/<program> with `args` in `dir`, without a terminal.
ChildRun run_program(const TempDir& dir, const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return run_child(args, {dir.path(), {}, ""});
}

std::vector<nlohmann::json> records(const std::string& path) {
  std::vector<nlohmann::json> list;
  std::string text = read_file(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    list.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return list;
}

const nlohmann::json& record_of(const std::vector<nlohmann::json>& list, const std::string& device) {
  for (const nlohmann::json& r : list) {
    if (r["device"] == device) return r;
  }
  static const nlohmann::json none;
  ADD_FAILURE() << "no record for " << device;
  return none;
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class RadfleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = fixture("RADIO1");
    write_file(dir_.file("RADIO1"), master_);
  }
  TempDir dir_;
  std::string master_;
};

TEST_F(RadfleetTest, OneSilentAndOneFailingVerifyDoNotStopTheOthers) {
  ChildRun r = run_program(dir_, "radfleet",
                      {"write", "RADIO1", "sim:", "sim:--fault silent", "sim:--fault flip-read=5",
                       "sim:--software 13", "--log", "shop.jsonl"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "radfleet: sim:: done: programmed and verified (radio software 1.2)")) << r.out;
  EXPECT_TRUE(has_line(r.out, "radfleet: sim:--software 13: done: programmed and verified (radio software 1.3)"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "radfleet: sim:--fault flip-read=5: failed: the radio did not take the image: verify failed (radio software 1.2)"))
      << r.out;
  EXPECT_NE(r.out.find("radfleet: sim:--fault silent: failed: "), std::string::npos) << r.out;
  EXPECT_TRUE(has_line(r.out, "radfleet: 4 units: 2 done, 2 failed")) << r.out;

  // The master is untouched; each unit got its own copy, stamped by its radio.
  EXPECT_EQ(read_file(dir_.file("RADIO1")), master_);
  std::vector<nlohmann::json> log = records(dir_.file("shop.jsonl"));
  ASSERT_EQ(log.size(), 4u);
  struct Expect {
    const char* device;
    int status;
    const char* state;
    nlohmann::json software;
  };
  const Expect expected[] = {{"sim:", 0, "done", "1.2"},
                             {"sim:--software 13", 0, "done", "1.3"},
                             {"sim:--fault silent", 3, "failed", nullptr},
                             {"sim:--fault flip-read=5", 4, "failed", "1.2"}};
  for (const Expect& e : expected) {
    const nlohmann::json& rec = record_of(log, e.device);
    SCOPED_TRACE(e.device);
    EXPECT_EQ(rec["exit_status"], e.status);
    EXPECT_EQ(rec["state"], e.state);
    EXPECT_EQ(rec["radio_software"], e.software);
    EXPECT_EQ(rec["operation"], "write");
    EXPECT_EQ(rec["personality"], "RADIO1");
    EXPECT_EQ(rec["image_checksum"], "80E2");
    EXPECT_FALSE(rec["final_line"].get<std::string>().empty());
    const std::string copy = dir_.file(rec["unit_file"].get<std::string>());
    const std::string bytes = read_file(copy);
    ASSERT_EQ(bytes.size(), master_.size());
    EXPECT_EQ(bytes != master_, e.status != 3) << "only a programmed unit's copy is stamped";
    EXPECT_EQ(access(dir_.file(rec["trace"].get<std::string>()).c_str(), F_OK), 0);
  }

  ChildRun table = run_program(dir_, "radfleet", {"log", "shop.jsonl"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 5) << table.out;
  EXPECT_NE(table.out.find("sim:--fault flip-read=5  write  failed  4"), std::string::npos) << table.out;
}

TEST_F(RadfleetTest, TheVersionComesFromTheUnitsOwnStamp) {
  // A master that radwrite stamped today with the version the radio will report:
  // the unit's copy is stamped with the same bytes, and still counts.
  ChildRun stamp = run_child({"radwrite", "RADIO1"}, {dir_.path(), {"RADIO_COM1=sim:"}, ""});
  ASSERT_EQ(stamp.status, 0) << stamp.err;
  ChildRun r = run_program(dir_, "radfleet", {"write", "RADIO1", "sim:", "sim:--fault no-ident"});
  std::vector<nlohmann::json> log = records(dir_.file("radfleet.jsonl"));
  ASSERT_EQ(log.size(), 2u) << r.out;
  EXPECT_EQ(record_of(log, "sim:")["radio_software"], "1.2");
  // A radio that tells no version: its copy is stamped with none.
  EXPECT_EQ(record_of(log, "sim:--fault no-ident")["exit_status"], 0);
  EXPECT_TRUE(record_of(log, "sim:--fault no-ident")["radio_software"].is_null())
      << record_of(log, "sim:--fault no-ident");
}

TEST_F(RadfleetTest, ExitStatusWhenNoUnitCouldStart) {
  // No radio answers.
  ChildRun silent = run_program(dir_, "radfleet", {"write", "RADIO1", "sim:--fault silent", "sim:--fault silent --version 13"});
  EXPECT_EQ(silent.status, 3) << silent.out;
  EXPECT_TRUE(has_line(silent.out, "radfleet: 2 units: 0 done, 2 failed")) << silent.out;
  EXPECT_EQ(records(dir_.file("radfleet.jsonl")).size(), 2u);

  // A personality that cannot be sent: no child starts, no record is written.
  write_file(dir_.file("SHORT"), "abc");
  ChildRun refused = run_program(dir_, "radfleet", {"write", "SHORT", "sim:", "--log", "other.jsonl"});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err, "radfleet: SHORT: not a personality file (3 bytes, not 4104)\n");
  EXPECT_EQ(read_file(dir_.file("other.jsonl")), "");

  // One device under two names: refused before anything starts.
  ASSERT_EQ(symlink("/dev/null", dir_.file("port").c_str()), 0);
  ChildRun twice = run_program(dir_, "radfleet", {"write", "RADIO1", "/dev/null", "port", "--log", "other.jsonl"});
  EXPECT_EQ(twice.status, 3);
  EXPECT_EQ(twice.err, "radfleet: /dev/null and port are one device; name each device once\n");
  EXPECT_EQ(read_file(dir_.file("other.jsonl")), "");

  ChildRun usage = run_program(dir_, "radfleet", {"write", "RADIO1"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err,
            "radfleet: write needs a personality file and at least one device; see radfleet "
            "--help\n");
}

// A device that never opened leaves no unit files: no copy of the personality,
// no empty transcript; its record says why, and a radio that was there keeps
// its files.
TEST_F(RadfleetTest, ADeviceThatNeverOpenedLeavesNoFiles) {
  ChildRun r = run_program(dir_, "radfleet",
                             {"write", "RADIO1", "/nonexistent/ttyUSB9", "sim:", "--log", "shop.jsonl"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  std::vector<std::string> unit_files;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && (name.substr(name.size() - 4) == ".per" ||
                            name.substr(name.size() - 6 < name.size() ? name.size() - 6 : 0) == ".trace")) {
      unit_files.push_back(name);
    }
  }
  // The simulated radio's unit: its copy and its transcript; none for the other.
  EXPECT_EQ(unit_files.size(), 2u);
  for (const std::string& name : unit_files) EXPECT_EQ(name.rfind("sim", 0), 0u) << name;
  std::vector<nlohmann::json> log = records(dir_.file("shop.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  for (const nlohmann::json& record : log) {
    if (record["device"] != "/nonexistent/ttyUSB9") continue;
    EXPECT_TRUE(record["trace"].is_null()) << record.dump();
    EXPECT_TRUE(record["unit_file"].is_null()) << record.dump();
    EXPECT_NE(record["result"].get<std::string>().find("cannot be taken over"), std::string::npos)
        << record.dump();
  }
}

// Without a terminal each line tells what happened: a device that never opened
// (missing, or no serial device) has one line, its failure, and no handshake it
// never began; a radio that answered has its handshake, then its transfer.
TEST_F(RadfleetTest, LinesTellOnlyWhatHappened) {
  write_file(dir_.file("plain"), "x");
  const std::string missing = "/nonexistent/ttyUSB9";
  const std::string plain = dir_.file("plain");
  ChildRun r = run_program(dir_, "radfleet", {"write", "RADIO1", missing, plain, "sim:"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  const struct {
    std::string device;
    std::vector<std::string> lines;
  } expected[] = {
      {missing,
       {"failed: nothing programmed: the serial port cannot be taken over: " + missing +
        ": no such device"}},
      {plain,
       {"failed: nothing programmed: the serial port cannot be taken over: " + plain +
        ": not a serial device"}},
      {"sim:", {"handshake", "writing 2 %", "verifying 50 %", "done: programmed and verified"}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.device);
    // The device's lines in their order, each shortened to the length of the
    // one expected at its place (the absence's advice and percents between vary).
    std::vector<std::string> told;
    std::istringstream lines(r.out);
    const std::string lead = "radfleet: " + e.device + ": ";
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(lead, 0) == 0) told.push_back(line.substr(lead.size()));
    }
    if (e.device == "sim:") {
      // Only the steps: the first line of each state.
      std::vector<std::string> steps;
      std::string last_state;
      for (const std::string& line : told) {
        const std::string state = line.substr(0, line.find_first_of(" :"));
        if (state != last_state) steps.push_back(line);
        last_state = state;
      }
      told = steps;
    }
    ASSERT_EQ(told.size(), e.lines.size()) << r.out;
    for (size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i].substr(0, e.lines[i].size()), e.lines[i]) << r.out;
  }
}

TEST_F(RadfleetTest, ReadSavesAFilePerUnit) {
  // The radio's memory holds the image that RADIO1 makes.
  ChildRun image = run_program(dir_, "radwrite", {"--image", "radio.img", "RADIO1"});
  ASSERT_EQ(image.status, 0) << image.err;
  ChildRun r = run_program(dir_, "radfleet",
                      {"read", "units", "sim:--memory radio.img", "sim:--fault bad-checksum"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  std::vector<nlohmann::json> log = records(dir_.file("radfleet.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  const nlohmann::json& good = record_of(log, "sim:--memory radio.img");
  EXPECT_EQ(good["exit_status"], 0);
  EXPECT_EQ(good["radio_software"], "1.2");
  // The file read back makes the very image the radio holds.
  EXPECT_EQ(good["image_checksum"], "80E2");
  const std::string saved = good["personality"].get<std::string>();
  EXPECT_EQ(saved.substr(0, 25), "units/sim---memory-radio.");
  EXPECT_EQ(saved.substr(saved.size() - 4), ".per");
  EXPECT_EQ(read_file(dir_.file(saved)).size(), 4104u);
  const nlohmann::json& bad = record_of(log, "sim:--fault bad-checksum");
  EXPECT_EQ(bad["exit_status"], 4);
  EXPECT_TRUE(bad["personality"].is_null());
  // Only the good unit saved a file; both left their transcript beside the log.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.file("units")),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(access(dir_.file(bad["trace"].get<std::string>()).c_str(), F_OK), 0);
}

// Two adapters of one model differ only late in their names (the serial
// number of a by-id name): their reads are saved into two files, never one.
TEST_F(RadfleetTest, TwoDevicesWithALongCommonStartSaveTwoFiles) {
  ChildRun image = run_program(dir_, "radwrite", {"--image", "radio.img", "RADIO1"});
  ASSERT_EQ(image.status, 0) << image.err;
  const std::string common = "memory-of-the-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_";
  write_file(dir_.file(common + "0001.img"), read_file(dir_.file("radio.img")));
  write_file(dir_.file(common + "0002.img"), read_file(dir_.file("radio.img")));
  ChildRun r = run_program(dir_, "radfleet",
                             {"read", "units", "sim:--memory " + common + "0001.img",
                              "sim:--memory " + common + "0002.img"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<nlohmann::json> log = records(dir_.file("radfleet.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0]["personality"], log[1]["personality"]);
  EXPECT_NE(log[0]["trace"], log[1]["trace"]);
  for (const nlohmann::json& rec : log) {
    EXPECT_EQ(rec["exit_status"], 0) << rec.dump();
    EXPECT_EQ(read_file(dir_.file(rec["personality"].get<std::string>())).size(), 4104u);
  }
}

// --log appends only to a log: never to the master (also through a link), to
// another file, or to a fifo (refused at once, not waited on).
TEST_F(RadfleetTest, TheLogIsALogOrNothingIsDone) {
  ASSERT_EQ(symlink("RADIO1", dir_.file("link.jsonl").c_str()), 0);
  write_file(dir_.file("notes.txt"), "a technician's notes\n");
  write_file(dir_.file("cut.jsonl"), "{\"device\": \"sim:\", \"operation\": \"wr");
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  struct Case {
    const char* log;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"RADIO1", 2, "radfleet: the personality RADIO1 and --log RADIO1 are the same file\n"},
      {"link.jsonl", 2, "radfleet: the personality RADIO1 and --log link.jsonl are the same file\n"},
      {"notes.txt", 3, "radfleet: cannot use the log notes.txt: not a radfleet log"},
      {"cut.jsonl", 3, "radfleet: cannot use the log cut.jsonl: not a radfleet log"},
      {"fifo", 3, "radfleet: cannot use the log fifo: a fifo, not a regular file\n"},
  };
  for (const Case& c : cases) {
    ChildRun r = run_program(dir_, "radfleet", {"--log", c.log, "write", "RADIO1", "sim:"});
    EXPECT_EQ(r.status, c.status) << c.log << "\n" << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.log << "\n" << r.err;
  }
  EXPECT_EQ(read_file(dir_.file("RADIO1")), master_);
  EXPECT_EQ(read_file(dir_.file("notes.txt")), "a technician's notes\n");
  // Nothing was started: no unit's files.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(e.path().extension(), ".trace") << e.path();
  }
}

// --repeat --tags without a terminal: each line "DEVICE TAG" of the input is one
// registered unit on a sim: port, whose radio is always there; the end of the
// input ends the run. Without --tags, --repeat takes no sim: port (it would take
// its radio for ever).
TEST_F(RadfleetTest, WithTagsEachLineOfTheInputIsOneRegisteredUnit) {
  ChildRun image = run_program(dir_, "radwrite", {"--image", "radio.img", "RADIO1"});
  ASSERT_EQ(image.status, 0) << image.err;
  const std::string place = "sqlite:" + dir_.file("register.db");
  ChildRun r = run_child({"radfleet", "--register", place, "--repeat", "--tags", "read", "units",
                          "sim:--memory radio.img", "sim:--software 13"},
                         {dir_.path(), {}, "sim:--memory radio.img R-1\nsim:--software 13 R-2\nsim: R-3\n"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "radfleet: not a line \"DEVICE TAG\" for one of this bench's ports: sim: R-3")) << r.out;
  EXPECT_TRUE(has_line(r.out, "radfleet: 2 units: 2 done, 0 failed")) << r.out;
  std::vector<nlohmann::json> log = records(dir_.file("radfleet.jsonl"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(record_of(log, "sim:--memory radio.img")["unit"], "R-1");
  EXPECT_EQ(record_of(log, "sim:--software 13")["unit"], "R-2");
  for (const char* tag : {"R-1", "R-2"}) {
    ChildRun shown = run_program(dir_, "radunit", {"--register", place, "show", tag});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find(" read "), std::string::npos) << tag << "\n" << shown.out;
  }
  ChildRun endless = run_program(dir_, "radfleet", {"--repeat", "read", "units", "sim:"});
  EXPECT_EQ(endless.status, 3);
  EXPECT_EQ(endless.err, "radfleet: --repeat waits for radios on serial devices; sim: is none\n");
}

// An installed suite: no setup file beside the programs, one in the user's
// settings that names COM2, and RADIO_COM1 and RADIO_COM2 naming other radios.
// Each unit still works on its own device, and only there.
TEST_F(RadfleetTest, NoSetupFileOrRadioComVariableMovesAUnitOffItsDevice) {
  std::filesystem::create_directories(dir_.file("bin"));
  for (const char* program : {"radfleet", "radwrite", "radread"}) {
    std::filesystem::copy_file(std::string(SUITE_BIN_DIR) + "/" + program, dir_.file("bin/") + program);
  }
  std::filesystem::create_directories(dir_.file("settings/radio-suite"));
  std::string setup(97, '\0');
  setup[10] = 2;  // COM2
  write_file(dir_.file("settings/radio-suite/kpz.ovr"), setup);
  ChildRun image = run_program(dir_, "radwrite", {"--image", "radio.img", "RADIO1"});
  ASSERT_EQ(image.status, 0) << image.err;
  const ChildOptions options{dir_.path(),
                             {"XDG_CONFIG_HOME=" + dir_.file("settings"), "RADIO_COM1=sim:--memory other1.img",
                              "RADIO_COM2=sim:--memory other2.img"},
                             ""};
  ChildRun write = run_child({dir_.file("bin/radfleet"), "write", "RADIO1", "sim:--memory unit.img"}, options);
  EXPECT_EQ(write.status, 0) << write.out << write.err;
  EXPECT_TRUE(read_file(dir_.file("unit.img")) == read_file(dir_.file("radio.img")))
      << "the unit's radio does not hold the personality's image";
  ChildRun read = run_child({dir_.file("bin/radfleet"), "read", "units", "sim:--memory unit.img"}, options);
  EXPECT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_EQ(records(dir_.file("radfleet.jsonl")).size(), 2u);
  // The radios the environment names were never even made.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("other1.img")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("other2.img")));
}

}  // namespace
