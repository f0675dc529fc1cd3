// The spool beside the register, as JSON Lines.
#include "register/spool.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace {

using nlohmann::json;

std::string hex(const Bytes& bytes) {
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text.push_back(HEX[b >> 4]);
    text.push_back(HEX[b & 0xF]);
  }
  return text;
}

Bytes unhex(const std::string& text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

json optional_bytes(const std::optional<Bytes>& bytes) { return bytes ? json(hex(*bytes)) : json(); }
std::optional<Bytes> bytes_of(const json& j) {
  if (j.is_null()) return std::nullopt;
  return unhex(j.get<std::string>());
}

// A text as the spool keeps it: a JSON string, or, when it is not UTF-8 (a file name or
// a tag from a machine that writes Latin-1), {"bytes": HEX}, so that it is delivered
// byte for byte as given.
json text_json(const std::string& text) {
  try {
    (void)json(text).dump();
    return text;
  } catch (const json::type_error&) {
    return {{"bytes", hex(Bytes(text.begin(), text.end()))}};
  }
}
std::string text_of(const json& j) {
  if (j.is_object()) {
    const Bytes bytes = unhex(j.at("bytes").get<std::string>());
    return std::string(bytes.begin(), bytes.end());
  }
  return j.get<std::string>();
}

// The first field of a record that holds a text not UTF-8, or "".
std::string text_not_utf8(const json& record) {
  for (const auto& [field, value] : record.items()) {
    if (value.is_object()) return field;
  }
  return "";
}

json start_json(const EventStart& s) {
  return {{"record", "start"}, {"uuid", text_json(s.uuid)}, {"tag", text_json(s.tag)},
          {"operation", text_json(s.operation)}, {"started_at", text_json(s.started_at)},
          {"technician", text_json(s.technician)}, {"bench", text_json(s.bench)},
          {"port", text_json(s.port)}, {"port_by_id", text_json(s.port_by_id)},
          {"process", text_json(s.process)}, {"image_before", optional_bytes(s.image_before)},
          {"personality_name", text_json(s.personality_name)},
          {"personality", optional_bytes(s.personality)},
          {"keep_radio_bytes", s.keep_radio_bytes}, {"import_key", text_json(s.import_key)}};
}

json end_json(const EventEnd& e) {
  return {{"record", "end"}, {"uuid", text_json(e.uuid)}, {"kind", text_json(e.kind)},
          {"ended_at", text_json(e.ended_at)}, {"radio_software", text_json(e.radio_software)},
          {"image_after", optional_bytes(e.image_after)},
          {"exit_status", e.exit_status ? json(*e.exit_status) : json()},
          {"outcome", text_json(e.outcome)}, {"final_line", text_json(e.final_line)},
          {"transcript", text_json(e.transcript)}};
}

EventStart start_of(const json& j) {
  EventStart s;
  s.uuid = text_of(j.at("uuid"));
  s.tag = text_of(j.at("tag"));
  s.operation = text_of(j.at("operation"));
  s.started_at = text_of(j.at("started_at"));
  s.technician = text_of(j.at("technician"));
  s.bench = text_of(j.at("bench"));
  s.port = text_of(j.at("port"));
  s.port_by_id = text_of(j.at("port_by_id"));
  s.process = text_of(j.at("process"));
  s.image_before = bytes_of(j.at("image_before"));
  s.personality_name = text_of(j.at("personality_name"));
  s.personality = bytes_of(j.at("personality"));
  s.keep_radio_bytes = j.at("keep_radio_bytes");
  s.import_key = text_of(j.at("import_key"));
  return s;
}

EventEnd end_of(const json& j) {
  EventEnd e;
  e.uuid = text_of(j.at("uuid"));
  e.kind = text_of(j.at("kind"));
  e.ended_at = text_of(j.at("ended_at"));
  e.radio_software = text_of(j.at("radio_software"));
  e.image_after = bytes_of(j.at("image_after"));
  if (!j.at("exit_status").is_null()) e.exit_status = j.at("exit_status").get<int>();
  e.outcome = text_of(j.at("outcome"));
  e.final_line = text_of(j.at("final_line"));
  e.transcript = text_of(j.at("transcript"));
  return e;
}

// The spool file, opened and locked for as long as this lives. A spool delivered
// whole is removed, under its lock, while others may wait for that lock: the file
// this one then holds is no longer the spool, and the one at the path (if any) is
// opened instead, so that no record goes into a file that is gone.
class LockedSpool {
 public:
  LockedSpool(const std::string& path, int flags) {
    for (;;) {
      fd_ = open(path.c_str(), flags | O_CLOEXEC, 0600);
      if (fd_ < 0) return;
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
      struct stat held, there;
      if (fstat(fd_, &held) != 0 || (held.st_nlink > 0 && stat(path.c_str(), &there) == 0 &&
                                     held.st_dev == there.st_dev && held.st_ino == there.st_ino)) {
        return;
      }
      close(fd_);
      fd_ = -1;
    }
  }
  ~LockedSpool() {
    if (fd_ >= 0) close(fd_);
  }
  LockedSpool(const LockedSpool&) = delete;
  LockedSpool& operator=(const LockedSpool&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

void append(const std::string& path, const std::string& records, SpoolDisk* given) {
  SpoolDisk system;
  SpoolDisk& disk = given != nullptr ? *given : system;
  LockedSpool spool(path, O_RDWR | O_APPEND | O_CREAT);
  if (spool.fd() < 0) throw std::runtime_error("cannot open the spool " + path + ": " + strerror(errno));
  // A line another program left cut short (killed as it wrote) is ended first,
  // so that it does not take these records with it when it is skipped.
  struct stat st;
  if (fstat(spool.fd(), &st) != 0) {
    throw std::runtime_error("cannot read the spool " + path + ": " + strerror(errno));
  }
  char last = '\n';
  if (st.st_size > 0 && pread(spool.fd(), &last, 1, st.st_size - 1) != 1) last = '\n';
  const std::string lines = (last == '\n' ? "" : "\n") + records;
  // The spool as it was: a spool that was empty (made for these records) goes again.
  auto undo = [&] {
    if (st.st_size == 0 && unlink(path.c_str()) == 0) return;
    if (ftruncate(spool.fd(), st.st_size) == 0) disk.sync(spool.fd());
  };
  size_t done = 0;
  while (done < lines.size()) {
    const long n = disk.write(spool.fd(), lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n == 0 ? ENOSPC : errno;
      // What part of the records did reach the file goes again: the spool is
      // as it was (a shorter file always fits).
      undo();
      throw std::runtime_error("cannot write the spool " + path + ": " + strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  if (disk.sync(spool.fd()) != 0) {
    // Not known to be on the disk: taken out again, so that the run says so truthfully.
    const int error = errno;
    undo();
    throw std::runtime_error("cannot sync the spool " + path + ": " + strerror(error));
  }
}

std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The records of a spool's text, each with its line as written.
struct Record {
  std::string line;
  json j;
};
std::vector<Record> records(const std::string& text) {
  std::vector<Record> found;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A line without its end was cut short as it was written: no record. (Nor is
    // one that a later record ended, which is no JSON object.)
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object()) found.push_back({std::move(line), std::move(j)});
    at = end + 1;
  }
  return found;
}

// Adds `lines` (each with its line end) to the file at `path`, those that are not in it
// already, synced. Throws std::runtime_error when they cannot be written.
void keep_aside(const std::string& path, const std::vector<std::string>& lines) {
  LockedSpool file(path, O_RDWR | O_APPEND | O_CREAT);
  if (file.fd() < 0) throw std::runtime_error("cannot open " + path + ": " + strerror(errno));
  const std::string there = read_all(file.fd());
  std::string more;
  if (!there.empty() && there.back() != '\n') more = "\n";
  for (const std::string& line : lines) {
    if (("\n" + there).find("\n" + line) == std::string::npos &&
        ("\n" + more).find("\n" + line) == std::string::npos) {
      more += line;
    }
  }
  size_t done = 0;
  while (done < more.size()) {
    const ssize_t n = ::write(file.fd(), more.data() + done, more.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n == 0 ? ENOSPC : errno;
      if (ftruncate(file.fd(), static_cast<off_t>(there.size())) == 0) fsync(file.fd());
      throw std::runtime_error("cannot write " + path + ": " + strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(file.fd()) != 0) throw std::runtime_error("cannot sync " + path + ": " + strerror(errno));
}

}  // namespace

long SpoolDisk::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int SpoolDisk::sync(int fd) { return ::fsync(fd); }

void spool_start(const std::string& path, const EventStart& start, SpoolDisk* disk) {
  append(path, start_json(start).dump() + "\n", disk);
}

void spool_end(const std::string& path, const EventEnd& end, SpoolDisk* disk) {
  append(path, end_json(end).dump() + "\n", disk);
}

void spool_step(const std::string& path, const EventEnd& end, const EventStart& next,
                SpoolDisk* disk) {
  append(path, end_json(end).dump() + "\n" + start_json(next).dump() + "\n", disk);
}

std::string set_aside_path(const std::string& spool) { return spool + ".undelivered"; }

int deliver_spool(Register& reg, const std::string& path, std::string* set_aside) {
  LockedSpool spool(path, O_RDWR);
  if (spool.fd() < 0) return 0;
  const std::vector<Record> found = records(read_all(spool.fd()));
  int delivered = 0;
  std::vector<std::string> aside;
  std::string first_reason;
  if (!found.empty()) {
    const bool postgresql = std::string(reg.database().engine()) == "postgresql";
    Transaction transaction(reg.database());
    for (const Record& r : found) {
      // Each record is delivered as record_start or record_end would, within this one
      // transaction. One the register refuses (before it has written anything of it)
      // is set aside, so that it never stops the others nor any later open.
      std::string reason;
      try {
        const std::string kind = r.j.value("record", "");
        const std::string not_utf8 = postgresql ? text_not_utf8(r.j) : "";
        if (!not_utf8.empty()) {
          reason = "its " + not_utf8 + " is not UTF-8 text, which the PostgreSQL register cannot store";
        } else if (kind == "start") {
          reg.record_start_within(start_of(r.j));
        } else if (kind == "end") {
          reg.record_end_within(end_of(r.j));
        } else {
          reason = "a record of a kind this register does not know (\"" + kind + "\")";
        }
      } catch (const RegisterError& e) {
        reason = e.what();
      } catch (const json::exception& e) {
        reason = std::string("a record not whole (") + e.what() + ")";
      } catch (const std::logic_error& e) {
        reason = std::string("a record not whole (") + e.what() + ")";
      }
      if (reason.empty()) {
        ++delivered;
        continue;
      }
      if (aside.empty()) first_reason = reason;
      aside.push_back(r.line + "\n");
    }
    const std::string aside_file = set_aside_path(path);
    if (!aside.empty()) {
      // Kept before the rest is committed: a failure here leaves the spool as it was.
      try {
        keep_aside(aside_file, aside);
      } catch (const std::exception& e) {
        throw std::runtime_error("cannot set aside the spooled records it does not take: " +
                                 std::string(e.what()));
      }
    }
    transaction.commit();
    if (!aside.empty() && set_aside != nullptr) {
      const std::string in = "the register " + reg.name();
      if (aside.size() == 1) {
        *set_aside = "a spooled record could not go into " + in + " and waits in " + aside_file + ": " +
                     first_reason + "; every other record was delivered. Look into it, then remove the file";
      } else {
        *set_aside = std::to_string(aside.size()) + " spooled records could not go into " + in +
                     " and wait in " + aside_file + " (the first: " + first_reason +
                     "); every other record was delivered. Look into them (one a line), then remove the file";
      }
    }
  }
  // Delivered (or nothing whole in it): the spool goes, under its lock, so that a run
  // waiting to add to it finds it gone and makes a new one. A folder that does not let
  // it go keeps it empty.
  if (unlink(path.c_str()) != 0 && (ftruncate(spool.fd(), 0) != 0 || fsync(spool.fd()) != 0)) {
    throw std::runtime_error("cannot empty the spool " + path + ": " + strerror(errno));
  }
  return delivered;
}

int spool_count(const std::string& path) {
  LockedSpool spool(path, O_RDONLY);
  if (spool.fd() < 0) return 0;
  return static_cast<int>(records(read_all(spool.fd())).size());
}

namespace {

// The marks of events not recorded beside the spool at `spool`: SPOOL.lost.UUID.
std::string mark_prefix(const std::string& spool) { return spool + ".lost."; }

}  // namespace

void mark_not_recorded(const std::string& spool, const std::string& uuid) {
  const int fd = open((mark_prefix(spool) + uuid).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

int mark_gone_runs(Register& reg, const std::string& spool,
                   const std::function<bool(const std::string& process)>& gone, const std::string& now) {
  const std::filesystem::path prefix = mark_prefix(spool);
  const std::string name = prefix.filename().string();
  std::set<std::string> marked;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(prefix.parent_path(), error)) {
    const std::string file = entry.path().filename().string();
    if (file.size() > name.size() && file.compare(0, name.size(), name) == 0) {
      marked.insert(file.substr(name.size()));
    }
  }
  const int interrupted = reg.mark_interrupted(gone, now, marked);
  for (const std::string& uuid : marked) {
    if (!reg.is_open(uuid)) unlink((prefix.string() + uuid).c_str());
  }
  return interrupted;
}
