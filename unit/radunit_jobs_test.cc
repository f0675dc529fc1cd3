// radunit's job commands on SQLite and on a PostgreSQL server started by the test:
// queue by tag and by fleet, the list, cancel, the benches, and what they refuse.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "register/jobs.h"
#include "personality/image.h"
#include "register/place.h"
#include "register/process_identity.h"
#include "testing/pg_server.h"
#include "testing/program_file_system.h"
#include "testing/recorded_event.h"
#include "testing/temp_dir.h"
#include "testing/worked_image.h"
#include "unit/radunit_main.h"

namespace {

// Runs radunit's whole routine in this process against a fresh register, once per engine named by
// the test parameter, and checks the exit status and what went to standard output and standard
// error. SetUp chooses the register's place and copies a personality under an awkward file name;
// run() puts the program name and --register before the command, so the commands of one test share
// one register. A run replaces out and err, so they must be checked before the next one. Where the
// command line cannot plant or show something, a test opens the same place directly.
class RadunitJobs : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The parameter is a char pointer, so it becomes a std::string to compare the text and not the
    // addresses.
    if (std::string(GetParam()) == "postgresql") {
      if (!server_.start()) {
        // A server that did not start but gives a reason skips the test; without a reason the test
        // fails.
        if (!server_.why().empty()) GTEST_SKIP() << server_.why();
        FAIL();
      }
      where_ = server_.conninfo();
    } else {
      where_ = "sqlite:" + dir_.file("register.db");
    }
    // The quote, semicolon and blanks are there on purpose: the name is stored with the job and
    // has to come back from the register exactly as it was given.
    master_ = dir_.file("FLEET'7; DROP TABLE jobs");
    write_file(master_, read_file(SUITE_SOURCE_DIR "/testing/data/RADIO1"));
  }
  int run(std::vector<std::string> args) {
    ProgramFileSystem fs;
    // The command's own words follow these three, so {"jobs"} runs as radunit --register PLACE
    // jobs.
    args.insert(args.begin(), {"radunit", "--register", where_});
    // The null last argument means this radunit has no way to a radio; the commands tested here do
    // not need one.
    const int status = run_program(
        [](int argc, char** argv, FileSystem& f) { return radunit_main(argc, argv, f, nullptr); }, fs, args);
    out = fs.out();
    err = fs.err();
    return status;
  }
  PgServer server_;
  TempDir dir_;
  std::string where_, master_;
  std::string out, err;
};

TEST_P(RadunitJobs, QueueListAndCancel) {
  ASSERT_EQ(run({"init"}), RADUNIT_OK) << err;
  ASSERT_EQ(run({"add", "T'1; DROP TABLE units", "--fleet", "F7"}), RADUNIT_OK) << err;
  ASSERT_EQ(run({"add", "T2", "--fleet", "F7"}), RADUNIT_OK) << err;
  ASSERT_EQ(run({"queue", "--fleet", "F7", "--write", master_}), RADUNIT_OK) << err;
  EXPECT_EQ(out, "queued job 1: T'1; DROP TABLE units, write " + master_ + "\nqueued job 2: T2, write " +
                     master_ + "\n");
  // Queued by the login's name as the user database has it, whatever USER says (as a
  // registered run's technician is).
  const char* user_before = getenv("USER");
  // The text getenv returned may change with the setenv below, so it is copied first.
  const std::string user_kept = user_before != nullptr ? user_before : "";
  setenv("USER", "not-the-login", 1);
  // The status is kept and asserted only after USER is put back, because a failed ASSERT leaves
  // the test at once and would leave the false name in the environment.
  const int queued_status = run({"queue", "T2", "--read", "--lease", "20", "--attempts", "5", "--json"});
  if (user_before != nullptr) setenv("USER", user_kept.c_str(), 1); else unsetenv("USER");
  ASSERT_EQ(queued_status, RADUNIT_OK) << err;
  nlohmann::json queued = nlohmann::json::parse(out);
  ASSERT_NE(getpwuid(geteuid()), nullptr);
  EXPECT_EQ(queued[0]["queued_by"], getpwuid(geteuid())->pw_name);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["job"], 3);
  EXPECT_EQ(queued[0]["operation"], "read");
  EXPECT_EQ(queued[0]["lease_s"], 20);
  EXPECT_EQ(queued[0]["max_attempts"], 5);

  // The file changed after queueing: the job keeps the bytes it was given.
  write_file(master_, std::string(4104, '\0'));
  // The new content has the full 4104 bytes of a personality file, so its size does not give it
  // away. The stored hash must still lead to the example's bytes.
  ASSERT_EQ(run({"jobs", "--json"}), RADUNIT_OK) << err;
  nlohmann::json all = nlohmann::json::parse(out);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["tag"], "T'1; DROP TABLE units");
  EXPECT_EQ(all[0]["personality"], master_);
  auto reg = open_register(register_place(where_.c_str()));
  const std::string example = read_file(SUITE_SOURCE_DIR "/testing/data/RADIO1");
  EXPECT_EQ(*reg->personality(all[0]["personality_sha256"].get<std::string>()),
            Bytes(example.begin(), example.end()));
  // The image was encoded and sealed when the job was queued, so its checksum is already good
  // before a bench has touched the job.
  EXPECT_TRUE(reg->image(all[0]["image_sha256"].get<std::string>())->checksum_ok);

  ASSERT_EQ(run({"cancel", "2"}), RADUNIT_OK) << err;
  EXPECT_EQ(out, "cancelled job 2\n");
  // The first cancel moved the job out of the states that can be cancelled, so the second is
  // refused and names the state it found.
  EXPECT_EQ(run({"cancel", "2"}), RADUNIT_FAILED);
  EXPECT_EQ(err, "radunit: job 2 is cancelled: only a queued or running job can be cancelled\n");
  ASSERT_EQ(run({"jobs", "--state", "queued"}), RADUNIT_OK) << err;
  // This tag has 21 characters, more than its column of 16, so one blank follows it and the rest
  // of the row moves right. 0/3 shows the default number of attempts.
  EXPECT_NE(out.find("T'1; DROP TABLE units queued     0/3"), std::string::npos) << out;
  EXPECT_EQ(out.find("T2               cancelled"), std::string::npos) << out;
  // Within 80 columns: a job's work that does not fit on its line goes below it.
  const std::string row = "\n3      T2               queued     0/5   -            ";
  // The fixed part of the row is searched for first; the time after it differs from run to run, so
  // its shape alone is checked below.
  const size_t row_at = out.find(row);
  ASSERT_NE(row_at, std::string::npos) << out;
  // Then the day and time it was queued, and its work: "2026-12-25 19:50 read".
  const size_t from = row_at + row.size();
  const std::string rest = out.substr(from, out.find('\n', from) - from);
  const size_t space = rest.find(' ');
  ASSERT_NE(space, std::string::npos) << rest;
  EXPECT_GT(space, 0u) << rest;
  // The first character that cannot belong to a date must be the blank already found, so nothing
  // else stands before it.
  EXPECT_EQ(rest.find_first_not_of("-0123456789"), space) << rest;
  const size_t work = rest.find(' ', space + 1);
  ASSERT_NE(work, std::string::npos) << rest;
  EXPECT_GT(work, space + 1) << rest;
  EXPECT_EQ(rest.find_first_not_of(":0123456789", space + 1), work) << rest;
  EXPECT_EQ(rest.substr(work), " read") << rest;
  // Job 2 is filtered out by its state, so job 3's row comes straight after job 1's work line.
  EXPECT_NE(out.find("\n       write " + master_ + "\n3 "), std::string::npos) << out;
  // Four lines: the heading, job 1's row, its work below it, and job 3's row with "read" beside
  // it.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LE(end - at, 80u) << out.substr(at, end - at);
  }

  ASSERT_EQ(run({"benches"}), RADUNIT_OK) << err;
  EXPECT_EQ(out, "no bench has worked on this register yet\n");
  // The heartbeat is planted through JobQueue because radunit's commands list benches but do not
  // act as one.
  JobQueue(*reg).heartbeat({"bench1", "host1", "ann", "p", "2026-12-25T10:00:00.000Z",
                            "2026-12-25T10:00:05.000Z", {{"/dev/ttyUSB0", "T2", 3, "reading"}}});
  ASSERT_EQ(run({"benches"}), RADUNIT_OK) << err;
  EXPECT_EQ(out,
            "bench bench1 on host1 (ann), last heard 2026-12-25 10:00:05 UTC\n"
            "  /dev/ttyUSB0                   reading    T2, job 3\n");
}

TEST_P(RadunitJobs, WhatQueueRefuses) {
  ASSERT_EQ(run({"add", "T1"}), RADUNIT_OK) << err;
  {
    // T2 was read with a wrong checksum (event 1), then programmed (event 2).
    auto reg = open_register(register_place(where_.c_str()));
    Bytes image(IMAGE_SIZE);
    worked_image(image.data());
    Bytes damaged = image;
    // XOR with a nonzero value changes the byte whatever it held, so the stored checksum no longer
    // fits the unchanged contents.
    damaged[IMAGE_CRC] ^= 0x55;
    // The order makes the event numbers: the damaged image is event 1, a read, and the good one
    // event 2, a write.
    for (const Bytes* after : {&damaged, &image}) {
      record_event(*reg, "T2", after == &image ? OPERATION_WRITE : OPERATION_READ, *after);
    }
  }
  const std::string bad = dir_.file("short");
  write_file(bad, "not a personality");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;  // standard error's first line; for a usage mistake, its one line
  } cases[] = {
      {{"queue", "T1"}, RADUNIT_USAGE, "queue takes one of --write PERSONALITY, --read and --restore-at N"},
      {{"queue", "T1", "--read", "--write", master_}, RADUNIT_USAGE,
       "queue takes one of --write PERSONALITY, --read and --restore-at N"},
      {{"queue", "--read"}, RADUNIT_USAGE, "queue takes the units' tags, or --fleet NAME"},
      {{"queue", "--fleet", "F7", "--read"}, RADUNIT_USAGE, "queue --fleet takes --write PERSONALITY"},
      {{"queue", "T1", "--fleet", "F7", "--write", master_}, RADUNIT_USAGE, "queue takes tags or --fleet NAME, not both"},
      {{"queue", "T1", "--read", "--lease", "2"}, RADUNIT_USAGE, "--lease takes seconds from 5 to 86400, not 2"},
      {{"queue", "T1", "--read", "--attempts", "0"}, RADUNIT_USAGE, "--attempts takes a number from 1 to 100, not 0"},
      {{"queue", "T1", "--restore-at", "x"}, RADUNIT_USAGE, "--restore-at takes an event number, not x"},
      {{"queue", "T1", "--restore-at", "1"}, RADUNIT_FAILED, "unit T1 has no event 1"},
      {{"queue", "T2", "--restore-at", "1"}, RADUNIT_FAILED,
       "event 1's image of unit T2 has a wrong checksum: a bench does not write it (at the bench, radunit "
       "restore T2 --at 1 --force does)"},
      {{"queue", "T1", "T9", "--read"}, RADUNIT_FAILED, "no unit T9 in the register (add it: radunit add T9)"},
      {{"queue", "--fleet", "F9", "--write", master_}, RADUNIT_FAILED, "the fleet F9 has no units in the register (add them: radunit add TAG --fleet F9)"},
      {{"queue", "T1", "--write", bad}, RADUNIT_FAILED, bad + ": not a personality file (17 bytes, not 4104)"},
      {{"jobs", "--state", "lost"}, RADUNIT_USAGE, "--state takes queued, running, done, failed or cancelled, not lost"},
      {{"list", "--read"}, RADUNIT_USAGE, "list takes no --write, --read, --restore-at, --lease or --attempts"},
      {{"show", "T1", "--state", "done"}, RADUNIT_USAGE, "only jobs takes --state"},
      {{"cancel", "7"}, RADUNIT_FAILED, "no job 7 in the register (radunit jobs lists them)"},
      {{"cancel", "x"}, RADUNIT_USAGE, "cancel takes a job number, not x"},
  };
  // The failure messages print args[1], so a row needs at least two words.
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.args[0] << " " << c.args[1];
    if (c.status == RADUNIT_USAGE) {
      EXPECT_EQ(err, "radunit: " + c.error + "; see radunit --help\n") << c.args[0] << " " << c.args[1];
    } else {
      // A refusal is compared by its first line, while a usage mistake above must be the whole of
      // standard error.
      EXPECT_EQ(err.substr(0, err.find('\n')), "radunit: " + c.error) << c.args[0] << " " << c.args[1];
    }
  }
  // This covers the row with T1 and T9 too: one unknown tag keeps the known one from being queued.
  ASSERT_EQ(run({"jobs"}), RADUNIT_OK);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;  // the heading only: nothing was queued
  // The unit's good image of event 2 is queued as any restore is.
  ASSERT_EQ(run({"queue", "T2", "--restore-at", "2"}), RADUNIT_OK) << err;
  EXPECT_NE(out.find(": T2, restore event 2\n"), std::string::npos) << out;
  if (std::string(GetParam()) == "sqlite") {
    EXPECT_EQ(run({"init", "--roles"}), RADUNIT_FAILED);
    EXPECT_EQ(err, "radunit: roles are PostgreSQL's: a SQLite register is guarded by its file's permissions\n");
  } else {
    EXPECT_EQ(run({"init", "--roles"}), RADUNIT_OK) << err;
  }
}

// The engine's name becomes the last part of the test's name, so one engine can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Engines, RadunitJobs, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& engine) { return std::string(engine.param); });

}  // namespace
