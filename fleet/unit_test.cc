// The unit's state from its child's lines, its outcome, the summary and the table.
#include "fleet/unit.h"

#include <gtest/gtest.h>

namespace {

// The unit is fed but never ended, so its state and percentage come from the lines alone and its
// exit status stays -1.
Unit run_lines(Operation op, const std::vector<std::string>& lines) {
  Unit u;
  u.device = "/dev/ttyUSB0";
  u.operation = op;
  for (const std::string& line : lines) unit_hear(u, line);
  return u;
}

TEST(FleetUnit, StatesAndProgressFollowTheChildsLines) {
  struct Case {
    Operation op;
    std::vector<std::string> lines;
    UnitState state;
    int percent;
    bool reached;
    const char* version;
  };
  // The expected percentages follow unit_hear's integer arithmetic: after a backup, 50 % written
  // is 33 + 50 / 3 = 49 and 100 % verified is 67 + 33 = 100. A line such as "Writing radio
  // personality. 50%" is not the bare step text, so it counts as progress within the current
  // state.
  const Case cases[] = {
      {Operation::write, {"radwrite: Beginning radio handshake sequence."}, UnitState::handshake, 0,
       false, ""},
      {Operation::write,
       {"radwrite: Beginning radio handshake sequence.", "radwrite: Writing radio personality."},
       UnitState::writing, 2, true, ""},
      // The write's own percentages fill the first half, the read-back's the second.
      {Operation::write, {"radwrite: Writing radio personality.", "radwrite: writing 50 %"},
       UnitState::writing, 25, true, ""},
      {Operation::write,
       {"radwrite: Writing radio personality.", "radwrite: Verifying.", "radwrite: verifying 50%"},
       UnitState::verifying, 75, true, ""},
      // A write that backs the radio up first (registered, or --backup): three thirds.
      {Operation::write,
       {"radwrite: Beginning radio handshake sequence.", "radwrite: Saving the radio's personality.",
        "radwrite: Saving the radio's personality. 75%"},
       UnitState::reading, 25, true, ""},
      {Operation::write,
       {"radwrite: Saving the radio's personality.", "radwrite: Saving the radio's personality. 100%",
        "radwrite: Writing radio personality.", "radwrite: Writing radio personality. 50%"},
       UnitState::writing, 49, true, ""},
      {Operation::write,
       {"radwrite: Saving the radio's personality.", "radwrite: Writing radio personality.",
        "radwrite: Verifying.", "radwrite: Verifying. 100%"},
       UnitState::verifying, 100, true, ""},
      {Operation::read, {"radread: Reading radio personality.", "radread: 75 % read"},
       UnitState::reading, 75, true, ""},
      // A line's percentage never takes the bar back; nonsense above 100 is no percentage.
      {Operation::read, {"radread: Reading radio personality.", "radread: 75 %", "radread: 20 %",
                         "radread: 250 %"},
       UnitState::reading, 75, true, ""},
      {Operation::write,
       {"radwrite: Writing radio personality.", "radwrite: RADIO1: programmed and verified (radio software 1.3)"},
       UnitState::writing, 2, true, "1.3"},
      {Operation::read, {"radread: NEW: saved (radio software none reported)"}, UnitState::starting,
       0, false, ""},
      // Lines the fleet does not know change nothing but the last line: no
      // handshake is taken for begun before the child says so.
      {Operation::write, {"radwrite: something else"}, UnitState::starting, 0, false, ""},
  };
  for (const Case& c : cases) {
    Unit u = run_lines(c.op, c.lines);
    // The cases share one loop, so the trace names the last line of the case that failed.
    SCOPED_TRACE(c.lines.back());
    EXPECT_EQ(u.state, c.state);
    EXPECT_EQ(u.percent, c.percent);
    EXPECT_EQ(u.reached_radio, c.reached);
    EXPECT_EQ(u.radio_software, c.version);
    // The last line is expected with its program prefix, since only the parsing removes it.
    EXPECT_EQ(u.last_line, c.lines.back());
  }
}

TEST(FleetUnit, HearTellsWhetherAnythingShownChanged) {
  Unit u;
  // The state goes from starting to writing and the percentage from 0 to 2.
  EXPECT_TRUE(unit_hear(u, "radwrite: Writing radio personality."));
  // The same step again leaves the state as it is and the percentage at 2, so there is nothing new
  // to show.
  EXPECT_FALSE(unit_hear(u, "radwrite: Writing radio personality."));
  EXPECT_FALSE(unit_hear(u, "radwrite: a line of no meaning here"));
  // Half of the write is a quarter of the whole job, so the percentage rises from 2 to 25 while
  // the state stays.
  EXPECT_TRUE(unit_hear(u, "radwrite: 50 %"));
  EXPECT_FALSE(unit_hear(u, ""));
}

TEST(FleetUnit, OutcomeFromTheFinalLineOrTheExitStatus) {
  struct Case {
    Operation op;
    // An empty text stands for a child that ended without a message.
    const char* last;
    int status;
    int signal;
    UnitState state;
    const char* result;
  };
  // "Verify passed" is in no step table entry but is still treated as a text on the way, so the
  // read's outcome comes from status 0. "Failed verify." tells an outcome and is kept in place of
  // the general "verify failed" for status 4.
  const Case cases[] = {
      // A line that only tells the way gives way to the exit status.
      {Operation::write, "radwrite: Verifying.", 0, 0, UnitState::done, "programmed and verified"},
      {Operation::read, "radread: Verify passed", 0, 0, UnitState::done, "read and saved"},
      {Operation::write, "radwrite: Failed verify.", 4, 0, UnitState::failed, "Failed verify."},
      {Operation::write, "radwrite: Error - Check Connections. Recycle power on radio.", 3, 0,
       UnitState::failed, "Error - Check Connections. Recycle power on radio."},
      // A final line naming the unit's file: the outcome is what follows the name.
      {Operation::write, "radwrite: /log/u.per: programmed and verified (radio software 1.2)", 0, 0,
       UnitState::done, "programmed and verified (radio software 1.2)"},
      {Operation::write, "radwrite: Writing radio personality.", 143, 0, UnitState::failed,
       "stopped by signal 15"},
      {Operation::write, "radwrite: Writing radio personality.", 0, 9, UnitState::failed,
       "ended by signal 9"},
      {Operation::read, "", 3, 0, UnitState::failed, "not read"},
  };
  for (const Case& c : cases) {
    Unit u;
    u.operation = c.op;
    // Set for each case, though only the line that begins with this path is shortened by it.
    u.unit_file = "/log/u.per";
    if (c.last[0] != 0) unit_hear(u, c.last);
    unit_end(u, c.status, 1000, 2.0, c.signal);
    SCOPED_TRACE(c.last);
    EXPECT_EQ(u.state, c.state);
    EXPECT_EQ(u.result, c.result);
    // The signal wins over the status passed in: status 0 with signal 9 is stored as 137.
    EXPECT_EQ(u.exit_status, c.signal != 0 ? 128 + c.signal : c.status);
    // Only success fills the progress; the failed cases stay where their lines left them, at 0 or
    // 2.
    EXPECT_EQ(u.percent == 100, c.state == UnitState::done);
  }
}

TEST(FleetUnit, AKilledChildsFinalLineSaysSo) {
  Unit u;
  unit_hear(u, "radwrite: Writing radio personality.");
  // Status 0 is passed on purpose along with signal 11: the final line must still tell of the
  // signal.
  unit_end(u, 0, 0, 0, 11);
  EXPECT_EQ(u.final_line, "radwrite: Writing radio personality. (ended by signal 11)");
}

TEST(FleetUnit, StateLines) {
  Unit u;
  u.device = "/dev/pts/3";
  // A new unit is already starting, and neither this state nor the handshake shows a percentage.
  EXPECT_EQ(unit_state_line(u), "radfleet: /dev/pts/3: starting");
  unit_hear(u, "radwrite: Beginning radio handshake sequence.");
  EXPECT_EQ(unit_state_line(u), "radfleet: /dev/pts/3: handshake");
  unit_hear(u, "radwrite: Writing radio personality.");
  unit_hear(u, "radwrite: 50 %");
  EXPECT_EQ(unit_state_line(u), "radfleet: /dev/pts/3: writing 25 %");
  // No line fed here names a version, so it is set by hand. The last line is only "50 %", so the
  // result comes from the exit status and the state line has to add the version itself.
  u.radio_software = "1.2";
  unit_end(u, 0, 0, 0);
  EXPECT_EQ(unit_state_line(u), "radfleet: /dev/pts/3: done: programmed and verified (radio software 1.2)");
}

TEST(FleetUnit, SummaryAndExitStatus) {
  // A negative status leaves the unit running. `reached` feeds it a writing line, which is what
  // sets reached_radio.
  auto unit = [](bool reached, int status) {
    Unit u;
    if (reached) unit_hear(u, "radwrite: Writing radio personality.");
    if (status >= 0) unit_end(u, status, 0, 0);
    return u;
  };
  struct Case {
    std::vector<Unit> units;
    int exit_status;
    const char* line;
  };
  // The pairs separate 3 from 4: two failures that never reached a radio give 3, while a single
  // failure after the writing step gives 4. An empty fleet gives 3, and a unit still running keeps
  // the fleet from 0.
  const Case cases[] = {
      {{unit(true, 0), unit(true, 0)}, 0, "radfleet: 2 units: 2 done, 0 failed"},
      {{unit(true, 0), unit(false, 3), unit(true, 4)}, 4, "radfleet: 3 units: 1 done, 2 failed"},
      // No radio answered anywhere: nothing could start.
      {{unit(false, 3), unit(false, 3)}, 3, "radfleet: 2 units: 0 done, 2 failed"},
      {{}, 3, "radfleet: 0 units: 0 done, 0 failed"},
      {{unit(true, 0), unit(true, -1)}, 4, "radfleet: 2 units: 1 done, 0 failed, 1 running"},
      {{unit(true, 4)}, 4, "radfleet: 1 unit: 0 done, 1 failed"},
  };
  for (const Case& c : cases) {
    FleetSummary s = fleet_summary(c.units);
    EXPECT_EQ(fleet_summary_line(s), c.line);
    EXPECT_EQ(fleet_exit_status(s), c.exit_status) << c.line;
  }
}

// A unit that began at 100 s and is half way through its write.
Unit half_written() {
  // The start at 100 s lets the tables drawn at 172 s show 72 s, which is 1:12.
  Unit writing;
  writing.device = "/dev/ttyUSB0";
  writing.start_s = 100;
  unit_hear(writing, "radwrite: Writing radio personality.");
  // All of the write is half of the job, as the read-back is still to come.
  unit_hear(writing, "radwrite: 100 %");
  return writing;
}

TEST(FleetUnit, TableHasARowPerPortAndTheSummary) {
  Unit writing = half_written();
  Unit failed;
  failed.device = "/dev/ttyUSB1";
  failed.start_s = 100;
  unit_hear(failed, "radwrite: Error - Check Connections. Recycle power on radio.");
  // The ended unit's time is 105.5 - 100, shown as 0:05; the table's later `now_s` must not change
  // it.
  unit_end(failed, 3, 0, 105.5);
  // The rows point at the units without owning them, so both units must live until the table is
  // made. The third port has no unit and shows only its waiting detail.
  std::vector<PortRow> rows = {{"/dev/ttyUSB0", false, "", &writing, ""},
                               {"/dev/ttyUSB1", false, "", &failed, ""},
                               {"/dev/ttyUSB2", true, "/dev/ttyUSB2: No such file or directory", nullptr, ""}};
  std::vector<std::string> t = fleet_table(rows, fleet_summary({writing, failed}), 172.0, 80);
  // Eight lines: the heading, one for the writing unit, three for the wrapped error, two for the
  // waiting port and the summary.
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0], "DEVICE        STATE      PROGRESS         TIME   SW    RESULT");
  // Every column's heading stands over its column.
  EXPECT_EQ(t[0].find("TIME"), t[1].find("1:12"));
  // The time takes five columns and two blanks follow, so the next column begins seven after it.
  EXPECT_EQ(t[0].find("SW"), t[1].find("1:12") + 7);
  EXPECT_EQ(t[0].find("RESULT"), t[2].find("Error"));
  EXPECT_EQ(t[1], "/dev/ttyUSB0  writing    [####....]  50%  1:12");
  // Columns: device, state, bar, time, software, and the result wrapped within
  // its column: nothing of it is cut.
  EXPECT_EQ(t[2], "/dev/ttyUSB1  failed     [........]   0%  0:05         "
                  "Error - Check");
  // The result column begins at 55: 12 for the device, 9, 15, 5 and 4 for the next four columns,
  // and two blanks after each of the five. Continued lines are padded to that place.
  EXPECT_EQ(t[3], std::string(55, ' ') + "Connections. Recycle");
  EXPECT_EQ(t[4], std::string(55, ' ') + "power on radio.");
  EXPECT_EQ(t[5], "/dev/ttyUSB2  waiting                                  "
                  "/dev/ttyUSB2: No such");
  EXPECT_EQ(t[6], std::string(55, ' ') + "file or directory");
  // The summary counts units, not ports, so the third port is missing from it.
  EXPECT_EQ(t[7], "2 units: 0 done, 1 failed, 1 running");
  for (const std::string& line : t) EXPECT_LE(line.size(), 80u);
}

// --tags: each row has its number (the selected one marked), the tag of its unit,
// and says which tag comes next; a waiting port shows the tag its next unit takes.
TEST(FleetUnit, TableWithTagsShowsEachPortsTagAndTheNext) {
  Unit writing = half_written();
  writing.tag = "A100";
  Unit done;
  done.tag = "A1";
  // Ended without a line, so the unit is done by its status alone; its row below waits, and shows
  // "last: A1 done" rather than the full result.
  unit_end(done, 0, 0, 3.0);
  std::vector<PortRow> rows = {{"/dev/ttyUSB0", false, "", &writing, "B200"},
                               {"/dev/ttyUSB1", true, "", nullptr, "C300"},
                               {"sim:", true, "", &done, ""},
                               {"/dev/ttyUSB3", true, "radio here", nullptr, ""}};
  TagEntry entry;
  entry.rows = rows.size();
  // The selection counts from 0, so this marks the row numbered 2.
  entry.selected = 1;
  std::vector<std::string> t = fleet_table(rows, fleet_summary({writing, done}), 172.0, 80, &entry);
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], "  # DEVICE        TAG   STATE      DONE  TIME   SW    RESULT");
  // Every column's heading stands over its column.
  EXPECT_EQ(t[0].find("TAG"), t[1].find("A100"));
  // The percentage is right-aligned in four columns, so the search includes its leading blank.
  EXPECT_EQ(t[0].find("DONE"), t[1].find(" 50%"));
  EXPECT_EQ(t[0].find("TIME"), t[1].find("1:12"));
  EXPECT_EQ(t[0].find("RESULT"), t[1].find("next B200"));
  EXPECT_EQ(t[1], "  1 /dev/ttyUSB0  A100  writing     50%  1:12         next B200");
  // The next tag stands in the tag column here and is not repeated in the result; the blanks of
  // the empty columns after the state are dropped.
  EXPECT_EQ(t[2], "> 2 /dev/ttyUSB1  C300  waiting");
  // The tag column stays empty although the last unit had a tag, since that column is for the
  // port's next unit. The old tag appears only after "last:".
  EXPECT_EQ(t[3], "  3 sim:                waiting                       last: A1 done; no tag yet");
  EXPECT_EQ(t[4], "  4 /dev/ttyUSB3        waiting                       radio here; no tag yet");
  EXPECT_EQ(t[5], "2 units: 1 done, 0 failed, 1 running");
  for (const std::string& line : t) EXPECT_LE(line.size(), 80u);
}

}  // namespace
