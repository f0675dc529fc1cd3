// The campaign's own tests: a seed replays the same run, a scenario without
// faults keeps every promise, and each check fails on a run that broke it.
#include "tools/campaign/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "testing/temp_dir.h"

namespace {

Scenario without_faults(uint64_t seed, bool write) {
  Scenario s = draw_scenario(seed);
  s.write = write;
  s.radio = RadioFaults{};
  s.line = LineFaults{};
  s.save = SaveFault::none;
  s.uart_type = UartType::u16550a;
  s.fifo_left = 0;
  s.file_exists = write;
  s.backup = s.restore = s.force = s.save_image = false;
  s.output_names_input = false;
  s.changed_at_step = 0;
  s.reg = RegisterFault::unregistered;
  return s;
}

TEST(Campaign, TheSameSeedReplaysTheSameRun) {
  TempDir root;
  for (uint64_t seed : {3u, 17u, 123u, 4242u}) {
    Scenario a = draw_scenario(seed);
    Scenario b = draw_scenario(seed);
    ASSERT_EQ(describe(a), describe(b));
    Observed x = run_scenario(a, root.path());
    Observed y = run_scenario(b, root.path());
    EXPECT_EQ(x.status, y.status) << seed;
    EXPECT_EQ(x.duration_ns, y.duration_ns) << seed;
    EXPECT_EQ(x.line.pc_sent, y.line.pc_sent) << seed;
    EXPECT_EQ(x.memory_after, y.memory_after) << seed;
    EXPECT_EQ(x.file_after, y.file_after) << seed;
    EXPECT_EQ(x.messages, y.messages) << seed;
  }
  EXPECT_NE(describe(draw_scenario(1)), describe(draw_scenario(2)));
}

TEST(Campaign, ARunWithoutFaultsKeepsEveryPromise) {
  TempDir root;
  for (bool write : {true, false}) {
    Scenario s = without_faults(99, write);
    Observed o = run_scenario(s, root.path());
    EXPECT_EQ(o.status, 0) << describe(s) << "\n" << o.messages;
    EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{}) << describe(s);
    EXPECT_EQ(expected_statuses(s, o), std::vector<int>{0});
    EXPECT_LT(o.duration_ns, run_bound_ns(s));
    EXPECT_EQ(faults_fired(s, o), std::vector<std::string>{});
  }
}

// Each promise, broken by hand in the record of a good run, is reported.
TEST(Campaign, EachBrokenPromiseIsReported) {
  TempDir root;
  struct Case {
    const char* name;
    bool write;
    std::function<void(Observed&)> spoil;
    const char* report;
  };
  const Case cases[] = {
      {"memory differs", true, [](Observed& o) { o.memory_after[300] ^= 1; },
       "exit 0 but the radio's memory is not the image"},
      {"status", true, [](Observed& o) { o.status = 4; }, "exit status 4, documented 0"},
      {"half a file", true, [](Observed& o) { o.file_after.resize(2000); },
       "the personality file is neither the old one nor the stamped one"},
      {"not stamped", true, [](Observed& o) { o.file_after = o.file_before; },
       "the radio took the image but the file was not stamped"},
      {"temporary left", true, [](Observed& o) { o.entries.push_back("RADIO1.x1Y2z3"); },
       "the directory holds RADIO1 kpz.ovr RADIO1.x1Y2z3"},
      {"no G9", true, [](Observed& o) { o.line.pc_sent.resize(o.line.pc_sent.size() - 2); },
       "\"G9\" was not the last thing sent"},
      {"port kept", true, [](Observed& o) { o.line.claimed = true; }, "the port was not given back"},
      {"vector", true, [](Observed& o) { o.vector_back = false; }, "COM1's interrupt vector is not back"},
      {"mask", false, [](Observed& o) { o.mask_back = false; }, "COM1's interrupt mask bit is not back"},
      {"fifo", true, [](Observed& o) { o.fifo_back = false; }, "COM1's FIFOs are not as found"},
      {"screen", false, [](Observed& o) { o.screen_back = false; }, "the screen was not given back"},
      {"wrong file saved", false, [](Observed& o) { o.file_after[300] ^= 1; },
       "exit 0 but the saved file is not the decoding of the radio's memory"},
      {"too long", false, [](Observed& o) { o.duration_ns = 1000000000000; }, "ran 1000.000 s, bound"},
  };
  for (const Case& c : cases) {
    Scenario s = without_faults(7, c.write);
    Observed o = run_scenario(s, root.path());
    ASSERT_EQ(check_scenario(s, o), std::vector<std::string>{}) << c.name;
    c.spoil(o);
    std::vector<std::string> v = check_scenario(s, o);
    bool reported = false;
    for (const std::string& line : v) reported = reported || line.rfind(c.report, 0) == 0;
    EXPECT_TRUE(reported) << c.name << ": " << testing::PrintToString(v);
  }
}

// An output that names the input is refused before anything is read or
// sent; a file another program saves during a write keeps that version. Both
// promises hold in clean runs and are reported when broken.
TEST(Campaign, NamedTwiceAndChangedDuringTheRun) {
  TempDir root;
  for (bool write : {true, false}) {
    Scenario s = without_faults(7, write);
    s.file_exists = true;
    s.answer = "y\n";
    s.output_names_input = true;
    Observed o = run_scenario(s, root.path());
    EXPECT_EQ(o.status, 2) << o.messages;
    EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{}) << o.messages;
    o.file_after[100] ^= 1;
    EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{"an output named the input and the input changed"});
  }
  Scenario s = without_faults(7, true);
  s.changed_at_step = 5000;  // in the middle of the write
  s.changed_to = without_faults(8, true).personality;
  s.changed_to.radio_text(0)[0] = 'Z';
  Observed o = run_scenario(s, root.path());
  ASSERT_TRUE(o.changed);
  EXPECT_EQ(o.status, 0) << o.messages;
  EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{}) << o.messages;
  EXPECT_NE(o.messages.find("the file was changed during the run; that version is kept"), std::string::npos)
      << o.messages;
  o.file_after = o.file_before;
  EXPECT_EQ(check_scenario(s, o),
            std::vector<std::string>{"the personality file lost the change another program saved during the run"});
}

// What the host's serial line dropped from a flooding peer is told in the
// final line and the transcript's count, however the run ends.
TEST(Campaign, CharactersTheHostDroppedAreToldInTheFinalLine) {
  TempDir root;
  for (bool write : {true, false}) {
    Scenario s = without_faults(7, write);
    s.line.host_dropped = 61120401;
    Observed o = run_scenario(s, root.path());
    EXPECT_NE(o.messages.find("; 61120401 characters dropped: the serial device sent faster than the line\n"),
              std::string::npos)
        << o.messages;
  }
}

// A stall just under a time-out must not end the wait, wherever in its timer tick
// the wait began (a time-out of n cs on the stepped time of day can last one tick
// less than n); these seeds stall under the read and the identification.
TEST(Campaign, StallsJustUnderATimeOutKeepTheExchangeAtEveryPhaseOfTheTick) {
  TempDir root;
  for (uint64_t seed : {204u, 918u, 1412u}) {
    for (uint8_t hundredths = 0; hundredths < 6; ++hundredths) {
      Scenario s = draw_scenario(seed);
      ASSERT_NE(s.line.stall.at, 0u) << seed;
      ASSERT_FALSE(s.line.stall.over) << seed;
      s.line.gone_at = 0;  // the stall alone
      s.output_names_input = false;
      s.changed_at_step = 0;
      s.date.hundredths = hundredths;
      Observed o = run_scenario(s, root.path());
      EXPECT_TRUE(o.line.stall_fired) << seed;
      EXPECT_EQ(o.status, 0) << seed << " at ." << int{hundredths} << "\n" << o.messages;
      EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{}) << seed;
    }
  }
}

}  // namespace

namespace {

// The radio options: a clean run of each keeps every promise, and each promise
// of theirs, broken by hand, is reported.
TEST(Campaign, BackupRestoreAndSaveImagePromises) {
  TempDir root;
  enum Way { backup, restore, save_image };
  auto scenario = [](Way way) {
    Scenario s = without_faults(11, way != save_image);
    s.backup = way == backup;
    s.restore = way == restore;
    s.save_image = way == save_image;
    if (way == restore) {
      // The radio's memory with one byte of its own beyond the checksum.
      s.restore_image = s.memory;
      s.restore_image[500] ^= 0x5A;
    }
    return s;
  };
  for (Way way : {backup, restore, save_image}) {
    Scenario s = scenario(way);
    Observed o = run_scenario(s, root.path());
    EXPECT_EQ(o.status, 0) << describe(s) << "\n" << o.messages;
    EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{}) << describe(s);
    EXPECT_EQ(o.backup_exists_after, way != restore) << describe(s);
  }
  struct Case {
    const char* name;
    Way way;
    std::function<void(Observed&)> spoil;
    const char* report;
  };
  const Case cases[] = {
      {"half a backup", backup, [](Observed& o) { o.backup_after.resize(300); },
       "the backup is not a whole image"},
      {"backup not the radio's", backup, [](Observed& o) { o.backup_after[450] ^= 1; },
       "the backup is not what the radio held"},
      {"written without a backup", backup, [](Observed& o) { o.backup_exists_after = false; },
       "the radio was written though its backup failed"},
      {"restored wrongly", restore, [](Observed& o) { o.memory_after[500] ^= 0x5A; },
       "exit 0 but the radio's memory is not the image"},
      {"restore file changed", restore, [](Observed& o) { o.file_after[3] ^= 1; },
       "the image file to restore changed"},
      {"half a saved image", save_image, [](Observed& o) { o.backup_after.resize(511); },
       "the saved image is not a whole image"},
      {"saved image not the radio's", save_image, [](Observed& o) { o.backup_after[7] ^= 1; },
       "exit 0 but the saved image is not the radio's memory"},
  };
  for (const Case& c : cases) {
    Scenario s = scenario(c.way);
    Observed o = run_scenario(s, root.path());
    ASSERT_EQ(check_scenario(s, o), std::vector<std::string>{}) << c.name;
    c.spoil(o);
    std::vector<std::string> v = check_scenario(s, o);
    bool reported = false;
    for (const std::string& line : v) reported = reported || line.rfind(c.report, 0) == 0;
    EXPECT_TRUE(reported) << c.name << ": " << testing::PrintToString(v);
  }
}

// A duplicated 'H' reaches the PC at 1200 bit/s and is sampled as garbage with
// bit 7 set: the identification ends at once and the backup's "G7" meets the
// rest of the radio's (stalled) reply. The run may fail (3); it must not break a
// promise.
TEST(Campaign, ADuplicatedAnswerAtTheOldSpeedEndsTheIdentificationEarly) {
  TempDir root;
  Scenario s = draw_scenario(34645);
  ASSERT_TRUE(s.line.duplicate.to_pc);
  ASSERT_EQ(s.line.duplicate.at, 1u);
  Observed o = run_scenario(s, root.path());
  EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{}) << describe(s) << "\n" << o.messages;
}

}  // namespace

namespace {

// A radio that hangs up after a first handshake that stalled past its time-out:
// the PC sent PROG again at 300 bit/s to a radio that already listened at 1200,
// so the radio heard more characters than the PC sent (or fewer, the other way
// round) and hung up at another point of the PC's count than its own. The
// programs say "The serial device went away" and exit 4; the check follows the
// radio's own hang-up, not the PC's count (these seeds were reported broken).
TEST(Campaign, AHangUpIsWhereTheRadioHungUp) {
  TempDir root;
  for (uint64_t seed : {5259088u, 5323868u, 5922770u, 101983u}) {
    const Scenario s = draw_scenario(seed);
    ASSERT_NE(s.radio.hangup, 0u) << seed;
    const Observed o = run_scenario(s, root.path());
    EXPECT_EQ(o.status, 4) << seed << ": " << describe(s) << "\n" << o.messages;
    EXPECT_NE(o.line.pc_at_hangup, UINT32_MAX) << seed;
    EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{}) << seed << ": " << describe(s);
    const std::vector<std::string> fired = faults_fired(s, o);
    EXPECT_NE(std::find(fired.begin(), fired.end(), "hangup"), fired.end()) << seed;
  }
}

}  // namespace

namespace {

// The time set back an hour at 00:59 during a write: the run meets midnight
// again and the stamp carries the next date, as on a PC (seed 5959317 was
// reported broken by the checker, which allowed the next date only from 23:xx).
TEST(Campaign, AClockSetBackMeetsMidnightAgain) {
  TempDir root;
  const Scenario s = draw_scenario(5959317);
  ASSERT_EQ(s.pc.clock, ClockStep::back);
  const Observed o = run_scenario(s, root.path());
  EXPECT_EQ(o.status, 0) << describe(s) << "\n" << o.messages;
  EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{}) << describe(s);
}

}  // namespace

namespace {

// A reply in lower-case hex whose misread bytes happen to pass the checksum:
// radread cannot tell and saves their decoding, which the check allows.
TEST(Campaign, ALowerCaseReplyThatPassesTheChecksumIsSavedAsRead) {
  TempDir root;
  for (uint64_t seed : {9201569u, 9223573u}) {
    const Scenario s = draw_scenario(seed);
    ASSERT_TRUE(s.radio.lowercase) << seed;
    const Observed o = run_scenario(s, root.path());
    EXPECT_EQ(o.status, 0) << seed << ": " << describe(s) << "\n" << o.messages;
    EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{}) << seed << ": " << describe(s);
  }
}

}  // namespace

namespace {

// A registered write whose register's disk fills: refused before the port when
// it is full before the link; otherwise the radio is programmed all the same
// and the final line tells where the event went (the spool, delivered at the
// next open with room) or that it was not kept. Each run keeps every promise,
// and each of these promises, broken by hand, is reported.
TEST(Campaign, ARegisterWhoseDiskFillsNeverCostsTheRadioNorHidesWhatWasLost) {
  TempDir root;
  auto scenario = [](DiskFills at, uint32_t room, SpoolRoom spool, uint32_t spool_room, bool full_next,
                     bool made_by_the_run = false) {
    Scenario s = without_faults(11, true);
    s.backup = true;
    s.reg = RegisterFault::disk_full;
    s.disk = RegisterDisk{at, room, spool, spool_room, full_next, made_by_the_run};
    return s;
  };
  struct Case {
    const char* name;
    Scenario s;
    int status;
    const char* final_line;  // what the final line says of the register, or "" for nothing
    int delivered;
    const char* last_end;    // the register's last event: how it ended
  };
  const Case cases[] = {
      {"full before the link", scenario(DiskFills::before_link, 0, SpoolRoom::room, 0, false), 3,
       "nothing programmed: the register sqlite:DIR/register.db cannot be written: database or disk is full", 0,
       nullptr},
      {"a new register on a full disk", scenario(DiskFills::before_link, 30000, SpoolRoom::room, 0, false, true), 3,
       "nothing programmed: the register sqlite:DIR/register.db cannot be opened: database or disk is full", 0,
       nullptr},
      {"room for the run", scenario(DiskFills::before_link, 10000000, SpoolRoom::same_disk, 0, false), 0, "", 0,
       "ended"},
      {"fills during the backup, the spool has room", scenario(DiskFills::backup, 0, SpoolRoom::room, 0, false), 0,
       "the register was not written: the event waits in its spool", 3, "ended"},
      {"fills within the write's end, still full at the next open",
       scenario(DiskFills::write, 1000, SpoolRoom::room, 0, true), 0,
       "the register was not written: the event waits in its spool", 1, "ended"},
      {"the spool on the same disk", scenario(DiskFills::write, 0, SpoolRoom::same_disk, 0, false), 0,
       "the register could not record the event", 0, "interrupted"},
      {"the spool's own disk fills within a line", scenario(DiskFills::backup, 0, SpoolRoom::own_disk, 500, false),
       0, "the register could not record the event", 0, "interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observed o = run_scenario(c.s, root.path());
    EXPECT_EQ(o.status, c.status) << o.messages;
    EXPECT_EQ(check_scenario(c.s, o), std::vector<std::string>{}) << o.messages;
    const std::string last = o.messages.substr(o.messages.rfind('\n', o.messages.size() - 2) + 1);
    if (c.final_line[0] == '\0') {
      EXPECT_EQ(last.find("register"), std::string::npos) << last;
    } else {
      EXPECT_NE(last.find(c.final_line), std::string::npos) << last;
    }
    EXPECT_EQ(o.delivered, c.delivered);
    if (c.last_end == nullptr) {
      EXPECT_TRUE(o.line.pc_sent.empty());
      EXPECT_TRUE(o.events.empty());
    } else {
      ASSERT_FALSE(o.events.empty());
      EXPECT_EQ(o.events.back().end_kind, c.last_end);
    }
    if (c.s.disk.full_at_next_open) {
      EXPECT_NE(o.full_open_error.find("cannot be written: database or disk is full"), std::string::npos)
          << o.full_open_error;
    }
  }

  struct Spoil {
    int with;  // the case above whose run is spoilt
    std::function<void(Observed&)> spoil;
    const char* report;
  };
  const Spoil spoils[] = {
      {0, [](Observed& o) { o.database_full_before_link = false; },
       "the register refused the run, yet its disk had room"},
      {0, [](Observed& o) { o.line.pc_sent = {0x48}; }, "the register could not be written, yet the radio was reached"},
      {0, [](Observed& o) { o.messages = "radwrite: DIR/RADIO1: nothing programmed\n"; },
       "the refusal does not name the register and its full disk"},
      {2, [](Observed& o) { o.database_full_before_link = true; },
       "the register's disk was full before the link, yet the run went on"},
      {2, [](Observed& o) { o.messages += "radwrite: RADIO1: programmed; the register could not record the event\n"; },
       "the register took every record, yet the final line says otherwise"},
      {3, [](Observed& o) { o.messages += "radwrite: RADIO1: programmed and verified\n"; },
       "the register's disk filled during the link, yet the final line does not say the event waits in the spool"},
      {3, [](Observed& o) { o.delivered = 0; },
       "the register's disk filled during the link, yet nothing came from the spool"},
      {3, [](Observed& o) { o.events.back().exit_status = 4; }, "the register records exit status 4"},
      {4, [](Observed& o) { o.full_open_error = "the register cannot be written: disk I/O error"; },
       "the open on a full disk failed for another reason"},
      {5, [](Observed& o) { o.messages += "radwrite: RADIO1: programmed and verified\n"; },
       "the spool's disk was full too, yet the final line does not say the event was not kept"},
      {5, [](Observed& o) {
         o.events.back().end_kind = "ended";
         o.events.back().exit_status = 0;
       },
       "the final line says the event was not kept, yet the register holds its end"},
      {6, [](Observed& o) {
         o.events.back().outcome = "interrupted: its program ended before the event did (killed, or the power lost)";
       },
       "the register says the run was killed, yet it only could not record its end"},
  };
  for (const Spoil& c : spoils) {
    SCOPED_TRACE(c.report);
    Observed o = run_scenario(cases[c.with].s, root.path());
    c.spoil(o);
    std::vector<std::string> v = check_scenario(cases[c.with].s, o);
    bool reported = false;
    for (const std::string& line : v) reported = reported || line.rfind(c.report, 0) == 0;
    EXPECT_TRUE(reported) << testing::PrintToString(v);
  }
}

// A registered read: one read event, ended with the run's exit status and the
// image as read (marked interrupted when the program is killed before its end
// is recorded; its end delivered from the spool when another program held the
// register); a register that cannot be opened refuses it before the port. Each
// run keeps every promise, and each promise, broken by hand, is reported.
TEST(Campaign, ARegisteredReadIsRecordedAsAWriteIs) {
  TempDir root;
  auto scenario = [](RegisterFault fault) {
    Scenario s = without_faults(13, false);
    s.reg = fault;
    return s;
  };
  struct Case {
    RegisterFault fault;
    int status;
    const char* end;  // the read event's end, or nullptr for no event
    bool delivered;   // its end came from the spool
  };
  const Case cases[] = {
      {RegisterFault::whole, 0, "ended", false},
      {RegisterFault::cannot_open, 3, nullptr, false},
      {RegisterFault::locked, 0, "ended", true},
      {RegisterFault::killed, 0, "interrupted", false},
  };
  for (const Case& c : cases) {
    const Scenario s = scenario(c.fault);
    SCOPED_TRACE(describe(s));
    const Observed o = run_scenario(s, root.path());
    EXPECT_EQ(o.status, c.status) << o.messages;
    EXPECT_EQ(check_scenario(s, o), std::vector<std::string>{}) << o.messages;
    EXPECT_EQ(o.delivered > 0, c.delivered);
    if (c.end == nullptr) {
      EXPECT_TRUE(o.line.pc_sent.empty());
      EXPECT_TRUE(o.events.empty());
      continue;
    }
    ASSERT_EQ(o.events.size(), 1u);
    EXPECT_EQ(o.events[0].operation, "read");
    EXPECT_EQ(o.events[0].end_kind, c.end);
    if (c.fault != RegisterFault::killed) {
      EXPECT_EQ(o.events[0].exit_status, std::optional<int>(0));
      EXPECT_EQ(o.events[0].image_after, std::string(o.memory_after.begin(), o.memory_after.end()));
    }
  }

  struct Spoil {
    RegisterFault fault;
    std::function<void(Observed&)> spoil;
    const char* report;
  };
  const Spoil spoils[] = {
      {RegisterFault::whole, [](Observed& o) { o.events.back().exit_status = 4; },
       "the register records exit status 4, the run ended with 0"},
      {RegisterFault::whole, [](Observed& o) { o.events.back().image_after[100] ^= 1; },
       "the register records an image after the read that the radio does not hold"},
      {RegisterFault::whole, [](Observed& o) { o.events.back().image_after.clear(); },
       "exit 0, but the register does not record the image read"},
      {RegisterFault::whole, [](Observed& o) { o.events.clear(); },
       "the radio was reached but no event is in the register"},
      {RegisterFault::whole, [](Observed& o) { o.events.push_back(o.events.back()); }, "more than the read's event"},
      {RegisterFault::whole, [](Observed& o) { o.events.back().operation = "write"; },
       "the read's event is a write"},
      {RegisterFault::whole, [](Observed& o) { o.events.back().running = true; }, "the read's event has no end"},
      {RegisterFault::whole, [](Observed& o) { o.memory_after[3] ^= 1; }, "the read changed the radio's memory"},
      {RegisterFault::killed, [](Observed& o) { o.events.back().end_kind = "ended"; },
       "the killed run's event is not marked interrupted"},
      {RegisterFault::locked, [](Observed& o) { o.delivered = 0; },
       "the register was locked, yet nothing came from the spool"},
      {RegisterFault::cannot_open, [](Observed& o) { o.line.pc_sent = {'P'}; },
       "the register could not be opened, yet the radio was reached"},
  };
  for (const Spoil& c : spoils) {
    SCOPED_TRACE(c.report);
    const Scenario s = scenario(c.fault);
    Observed o = run_scenario(s, root.path());
    c.spoil(o);
    std::vector<std::string> v = check_scenario(s, o);
    bool reported = false;
    for (const std::string& line : v) reported = reported || line.rfind(c.report, 0) == 0;
    EXPECT_TRUE(reported) << testing::PrintToString(v);
  }
}

}  // namespace
