// radunit's commands against a register in a scratch folder: what they print,
// as text and JSON, and what they refuse.
#include "unit/radunit_main.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "personality/image.h"
#include "register/place.h"
#include "register/process_identity.h"
#include "register/sha256.h"
#include "register/spool.h"
#include "testing/program_file_system.h"
#include "testing/temp_dir.h"

namespace {

struct Radunit : ::testing::Test {
  TempDir dir;
  std::string where = "sqlite:" + dir.file("register.db");
  std::string out, err;

  int run(std::vector<std::string> args) {
    ProgramFileSystem fs;
    args.insert(args.begin(), {"radunit", "--register", where});
    const int status = run_program(
        [](int argc, char** argv, FileSystem& f) { return radunit_main(argc, argv, f, nullptr); },
        fs, args);
    out = fs.out();
    err = fs.err();
    return status;
  }
  std::unique_ptr<Register> reg() { return open_register(register_place(where.c_str())); }
};

Bytes sealed(uint8_t seed) {
  Bytes image(IMAGE_SIZE, seed);
  image_seal(image.data());
  return image;
}

TEST_F(Radunit, AddListAndShowAUnit) {
  ASSERT_EQ(run({"add", "T1", "--fleet", "FLEET7", "--note", "front desk"}), RADUNIT_OK) << err;
  EXPECT_EQ(out.rfind("added unit T1, fleet FLEET7, added ", 0), 0u) << out;
  ASSERT_EQ(run({"add", "T2"}), RADUNIT_OK) << err;
  EXPECT_EQ(run({"add", "T1"}), RADUNIT_FAILED);
  EXPECT_EQ(err, "radunit: unit T1 is already in the register\n");

  {
    auto r = reg();
    EventStart s;
    s.uuid = new_event_uuid();
    s.tag = "T1";
    s.operation = "write";
    s.started_at = "2026-12-25T10:00:00.000Z";
    s.technician = "ann";
    s.bench = "bench1";
    s.port = "/dev/ttyUSB0";
    s.process = process_identity();
    s.image_before = sealed(1);
    s.personality_name = "RADIO1";
    r->record_start(s);
    EventEnd e;
    e.uuid = s.uuid;
    e.ended_at = "2026-12-25T10:00:30.000Z";
    e.image_after = sealed(2);
    e.exit_status = 0;
    e.outcome = "programmed and verified (radio software 1.2)";
    r->record_end(e);
  }
  ASSERT_EQ(run({"show", "T1"}), RADUNIT_OK) << err;
  char before[8], after[8];
  const Bytes b = sealed(1), a = sealed(2);
  snprintf(before, sizeof before, "%02X%02X", b[IMAGE_CRC + 1], b[IMAGE_CRC]);
  snprintf(after, sizeof after, "%02X%02X", a[IMAGE_CRC + 1], a[IMAGE_CRC]);
  EXPECT_NE(out.find("unit T1, fleet FLEET7"), std::string::npos) << out;
  const std::string line = out.substr(out.find('\n') + 1);
  EXPECT_EQ(line.rfind("1    2026-12-25 10:00:00 bench1       ann        write    "
                       "programmed and verified (radio software 1.2)",
                       0),
            0u)
      << line;
  EXPECT_NE(line.find(std::string(before) + " -> " + after + "  RADIO1\n"), std::string::npos)
      << line;

  ASSERT_EQ(run({"show", "T1", "--json"}), RADUNIT_OK) << err;
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["unit"]["tag"], "T1");
  EXPECT_EQ(j["unit"]["note"], "front desk");
  ASSERT_EQ(j["events"].size(), 1u);
  EXPECT_EQ(j["events"][0]["image_after"], sha256_hex(a));
  EXPECT_EQ(j["events"][0]["checksum_after"], after);
  EXPECT_EQ(j["events"][0]["exit_status"], 0);
  EXPECT_EQ(j["events"][0]["state"], "ended");

  ASSERT_EQ(run({"list"}), RADUNIT_OK) << err;
  EXPECT_NE(out.find("T1               FLEET7"), std::string::npos) << out;
  EXPECT_NE(out.find("write: programmed and verified"), std::string::npos) << out;
  EXPECT_NE(out.find("\nT2               -"), std::string::npos) << out;
  ASSERT_EQ(run({"list", "--fleet", "FLEET7", "--json"}), RADUNIT_OK) << err;
  const auto fleet = nlohmann::json::parse(out);
  ASSERT_EQ(fleet.size(), 1u);
  EXPECT_EQ(fleet[0]["last_event"]["operation"], "write");
}

TEST_F(Radunit, RefusalsNameWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"show", "T9"}, RADUNIT_FAILED, "radunit: no unit T9 in the register sqlite:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << err;
    EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
  }
  // A command line not understood gets its one line, with the command or option
  // most likely meant, and nothing more: a help text after it would push the
  // line off a 25-row screen.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } mistakes[] = {
      {{}, "a command is needed"},
      {{"fly"}, "no command fly"},
      {{"lst"}, "no command lst (did you mean list?)"},
      {{"benchs"}, "no command benchs (did you mean benches?)"},
      {{"show"}, "show takes one tag"},
      {{"show", "T9", "--fleet", "F"}, "show takes no --fleet"},
      {{"list", "--bogus"}, "unknown option --bogus"},
      {{"list", "--jsn"}, "unknown option --jsn (did you mean --json?)"},
      {{"--registr", "x", "list"}, "unknown option --registr (did you mean --register?)"},
      {{"list", "--fleet"}, "option --fleet needs a value"},
      {{"queue", "T1", "--write", "P", "--lease", "1"}, "--lease takes seconds from 5 to 86400, not 1"},
  };
  for (const auto& c : mistakes) {
    EXPECT_EQ(run(c.args), RADUNIT_USAGE) << err;
    EXPECT_EQ(err, "radunit: " + c.says + "; see radunit --help\n");
  }
  where = "sqlite:" + dir.file("no/such/folder.db");
  EXPECT_EQ(run({"list"}), RADUNIT_REGISTER);
  EXPECT_EQ(err, "radunit: the register " + where + " cannot be opened: its folder " +
                     dir.file("no/such") + " does not exist\n");
}

// A spooled end whose start never reached the register (a spool of an older build,
// a start lost to a full disk): sync delivers the rest, says once where that record
// waits and why, and check names the file until it is removed; every command works.
TEST_F(Radunit, ASpooledRecordTheRegisterCannotTakeIsToldOnceAndCheckedUntilRemoved) {
  ASSERT_EQ(run({"add", "T1"}), RADUNIT_OK) << err;
  const std::string spool = register_place(where.c_str()).spool();
  EventEnd stray;
  stray.uuid = new_event_uuid();
  stray.ended_at = "2026-12-25T10:00:30.000Z";
  stray.outcome = "programmed and verified (radio software 1.2)";
  spool_end(spool, stray);
  const std::string aside = set_aside_path(spool);

  EXPECT_EQ(run({"sync"}), RADUNIT_OK) << err;
  EXPECT_EQ(out, "0 spooled records delivered into " + where + ", 0 runs marked interrupted\n");
  EXPECT_EQ(err, "radunit: a spooled record could not go into the register " + where + " and waits in " +
                     aside + ": the end of event " + stray.uuid + " has no start in " + where +
                     "; every other record was delivered. Look into it, then remove the file\n");
  EXPECT_EQ(run({"list"}), RADUNIT_OK);
  EXPECT_EQ(err, "");
  EXPECT_EQ(run({"check"}), RADUNIT_FAILED);
  EXPECT_NE(out.find("1 spooled records the register could not take wait in " + aside +
                     " (look into them, then remove the file)\n"),
            std::string::npos)
      << out;
  ASSERT_EQ(unlink(aside.c_str()), 0);
  EXPECT_EQ(run({"check"}), RADUNIT_OK) << out;
}

}  // namespace
