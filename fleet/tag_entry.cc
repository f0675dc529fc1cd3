// The tags given to a bench's ports: the entry of the live table, the lines of
// standard input, and write and read's next tags.
#include "fleet/tag_entry.h"

#include <algorithm>

#include "fleet/fleet_child.h"
#include "fleet/unit.h"
#include "platform/curses_kit.h"

// Turns keys and input lines into a row and a tag, and the state of the entry into lines for the
// screen. Keys gather in a TagEntry until Enter hands them over; an input line is split at its
// device name instead. give_next_tag records a tag as the next one of a row. Rows are 0-based
// indexes shared by the entry, the devices and the tag vectors, and are shown counting from 1. The
// caller owns all this state and passes it in again on each call.
const char TAG_ENTRY_KEYS[] = " Row: Up/Down or its number+Enter. Tag: scan or type+Enter. Ctrl-D: end";

namespace {

constexpr int KEY_UP_ARROW = KEY_EXTENDED + 0x48;
constexpr int KEY_DOWN_ARROW = KEY_EXTENDED + 0x50;

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The row (0-based) that an entry of only digits names, or `rows` when it names none.
size_t row_named(const std::string& text, size_t rows) {
  // The limit of four characters keeps the number small. Leading zeros count towards it: "0002"
  // names row 2, while "00002" is taken as a tag.
  if (text.empty() || text.size() > 4) return rows;
  size_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return rows;
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  return number >= 1 && number <= rows ? number - 1 : rows;
}

// `text` cut or padded to `width`.
std::string cell(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

}  // namespace

bool tag_entry_key(TagEntry& entry, int key, size_t* row, std::string* tag) {
  if (entry.ended) return false;
  if (key == 13 || key == 10) {
    const std::string text = trimmed(entry.text);
    // Cleared before the checks below, so Enter leaves an empty entry whether it gave a tag,
    // selected a row or did nothing.
    entry.text.clear();
    if (text.empty() || entry.rows == 0) return false;
    const size_t named = row_named(text, entry.rows);
    // row_named returns `rows` itself for "not a row". With 3 rows, "3" gives 2 and moves the
    // selection, while "4" gives 3 and goes on as a tag.
    if (named < entry.rows) {
      entry.selected = named;
      return false;
    }
    *row = entry.selected;
    *tag = text;
    return true;
  }
  if (key == KEY_UP_ARROW) {
    if (entry.selected > 0) --entry.selected;
  } else if (key == KEY_DOWN_ARROW) {
    // Adding to `selected` rather than subtracting from `rows` keeps this right for zero rows,
    // where the unsigned `rows - 1` would wrap around.
    if (entry.selected + 1 < entry.rows) ++entry.selected;
  } else if (key == 8 || key == 127) {
    if (!entry.text.empty()) entry.text.pop_back();
  } else if (key == 27) {
    entry.text.clear();
  } else if (key == 4) {
    // Spaces count as text here, although Enter would trim them away: Ctrl-D after a single space
    // does not end the entry.
    if (entry.text.empty()) entry.ended = true;
  } else if (key >= 0x20 && key < 0x7F) {
    if (entry.text.size() < TAG_ENTRY_MOST) entry.text += static_cast<char>(key);
  }
  return false;
}

bool split_tag_line(const std::string& line, const std::vector<std::string>& devices, std::string* device,
                    std::string* tag) {
  const std::string* best = nullptr;
  for (const std::string& d : devices) {
    // The length test comes first because it makes line[d.size()] a valid character. The blank
    // required there keeps "/dev/ttyUSB1" from matching a line for "/dev/ttyUSB10". Device names
    // may hold blanks themselves, so the line cannot just be split at its first one.
    if (line.size() > d.size() && line.compare(0, d.size(), d) == 0 && line[d.size()] == ' ' &&
        (best == nullptr || d.size() > best->size())) {
      best = &d;
    }
  }
  if (best == nullptr) return false;
  std::string rest = line.substr(best->size() + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.erase(0, 1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
  // The outputs are written after this test, so a failed split leaves the caller's strings as they
  // were.
  if (rest.empty()) return false;
  *device = *best;
  *tag = rest;
  return true;
}

bool take_tag_lines(int fd, std::string& partial, const std::vector<std::string>& devices,
                    const std::function<void(size_t row, const std::string& tag)>& given,
                    const std::function<void(const std::string& line)>& told) {
  return read_lines(fd, partial, [&](const std::string& line) {
    if (line.empty()) return;
    std::string device, tag;
    if (!split_tag_line(line, devices, &device, &tag)) {
      told("not a line \"DEVICE TAG\" for one of this bench's ports: " + line);
      return;
    }
    // The name came out of `devices`, so the search finds it. If a device is listed twice, its
    // first row gets the tag.
    given(static_cast<size_t>(std::find(devices.begin(), devices.end(), device) - devices.begin()), tag);
  });
}

std::string give_next_tag(std::vector<std::string>& next, size_t row, const std::string& tag,
                          const std::vector<std::string>& running, const std::vector<std::string>& devices) {
  // Tested before anything is changed, so a refused tag leaves `next` as it was. `running` may be
  // shorter than `next`, but `row` has to be a valid index into `next`.
  if (row < running.size() && running[row] == tag) {
    return "tag " + tag + " is the running unit's own: not taken again for the next radio";
  }
  std::string notes;
  // The first note opens the bracket and later ones follow a semicolon; the return below closes it
  // if there was a note.
  auto note = [&](const std::string& text) { notes += (notes.empty() ? " (" : "; ") + text; };
  if (!next[row].empty() && next[row] != tag) note("replaces " + next[row]);
  // Clears the tag from the other rows, so that it stands in `next` once at most. `devices` needs
  // a name for each row of `next`.
  for (size_t i = 0; i < next.size(); ++i) {
    if (i != row && next[i] == tag) {
      next[i].clear();
      note("no longer for " + devices[i]);
    }
  }
  if (row < running.size() && !running[row].empty()) note("after the running " + running[row]);
  next[row] = tag;
  return "tag " + tag + " for the next radio" + notes + (notes.empty() ? "" : ")");
}

std::string tag_row_mark(const TagEntry& entry, size_t row) {
  const std::string number = std::to_string(row + 1);
  // Numbers below 10 get a blank in front to line up with two-digit ones: " 9" and "10".
  return cell((row == entry.selected ? ">" : " ") + std::string(number.size() < 2 ? " " : "") + number, 4);
}

std::vector<std::string> with_tag_entry(std::vector<std::string> lines, const TagEntry& entry,
                                        const std::vector<std::string>& devices,
                                        const std::deque<std::string>& messages, size_t columns, size_t height) {
  std::string prompt;
  if (entry.ended) {
    prompt = "No more tags: the bench ends once its work is over.";
  } else if (entry.selected < devices.size()) {
    prompt = "Tag for port " + std::to_string(entry.selected + 1) + " (" + devices[entry.selected] + "): " + entry.text;
  }
  // What the bench has told, the latest last, between the ports and the entry line;
  // a long message wraps at a blank onto indented lines, nothing of it cut.
  if (height > lines.size() + 2) {
    // The blank line goes in before the room is counted, so it is part of lines.size() below.
    lines.push_back("");
    std::vector<std::string> told;
    for (const std::string& message : messages) {
      // The first line the whole width, the rest indented by two.
      const std::string first = columns > 10 ? wrap_at_blanks(message, columns)[0] : message.substr(0, columns);
      told.push_back(first);
      // Skips the blanks at the break, so the indented part starts with a word.
      const size_t rest = message.find_first_not_of(' ', first.size());
      if (rest == std::string::npos || columns <= 10) continue;
      for (const std::string& part : wrap_at_blanks(message.substr(rest), columns - 2)) told.push_back("  " + part);
    }
    // One line is held back for the entry. With a 3-line table and a height of 24, the blank line
    // makes 4 and the room is 19; of 30 one-line messages the first 11 are skipped.
    const size_t room = height - lines.size() - 1;
    const size_t first = told.size() > room ? told.size() - room : 0;
    for (size_t i = first; i < told.size(); ++i) lines.push_back(told[i].substr(0, columns));
    while (lines.size() + 1 < height) lines.push_back("");
  }
  // `height` is unsigned, so the test for zero keeps `height - 1` from wrapping to a huge size.
  if (lines.size() >= height && height > 0) lines.resize(height - 1);
  lines.push_back(prompt.substr(0, columns));
  return lines;
}

std::vector<std::string> work_table(const std::vector<WorkRow>& rows, const TagEntry& entry,
                                    const std::deque<std::string>& messages, size_t columns, size_t height) {
  // The starting widths are those of the headings DEVICE, TAG and JOB, so a table of short or
  // empty cells still lines up under them.
  size_t device_width = 6;
  size_t tag_width = 3;
  size_t job_width = 3;
  for (const WorkRow& row : rows) {
    device_width = std::max(device_width, row.device.size());
    tag_width = std::max(tag_width, row.tag.size());
    job_width = std::max(job_width, row.job.size());
  }
  // The state keeps at least 16 columns of an 80-column screen; the rest share what is left.
  device_width = std::min<size_t>(device_width, 20);
  // At their widest, the mark (4), the three columns (20, 14, 20) and three gaps of two come to 64
  // columns.
  tag_width = std::min<size_t>(tag_width, 14);
  job_width = std::min<size_t>(job_width, 20);
  auto line = [&](const std::string& mark, const std::string& device, const std::string& tag,
                  const std::string& job, const std::string& state) {
    // A long device by its end, where two adapters' names differ.
    std::string out = cell(mark, 4) + fit(device, device_width) + "  " + cell(tag, tag_width) + "  " +
                      cell(job, job_width) + "  " + state;
    return out.substr(0, columns);
  };
  std::vector<std::string> lines;
  lines.push_back(line("  #", "DEVICE", "TAG", "JOB", "STATE"));
  std::vector<std::string> devices;
  for (size_t i = 0; i < rows.size(); ++i) {
    lines.push_back(line(tag_row_mark(entry, i), rows[i].device, rows[i].tag, rows[i].job, rows[i].state));
    devices.push_back(rows[i].device);
  }
  // The full device names are passed on, so the entry line is built from the whole name even where
  // the table shows a shortened one.
  return with_tag_entry(std::move(lines), entry, devices, messages, columns, height);
}
