// The fleet log's records and its table.
#include "fleet/fleet_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

// The byte is compared as unsigned because a plain char may be signed: a UTF-8 byte such as 0xC3
// would then be negative, pass as less than 0x20 and be replaced. One byte becomes one '?', so the
// length stays the same.
std::string shown_text(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return shown;
}

namespace {

using nlohmann::json;

// An empty string means unknown in a Unit, and the record says so with null; field() later shows
// that null as "-".
json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Four upper-case hex digits with leading zeros, so 0x80E2 gives "80E2" and 0x1F gives "001F". The
// mask keeps the text at four digits, which with the final zero byte fit the buffer.
std::string checksum_text(int32_t checksum) {
  char text[8];
  snprintf(text, sizeof text, "%04X", static_cast<unsigned>(checksum) & 0xFFFFu);
  return text;
}

// "/shop/RADIO1" gives "RADIO1"; a path without a slash comes back whole.
std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A field of a record as table text: strings as they are but for their
// control characters (a log's ESC, CR or LF could forge rows or drive the
// terminal), shown as '?'; numbers plainly, null and missing fields as "-".
std::string field(const json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || it->is_null()) return "-";
  if (it->is_string()) return shown_text(it->get<std::string>());
  // A float gets one decimal, so a duration of 5.0 is shown as "5.0"; whole numbers such as the
  // exit status take the dump below and stay "3".
  if (it->is_number_float()) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", it->get<double>());
    return text;
  }
  return it->dump();
}

}  // namespace

// strftime has no milliseconds and writes the zone without a colon, so the text is put together
// from three parts: the time to the second, ms % 1000 as three digits, and "+0100" split into
// "+01" and "00".
std::string iso_time(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local;
  localtime_r(&seconds, &local);
  char text[48];
  size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  strftime(zone, sizeof zone, "%z", &local);  // +0100
  snprintf(text + n, sizeof text - n, ".%03d%.3s:%.2s", static_cast<int>(ms % 1000), zone, zone + 3);
  return text;
}

// The keys set here are what log_usable and log_table read back: both take a line for a record
// only if it has "device" and "operation", so renaming either would make existing logs unusable.
std::string unit_record(const Unit& unit) {
  json record;
  record["device"] = unit.device;
  record["by_id"] = text_or_null(unit.by_id);
  // Unlike the fields that turn null when unknown, "unit" is left out altogether without a tag, as
  // is "unit_file" for a read.
  if (!unit.tag.empty()) record["unit"] = unit.tag;
  record["operation"] = unit.operation == Operation::write ? "write" : "read";
  record["start"] = iso_time(unit.start_ms);
  record["end"] = iso_time(unit.end_ms);
  // Rounded to tenths by adding a half before the cast cuts off the rest: 22.25 s gives 222.5 +
  // 0.5 = 223, and so 22.3.
  record["duration_s"] = static_cast<double>(static_cast<int64_t>((unit.end_s - unit.start_s) * 10 + 0.5)) / 10;
  record["personality"] = text_or_null(unit.personality);
  if (unit.operation == Operation::write) record["unit_file"] = text_or_null(unit.unit_file);
  // A negative checksum stands for none known; 0 is a real value and is written as "0000".
  record["image_checksum"] =
      unit.image_checksum < 0 ? json(nullptr) : json(checksum_text(unit.image_checksum));
  record["radio_software"] = text_or_null(unit.radio_software);
  record["exit_status"] = unit.exit_status;
  record["state"] = unit_state_name(unit.state);
  record["result"] = unit.result;
  record["final_line"] = unit.final_line;
  record["trace"] = text_or_null(unit.trace);
  // Bytes that are not UTF-8 (a device name, a child's line) are replaced, not refused.
  return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// The log opened for appending, without waiting (a fifo with no reader fails
// at once) and only when it is a regular file; -1 with `error` set.
int open_log(const std::string& path, std::string& error, struct stat& st) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    error = path + ": " + (errno == ENXIO ? "a fifo, not a regular file" : strerror(errno));
    return -1;
  }
  // The open succeeds for a fifo that has a reader and for a device such as /dev/null, so the type
  // is checked again on the descriptor itself, which no change of the path can swap.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": " + (S_ISFIFO(st.st_mode)  ? "a fifo, not a regular file"
                           : S_ISCHR(st.st_mode) ? "a device, not a regular file"
                                                 : "not a regular file");
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Opening through open_log creates a missing file, so a path that passes for the first time is
// left behind as an empty log. The write descriptor is closed before the tail is read through one
// of its own.
bool log_usable(const std::string& path, std::string& error) {
  struct stat st;
  int fd = open_log(path, error, st);
  if (fd < 0) return false;
  close(fd);
  if (st.st_size == 0) return true;
  // The last line decides: a log ends with a whole record and its line end.
  const off_t tail = std::min<off_t>(st.st_size, 1 << 16);
  std::string text(static_cast<size_t>(tail), '\0');
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  const ssize_t got = in >= 0 ? pread(in, text.data(), text.size(), st.st_size - tail) : -1;
  if (in >= 0) close(in);
  // A short read means that the file shrank after fstat gave its size, so the tail cannot be
  // judged.
  if (got != static_cast<ssize_t>(text.size())) {
    error = path + ": " + (got < 0 ? strerror(errno) : "changed while it was read");
    return false;
  }
  // The search starts before the final byte to pass over the line end that closes the last record.
  // In "a\nb\n" it starts at index 2, finds the line end at 1 and leaves "b\n". Without an earlier
  // line end, the whole tail is the last line.
  const size_t start = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
  const std::string last = text.substr(start == std::string::npos ? 0 : start + 1);
  // With exceptions off, bad JSON gives a discarded value rather than a throw. A last line that is
  // empty or lacks its line end becomes null, which the object check below refuses, so a record
  // cut short is not accepted.
  json record = last.size() > 1 && last.back() == '\n' ? json::parse(last, nullptr, false) : json();
  if (record.is_discarded() || !record.is_object() || !record.contains("device") ||
      !record.contains("operation")) {
    error = path + ": not a radfleet log (it does not end with a unit record); nothing was added";
    return false;
  }
  return true;
}

// The root directory already ends with a slash, so "/" and "log" give "/log", not "//log".
std::string join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

bool append_record(const std::string& path, const std::string& line, std::string& error) {
  struct stat st;
  int fd = open_log(path, error, st);
  if (fd < 0) return false;
  // The line end goes into the same buffer as the record, so that one write can carry both and
  // another program's record cannot land between them.
  const std::string whole = line + "\n";
  size_t done = 0;
  int write_error = 0;
  // One write is the usual case. The loop goes on after a short write, which is also how a full
  // disk shows itself: a part gets in, and the next call fails with the reason.
  while (done < whole.size()) {
    ssize_t n = write(fd, whole.data() + done, whole.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno; it is counted as a full disk so that the loop cannot
      // spin.
      write_error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (write_error != 0 && done > 0) {
    // A part of a record would glue the next one to it: the log is cut back to
    // where the part began, unless another program has appended after it.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat now;
    if (end < 0 || fstat(fd, &now) != 0 || now.st_size != end ||
        ftruncate(fd, end - static_cast<off_t>(done)) != 0) {
      error = path + ": " + strerror(write_error) + "; a part of the record stays: " + strerror(errno);
      close(fd);
      return false;
    }
  }
  // A file system may report a failed write only at close, so its error counts too, but it does
  // not replace an earlier one from write.
  if (close(fd) != 0 && write_error == 0) write_error = errno;
  if (write_error != 0 && error.empty()) error = path + ": " + strerror(write_error);
  return write_error == 0;
}

// Works in two passes: first every line becomes a row of cells, then the widest cell of each
// column decides the layout. Row 0 is the heading and is measured like the rest.
LogTable log_table(std::string_view text, int width) {
  LogTable table;
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"START", "DEVICE", "OP", "STATE", "EXIT", "SOFTWARE", "SECONDS", "CHECKSUM",
                  "PERSONALITY", "RESULT"});
  size_t number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Blank lines are counted before they are skipped, so the numbers in `errors` match what an
    // editor shows.
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    json record = json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("device") ||
        !record.contains("operation")) {
      table.errors.push_back("line " + std::to_string(number) + ": not a unit record");
      continue;
    }
    // field() turns a missing start into "-", which is too short for the rewriting below and stays
    // as it is.
    std::string start = field(record, "start");
    // "2026-12-24T03:40:05.120+01:00" as "2026-12-24 03:40:05".
    if (start.size() >= 19 && start[10] == 'T') start = start.substr(0, 10) + " " + start.substr(11, 8);
    std::string personality = field(record, "personality");
    rows.push_back({start, field(record, "device"), field(record, "operation"),
                    field(record, "state"), field(record, "exit_status"),
                    field(record, "radio_software"), field(record, "duration_s"),
                    field(record, "image_checksum"),
                    personality == "-" ? personality : base_name(personality),
                    field(record, "result")});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  size_t whole = 0;
  // Two blanks stand between columns and none after the last, so ten columns add 18 to the sum of
  // their widths.
  for (size_t i = 0; i < widths.size(); ++i) whole += widths[i] + (i + 1 < widths.size() ? 2 : 0);
  if (width <= 0 || whole <= static_cast<size_t>(width)) {
    for (const auto& row : rows) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        std::string cell = row[i];
        // The last cell is not padded, which keeps trailing blanks off the lines.
        if (i + 1 < row.size()) cell.resize(widths[i] + 2, ' ');
        line += cell;
      }
      table.lines.push_back(line);
    }
    return table;
  }
  // Too wide for the terminal: shorter headings, and below each record its file
  // and result, broken between words; the device gets the room left.
  const size_t room = static_cast<size_t>(width);
  constexpr size_t DEVICE = 1, PERSONALITY = 8, RESULT = 9;
  rows[0] = {"START", "DEVICE", "OP", "STATE", "EXIT", "SW", "SECS", "SUM", "FILE", "RESULT"};
  // Only the eight columns before the personality are laid out now, and they are measured afresh
  // because the headings are shorter: SOFTWARE took 8 columns, SW takes 2.
  widths.assign(PERSONALITY, 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < PERSONALITY; ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  size_t others = 0;
  for (size_t i = 0; i < PERSONALITY; ++i) others += (i == DEVICE ? 0 : widths[i]) + (i + 1 < PERSONALITY ? 2 : 0);
  // The device gets what the other columns leave, but not more than its longest text and not less
  // than 12 where it has that many. If the other columns and the gaps take 59 of 80, 21 are left
  // for it.
  widths[DEVICE] = std::min(widths[DEVICE], std::max<size_t>(12, room > others ? room - others : 0));
  const std::string indent(4, ' ');
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    std::string line;
    for (size_t i = 0; i < PERSONALITY; ++i) line += fit(row[i], widths[i]) + (i + 1 < PERSONALITY ? "  " : "");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    table.lines.push_back(line);
    // The heading row goes through here as well and gives "FILE: RESULT". A record without a
    // personality shows its result alone.
    const std::string below = row[PERSONALITY] == "-" ? row[RESULT] : row[PERSONALITY] + ": " + row[RESULT];
    for (const std::string& part : wrap_at_blanks(below, room - indent.size())) {
      table.lines.push_back(indent + part);
    }
  }
  return table;
}

// A terminal that does not know its size may report 0 columns; log_table takes that, like no
// terminal at all, as no limit.
int terminal_columns(FILE* out) {
  struct winsize size;
  const int fd = fileno(out);
  if (fd < 0 || !isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
