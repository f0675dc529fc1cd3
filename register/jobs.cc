// Jobs, their claims and leases, and benches' heartbeats.
#include "register/jobs.h"

#include <sys/random.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "register/postgres.h"
#include "register/sha256.h"

// Queues work for registered units and hands it to benches as leased attempts, keeping every step
// in SQL tables. A job is inserted as queued, taken by claim under a fresh token and a lease, kept
// alive by renew, and closed by finish or cancel; a failed or lapsed attempt goes round again
// until its attempts are used up. The token is what ties a bench to its attempt: once the row's
// claim changes or is cleared, the old holder's calls match nothing. PostgreSQL gets shorter paths
// with row locks and notifications, and other engines run plain statements inside a write
// transaction.
const char JOBS_MIGRATION[] = R"(
CREATE TABLE jobs (
  id {ID},
  unit_id BIGINT NOT NULL REFERENCES units (id),
  operation TEXT NOT NULL,
  personality_name TEXT,
  personality_sha256 TEXT REFERENCES personalities (sha256),
  image_sha256 TEXT REFERENCES images (sha256),
  restore_at INTEGER,
  state TEXT NOT NULL,
  queued_at TEXT NOT NULL,
  queued_by TEXT NOT NULL,
  attempts INTEGER NOT NULL,
  max_attempts INTEGER NOT NULL,
  lease_s INTEGER NOT NULL,
  bench TEXT,
  lease_until TEXT,
  claim TEXT,
  ended_at TEXT,
  reasons TEXT NOT NULL
);
CREATE INDEX jobs_unit ON jobs (unit_id, state, id);
CREATE INDEX jobs_state ON jobs (state, id);
CREATE TABLE job_attempts (
  id {ID},
  job_id BIGINT NOT NULL REFERENCES jobs (id),
  claim TEXT NOT NULL UNIQUE,
  bench TEXT NOT NULL,
  claimed_at TEXT NOT NULL
);
CREATE TABLE job_attempt_ends (
  id {ID},
  claim TEXT NOT NULL UNIQUE REFERENCES job_attempts (claim),
  ended_at TEXT NOT NULL,
  outcome TEXT NOT NULL
);
CREATE TABLE benches (
  name TEXT PRIMARY KEY,
  host TEXT NOT NULL,
  technician TEXT NOT NULL,
  process TEXT NOT NULL,
  started_at TEXT NOT NULL,
  seen_at TEXT NOT NULL,
  ports TEXT NOT NULL
)
)";

namespace {

// The order is a contract with read_job, which reads by position, and CLAIM_QUEUED spells out the
// same 18 columns for the same reason. A column added here must be added at the same place in
// both. A query that uses the list must alias jobs as j and units as u.
constexpr const char* JOB_COLUMNS =
    "j.id, u.tag, j.operation, j.personality_name, j.personality_sha256, j.image_sha256, j.restore_at,"
    " j.state, j.queued_at, j.queued_by, j.attempts, j.max_attempts, j.lease_s, j.bench, j.lease_until,"
    " j.claim, j.ended_at, j.reasons";

// Expects columns 0 to 17 of the current row to be JOB_COLUMNS; further columns are ignored, which
// lets claim_queued append its own. NULL text arrives as "", so a job without a bench, claim or
// end time shows empty strings here.
Job read_job(Statement& s) {
  Job j;
  j.id = s.column_int64(0);
  j.tag = s.column_text(1);
  j.operation = s.column_text(2);
  j.personality_name = s.column_text(3);
  j.personality_sha256 = s.column_text(4);
  j.image_sha256 = s.column_text(5);
  j.restore_at = static_cast<int>(s.column_int64(6));
  j.state = s.column_text(7);
  j.queued_at = s.column_text(8);
  j.queued_by = s.column_text(9);
  j.attempts = static_cast<int>(s.column_int64(10));
  j.max_attempts = static_cast<int>(s.column_int64(11));
  j.lease_s = static_cast<int>(s.column_int64(12));
  j.bench = s.column_text(13);
  j.lease_until = s.column_text(14);
  j.claim = s.column_text(15);
  j.ended_at = s.column_text(16);
  j.reasons = s.column_text(17);
  return j;
}

// Makes the value that names one attempt. job_attempts holds it as UNIQUE, and renew and finish
// find their job by it, so each take of a job needs a new one, even when the same bench takes the
// same job again.
std::string new_claim_token() {
  uint8_t bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(ts.tv_nsec >> (i % 4 * 8));
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  // High half first, so byte 0xa7 becomes "a7"; 16 bytes give 32 characters.
  for (uint8_t b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

// Keeps one reason per line without a leading or trailing break: "" and "a" give "a", then "b"
// gives "a\nb", and an empty reason changes nothing. FINISH_JOB builds the same form in SQL, so
// the two must stay alike.
std::string add_reason(const std::string& reasons, const std::string& reason) {
  if (reason.empty()) return reasons;
  return reasons.empty() ? reason : reasons + "\n" + reason;
}

// The conversion to std::string makes this a comparison of characters; two const char pointers
// would be compared by address.
bool postgres(Database& db) { return std::string(db.engine()) == "postgresql"; }

}  // namespace

// Turns a UTC timestamp into milliseconds since 1970, or 0 when fewer than six fields can be read.
// The fraction is optional, since six fields are enough and ms starts at 0.
// "1970-01-01T00:01:00.500Z" gives 60 * 1000 + 500 = 60500.
int64_t utc_ms(const std::string& utc) {
  struct tm t = {};
  int ms = 0;
  if (sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
             &t.tm_min, &t.tm_sec, &ms) < 6) {
    return 0;
  }
  // struct tm counts years from 1900 and months from 0, and timegm reads the fields as UTC
  // whatever the machine's time zone, which mktime would not.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

std::string utc_plus(const std::string& utc, int seconds) {
  // The seconds are widened before the multiplication, because a 32-bit int would overflow above
  // 2147483 seconds, about 25 days.
  return utc_time(utc_ms(utc) + static_cast<int64_t>(seconds) * 1000);
}

bool is_job_state(const std::string& state) {
  for (const char* s : {JOB_QUEUED, JOB_RUNNING, JOB_DONE, JOB_FAILED, JOB_CANCELLED}) {
    if (state == s) return true;
  }
  return false;
}

// Adds one queued row and returns the job as built from the order, with the id the database gave
// it. It opens no transaction and stores no image or personality: queue_units has to store those
// first, since the row refers to them by hash, and the callers of queue_units hold the
// transaction.
Job JobQueue::insert_job(int64_t unit_id, const std::string& tag, const JobOrder& order,
                         const std::string& image_sha256, const std::string& now) {
  Database& db = reg_.database();
  auto s = db.prepare(
      "INSERT INTO jobs (unit_id, operation, personality_name, personality_sha256, image_sha256, restore_at,"
      " state, queued_at, queued_by, attempts, max_attempts, lease_s, reasons)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'queued', ?7, ?8, 0, ?9, ?10, '') RETURNING id");
  s->bind_int64(1, unit_id);
  s->bind_text(2, order.operation);
  s->bind_text_or_null(3, order.personality_name);
  // The personality's hash belongs to write jobs and the event number to restore jobs; other
  // operations leave both columns NULL.
  if (order.operation == JOB_WRITE) s->bind_text(4, sha256_hex(order.personality)); else s->bind_null(4);
  s->bind_text_or_null(5, image_sha256);
  if (order.operation == JOB_RESTORE) s->bind_int64(6, order.restore_at); else s->bind_null(6);
  s->bind_text(7, now);
  s->bind_text(8, order.queued_by);
  s->bind_int64(9, order.attempts);
  s->bind_int64(10, order.lease_s);
  // RETURNING makes the insert yield a row, so this step both runs it and brings the new id to
  // column 0.
  s->step();
  Job j;
  j.id = s->column_int64(0);
  j.tag = tag;
  j.operation = order.operation;
  j.personality_name = order.personality_name;
  j.image_sha256 = image_sha256;
  j.restore_at = order.restore_at;
  j.state = JOB_QUEUED;
  j.queued_at = now;
  j.queued_by = order.queued_by;
  j.max_attempts = order.attempts;
  j.lease_s = order.lease_s;
  return j;
}

// Queues the same order for each unit and returns the jobs in the order of the units given. It
// must run inside the caller's transaction: if the third unit of a restore is refused, the
// exception leaves two jobs already inserted, and only the caller's rollback takes them away.
std::vector<Job> JobQueue::queue_units(const std::vector<std::pair<int64_t, std::string>>& units,
                                       const JobOrder& order) {
  // Read once, so that all the jobs of one order carry the same queued_at.
  const std::string now = utc_now();
  std::string image_sha;
  if (order.operation == JOB_WRITE) {
    // The personality and the image it makes, each stored once.
    reg_.store_personality(order.personality);
    reg_.store_image(order.image);
    image_sha = sha256_hex(order.image);
  }
  std::vector<Job> queued;
  for (const auto& [unit_id, tag] : units) {
    // A write order gives every unit the same image, while a restore replaces this copy with the
    // unit's own image from its history. For other operations it stays empty and is stored as
    // NULL.
    std::string sha = image_sha;
    if (order.operation == JOB_RESTORE) {
      // Two refusals are kept apart: no value means the unit has no event of that number, and an
      // empty string means the event exists but recorded no image after it.
      std::optional<std::string> after;
      for (const UnitEvent& e : reg_.history(unit_id)) {
        if (e.number == order.restore_at) after = e.image_after;
      }
      if (!after) {
        throw RegisterError("unit " + tag + " has no event " + std::to_string(order.restore_at));
      }
      if (after->empty()) {
        throw RegisterError("event " + std::to_string(order.restore_at) + " of unit " + tag +
                            " holds no image after it (radunit show " + tag + ")");
      }
      // A bench's radwrite --restore refuses an image whose checksum is wrong:
      // such a job would fail at every attempt, so it is not queued.
      std::optional<StoredImage> image = reg_.image(*after);
      if (image && !image->checksum_ok) {
        const std::string n = std::to_string(order.restore_at);
        throw RegisterError("event " + n + "'s image of unit " + tag +
                            " has a wrong checksum: a bench does not write it (at the bench, radunit restore " +
                            tag + " --at " + n + " --force does)");
      }
      sha = *after;
    }
    queued.push_back(insert_job(unit_id, tag, order, sha, now));
  }
  return queued;
}

// Wakes benches that listen on JOBS_CHANNEL, one message per distinct tag; on other engines it
// does nothing. Call it before the commit of the transaction that inserted the jobs: the messages
// then go out only if the jobs do, and a listener that looks at once finds them.
void JobQueue::notify(const std::vector<Job>& jobs) {
  Database& db = reg_.database();
  if (!postgres(db) || jobs.empty()) return;
  // One statement, one round trip, however many jobs: each unit's tag once (the server
  // sends them with the commit).
  nlohmann::json tags = nlohmann::json::array();
  for (const Job& j : jobs) tags.push_back(j.tag);
  auto n = db.prepare(
      "SELECT count(pg_notify(?1, t)) FROM"
      " (SELECT DISTINCT t FROM json_array_elements_text(CAST(?2 AS json)) AS a (t)) AS d");
  n->bind_text(1, JOBS_CHANNEL);
  n->bind_text(2, tags.dump());
  // count gives a single row, whose value is not needed; the loop just runs the statement to its
  // end.
  while (n->step()) {
  }
}

// Queues for all the named units or for none: an unknown tag throws before anything is stored, and
// a later refusal in queue_units unwinds through the Transaction, which rolls back. A tag given
// twice gets two jobs.
std::vector<Job> JobQueue::queue(const std::vector<std::string>& tags, const JobOrder& order) {
  Database& db = reg_.database();
  Transaction transaction(db);
  std::vector<std::pair<int64_t, std::string>> units;
  for (const std::string& tag : tags) {
    std::optional<RegisteredUnit> unit = reg_.find_unit(tag);
    if (!unit) throw RegisterError("no unit " + tag + " in the register (add it: radunit add " + tag + ")");
    units.emplace_back(unit->id, unit->tag);
  }
  std::vector<Job> queued = queue_units(units, order);
  notify(queued);
  transaction.commit();
  return queued;
}

// Same all-or-nothing rule as queue, with the units read inside the transaction. They are inserted
// in tag order, and a fleet without units is an error rather than an empty result, so a mistyped
// name does not pass unnoticed.
std::vector<Job> JobQueue::queue_fleet(const std::string& fleet, const JobOrder& order) {
  Database& db = reg_.database();
  Transaction transaction(db);
  std::vector<std::pair<int64_t, std::string>> units;
  auto s = db.prepare("SELECT id, tag FROM units WHERE fleet = ?1 ORDER BY tag");
  s->bind_text(1, fleet);
  while (s->step()) units.emplace_back(s->column_int64(0), s->column_text(1));
  if (units.empty()) throw RegisterError("the fleet " + fleet + " has no units in the register (add them: radunit add TAG --fleet " + fleet + ")");
  std::vector<Job> queued = queue_units(units, order);
  notify(queued);
  transaction.commit();
  return queued;
}

std::vector<Job> JobQueue::jobs(const std::optional<std::string>& state) {
  auto s = reg_.database().prepare(std::string("SELECT ") + JOB_COLUMNS +
                                   " FROM jobs j JOIN units u ON u.id = j.unit_id"
                                   " WHERE (?1 = '' OR j.state = ?1) ORDER BY j.id");
  // The empty string stands for "any state" in the WHERE clause. It must be bound as text: with
  // NULL both comparisons would be unknown and no job would be listed.
  s->bind_text(1, state ? *state : "");
  std::vector<Job> all;
  while (s->step()) all.push_back(read_job(*s));
  return all;
}

std::optional<Job> JobQueue::job(int64_t id) {
  auto s = reg_.database().prepare(std::string("SELECT ") + JOB_COLUMNS +
                                   " FROM jobs j JOIN units u ON u.id = j.unit_id WHERE j.id = ?1");
  s->bind_int64(1, id);
  if (!s->step()) return std::nullopt;
  return read_job(*s);
}

// Returns false when the job exists but has already ended, and throws when there is no such job.
// Clearing the claim is what stops a running attempt: the bench's next renew or finish matches no
// row and returns false.
bool JobQueue::cancel(int64_t id, const std::string& now) {
  Database& db = reg_.database();
  Transaction transaction(db);
  if (!job(id)) throw RegisterError("no job " + std::to_string(id) + " in the register (radunit jobs lists them)");
  auto s = db.prepare(
      "UPDATE jobs SET state = 'cancelled', ended_at = ?2, claim = NULL"
      " WHERE id = ?1 AND state IN ('queued', 'running') RETURNING id");
  s->bind_int64(1, id);
  s->bind_text(2, now);
  // The first row, if there is one, tells that the update took effect; the loop after it finishes
  // the statement before the commit.
  const bool cancelled = s->step();
  while (s->step()) {
  }
  transaction.commit();
  return cancelled;
}

namespace {

// PostgreSQL's claim of a unit's oldest open job when that job is queued, in one statement
// (one round trip, its own commit): the unit's row locked as the general claim locks it,
// the oldest open job locked and, when queued, taken under a lease and its attempt
// recorded. Columns 0-17 are the oldest open job as it was (JOB_COLUMNS; none when the
// unit has no open job), 18 the lease given (NULL when nothing was taken), 19 whether
// the unit's row was this claim's to lock, 20 whether the unit exists at all.
constexpr const char* CLAIM_QUEUED = R"(
WITH unit AS MATERIALIZED (
  SELECT id, tag FROM units WHERE tag = ?1 FOR NO KEY UPDATE SKIP LOCKED
), oldest AS MATERIALIZED (
  SELECT j.id, unit.tag, j.operation, j.personality_name, j.personality_sha256, j.image_sha256, j.restore_at,
    j.state, j.queued_at, j.queued_by, j.attempts, j.max_attempts, j.lease_s, j.bench, j.lease_until,
    j.claim, j.ended_at, j.reasons
  FROM jobs j JOIN unit ON j.unit_id = unit.id
  WHERE j.state IN ('queued', 'running') ORDER BY j.id LIMIT 1 FOR UPDATE OF j
), taken AS (
  UPDATE jobs SET state = 'running', bench = ?2, claim = ?3, attempts = jobs.attempts + 1,
    lease_until = to_char((CAST(?4 AS TEXT)::timestamptz + jobs.lease_s * INTERVAL '1 second') AT TIME ZONE 'UTC',
                          'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
  FROM oldest WHERE jobs.id = oldest.id AND oldest.state = 'queued'
  RETURNING jobs.id, jobs.lease_until
), attempt AS (
  INSERT INTO job_attempts (job_id, claim, bench, claimed_at) SELECT id, ?3, ?2, CAST(?4 AS TEXT) FROM taken
)
SELECT oldest.*, taken.lease_until, EXISTS (SELECT 1 FROM unit), EXISTS (SELECT 1 FROM units WHERE tag = ?1)
FROM (SELECT 1) AS one LEFT JOIN oldest ON TRUE LEFT JOIN taken ON taken.id = oldest.id
)";

}  // namespace

Claim JobQueue::claim(const std::string& tag, const std::string& bench, const std::string& now,
                      const std::function<EventStart(const Job&)>& start) {
  if (postgres(reg_.database())) {
    // No value means the quick statement met a case it does not settle. Its transaction, if it had
    // one, has been rolled back by the time it returns, so claim_open can begin its own.
    std::optional<Claim> quick = claim_queued(tag, bench, now, start);
    if (quick) return *quick;
  }
  return claim_open(tag, bench, now, start);
}

// Settles the common cases in one round trip: unit busy or unknown, no open job, a queued job
// taken, or a job held by another bench. Returns no value when the oldest open job is running but
// may be taken over. With a start callback, every return except the claimed one leaves the
// transaction uncommitted, and its destructor rolls it back and releases the locks.
std::optional<Claim> JobQueue::claim_queued(const std::string& tag, const std::string& bench,
                                            const std::string& now,
                                            const std::function<EventStart(const Job&)>& start) {
  Database& db = reg_.database();
  // Alone the statement commits itself; with a run's start to record, both share one commit.
  std::optional<Transaction> transaction;
  if (start) transaction.emplace(db);
  const std::string token = new_claim_token();
  auto s = db.prepare(CLAIM_QUEUED);
  s->bind_text(1, tag);
  s->bind_text(2, bench);
  s->bind_text(3, token);
  s->bind_text(4, now);
  Claim result;
  // The query starts from a one-row SELECT and joins the rest to it from the left, so even an
  // unknown tag yields one row, with NULLs in the job's columns.
  if (!s->step()) throw DatabaseError("the register's database: the claim of " + tag + " gave no row");
  // The unit's row was not locked here. Column 20 tells why: 1 means it exists and another
  // transaction holds it, 0 means there is no such tag.
  if (s->column_int64(19) == 0) {
    if (s->column_int64(20) != 0) result.kind = Claim::busy;
    return result;
  }
  if (s->column_is_null(0)) return result;  // no open job
  Job j = read_job(*s);
  // A lease in column 18 means the job was taken. Columns 0 to 17 still show it as it was before
  // the update, so the changes are repeated on the copy: a job read as queued with 0 attempts is
  // returned as running with 1.
  if (!s->column_is_null(18)) {
    j.state = JOB_RUNNING;
    j.bench = bench;
    j.lease_until = s->column_text(18);
    j.claim = token;
    j.attempts += 1;
    // This destroys the statement through its unique_ptr, and so ends its use before the run's
    // start is recorded and committed; it is not Statement::reset.
    s.reset();
    result.kind = Claim::claimed;
    result.job = j;
    if (start) {
      // Recorded in the claim's own transaction, so an exception here also undoes the claim and
      // the job stays queued.
      reg_.record_start_within(start(j));
      transaction->commit();
    }
    return result;
  }
  // The job is running at this point, since a queued one would have been taken. The times are
  // compared as text, which orders them correctly only while both have the same fixed-width UTC
  // form.
  if (j.bench != bench && j.lease_until > now) {
    result.kind = Claim::held;
    result.job = j;
    return result;
  }
  // The oldest open job is running under a lease that ran out (or was this bench's
  // own, before it started again): the general claim ends that attempt.
  return std::nullopt;
}

// The general claim, for every engine. It walks the unit's open jobs from the oldest: a job
// validly held by another bench ends the search, a lapsed job out of attempts is failed and the
// walk goes on, and the first job left is taken. Jobs failed on the way are returned in gave_up,
// whatever the final kind.
Claim JobQueue::claim_open(const std::string& tag, const std::string& bench, const std::string& now,
                           const std::function<EventStart(const Job&)>& start) {
  Database& db = reg_.database();
  Claim result;
  // PostgreSQL: row locks, the unit's row first; a unit another bench is claiming
  // right now is skipped, not waited for. SQLite: one writer at a time.
  db.begin();
  try {
    const bool pg = postgres(db);
    auto unit = db.prepare(std::string("SELECT id FROM units WHERE tag = ?1") +
                           (pg ? " FOR NO KEY UPDATE SKIP LOCKED" : ""));
    unit->bind_text(1, tag);
    if (!unit->step()) {
      // Without a row there is nothing to change. On SQLite that means the unit does not exist; on
      // PostgreSQL it may also be locked and skipped, so a plain lookup, which takes no part in
      // the locking, tells busy from unknown.
      db.rollback();
      if (pg && reg_.find_unit(tag)) result.kind = Claim::busy;
      return result;
    }
    const int64_t unit_id = unit->column_int64(0);
    auto open = db.prepare(std::string("SELECT ") + JOB_COLUMNS +
                           " FROM jobs j JOIN units u ON u.id = j.unit_id"
                           " WHERE j.unit_id = ?1 AND j.state IN ('queued', 'running') ORDER BY j.id" +
                           // Held until the commit: a cancel waits for the claim, or the claim for it.
                           std::string(pg ? " FOR UPDATE OF j" : ""));
    open->bind_int64(1, unit_id);
    // The rows are copied out first, because the loop below updates the same table.
    std::vector<Job> candidates;
    while (open->step()) candidates.push_back(read_job(*open));
    for (Job& j : candidates) {
      // Later jobs wait behind a held one, so a unit's jobs run in order. A job running under this
      // bench's own name is not held even with time left on its lease: a bench that claims again
      // has its earlier attempt closed and counted.
      if (j.state == JOB_RUNNING && j.bench != bench && j.lease_until > now) {
        result.kind = Claim::held;
        result.job = j;
        break;
      }
      std::string reasons = j.reasons;
      if (j.state == JOB_RUNNING) {
        // Its bench stopped renewing the lease: that attempt ended unfinished.
        const std::string reason = "attempt " + std::to_string(j.attempts) + " at bench " + j.bench +
                                   " did not finish (its lease ran out at " + j.lease_until + ")";
        reasons = add_reason(reasons, reason);
        auto end = db.prepare(
            "INSERT INTO job_attempt_ends (claim, ended_at, outcome) VALUES (?1, ?2, ?3)"
            " ON CONFLICT (claim) DO NOTHING");
        end->bind_text(1, j.claim);
        end->bind_text(2, now);
        end->bind_text(3, "lease ran out");
        end->step();
        // attempts already includes the one that lapsed. With max_attempts 3, a lapse at 2 leads
        // to a third attempt below, and a lapse at 3 fails the job and moves on to the unit's next
        // one.
        if (j.attempts >= j.max_attempts) {
          auto fail = db.prepare(
              "UPDATE jobs SET state = 'failed', ended_at = ?2, reasons = ?3, claim = NULL WHERE id = ?1");
          fail->bind_int64(1, j.id);
          fail->bind_text(2, now);
          fail->bind_text(3, reasons);
          fail->step();
          j.state = JOB_FAILED;
          j.ended_at = now;
          j.reasons = reasons;
          result.gave_up.push_back(j);
          continue;
        }
      }
      // The new token replaces the old one in the row, so a bench that returns after its lease ran
      // out can no longer renew or finish this job.
      const std::string token = new_claim_token();
      const std::string until = utc_plus(now, j.lease_s);
      auto take = db.prepare(
          "UPDATE jobs SET state = 'running', bench = ?2, lease_until = ?3, claim = ?4,"
          " attempts = attempts + 1, reasons = ?5 WHERE id = ?1");
      take->bind_int64(1, j.id);
      take->bind_text(2, bench);
      take->bind_text(3, until);
      take->bind_text(4, token);
      take->bind_text(5, reasons);
      take->step();
      auto attempt = db.prepare("INSERT INTO job_attempts (job_id, claim, bench, claimed_at) VALUES (?1, ?2, ?3, ?4)");
      attempt->bind_int64(1, j.id);
      attempt->bind_text(2, token);
      attempt->bind_text(3, bench);
      attempt->bind_text(4, now);
      attempt->step();
      j.state = JOB_RUNNING;
      j.bench = bench;
      j.lease_until = until;
      j.claim = token;
      j.attempts += 1;
      j.reasons = reasons;
      result.kind = Claim::claimed;
      result.job = j;
      if (start) reg_.record_start_within(start(j));
      break;
    }
    // Reached for every outcome of the loop, held and no job included, because attempts ended and
    // jobs failed on the way must be kept.
    db.commit();
  } catch (...) {
    // A failing rollback is swallowed so that the caller sees the first exception, which tells
    // what went wrong.
    try {
      db.rollback();
    } catch (const DatabaseError&) {
    }
    throw;
  }
  return result;
}

// Moves the lease to the absolute time given. False means the claim is no longer the job's,
// through a cancel, a finish or another take, and the bench has lost it. The old lease time is not
// checked, so a late renewal still succeeds if nobody has taken the job meanwhile.
bool JobQueue::renew(const Job& job, const std::string& until) {
  auto s = reg_.database().prepare(
      "UPDATE jobs SET lease_until = ?3 WHERE id = ?1 AND claim = ?2 AND state = 'running' RETURNING id");
  s->bind_int64(1, job.id);
  s->bind_text(2, job.claim);
  s->bind_text(3, until);
  return s->step();
}

namespace {

// An attempt's end, when the claim is still the bench's: done, or failed and queued again
// while attempts remain, its reason kept. ?1 the job, ?2 the claim, ?3 1 for done, ?4 the
// time, ?5 the reason to keep ("" for none), ?6 the same after a line break.
constexpr const char* FINISH_JOB =
    "UPDATE jobs SET"
    " state = CASE WHEN ?3 = 1 THEN 'done' WHEN attempts >= max_attempts THEN 'failed' ELSE 'queued' END,"
    " ended_at = CASE WHEN ?3 = 0 AND attempts < max_attempts THEN NULL ELSE CAST(?4 AS TEXT) END,"
    " reasons = CASE WHEN CAST(?5 AS TEXT) = '' THEN reasons WHEN reasons = '' THEN CAST(?5 AS TEXT)"
    " ELSE reasons || CAST(?6 AS TEXT) END,"
    " claim = NULL, lease_until = NULL"
    " WHERE id = ?1 AND claim = ?2 AND state = 'running' RETURNING id, state, unit_id";
// PostgreSQL: the attempt's end in the same statement (?7 the outcome), and a job queued
// again told to the benches that wait for its unit (?8 the channel), as queueing tells them.
const std::string FINISH_JOB_AND_ATTEMPT =
    std::string("WITH ended AS (") + FINISH_JOB +
    "), attempt AS (INSERT INTO job_attempt_ends (claim, ended_at, outcome)"
    " SELECT CAST(?2 AS TEXT), CAST(?4 AS TEXT), CAST(?7 AS TEXT) FROM ended)"
    " SELECT ended.id, (SELECT count(pg_notify(CAST(?8 AS TEXT), u.tag)) FROM units u"
    " WHERE u.id = ended.unit_id AND ended.state = 'queued') FROM ended";

}  // namespace

// Ends an attempt and returns whether the claim still held. A failure at attempt 1 of 3 puts the
// job back to queued with ended_at NULL; at 3 of 3 it becomes failed. A lost claim changes neither
// the job nor its attempt.
bool JobQueue::finish(const Job& job, bool done, const std::string& reason, const std::string& now,
                      const EventEnd* event_end) {
  Database& db = reg_.database();
  const bool pg = postgres(db);
  // On PostgreSQL the job's end and its attempt's are one statement, its own commit
  // unless the run's end shares it.
  std::optional<Transaction> transaction;
  // Without PostgreSQL the job's update and the attempt's insert are two statements, and the
  // transaction keeps one from being stored without the other.
  if (!pg || event_end != nullptr) transaction.emplace(db);
  if (event_end != nullptr) reg_.record_end_within(*event_end);
  auto s = db.prepare(pg ? FINISH_JOB_AND_ATTEMPT : FINISH_JOB);
  // Only failures add to the job's reasons; the attempt's outcome below still gets "done" or the
  // reason.
  const std::string kept = done ? "" : reason;
  s->bind_int64(1, job.id);
  s->bind_text(2, job.claim);
  s->bind_int64(3, done ? 1 : 0);
  s->bind_text(4, now);
  s->bind_text(5, kept);
  s->bind_text(6, "\n" + kept);
  // Placeholders 7 and 8 exist only in the PostgreSQL statement; FINISH_JOB stops at 6.
  if (pg) {
    s->bind_text(7, done ? "done" : reason);
    s->bind_text(8, JOBS_CHANNEL);
  }
  const bool ended = s->step();
  while (s->step()) {
  }
  s.reset();
  // PostgreSQL has already written this row within its statement. Elsewhere it is added only when
  // the update matched, so a lost claim does not get a second end, which the UNIQUE claim would
  // refuse.
  if (ended && !pg) {
    auto end = db.prepare("INSERT INTO job_attempt_ends (claim, ended_at, outcome) VALUES (?1, ?2, ?3)");
    end->bind_text(1, job.claim);
    end->bind_text(2, now);
    end->bind_text(3, done ? "done" : reason);
    end->step();
  }
  if (transaction) transaction->commit();  // the run's end, whether or not the claim was still the bench's
  return ended;
}

// Keeps one row per bench name: the first beat inserts it and later ones overwrite all other
// columns. The ports are replaced as a whole, so a port missing from this beat disappears from the
// register.
void JobQueue::heartbeat(const BenchBeat& beat) {
  nlohmann::json ports = nlohmann::json::array();
  for (const BenchPort& p : beat.ports) {
    ports.push_back({{"device", p.device}, {"tag", p.tag}, {"job", p.job}, {"state", p.state}});
  }
  auto s = reg_.database().prepare(
      "INSERT INTO benches (name, host, technician, process, started_at, seen_at, ports)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (name) DO UPDATE SET host = excluded.host,"
      " technician = excluded.technician, process = excluded.process, started_at = excluded.started_at,"
      " seen_at = excluded.seen_at, ports = excluded.ports");
  s->bind_text(1, beat.name);
  s->bind_text(2, beat.host);
  s->bind_text(3, beat.technician);
  s->bind_text(4, beat.process);
  s->bind_text(5, beat.started_at);
  s->bind_text(6, beat.seen_at);
  s->bind_text(7, ports.dump());
  s->step();
}

std::vector<BenchBeat> JobQueue::benches() {
  auto s = reg_.database().prepare(
      "SELECT name, host, technician, process, started_at, seen_at, ports FROM benches ORDER BY name");
  std::vector<BenchBeat> all;
  while (s->step()) {
    BenchBeat b;
    b.name = s->column_text(0);
    b.host = s->column_text(1);
    b.technician = s->column_text(2);
    b.process = s->column_text(3);
    b.started_at = s->column_text(4);
    b.seen_at = s->column_text(5);
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // array; the bench is then listed without ports instead of failing the whole list.
    nlohmann::json ports = nlohmann::json::parse(s->column_text(6), nullptr, false);
    if (ports.is_array()) {
      for (const auto& p : ports) {
        BenchPort port;
        port.device = p.value("device", "");
        port.tag = p.value("tag", "");
        // The default's type decides the type read, so int64_t{0} keeps large job ids whole where
        // a plain 0 would read an int.
        port.job = p.value("job", int64_t{0});
        port.state = p.value("state", "");
        b.ports.push_back(port);
      }
    }
    all.push_back(b);
  }
  return all;
}

// Can be run again: roles are created only when absent, and the table rights are revoked before
// they are granted, so a right dropped from the list goes away at the next run. It names the
// register's tables, which must exist already.
void init_roles(Database& db) {
  if (!postgres(db)) {
    throw RegisterError("roles are PostgreSQL's: a SQLite register is guarded by its file's permissions");
  }
  Transaction transaction(db);
  // Benches may claim and finish jobs but not insert them; supervisors inherit the bench's rights
  // and add queueing. Updates are granted by column, so a new column that claim, finish or cancel
  // writes needs adding to the list. The bench's UPDATE on units also matters to claims, as
  // PostgreSQL asks for it on at least one column before it lets a row be locked.
  db.execute(R"(
DO $$ BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'radio_bench') THEN CREATE ROLE radio_bench NOLOGIN; END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'radio_supervisor') THEN
    CREATE ROLE radio_supervisor NOLOGIN;
  END IF;
END $$;
REVOKE ALL ON ALL TABLES IN SCHEMA public FROM radio_bench, radio_supervisor;
GRANT USAGE ON SCHEMA public TO radio_bench, radio_supervisor;
GRANT SELECT ON register_schema, units, images, personalities, events, event_ends, open_runs, jobs,
  job_attempts, job_attempt_ends, benches TO radio_bench, radio_supervisor;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO radio_bench, radio_supervisor;
GRANT INSERT ON units, images, personalities, events, event_ends, open_runs, job_attempts, job_attempt_ends,
  benches TO radio_bench;
GRANT DELETE ON open_runs TO radio_bench;
GRANT UPDATE (band, channels) ON units TO radio_bench;
GRANT UPDATE (state, bench, lease_until, claim, attempts, reasons, ended_at) ON jobs TO radio_bench;
GRANT UPDATE ON benches TO radio_bench;
GRANT radio_bench TO radio_supervisor;
GRANT INSERT ON jobs TO radio_supervisor;
GRANT UPDATE (fleet, note) ON units TO radio_supervisor
)");
  transaction.commit();
}
