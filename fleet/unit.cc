// The state of a fleet unit from its child's lines, its outcome, the summary and
// the table.
#include "fleet/unit.h"

#include <stdio.h>

#include <algorithm>

namespace {

// The child's steps, as its message lines name them, and how far the whole job
// has come when the step begins: alone, and after a write's backup (a registered
// write, or --backup), which reads the radio first.
constexpr const char* BACKUP_STEP = "Saving the radio's personality.";
struct Step {
  const char* text;
  UnitState state;
  int percent;
  // Used once the unit's backup flag is set: the three steps then begin at 0, 34 and 67 instead of
  // sharing the range between two halves.
  int percent_after_backup;
};
const Step STEPS[] = {
    {"Beginning radio handshake sequence.", UnitState::handshake, 0, 0},
    {BACKUP_STEP, UnitState::reading, 0, 0},
    {"Writing radio personality.", UnitState::writing, 2, 34},
    {"Verifying.", UnitState::verifying, 50, 67},
    {"Reading radio personality.", UnitState::reading, 2, 2},
};

// Texts that only tell the way, not the outcome.
bool is_step_text(std::string_view text) {
  // The match is on the whole text, so "Verifying. 100%" is no step text; it is caught elsewhere
  // by its percentage.
  for (const Step& s : STEPS) {
    if (text == s.text) return true;
  }
  return text == "Verify passed";
}

// The text of a message line without its "radwrite: " or "radread: ".
std::string_view message_text(std::string_view line) {
  for (std::string_view program : {"radwrite: ", "radread: "}) {
    // The result is a view into the caller's line, so it must not outlive that line; unit_end
    // copies it before cutting it further.
    if (line.substr(0, program.size()) == program) return line.substr(program.size());
  }
  return line;
}

// The last "N %" or "N%" of a text with N from 0 to 100, or -1.
int percent_in(std::string_view text) {
  int found = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t end = i;
    if (end > 0 && text[end - 1] == ' ') --end;
    // At most three digits are taken back from the sign, past one optional blank, which keeps the
    // value small: "75 % read" and "75%" both give 75.
    size_t begin = end;
    while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9' && end - begin < 3) --begin;
    if (begin == end) continue;
    int value = 0;
    for (size_t k = begin; k < end; ++k) value = value * 10 + (text[k] - '0');
    // A later valid percentage replaces an earlier one, while a value such as 250 leaves what was
    // found before.
    if (value <= 100) found = value;
  }
  return found;
}

// The version after "radio software " up to a blank, ')' or the end, or "".
std::string version_in(std::string_view text) {
  const std::string_view key = "radio software ";
  size_t at = text.find(key);
  if (at == std::string_view::npos) return "";
  size_t begin = at + key.size();
  // A comma ends the version too, so "(radio software 1.3)" gives "1.3" and "none reported" stops
  // at the blank as "none".
  size_t end = begin;
  while (end < text.size() && text[end] != ' ' && text[end] != ')' && text[end] != ',') ++end;
  std::string version(text.substr(begin, end - begin));
  // "(radio software none reported)": the radio told none.
  return version == "none" ? "" : version;
}

// The outcome told by the exit status alone.
std::string status_result(const Unit& unit, int exit_status, int signal) {
  // The signal comes first because the exit status passed with it says nothing: status 0 with
  // signal 9 still reads "ended by signal 9".
  if (signal != 0) return "ended by signal " + std::to_string(signal);
  // A child that ends itself with 128 + N after a signal gets another wording than a killed one:
  // 143 gives "stopped by signal 15".
  if (exit_status > 128) return "stopped by signal " + std::to_string(exit_status - 128);
  const bool write = unit.operation == Operation::write;
  switch (exit_status) {
    case 0: return write ? "programmed and verified" : "read and saved";
    case 2: return "command line not understood";
    case 3: return write ? "not programmed" : "not read";
    case 4: return write ? "verify failed" : "not saved";
    default: return "exit status " + std::to_string(exit_status);
  }
}


std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  // Fractions are dropped and minutes are not turned into hours: 5.5 s shows as 0:05 and 3725 s as
  // 62:05.
  long s = static_cast<long>(seconds);
  char text[48];
  snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

// The result has exactly `width` bytes, which keeps the table's columns aligned. "/dev/ttyUSB10"
// at width 10 becomes "...tyUSB10"; at 3 or less there is no space for the dots and a name, so the
// start is kept.
std::string fit(std::string text, size_t width) {
  if (text.size() > width) {
    // Keep the end of a path, where the names differ.
    text = width > 3 ? "..." + text.substr(text.size() - (width - 3)) : text.substr(0, width);
  }
  text.resize(width, ' ');
  return text;
}

std::vector<std::string> wrap_at_blanks(std::string text, size_t room) {
  std::vector<std::string> lines;
  // The body runs before the test, so an empty text still gives one empty line; fleet_table needs
  // it to print a row that has no result.
  do {
    size_t cut = text.size();
    if (cut > room) {
      // The search includes the position just past the line, so a word that ends exactly at `room`
      // stays whole. With room 25, "Error - Check Connections." has 26 characters and breaks after
      // "Check".
      cut = text.rfind(' ', room);
      // Without a usable blank the text is cut hard at `room`, which must therefore be at least 1
      // for the loop to advance.
      if (cut == std::string::npos || cut == 0) cut = room;
    }
    lines.push_back(text.substr(0, cut));
    text.erase(0, cut);
    while (!text.empty() && text[0] == ' ') text.erase(0, 1);
  } while (!text.empty());
  return lines;
}

const char* unit_state_name(UnitState state) {
  switch (state) {
    case UnitState::waiting: return "waiting";
    case UnitState::starting: return "starting";
    case UnitState::handshake: return "handshake";
    case UnitState::writing: return "writing";
    case UnitState::verifying: return "verifying";
    case UnitState::reading: return "reading";
    case UnitState::done: return "done";
    case UnitState::failed: return "failed";
  }
  // Reached only by a value outside the enumeration. As the switch has no default, GCC and Clang
  // can warn when a new state lacks its name.
  return "?";
}

bool unit_hear(Unit& unit, std::string_view line) {
  if (line.empty()) return false;
  // Kept with its program prefix, and before any parsing, because unit_end later draws the final
  // line and the result from it.
  unit.last_line = std::string(line);
  const std::string_view text = message_text(line);
  const UnitState old_state = unit.state;
  const int old_percent = unit.percent;
  bool step = false;
  for (const Step& s : STEPS) {
    if (text == s.text) {
      unit.state = s.state;
      // The flag stays set for the unit's later lines, and moves the write and the verify from
      // halves to thirds.
      if (text == BACKUP_STEP) unit.backup = true;
      // Taking the larger value keeps progress from falling when a step is repeated or begins
      // below the point already reached.
      unit.percent = std::max(unit.percent, unit.backup ? s.percent_after_backup : s.percent);
      // A handshake line alone does not count, since the radio has not answered by then;
      // fleet_exit_status depends on this difference.
      if (s.state == UnitState::writing || s.state == UnitState::reading) unit.reached_radio = true;
      step = true;
    }
  }
  std::string version = version_in(text);
  if (!version.empty()) unit.radio_software = version;
  const int p = step ? -1 : percent_in(text);
  if (p >= 0) {
    // A write is two halves: the image going out, then its read-back; three thirds
    // after a backup.
    int whole = p;
    // While the backup is read, 75 % of it is 25 % of the job. A plain read has no other part, so
    // its percentage stands as it is.
    if (unit.state == UnitState::reading && unit.backup) whole = p / 3;
    // The write ends just below the verify's start: 100 % gives 66 after a backup, where verifying
    // begins at 67, and 50 without one.
    if (unit.state == UnitState::writing) whole = unit.backup ? 33 + p / 3 : p / 2;
    // Both forms reach exactly 100 at the end: 67 + 33 after a backup and 50 + 50 without one.
    if (unit.state == UnitState::verifying) whole = unit.backup ? 67 + p / 3 : 50 + p / 2;
    unit.percent = std::max(unit.percent, std::min(whole, 100));
  }
  // A line that changes only the radio software or the last line returns false.
  return unit.state != old_state || unit.percent != old_percent;
}

void unit_end(Unit& unit, int exit_status, int64_t end_ms, double end_s, int signal) {
  unit.exit_status = signal != 0 ? 128 + signal : exit_status;
  unit.end_ms = end_ms;
  unit.end_s = end_s;
  unit.final_line = unit.last_line;
  // Judged from the stored status, so a signal makes the unit failed even when the `exit_status`
  // passed in is 0.
  unit.state = unit.exit_status == 0 ? UnitState::done : UnitState::failed;
  if (unit.state == UnitState::done) unit.percent = 100;
  std::string text(message_text(unit.last_line));
  // A final line that names the unit's file first: the outcome is what follows.
  for (const std::string& name : {unit.unit_file, unit.personality}) {
    // Empty names are skipped, as they would match any text that begins with ": ". The name must
    // be followed by a colon and a blank, so a longer path with the same beginning is not cut.
    if (!name.empty() && text.substr(0, name.size() + 2) == name + ": ") {
      text = text.substr(name.size() + 2);
    }
  }
  // The child's own words are kept only when they tell an outcome. Silence, a step text or a
  // progress line such as "writing 50 %" says only where the child stopped, so the exit status
  // decides.
  if (signal != 0 || text.empty() || is_step_text(text) || percent_in(text) >= 0) {
    unit.result = status_result(unit, exit_status, signal);
  } else {
    unit.result = text;
  }
  if (signal != 0) {
    // The child could not report its own killing, so the reason is added to its last line, or
    // stands alone if it wrote none.
    unit.final_line = unit.final_line.empty() ? unit.result : unit.final_line + " (" + unit.result + ")";
  }
}

std::string unit_state_line(const Unit& unit) {
  std::string line = "radfleet: " + unit.device + ": " + unit_state_name(unit.state);
  if (unit.state == UnitState::done || unit.state == UnitState::failed) {
    line += ": " + unit.result;
    // A result taken from the child's final line may already name the version; one made by
    // status_result does not, and gets it here.
    if (!unit.radio_software.empty() && unit.result.find("radio software") == std::string::npos) {
      line += " (radio software " + unit.radio_software + ")";
    }
  } else if (unit.state != UnitState::waiting && unit.state != UnitState::starting &&
             unit.state != UnitState::handshake) {
    // Appended piece by piece: GCC 12 -O3 sees a false overlap (-Wrestrict) in
    // " " + std::to_string(...).
    line += ' ';
    line += std::to_string(unit.percent);
    line += " %";
  }
  return line;
}

FleetSummary fleet_summary(const std::vector<Unit>& units) {
  FleetSummary s;
  for (const Unit& u : units) {
    if (u.state == UnitState::done) {
      ++s.done;
    } else if (u.state == UnitState::failed) {
      ++s.failed;
    } else {
      ++s.running;
    }
    // A successful exit counts even if no line showed the radio being reached, so a done unit is
    // always among the started ones.
    if (u.reached_radio || u.exit_status == 0) ++s.started;
  }
  return s;
}

std::string fleet_summary_line(const FleetSummary& s) {
  const int units = s.done + s.failed + s.running;
  std::string line = "radfleet: " + std::to_string(units) + (units == 1 ? " unit: " : " units: ") +
                     std::to_string(s.done) + " done, " + std::to_string(s.failed) + " failed";
  if (s.running > 0) line += ", " + std::to_string(s.running) + " running";
  return line;
}

int fleet_exit_status(const FleetSummary& s) {
  const int units = s.done + s.failed + s.running;
  // Running units are in the total, so one done and one running is not success. An empty fleet
  // fails this test and gives 3 below.
  if (units > 0 && s.done == units) return 0;
  if (s.started == 0) return 3;
  return 4;
}

std::vector<std::string> fleet_table(const std::vector<PortRow>& rows, const FleetSummary& summary,
                                     double now_s, int width, const TagEntry* entry) {
  const bool tags = entry != nullptr;
  // The least widths are those of the headings "DEVICE" and "TAG".
  size_t device_width = 6;
  size_t tag_width = 3;
  for (const PortRow& r : rows) {
    device_width = std::max(device_width, r.device.size());
    tag_width = std::max({tag_width, r.next_tag.size(), r.unit != nullptr ? r.unit->tag.size() : 0});
  }
  // 16 columns on the 80 of a screen (14 beside the tags); a wider table gives the device more.
  device_width = std::min<size_t>(device_width, width > 80 ? std::min(width - 64, 48) : tags ? 14 : 16);
  tag_width = std::min<size_t>(tag_width, 10);
  const int bar_cells = tags ? 0 : 8;
  // 15 is the bracket, 8 cells, "] " and a four-column percentage; with tags only the percentage
  // is left.
  const size_t progress_width = tags ? 4 : 15;
  std::vector<std::string> lines;
  auto add = [&](std::string line) {
    // The cut comes before the trailing blanks are dropped, so a line cut inside its padding also
    // ends without blanks. A width of 0 or less means no limit.
    if (width > 0 && line.size() > static_cast<size_t>(width)) line.resize(static_cast<size_t>(width));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  };
  add((tags ? "  # " : "") + fit("DEVICE", device_width) + "  " + (tags ? fit("TAG", tag_width) + "  " : "") +
      "STATE      " + fit(tags ? "DONE" : "PROGRESS", progress_width) + "  TIME   SW    RESULT");
  for (size_t row = 0; row < rows.size(); ++row) {
    const PortRow& r = rows[row];
    const Unit* u = r.unit;
    // The exit status is -1 until unit_end sets it, so it also tells whether the clock still runs.
    const bool running = u != nullptr && u->exit_status < 0;
    std::string state = r.waiting ? "waiting" : u != nullptr ? unit_state_name(u->state) : "";
    std::string bar(progress_width, ' ');
    if (u != nullptr && !r.waiting) {
      // Division rounds down, so the bar is full only at 100: 50 gives 4 of 8 cells and 99 gives
      // 7.
      int cells = u->percent * bar_cells / 100;
      char percent[8];
      snprintf(percent, sizeof percent, "%3d%%", u->percent);
      // Appended piece by piece: GCC 12 -O3 sees a false overlap (-Wrestrict) in
      // "[" + std::string(...).
      bar.clear();
      if (!tags) {
        bar.assign(1, '[');
        bar.append(static_cast<size_t>(cells), '#');
        bar.append(static_cast<size_t>(bar_cells - cells), '.');
        bar += "] ";
      }
      bar += percent;
    }
    std::string time = "";
    if (u != nullptr && !r.waiting) time = clock_text((running ? now_s : u->end_s) - u->start_s);
    std::string software = u != nullptr && !r.waiting ? u->radio_software : "";
    std::string result;
    std::string tag;
    if (r.waiting) {
      result = r.waiting_detail;
      tag = r.next_tag;
      if (tags && r.next_tag.empty()) result = result.empty() ? "no tag yet" : result + "; no tag yet";
      // A waiting port may still point at its last unit; its outcome goes in front of the waiting
      // detail, as in "last: A1 done; no tag yet".
      if (u != nullptr) {
        result = std::string("last: ") + (tags && !u->tag.empty() ? u->tag + " " : "") + unit_state_name(u->state) +
                 (result.empty() ? "" : "; " + result);
      }
    } else if (u != nullptr) {
      result = u->result;
      tag = u->tag;
      if (!r.next_tag.empty()) result += (result.empty() ? "next " : "; next ") + r.next_tag;
    }
    const std::string columns = (tags ? tag_row_mark(*entry, row) : "") + fit(r.device, device_width) + "  " +
                                (tags ? fit(tag, tag_width) + "  " : "") + fit(state, 9) + "  " +
                                fit(bar, progress_width) + "  " + fit(time, 5) + "  " + fit(software, 4) + "  ";
    // The result wraps within its column, at a blank where there is one.
    const size_t room = width > 0 && static_cast<size_t>(width) > columns.size() + 8
                            ? static_cast<size_t>(width) - columns.size()
                            : std::string::npos;
    std::string lead = columns;
    for (const std::string& part : wrap_at_blanks(result, room)) {
      add(lead + part);
      lead.assign(columns.size(), ' ');
    }
  }
  // Drops the ten characters of "radfleet: ", so this number must follow any change to that prefix
  // in fleet_summary_line.
  add(fleet_summary_line(summary).substr(10));
  return lines;
}
