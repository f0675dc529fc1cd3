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
#include "testing/recorded_event.h"
#include "testing/temp_dir.h"
#include "testing/worked_image.h"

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

// An event of `tag` recorded as a program records it, ended with `after` as the
// image the radio held after it.
void record(Register& r, const std::string& tag, const char* operation, const Bytes& after) {
  record_event(r, tag, operation, after);
}

// A radio whose image was read with a wrong checksum, or written back so by a
// forced restore: what the radio last held is recorded as it was, but no
// command takes that damaged image for the unit's last one unless its event is
// named, and each says so when it passes one over or compares against one.
TEST_F(Radunit, ADamagedImageRecordedLastIsNeverTakenForTheLastGoodOne) {
  Bytes first(IMAGE_SIZE), second(IMAGE_SIZE);
  worked_image(first.data());
  worked_image(second.data());
  second[257] ^= 0x10;  // channel 1's synthesizer word: another frequency
  image_seal(second.data());
  Bytes damaged = second;
  damaged[IMAGE_CRC] ^= 0x55;
  {
    auto r = reg();
    record(*r, "T1", OPERATION_BACKUP, first);     // 1
    record(*r, "T1", OPERATION_WRITE, first);      // 2
    record(*r, "T1", OPERATION_BACKUP, first);     // 3
    record(*r, "T1", OPERATION_WRITE, second);     // 4
    record(*r, "T1", OPERATION_READ, damaged);     // 5: the radio's checksum is wrong
    record(*r, "T1", OPERATION_BACKUP, damaged);   // 6
    record(*r, "T1", OPERATION_RESTORE, damaged);  // 7: written back with --force
    record(*r, "T2", OPERATION_READ, damaged);     // T2's only image is damaged
    record(*r, "T3", OPERATION_RESTORE, damaged);  // T3: a damaged restore, then a write
    record(*r, "T3", OPERATION_WRITE, second);
  }
  const std::string passed = "radunit: event 7's image has a wrong checksum; the last good one is event 4's\n";
  const std::string file = dir.file("OUT.IMG");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // the start of standard output
    std::string err;
    const Bytes* saved;  // what `file` holds after, or null
  } cases[] = {
      {{"image", "T1", file}, RADUNIT_OK, "the image after event 4 of unit T1 is in " + file + "\n", passed, &second},
      {{"image", "T1", "--at", "7", file}, RADUNIT_OK,
       "the image after event 7 of unit T1 (its checksum is wrong) is in " + file + "\n", "", &damaged},
      {{"image", "T1", "--at", "4", file}, RADUNIT_OK, "the image after event 4 of unit T1 is in ", "", &second},
      {{"diff", "T1"}, RADUNIT_FAILED, "events 2 and 4 of unit T1:\nchannel 1 ", passed, nullptr},
      {{"diff", "T1", "2"}, RADUNIT_FAILED, "events 2 and 4 of unit T1:\nchannel 1 ", passed, nullptr},
      {{"diff", "T1", "4", "7"}, RADUNIT_OK, "events 4 and 7 of unit T1: no difference\n",
       "radunit: event 7's image has a wrong checksum\n", nullptr},
      {{"diff", "T1", "5", "2"}, RADUNIT_FAILED, "events 5 and 2 of unit T1:\nchannel 1 ",
       "radunit: event 5's image has a wrong checksum\n", nullptr},
      {{"diff", "T1", "2", "4"}, RADUNIT_FAILED, "events 2 and 4 of unit T1:\nchannel 1 ", "", nullptr},
      {{"image", "T2", file}, RADUNIT_FAILED, "",
       "radunit: unit T2 has no event that tells what the radio held with a good checksum: event 1's image "
       "has a wrong checksum (radunit image T2 --at 1 " + file + " takes it as it is)\n",
       nullptr},
      {{"diff", "T2", "1"}, RADUNIT_FAILED, "",
       "radunit: unit T2 has no event that tells what the radio held with a good checksum: event 1's image "
       "has a wrong checksum (radunit diff T2 1 1 takes it as it is)\n",
       nullptr},
      {{"diff", "T3"}, RADUNIT_FAILED, "",
       "radunit: unit T3 has fewer than two events that changed the radio with a good checksum: event 1's "
       "image has a wrong checksum (radunit diff T3 1 2 takes it as it is)\n",
       nullptr},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    unlink(file.c_str());
    EXPECT_EQ(run(c.args), c.status) << line << "\n" << err;
    EXPECT_EQ(out.substr(0, c.out.size()), c.out) << line;
    EXPECT_EQ(err, c.err) << line;
    if (c.saved != nullptr) {
      EXPECT_EQ(sha256_hex(read_file(file)), sha256_hex(*c.saved)) << line;
    } else {
      EXPECT_NE(access(file.c_str(), F_OK), 0) << line;
    }
  }
  // The history is as it was recorded: the damaged image stays event 7's.
  ASSERT_EQ(run({"show", "T1", "--json"}), RADUNIT_OK) << err;
  const auto events = nlohmann::json::parse(out)["events"];
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[4]["image_after"], sha256_hex(damaged));
  EXPECT_EQ(events[6]["image_after"], sha256_hex(damaged));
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
