// The tag entry of radfleet work's live table.
#include "fleet/tag_entry.h"

#include <algorithm>

#include "platform/curses_kit.h"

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
    entry.text.clear();
    if (text.empty() || entry.rows == 0) return false;
    const size_t named = row_named(text, entry.rows);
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
    if (entry.selected + 1 < entry.rows) ++entry.selected;
  } else if (key == 8 || key == 127) {
    if (!entry.text.empty()) entry.text.pop_back();
  } else if (key == 27) {
    entry.text.clear();
  } else if (key == 4) {
    if (entry.text.empty()) entry.ended = true;
  } else if (key >= 0x20 && key < 0x7F) {
    if (entry.text.size() < TAG_ENTRY_MOST) entry.text += static_cast<char>(key);
  }
  return false;
}

std::vector<std::string> work_table(const std::vector<WorkRow>& rows, const TagEntry& entry,
                                    const std::deque<std::string>& messages, size_t columns, size_t height) {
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
  tag_width = std::min<size_t>(tag_width, 14);
  job_width = std::min<size_t>(job_width, 20);
  auto line = [&](const std::string& mark, const std::string& device, const std::string& tag,
                  const std::string& job, const std::string& state) {
    std::string out = cell(mark, 4) + cell(device, device_width) + "  " + cell(tag, tag_width) + "  " +
                      cell(job, job_width) + "  " + state;
    return out.substr(0, columns);
  };
  std::vector<std::string> lines;
  lines.push_back(line("  #", "DEVICE", "TAG", "JOB", "STATE"));
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    const std::string mark = (i == entry.selected ? ">" : " ") + std::string(number.size() < 2 ? " " : "") + number;
    lines.push_back(line(mark, rows[i].device, rows[i].tag, rows[i].job, rows[i].state));
  }
  std::string prompt;
  if (entry.ended) {
    prompt = "No more tags: the bench ends once its work is over.";
  } else if (entry.selected < rows.size()) {
    prompt = "Tag for port " + std::to_string(entry.selected + 1) + " (" + rows[entry.selected].device + "): " + entry.text;
  }
  // What the bench has told, the latest last, between the ports and the entry line.
  if (height > lines.size() + 2) {
    lines.push_back("");
    const size_t room = height - lines.size() - 1;
    const size_t first = messages.size() > room ? messages.size() - room : 0;
    for (size_t i = first; i < messages.size(); ++i) lines.push_back(messages[i].substr(0, columns));
    while (lines.size() + 1 < height) lines.push_back("");
  }
  if (lines.size() >= height && height > 0) lines.resize(height - 1);
  lines.push_back(prompt.substr(0, columns));
  return lines;
}
