// The register on SQLite in a scratch folder: the schema and its version, units,
// events written ahead and ended, the spool, interrupted runs and the check.
#include "register/register.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "personality/image.h"
#include "personality/personality.h"
#include "register/place.h"
#include "register/process_identity.h"
#include "register/schema.h"
#include "register/sha256.h"
#include "register/spool.h"
#include "register/sqlite_database.h"
#include "testing/recorded_event.h"
#include "testing/temp_dir.h"

namespace {

// A sealed image whose bytes follow `seed`.
Bytes image_of(uint8_t seed) {
  Bytes image(IMAGE_SIZE);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(seed + i * 3);
  image_seal(image.data());
  return image;
}

// On a serial device, as a bench's run is.
EventStart start_of(const std::string& tag, const std::string& operation) {
  EventStart s = event_start_of(tag, operation);
  s.port = "/dev/ttyUSB0";
  return s;
}

EventEnd end_of(const EventStart& s, std::optional<Bytes> after, int status = 0) {
  EventEnd e;
  e.uuid = s.uuid;
  e.ended_at = utc_now();
  e.image_after = std::move(after);
  e.exit_status = status;
  e.outcome = status == 0 ? "programmed and verified (radio software 1.2)" : "nothing programmed";
  e.final_line = "radwrite: RADIO1: " + e.outcome;
  e.radio_software = "1.2";
  return e;
}

// Runs one statement straight on the file, as another program (or damage) would.
void sqlite_exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message != nullptr ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

struct RegisterTest : ::testing::Test {
  TempDir dir;
  RegisterPlace place = register_place(("sqlite:" + dir.file("register.db")).c_str());
  std::unique_ptr<Register> open() { return open_register(place); }
};

TEST_F(RegisterTest, AFreshRegisterHasTheSchemaAndOpensAgain) {
  { auto reg = open(); }
  auto db = open_sqlite(place.path);
  EXPECT_EQ(schema_version(*db), REGISTER_SCHEMA_VERSION);
  auto s = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(s->step());
  EXPECT_EQ(s->column_text(0), "wal");
  // A second open migrates nothing and loses nothing.
  open()->add_unit("T1", std::nullopt, "");
  EXPECT_TRUE(open()->find_unit("T1"));
}

TEST_F(RegisterTest, ANewerSchemaIsRefusedNamingTheRegisterAndBothVersions) {
  { auto reg = open(); }
  sqlite_exec(place.path, "INSERT INTO register_schema (version) VALUES (99)");
  try {
    open();
    FAIL() << "opened";
  } catch (const RegisterError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(place.name()), std::string::npos) << what;
    EXPECT_NE(what.find("version 99, newer than this program's " +
                        std::to_string(REGISTER_SCHEMA_VERSION)), std::string::npos) << what;
  }
}

TEST_F(RegisterTest, APlaceThatIsNoDatabaseOrInAMissingFolderIsRefusedWithTheReason) {
  write_file(dir.file("notes.txt"), std::string(4096, 'x'));
  const struct {
    std::string place;
    std::string reason;
  } cases[] = {
      {"sqlite:" + dir.file("notes.txt"), "file is not a database"},
      {"sqlite:" + dir.file("missing/register.db"), "its folder " + dir.file("missing") + " does not exist"},
  };
  for (const auto& c : cases) {
    try {
      open_register(register_place(c.place.c_str()));
      ADD_FAILURE() << c.place << " opened";
    } catch (const RegisterError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.place), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(register_place("postgres:x"), RegisterError);
}

TEST_F(RegisterTest, TheEnvironmentAndTheDefaultPlace) {
  setenv("RADIO_REGISTER", "sqlite:/tmp/a.db", 1);
  EXPECT_EQ(register_place(nullptr).path, "/tmp/a.db");
  EXPECT_EQ(register_place("sqlite:/tmp/b.db").path, "/tmp/b.db");
  unsetenv("RADIO_REGISTER");
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(register_place(nullptr).path, "/srv/data/radio-suite/register.db");
  EXPECT_EQ(register_place(nullptr).spool(), "/srv/data/radio-suite/register.db.spool");
  unsetenv("XDG_DATA_HOME");
  const std::string home = getenv("HOME");
  EXPECT_EQ(register_place(nullptr).path, home + "/.local/share/radio-suite/register.db");
}

TEST_F(RegisterTest, TagsAndTextsWithQuotesAndSqlAreKeptAsGiven) {
  auto reg = open();
  const std::string tag = "T'1\"; DROP TABLE units; --";
  reg->add_unit(tag, std::string("fleet 'x'"), "note; DELETE FROM events");
  EventStart s = start_of(tag, OPERATION_WRITE);
  s.personality_name = "it's; DROP TABLE events";
  reg->record_start(s);
  const auto unit = reg->find_unit(tag);
  ASSERT_TRUE(unit);
  EXPECT_EQ(*unit->fleet, "fleet 'x'");
  EXPECT_EQ(unit->note, "note; DELETE FROM events");
  ASSERT_EQ(reg->history(unit->id).size(), 1u);
  EXPECT_EQ(reg->history(unit->id)[0].personality_name, s.personality_name);
  EXPECT_EQ(reg->list_units(std::nullopt).size(), 1u);
  EXPECT_THROW(reg->add_unit(tag, std::nullopt, ""), RegisterError);
  EXPECT_THROW(reg->add_unit("", std::nullopt, ""), RegisterError);
}

TEST_F(RegisterTest, AnEventIsWrittenAheadAndEndedWithItsImagesStoredOnce) {
  auto reg = open();
  const Bytes before = image_of(1), after = image_of(2);
  EventStart backup = start_of("T1", OPERATION_BACKUP);
  reg->record_start(backup);
  EventStart write = start_of("T1", OPERATION_WRITE);
  write.image_before = before;
  write.personality = Bytes(PERSONALITY_SIZE, 7);
  write.personality_name = "RADIO1";
  reg->record_step(end_of(backup, before), write);

  auto unit = reg->find_unit("T1");
  ASSERT_TRUE(unit);  // added by the first event
  std::vector<UnitEvent> events = reg->history(unit->id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].operation, "backup");
  EXPECT_EQ(events[0].image_after, sha256_hex(before));
  EXPECT_FALSE(events[0].running);
  EXPECT_EQ(events[1].number, 2);
  EXPECT_TRUE(events[1].running);
  EXPECT_TRUE(events[1].end_kind.empty());
  EXPECT_EQ(events[1].image_before, sha256_hex(before));
  EXPECT_EQ(events[1].checksum_before, before[IMAGE_CRC] | before[IMAGE_CRC + 1] << 8);

  reg->record_end(end_of(write, after));
  events = reg->history(unit->id);
  EXPECT_FALSE(events[1].running);
  EXPECT_EQ(events[1].end_kind, END_ENDED);
  EXPECT_EQ(events[1].exit_status, 0);
  EXPECT_EQ(events[1].image_after, sha256_hex(after));
  ASSERT_TRUE(reg->image(sha256_hex(after)));
  EXPECT_EQ(reg->image(sha256_hex(after))->bytes, after);
  EXPECT_TRUE(reg->image(sha256_hex(after))->checksum_ok);
  EXPECT_EQ(*reg->personality(events[1].personality_sha256), Bytes(PERSONALITY_SIZE, 7));

  auto db = open_sqlite(place.path);
  auto count = db->prepare("SELECT COUNT(*) FROM images");
  count->step();
  EXPECT_EQ(count->column_int64(0), 2);  // the before-image once, though named twice

  // The last event of the unit in the list, and the fleet filter.
  reg->add_unit("T2", std::string("F7"), "");
  const auto all = reg->list_units(std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  ASSERT_TRUE(all[0].last);
  EXPECT_EQ(all[0].last->operation, "write");
  EXPECT_EQ(all[0].last->outcome, "programmed and verified (radio software 1.2)");
  EXPECT_FALSE(all[1].last);
  ASSERT_EQ(reg->list_units(std::string("F7")).size(), 1u);
  EXPECT_EQ(reg->list_units(std::string("F7"))[0].unit.tag, "T2");
}

TEST_F(RegisterTest, AnEndWithoutItsStartIsRefused) {
  auto reg = open();
  EventStart s = start_of("T1", OPERATION_READ);
  EXPECT_THROW(reg->record_end(end_of(s, std::nullopt)), RegisterError);
}

TEST_F(RegisterTest, TheSpoolIsDeliveredAtTheNextOpenOnceAndACutLineIsSkipped) {
  { auto reg = open(); }
  EventStart backup = start_of("T1", OPERATION_BACKUP);
  open()->record_start(backup);
  EventStart write = start_of("T1", OPERATION_WRITE);
  write.image_before = image_of(3);
  // The register failed once the link had begun: the rest went to the spool.
  spool_step(place.spool(), end_of(backup, image_of(3)), write);
  spool_end(place.spool(), end_of(write, image_of(4)));
  const std::string whole = read_file(place.spool());
  write_file(place.spool(), whole + "{\"record\":\"end\",\"uu");  // killed while writing
  EXPECT_EQ(spool_count(place.spool()), 3);

  OpenReport report;
  auto reg = open_register(place, &report);
  EXPECT_EQ(report.delivered, 3);
  EXPECT_EQ(report.interrupted, 0);
  EXPECT_EQ(spool_count(place.spool()), 0);
  const auto events = reg->history(reg->find_unit("T1")->id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].image_after, sha256_hex(image_of(4)));

  // A spool delivered whole goes: none is left behind, empty, after its runs.
  for (const std::string& name : dir.entries()) EXPECT_EQ(name.find("spool"), std::string::npos) << name;

  // Delivered twice (a crash after the commit, before the spool was removed):
  // nothing is doubled.
  write_file(place.spool(), whole);
  EXPECT_EQ(deliver_spool(*reg, place.spool()), 3);
  EXPECT_EQ(reg->history(reg->find_unit("T1")->id).size(), 2u);
  EXPECT_TRUE(reg->check("0000").empty());
  EXPECT_FALSE(std::filesystem::exists(place.spool()));
}

// Texts that are not UTF-8 (a file name or a tag from a Latin-1 machine) are spooled and
// delivered byte for byte as given, as the register itself keeps them.
TEST_F(RegisterTest, TextsThatAreNotUtf8AreSpooledAndDeliveredAsGiven) {
  { auto reg = open(); }
  EventStart start = start_of("FLOTTE-\xC4", OPERATION_WRITE);
  start.personality_name = "PR\xDC" "FUNG.PER";
  start.personality = Bytes{1, 2, 3};
  EventEnd end = end_of(start, image_of(7));
  end.final_line = "radwrite: PR\xDC" "FUNG.PER: programmed and verified";
  end.outcome = "programmed and verified (radio software 1.2)";
  spool_start(place.spool(), start);
  spool_end(place.spool(), end);
  OpenReport report;
  auto reg = open_register(place, &report);
  EXPECT_EQ(report.delivered, 2);
  EXPECT_EQ(report.set_aside, "");
  ASSERT_TRUE(reg->find_unit("FLOTTE-\xC4"));
  const auto events = reg->history(reg->find_unit("FLOTTE-\xC4")->id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].personality_name, start.personality_name);
  EXPECT_EQ(events[0].final_line, end.final_line);
  EXPECT_EQ(events[0].image_after, sha256_hex(image_of(7)));
}

// How many processes wait for the lock on the file at `path` (from /proc/locks), and
// whether one holds it.
struct LockState {
  int waiting = 0;
  bool held = false;
};
LockState lock_state(const std::string& path) {
  struct stat st;
  LockState state;
  if (stat(path.c_str(), &st) != 0) return state;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") == std::string::npos || line.find(inode) == std::string::npos) continue;
    if (line.find("->") != std::string::npos) ++state.waiting; else state.held = true;
  }
  return state;
}

// A run spools its end while the spool is being delivered: it waits for the
// delivery, which removes the spool, and its record goes into a spool of its own
// at the same place, not into the one removed.
TEST_F(RegisterTest, ARecordSpooledWhileTheSpoolIsDeliveredIsKept) {
  auto reg = open();
  EventStart first = start_of("T1", OPERATION_READ);
  EventStart second = start_of("T2", OPERATION_READ);
  reg->record_start(first);
  reg->record_start(second);
  spool_end(place.spool(), end_of(first, image_of(1)));
  // Another program holds the register, so that the delivery waits, the spool locked.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("register.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread delivery([&] {
    auto deliverer = open_register(register_place(("sqlite:" + dir.file("register.db")).c_str()));
  });
  auto wait_for = [&](auto done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  EXPECT_TRUE(wait_for([&] { return lock_state(place.spool()).held; }));
  std::thread writer([&] { spool_end(place.spool(), end_of(second, image_of(2))); });
  EXPECT_TRUE(wait_for([&] { return lock_state(place.spool()).waiting == 1; }));
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  delivery.join();
  writer.join();
  // The first end was delivered; the second waits in the spool, for the next open.
  EXPECT_EQ(spool_count(place.spool()), 1);
  EXPECT_EQ(reg->history(reg->find_unit("T1")->id)[0].end_kind, END_ENDED);
  EXPECT_TRUE(reg->history(reg->find_unit("T2")->id)[0].running);
  OpenReport report;
  reg = open_register(place, &report);
  EXPECT_EQ(report.delivered, 1);
  EXPECT_EQ(reg->history(reg->find_unit("T2")->id)[0].image_after, sha256_hex(image_of(2)));
  EXPECT_FALSE(std::filesystem::exists(place.spool()));
}

// Records the register cannot take (an end whose start never reached it, a record
// not whole, one of a kind it does not know) are set aside as they were, in a file
// beside the spool named in one message; the rest is delivered and the register
// opens as before, then and after.
TEST_F(RegisterTest, RecordsTheRegisterCannotTakeAreSetAsideAndTheRestDelivered) {
  { auto reg = open(); }
  EventStart lost = start_of("T1", OPERATION_WRITE);  // its start was lost to a full disk
  EventStart kept = start_of("T2", OPERATION_READ);
  spool_end(place.spool(), end_of(lost, image_of(1)));
  spool_start(place.spool(), kept);
  spool_end(place.spool(), end_of(kept, image_of(2)));
  const std::string stray = read_file(place.spool()).substr(0, read_file(place.spool()).find('\n') + 1);
  const std::string strange = "{\"record\":\"verify\",\"uuid\":\"x\"}\n{\"record\":\"end\"}\n";
  write_file(place.spool(), read_file(place.spool()) + strange);
  const std::string aside = place.spool() + ".undelivered";

  OpenReport report;
  auto reg = open_register(place, &report);
  EXPECT_EQ(report.delivered, 2);
  EXPECT_EQ(report.set_aside,
            "3 spooled records could not go into the register " + place.name() + " and wait in " + aside +
                " (the first: the end of event " + lost.uuid + " has no start in " + place.name() +
                "); every other record was delivered. Look into them (one a line), then remove the file");
  EXPECT_EQ(read_file(aside), stray + strange);
  EXPECT_FALSE(std::filesystem::exists(place.spool()));
  const auto events = reg->history(reg->find_unit("T2")->id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].image_after, sha256_hex(image_of(2)));
  EXPECT_FALSE(reg->find_unit("T1"));

  // The next opens are as any: nothing more set aside, nothing told again.
  report = OpenReport();
  reg = open_register(place, &report);
  EXPECT_EQ(report.set_aside, "");
  // The same stray end spooled again (a delivery that went twice) is kept once.
  write_file(place.spool(), stray);
  reg = open_register(place, &report);
  EXPECT_EQ(report.set_aside, "a spooled record could not go into the register " + place.name() +
                                  " and waits in " + aside + ": the end of event " + lost.uuid +
                                  " has no start in " + place.name() +
                                  "; every other record was delivered. Look into it, then remove the file");
  EXPECT_EQ(read_file(aside), stray + strange);
  EXPECT_EQ(spool_count(aside), 3);
}

// A disk that fills after `room` bytes of the spool's writes, and has room
// again after the first failure (another program freed some).
struct FillingDisk final : SpoolDisk {
  size_t room;
  bool failed = false;
  explicit FillingDisk(size_t r) : room(r) {}
  long write(int fd, const void* data, size_t size) override {
    if (failed || size <= room) return SpoolDisk::write(fd, data, size);
    if (room > 0) {
      const size_t part = room;
      room = 0;
      return SpoolDisk::write(fd, data, part);  // a short write, then ENOSPC
    }
    failed = true;
    errno = ENOSPC;
    return -1;
  }
};

// A line left cut short in the spool, by a full disk or a kill, never takes the
// next run's record with it: that record is delivered at the next open.
TEST_F(RegisterTest, ALineCutShortInTheSpoolLeavesTheNextRecordWhole) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed while writing" : "the disk filled while writing");
    TempDir folder;
    RegisterPlace p = register_place(("sqlite:" + folder.file("register.db")).c_str());
    EventStart other = start_of("T1", OPERATION_WRITE);
    open_register(p)->record_start(other);
    EventStart backup = start_of("T2", OPERATION_BACKUP);
    EventStart write = start_of("T2", OPERATION_WRITE);
    if (killed) {
      write_file(p.spool(), "{\"record\":\"end\",\"uu");
    } else {
      FillingDisk disk(300);
      EXPECT_THROW(spool_step(p.spool(), end_of(backup, image_of(3)), write, &disk), std::runtime_error);
      EXPECT_TRUE(disk.failed);
    }
    // Another run, whose register failed too, spools its end.
    spool_end(p.spool(), end_of(other, image_of(5)));
    EXPECT_EQ(spool_count(p.spool()), 1);
    OpenReport report;
    auto reg = open_register(p, &report);
    EXPECT_EQ(report.delivered, 1);
    const auto events = reg->history(reg->find_unit("T1")->id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].end_kind, "ended");
    EXPECT_EQ(events[0].image_after, sha256_hex(image_of(5)));
  }
}

TEST_F(RegisterTest, ARunWhoseProgramIsGoneIsMarkedInterruptedAtTheNextOpen) {
  auto reg = open();
  EventStart alive = start_of("T1", OPERATION_WRITE);  // this test's own process
  reg->record_start(alive);
  EventStart dead = start_of("T2", OPERATION_WRITE);
  // A process that ran here and is gone: same host and boot, a process id
  // with another start time.
  std::istringstream me(process_identity());
  std::string host, boot;
  long pid;
  me >> host >> boot >> pid;
  dead.process = host + " " + boot + " " + std::to_string(pid) + " 1";
  reg->record_start(dead);
  EventStart elsewhere = start_of("T3", OPERATION_WRITE);
  elsewhere.process = "another-host " + boot + " 1 1";
  reg->record_start(elsewhere);
  EXPECT_TRUE(process_gone(dead.process));
  EXPECT_FALSE(process_gone(alive.process));
  EXPECT_FALSE(process_gone(elsewhere.process));

  OpenReport report;
  reg = open_register(place, &report);
  EXPECT_EQ(report.interrupted, 1);
  const auto events = reg->history(reg->find_unit("T2")->id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].end_kind, END_INTERRUPTED);
  EXPECT_FALSE(events[0].running);
  EXPECT_EQ(events[0].outcome, "interrupted: its program ended before the event did (killed, or the power lost)");
  EXPECT_TRUE(reg->history(reg->find_unit("T1")->id)[0].running);

  // An end that arrives after the mark (from a spool) is the one shown.
  reg->record_end(end_of(dead, image_of(5)));
  EXPECT_EQ(reg->history(reg->find_unit("T2")->id)[0].end_kind, END_ENDED);
}

TEST_F(RegisterTest, TheCheckFindsDamageAndRunsOpenTooLong) {
  auto reg = open();
  EventStart s = start_of("T1", OPERATION_WRITE);
  s.image_before = image_of(6);
  reg->record_start(s);
  EXPECT_TRUE(reg->check("0000").empty());
  // Still open, and started before the oldest a run could have.
  auto problems = reg->check("9999");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("unit T1, event 1: started at"), std::string::npos) << problems[0];
  reg->record_end(end_of(s, image_of(7)));
  EXPECT_TRUE(reg->check("9999").empty());

  sqlite_exec(place.path, "UPDATE images SET bytes = zeroblob(511) WHERE sha256 = '" +
                              sha256_hex(image_of(7)) + "'");
  sqlite_exec(place.path, "PRAGMA foreign_keys = OFF; DELETE FROM images WHERE sha256 = '" +
                              sha256_hex(image_of(6)) + "'");
  problems = reg->check("0000");
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("does not have that hash"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find("is 511 bytes, not 512"), std::string::npos) << problems[1];
  EXPECT_EQ(problems[2], "unit T1, event 1: its image before is missing");
}

TEST_F(RegisterTest, WritersAtOnceAllGetTheirEventsIn) {
  { auto reg = open(); }
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([this, w] {
      auto reg = open();  // a connection of its own, as a program has
      for (int i = 0; i < 10; ++i) {
        EventStart s = start_of("T" + std::to_string(w), OPERATION_WRITE);
        reg->record_start(s);
        reg->record_end(end_of(s, image_of(static_cast<uint8_t>(w))));
      }
    });
  }
  for (std::thread& t : writers) t.join();
  auto reg = open();
  for (int w = 0; w < 8; ++w) {
    EXPECT_EQ(reg->history(reg->find_unit("T" + std::to_string(w))->id).size(), 10u);
  }
}

}  // namespace
