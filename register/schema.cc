// The register's schema and its migrations.
//
// History is kept append-only: an event is one row of `events` written before
// the radio is touched, and one row of `event_ends` when it ended (or when a
// later open found its program gone: kind 'interrupted'). `open_runs` lists the
// events whose program may still be running, so that finding the interrupted
// ones needs no look at the whole history; it is the one table rows leave.
// Images and personality files are stored once, by the SHA-256 of their bytes.
// Times are UTC text, 'YYYY-MM-DDTHH:MM:SS.mmmZ', which sorts as time does.
#include "register/schema.h"

#include <string.h>

#include "register/jobs.h"

namespace {

const char* const MIGRATIONS[] = {
    // 1: units, images, personalities, events and their ends, runs in progress.
    R"(
CREATE TABLE units (
  id {ID},
  tag TEXT NOT NULL UNIQUE,
  fleet TEXT,
  band INTEGER,
  channels INTEGER,
  note TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX units_fleet ON units (fleet, tag);
CREATE TABLE images (
  sha256 TEXT PRIMARY KEY,
  bytes {BLOB} NOT NULL,
  checksum INTEGER,
  checksum_ok INTEGER NOT NULL
);
CREATE TABLE personalities (
  sha256 TEXT PRIMARY KEY,
  bytes {BLOB} NOT NULL
);
CREATE TABLE events (
  id {ID},
  uuid TEXT NOT NULL UNIQUE,
  unit_id BIGINT NOT NULL REFERENCES units (id),
  operation TEXT NOT NULL,
  started_at TEXT NOT NULL,
  technician TEXT NOT NULL,
  bench TEXT NOT NULL,
  port TEXT NOT NULL,
  port_by_id TEXT,
  process TEXT NOT NULL,
  image_before TEXT REFERENCES images (sha256),
  personality_name TEXT,
  personality_sha256 TEXT REFERENCES personalities (sha256),
  keep_radio_bytes INTEGER NOT NULL,
  import_key TEXT UNIQUE
);
CREATE INDEX events_unit ON events (unit_id, id);
CREATE TABLE event_ends (
  id {ID},
  event_id BIGINT NOT NULL REFERENCES events (id),
  kind TEXT NOT NULL,
  ended_at TEXT NOT NULL,
  radio_software TEXT,
  image_after TEXT REFERENCES images (sha256),
  exit_status INTEGER,
  outcome TEXT NOT NULL,
  final_line TEXT,
  transcript TEXT,
  UNIQUE (event_id, kind)
);
CREATE TABLE open_runs (
  event_id BIGINT PRIMARY KEY REFERENCES events (id),
  process TEXT NOT NULL,
  started_at TEXT NOT NULL
)
)",
    // 2: the web view's accounts (Argon2id hashes only) and their sessions (by
    // the SHA-256 of their secret).
    R"(
CREATE TABLE accounts (
  id {ID},
  name TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE sessions (
  token_sha256 TEXT PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts (id),
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL
);
CREATE INDEX sessions_expiry ON sessions (expires_at)
)",
    // 3: jobs for units, their attempts, and the benches that claim them.
    JOBS_MIGRATION,
    // 4: the events of each personality file (the web view lists the
    // personalities a job may be queued with, each by its last name).
    "CREATE INDEX events_personality ON events (personality_sha256, id)",
};

constexpr int MIGRATION_COUNT = static_cast<int>(sizeof MIGRATIONS / sizeof MIGRATIONS[0]);
static_assert(MIGRATION_COUNT == REGISTER_SCHEMA_VERSION);

std::string replace_all(std::string text, const std::string& word, const std::string& by) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size())) {
    text.replace(at, word.size(), by);
  }
  return text;
}

int read_version(Database& db) {
  auto statement = db.prepare("SELECT MAX(version) FROM register_schema");
  if (!statement->step() || statement->column_is_null(0)) return 0;
  return static_cast<int>(statement->column_int64(0));
}

}  // namespace

SchemaTooNew::SchemaTooNew(int found_version, int known)
    : std::runtime_error("its schema is version " + std::to_string(found_version) +
                         ", newer than this program's " + std::to_string(known) +
                         " (use the radio suite that made it, or a newer one)"),
      found(found_version) {}

std::string migration_sql(const Database& db, int version) {
  std::string sql = MIGRATIONS[version - 1];
  sql = replace_all(sql, "{ID}", db.type_word(TypeWord::id));
  return replace_all(sql, "{BLOB}", db.type_word(TypeWord::blob));
}

int schema_version(Database& db) {
  // A register's own table is read first: a bench's login may read the schema but
  // not create tables (PostgreSQL checks that right even for IF NOT EXISTS).
  try {
    return read_version(db);
  } catch (const DatabaseError&) {
  }
  db.execute("CREATE TABLE IF NOT EXISTS register_schema (version INTEGER NOT NULL)");
  return read_version(db);
}

void migrate(Database& db) {
  // Most opens find the schema current and need no write lock.
  int version = schema_version(db);
  if (version > REGISTER_SCHEMA_VERSION) throw SchemaTooNew(version, REGISTER_SCHEMA_VERSION);
  if (version == REGISTER_SCHEMA_VERSION) return;
  Transaction transaction(db);
  // PostgreSQL's writers do not wait for one another: the migration takes a lock of
  // its own (a number that names this register's schema on the server's database).
  if (std::string(db.engine()) == "postgresql") db.execute("SELECT pg_advisory_xact_lock(7247245000)");
  // Another program may have migrated while this one waited for the lock.
  version = read_version(db);
  if (version > REGISTER_SCHEMA_VERSION) throw SchemaTooNew(version, REGISTER_SCHEMA_VERSION);
  for (int next = version + 1; next <= REGISTER_SCHEMA_VERSION; ++next) {
    db.execute(migration_sql(db, next));
    auto record = db.prepare("INSERT INTO register_schema (version) VALUES (?1)");
    record->bind_int64(1, next);
    record->step();
  }
  transaction.commit();
}
