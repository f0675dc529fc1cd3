// The unit register's queries.
#include "register/register.h"

#include <sys/random.h>
#include <time.h>

#include "personality/image.h"
#include "personality/personality.h"
#include "read/decode.h"
#include "register/schema.h"
#include "register/sha256.h"

namespace {

void bind_optional_text(Statement& s, int index, const std::optional<std::string>& value) {
  if (value) s.bind_text(index, *value); else s.bind_null(index);
}

std::optional<int64_t> optional_int(Statement& s, int column) {
  if (s.column_is_null(column)) return std::nullopt;
  return s.column_int64(column);
}

RegisteredUnit read_unit(Statement& s, int c) {
  RegisteredUnit u;
  u.id = s.column_int64(c);
  u.tag = s.column_text(c + 1);
  if (!s.column_is_null(c + 2)) u.fleet = s.column_text(c + 2);
  u.band = optional_int(s, c + 3);
  u.channels = optional_int(s, c + 4);
  u.note = s.column_text(c + 5);
  u.created_at = s.column_text(c + 6);
  return u;
}

constexpr const char* UNIT_COLUMNS = "u.id, u.tag, u.fleet, u.band, u.channels, u.note, u.created_at";

// The columns of an event with its preferred end, as read_event reads them,
// and the joins they need (on events e).
constexpr const char* EVENT_COLUMNS =
    "e.id, e.uuid, e.operation, e.started_at, e.technician, e.bench, e.port, e.port_by_id, "
    "e.process, e.image_before, ib.checksum, e.personality_name, e.personality_sha256, "
    "e.keep_radio_bytes, x.kind, x.ended_at, x.radio_software, x.image_after, ia.checksum, "
    "x.exit_status, x.outcome, x.final_line, x.transcript, o.event_id";
constexpr const char* EVENT_JOINS =
    " LEFT JOIN event_ends x ON x.id = (SELECT y.id FROM event_ends y WHERE y.event_id = e.id"
    " ORDER BY CASE y.kind WHEN 'ended' THEN 0 ELSE 1 END LIMIT 1)"
    " LEFT JOIN images ib ON ib.sha256 = e.image_before"
    " LEFT JOIN images ia ON ia.sha256 = x.image_after"
    " LEFT JOIN open_runs o ON o.event_id = e.id";

UnitEvent read_event(Statement& s, int c) {
  UnitEvent e;
  e.id = s.column_int64(c);
  e.uuid = s.column_text(c + 1);
  e.operation = s.column_text(c + 2);
  e.started_at = s.column_text(c + 3);
  e.technician = s.column_text(c + 4);
  e.bench = s.column_text(c + 5);
  e.port = s.column_text(c + 6);
  e.port_by_id = s.column_text(c + 7);
  e.process = s.column_text(c + 8);
  e.image_before = s.column_text(c + 9);
  e.checksum_before = optional_int(s, c + 10);
  e.personality_name = s.column_text(c + 11);
  e.personality_sha256 = s.column_text(c + 12);
  e.keep_radio_bytes = s.column_int64(c + 13) != 0;
  e.end_kind = s.column_text(c + 14);
  e.ended_at = s.column_text(c + 15);
  e.radio_software = s.column_text(c + 16);
  e.image_after = s.column_text(c + 17);
  e.checksum_after = optional_int(s, c + 18);
  e.exit_status = optional_int(s, c + 19);
  e.outcome = s.column_text(c + 20);
  e.final_line = s.column_text(c + 21);
  e.transcript = s.column_text(c + 22);
  e.running = !s.column_is_null(c + 23);
  return e;
}

int64_t event_id(Database& db, const std::string& uuid) {
  auto s = db.prepare("SELECT id FROM events WHERE uuid = ?1");
  s->bind_text(1, uuid);
  if (!s->step()) return 0;
  return s->column_int64(0);
}

}  // namespace

Register::Register(std::unique_ptr<Database> db, std::string name)
    : db_(std::move(db)), name_(std::move(name)) {
  migrate(*db_);
}

RegisteredUnit Register::add_unit(const std::string& tag, const std::optional<std::string>& fleet,
                                  const std::string& note) {
  if (tag.empty()) throw RegisterError("a unit's tag cannot be empty");
  Transaction transaction(*db_);
  if (find_unit(tag)) throw RegisterError("unit " + tag + " is already in the register");
  auto s = db_->prepare(
      "INSERT INTO units (tag, fleet, note, created_at) VALUES (?1, ?2, ?3, ?4)");
  s->bind_text(1, tag);
  bind_optional_text(*s, 2, fleet);
  s->bind_text(3, note);
  s->bind_text(4, utc_now());
  s->step();
  transaction.commit();
  return *find_unit(tag);
}

std::optional<RegisteredUnit> Register::find_unit(const std::string& tag) {
  auto s = db_->prepare(std::string("SELECT ") + UNIT_COLUMNS + " FROM units u WHERE u.tag = ?1");
  s->bind_text(1, tag);
  if (!s->step()) return std::nullopt;
  return read_unit(*s, 0);
}

std::vector<UnitSummary> Register::list_units(const std::optional<std::string>& fleet) {
  // The latest event of each unit is one step down the events_unit index.
  std::string sql = std::string("SELECT ") + UNIT_COLUMNS + ", " + EVENT_COLUMNS +
                    " FROM units u LEFT JOIN events e ON e.id ="
                    " (SELECT MAX(l.id) FROM events l WHERE l.unit_id = u.id)" +
                    EVENT_JOINS + (fleet ? " WHERE u.fleet = ?1" : "") + " ORDER BY u.tag";
  auto s = db_->prepare(sql);
  if (fleet) s->bind_text(1, *fleet);
  std::vector<UnitSummary> units;
  while (s->step()) {
    UnitSummary summary{read_unit(*s, 0), std::nullopt};
    if (!s->column_is_null(7)) summary.last = read_event(*s, 7);
    units.push_back(std::move(summary));
  }
  return units;
}

std::vector<UnitEvent> Register::history(int64_t unit_id) {
  auto s = db_->prepare(std::string("SELECT ") + EVENT_COLUMNS + " FROM events e" + EVENT_JOINS +
                        " WHERE e.unit_id = ?1 ORDER BY e.id");
  s->bind_int64(1, unit_id);
  std::vector<UnitEvent> events;
  while (s->step()) {
    events.push_back(read_event(*s, 0));
    events.back().number = static_cast<int>(events.size());
  }
  return events;
}

std::optional<StoredImage> Register::image(const std::string& sha256) {
  auto s = db_->prepare("SELECT bytes, checksum_ok FROM images WHERE sha256 = ?1");
  s->bind_text(1, sha256);
  if (!s->step()) return std::nullopt;
  return StoredImage{s->column_blob(0), s->column_int64(1) != 0};
}

std::optional<Bytes> Register::personality(const std::string& sha256) {
  auto s = db_->prepare("SELECT bytes FROM personalities WHERE sha256 = ?1");
  s->bind_text(1, sha256);
  if (!s->step()) return std::nullopt;
  return s->column_blob(0);
}

bool Register::has_event(const std::string& uuid) { return event_id(*db_, uuid) != 0; }

int64_t Register::ensure_unit(const std::string& tag, const std::string& now) {
  if (tag.empty()) throw RegisterError("a unit's tag cannot be empty");
  // Most runs are of a unit the register has: one statement finds it.
  auto s = db_->prepare("SELECT id FROM units WHERE tag = ?1");
  s->bind_text(1, tag);
  if (s->step()) return s->column_int64(0);
  auto add = db_->prepare(
      "INSERT INTO units (tag, note, created_at) VALUES (?1, '', ?2) ON CONFLICT (tag) DO NOTHING");
  add->bind_text(1, tag);
  add->bind_text(2, now);
  add->step();
  s->reset();
  s->bind_text(1, tag);
  s->step();
  return s->column_int64(0);
}

void Register::store_image(const Bytes& image) {
  auto s = db_->prepare(
      "INSERT INTO images (sha256, bytes, checksum_ok, checksum) VALUES (?1, ?2, ?3, ?4)"
      " ON CONFLICT (sha256) DO NOTHING");
  s->bind_text(1, sha256_hex(image));
  s->bind_blob(2, image);
  const bool whole = image.size() == IMAGE_SIZE;
  s->bind_int64(3, whole && image_checksum_ok(image.data()) != 0 ? 1 : 0);
  if (whole) {
    s->bind_int64(4, image[IMAGE_CRC] | image[IMAGE_CRC + 1] << 8);
  } else {
    s->bind_null(4);
  }
  s->step();
}

void Register::store_personality(const Bytes& bytes) {
  auto s = db_->prepare(
      "INSERT INTO personalities (sha256, bytes) VALUES (?1, ?2) ON CONFLICT (sha256) DO NOTHING");
  s->bind_text(1, sha256_hex(bytes));
  s->bind_blob(2, bytes);
  s->step();
}

void Register::record_start_within(const EventStart& start) {
  const int64_t unit = ensure_unit(start.tag, start.started_at);
  if (start.image_before) store_image(*start.image_before);
  if (start.personality) store_personality(*start.personality);
  auto s = db_->prepare(
      "INSERT INTO events (uuid, unit_id, operation, started_at, technician, bench, port,"
      " port_by_id, process, image_before, personality_name, personality_sha256,"
      " keep_radio_bytes, import_key)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"
      " ON CONFLICT (uuid) DO NOTHING RETURNING id");
  s->bind_text(1, start.uuid);
  s->bind_int64(2, unit);
  s->bind_text(3, start.operation);
  s->bind_text(4, start.started_at);
  s->bind_text(5, start.technician);
  s->bind_text(6, start.bench);
  s->bind_text(7, start.port);
  s->bind_text_or_null(8, start.port_by_id);
  s->bind_text(9, start.process);
  if (start.image_before) s->bind_text(10, sha256_hex(*start.image_before)); else s->bind_null(10);
  s->bind_text_or_null(11, start.personality_name);
  if (start.personality) s->bind_text(12, sha256_hex(*start.personality)); else s->bind_null(12);
  s->bind_int64(13, start.keep_radio_bytes ? 1 : 0);
  s->bind_text_or_null(14, start.import_key);
  // No row: the event was delivered before (a spool that went twice), and stays as it was.
  if (!s->step()) return;
  const int64_t id = s->column_int64(0);
  s.reset();
  auto run = db_->prepare("INSERT INTO open_runs (event_id, process, started_at) VALUES (?1, ?2, ?3)");
  run->bind_int64(1, id);
  run->bind_text(2, start.process);
  run->bind_text(3, start.started_at);
  run->step();
}

void Register::record_end_within(const EventEnd& end) {
  const int64_t id = event_id(*db_, end.uuid);
  if (id == 0) throw RegisterError("the end of event " + end.uuid + " has no start in " + name_);
  if (end.image_after) store_image(*end.image_after);
  auto s = db_->prepare(
      "INSERT INTO event_ends (event_id, kind, ended_at, radio_software, image_after, exit_status,"
      " outcome, final_line, transcript) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
      " ON CONFLICT (event_id, kind) DO NOTHING");
  s->bind_int64(1, id);
  s->bind_text(2, end.kind);
  s->bind_text(3, end.ended_at);
  s->bind_text_or_null(4, end.radio_software);
  if (end.image_after) s->bind_text(5, sha256_hex(*end.image_after)); else s->bind_null(5);
  if (end.exit_status) s->bind_int64(6, *end.exit_status); else s->bind_null(6);
  s->bind_text(7, end.outcome);
  s->bind_text_or_null(8, end.final_line);
  s->bind_text_or_null(9, end.transcript);
  s->step();
  auto close = db_->prepare("DELETE FROM open_runs WHERE event_id = ?1");
  close->bind_int64(1, id);
  close->step();
  // The unit's band and channel count, as the radio's image now shows them.
  if (end.image_after && end.image_after->size() == IMAGE_SIZE &&
      image_checksum_ok(end.image_after->data()) != 0) {
    Personality p;
    uint8_t band_code = 0, count = 0;
    for (uint8_t& b : p.bytes) b = 0;
    if (decode_options(end.image_after->data(), "", p, band_code, count) == 1 && count != 0) {
      auto unit = db_->prepare(
          "UPDATE units SET band = ?1, channels = ?2"
          " WHERE id = (SELECT unit_id FROM events WHERE id = ?3)");
      unit->bind_int64(1, p.band());
      unit->bind_int64(2, count);
      unit->bind_int64(3, id);
      unit->step();
    }
  }
}

void Register::record_start(const EventStart& start) {
  Transaction transaction(*db_);
  record_start_within(start);
  transaction.commit();
}

void Register::record_end(const EventEnd& end) {
  Transaction transaction(*db_);
  record_end_within(end);
  transaction.commit();
}

void Register::record_step(const EventEnd& end, const EventStart& next) {
  Transaction transaction(*db_);
  record_end_within(end);
  record_start_within(next);
  transaction.commit();
}

bool Register::is_open(const std::string& uuid) {
  auto s = db_->prepare("SELECT 1 FROM open_runs o JOIN events e ON e.id = o.event_id WHERE e.uuid = ?1");
  s->bind_text(1, uuid);
  return s->step();
}

int Register::mark_interrupted(const std::function<bool(const std::string&)>& gone,
                               const std::string& now, const std::set<std::string>& not_recorded) {
  // Every open reads this: open_runs alone, a few rows, never a join with the events
  // (which a planner may scan whole, each open a little slower as history grows).
  std::vector<int64_t> dead;
  {
    auto s = db_->prepare("SELECT event_id, process FROM open_runs");
    while (s->step()) {
      if (gone(s->column_text(1))) dead.push_back(s->column_int64(0));
    }
  }
  if (dead.empty()) return 0;
  Transaction transaction(*db_);
  auto uuid_of = db_->prepare("SELECT uuid FROM events WHERE id = ?1");
  int marked = 0;
  for (int64_t id : dead) {
    uuid_of->reset();
    uuid_of->bind_int64(1, id);
    if (!uuid_of->step()) continue;  // no such event (a database without its foreign keys)
    ++marked;
    EventEnd end;
    end.uuid = uuid_of->column_text(0);
    end.kind = END_INTERRUPTED;
    end.ended_at = now;
    end.outcome = not_recorded.count(end.uuid) != 0
                      ? "not recorded: its program went on, but could write neither the register nor"
                        " its spool, so how the run ended is not known here"
                      : "interrupted: its program ended before the event did (killed, or the power lost)";
    record_end_within(end);
  }
  transaction.commit();
  return marked;
}

std::vector<std::string> Register::check(const std::string& oldest_run) {
  std::vector<std::string> problems;
  {
    auto s = db_->prepare("SELECT sha256, bytes, checksum_ok FROM images");
    while (s->step()) {
      const std::string key = s->column_text(0);
      const Bytes bytes = s->column_blob(1);
      if (sha256_hex(bytes) != key) problems.push_back("image " + key + " does not have that hash");
      const bool ok = bytes.size() == IMAGE_SIZE && image_checksum_ok(bytes.data()) != 0;
      if (bytes.size() != IMAGE_SIZE) {
        problems.push_back("image " + key + " is " + std::to_string(bytes.size()) +
                           " bytes, not 512");
      } else if (ok != (s->column_int64(2) != 0)) {
        problems.push_back("image " + key + " has its checksum state wrong");
      }
    }
  }
  {
    auto s = db_->prepare("SELECT sha256, bytes FROM personalities");
    while (s->step()) {
      if (sha256_hex(s->column_blob(1)) != s->column_text(0)) {
        problems.push_back("personality " + s->column_text(0) + " does not have that hash");
      }
    }
  }
  // What an event names must be there; the engine's foreign keys see to it,
  // and this sees a database written without them.
  const std::string event_name =
      "SELECT u.tag, (SELECT COUNT(*) FROM events c WHERE c.unit_id = e.unit_id AND c.id <= e.id)";
  const struct {
    const char* from;
    const char* what;
  } missing[] = {
      {" FROM events e JOIN units u ON u.id = e.unit_id WHERE e.image_before IS NOT NULL AND"
       " NOT EXISTS (SELECT 1 FROM images i WHERE i.sha256 = e.image_before)",
       "its image before is missing"},
      {" FROM events e JOIN units u ON u.id = e.unit_id WHERE e.personality_sha256 IS NOT NULL AND"
       " NOT EXISTS (SELECT 1 FROM personalities p WHERE p.sha256 = e.personality_sha256)",
       "its personality file is missing"},
      {" FROM event_ends x JOIN events e ON e.id = x.event_id JOIN units u ON u.id = e.unit_id"
       " WHERE x.image_after IS NOT NULL AND"
       " NOT EXISTS (SELECT 1 FROM images i WHERE i.sha256 = x.image_after)",
       "its image after is missing"},
      {" FROM events e JOIN units u ON u.id = e.unit_id WHERE"
       " NOT EXISTS (SELECT 1 FROM event_ends x WHERE x.event_id = e.id) AND"
       " NOT EXISTS (SELECT 1 FROM open_runs o WHERE o.event_id = e.id)",
       "it has neither an end nor a running program"},
  };
  for (const auto& m : missing) {
    auto s = db_->prepare(event_name + m.from);
    while (s->step()) {
      problems.push_back("unit " + s->column_text(0) + ", event " +
                         std::to_string(s->column_int64(1)) + ": " + m.what);
    }
  }
  auto s = db_->prepare(event_name + ", o.started_at FROM open_runs o JOIN events e ON"
                        " e.id = o.event_id JOIN units u ON u.id = e.unit_id"
                        " WHERE o.started_at < ?1");
  s->bind_text(1, oldest_run);
  while (s->step()) {
    problems.push_back("unit " + s->column_text(0) + ", event " + std::to_string(s->column_int64(1)) +
                       ": started at " + s->column_text(2) +
                       " and has no end, longer ago than any run lasts");
  }
  return problems;
}

std::string new_event_uuid() {
  uint8_t random[16];
  size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : random) {
    text.push_back(HEX[b >> 4]);
    text.push_back(HEX[b & 0xF]);
  }
  return text;
}

std::string utc_time(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm t;
  gmtime_r(&seconds, &t);
  char text[96];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

std::string utc_now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return utc_time(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}
