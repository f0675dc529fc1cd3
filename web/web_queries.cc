// The web view's queries: accounts, sessions and the units table.
#include "web/web_queries.h"

namespace {

// Serves the web view from the register's database: accounts found by name, sessions found by the
// hash of their secret, and one page of units at a time. The account lookups share a single column
// list and one row reader, so the two must agree on the order of columns. Adding or removing an
// account looks it up and changes it inside one transaction. The units table first counts the
// matches, then reads a page with the same filter, then runs three small lookups per row.
Account read_account(Statement& s) {
  Account a;
  a.id = s.column_int64(0);
  a.name = s.column_text(1);
  a.role = role_from_name(s.column_text(2)).value_or(Role::viewer);
  a.password_hash = s.column_text(3);
  a.created_at = s.column_text(4);
  return a;
}

// The order is the one read_account reads by index, 0 to 4. The columns carry the alias `a`, so a
// query that uses this list must name the accounts table `a`.
constexpr const char* ACCOUNT_COLUMNS = "a.id, a.name, a.role, a.password_hash, a.created_at";

}  // namespace

void add_account(Register& reg, const std::string& name, Role role, const std::string& password_hash) {
  if (name.empty() || name.size() > 64) {
    throw RegisterError("an account name has 1 to 64 characters");
  }
  for (char c : name) {
    // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be negative there
    // and fall below 0x21. With it such bytes pass, while the space (0x20), everything below it
    // and DEL do not.
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) {
      throw RegisterError("an account name has no spaces or control characters");
    }
  }
  Database& db = reg.database();
  Transaction transaction(db);
  if (find_account(reg, name)) throw RegisterError("there is already an account " + name);
  auto s = db.prepare(
      "INSERT INTO accounts (name, role, password_hash, created_at) VALUES (?1, ?2, ?3, ?4)");
  s->bind_text(1, name);
  s->bind_text(2, role_name(role));
  s->bind_text(3, password_hash);
  s->bind_text(4, utc_now());
  s->step();
  transaction.commit();
}

bool remove_account(Register& reg, const std::string& name) {
  Database& db = reg.database();
  Transaction transaction(db);
  std::optional<Account> a = find_account(reg, name);
  if (!a) return false;
  // Sessions go first, by the id just found, and both deletes share one commit, so no session row
  // is left that names a removed account.
  auto sessions = db.prepare("DELETE FROM sessions WHERE account_id = ?1");
  sessions->bind_int64(1, a->id);
  sessions->step();
  auto account = db.prepare("DELETE FROM accounts WHERE id = ?1");
  account->bind_int64(1, a->id);
  account->step();
  transaction.commit();
  return true;
}

std::optional<Account> find_account(Register& reg, const std::string& name) {
  auto s = reg.database().prepare(std::string("SELECT ") + ACCOUNT_COLUMNS +
                                  " FROM accounts a WHERE a.name = ?1");
  s->bind_text(1, name);
  if (!s->step()) return std::nullopt;
  return read_account(*s);
}

std::vector<Account> list_accounts(Register& reg) {
  auto s = reg.database().prepare(std::string("SELECT ") + ACCOUNT_COLUMNS +
                                  " FROM accounts a ORDER BY a.name");
  std::vector<Account> out;
  while (s->step()) out.push_back(read_account(*s));
  return out;
}

int64_t account_count(Register& reg) {
  auto s = reg.database().prepare("SELECT COUNT(*) FROM accounts");
  return s->step() ? s->column_int64(0) : 0;
}

void add_session(Register& reg, const std::string& token_sha256, int64_t account_id,
                 const std::string& now, const std::string& expires_at) {
  auto s = reg.database().prepare(
      "INSERT INTO sessions (token_sha256, account_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)");
  s->bind_text(1, token_sha256);
  s->bind_int64(2, account_id);
  s->bind_text(3, now);
  s->bind_text(4, expires_at);
  s->step();
}

std::optional<Account> session_account(Register& reg, const std::string& token_sha256,
                                       const std::string& now) {
  // The inner join gives no row for a session whose account is gone. Times are compared as text,
  // so `now` and expires_at need the same fixed format for text order to be time order. A session
  // whose expires_at equals `now` no longer counts.
  auto s = reg.database().prepare(std::string("SELECT ") + ACCOUNT_COLUMNS +
                                  " FROM sessions x JOIN accounts a ON a.id = x.account_id"
                                  " WHERE x.token_sha256 = ?1 AND x.expires_at > ?2");
  s->bind_text(1, token_sha256);
  s->bind_text(2, now);
  if (!s->step()) return std::nullopt;
  return read_account(*s);
}

void end_session(Register& reg, const std::string& token_sha256) {
  auto s = reg.database().prepare("DELETE FROM sessions WHERE token_sha256 = ?1");
  s->bind_text(1, token_sha256);
  s->step();
}

void purge_sessions(Register& reg, const std::string& now) {
  // The exact complement of the test in session_account: a row is removed here just when that
  // query would no longer accept it at the same `now`.
  auto s = reg.database().prepare("DELETE FROM sessions WHERE expires_at <= ?1");
  s->bind_text(1, now);
  s->step();
}

namespace {

// `text` for a LIKE pattern with '\' as its escape: its own % _ and \ match only themselves.
std::string like_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The escape character is escaped too, or a backslash in the text would swallow the meaning of
    // the character after it. The text A_1% becomes A\_1\%.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The WHERE clause of the units table; parameters ?1 (pattern) and ?2 (fleet).
constexpr const char* UNIT_WHERE =
    " WHERE (?1 = '' OR LOWER(u.tag) LIKE LOWER(?1) ESCAPE '\\') AND (CAST(?2 AS TEXT) IS NULL OR u.fleet = ?2)";

// Binds parameters 1 and 2 of UNIT_WHERE, and each has a value that switches its condition off: an
// empty pattern for the tag, NULL for the fleet. A tag_part of 7_ binds %7\_%, which finds the
// text anywhere in the tag.
void bind_filter(Statement& s, const UnitFilter& f) {
  std::string pattern;
  if (!f.tag_part.empty()) {
    // Appended, not `"%" + ... + "%"`, which GCC 12 at -O3 takes for an overlapping copy.
    pattern += '%';
    pattern += like_escaped(f.tag_part);
    pattern += '%';
  }
  s.bind_text(1, pattern);
  if (f.fleet) s.bind_text(2, *f.fleet); else s.bind_null(2);
}

}  // namespace

UnitTable unit_table(Register& reg, const UnitFilter& filter) {
  Database& db = reg.database();
  UnitTable table;
  // Counted without LIMIT, so the total covers all pages. The page query below reuses the clause
  // and bind_filter, which keeps total and rows on the same filter.
  auto count = db.prepare(std::string("SELECT COUNT(*) FROM units u") + UNIT_WHERE);
  bind_filter(*count, filter);
  if (count->step()) table.total = count->column_int64(0);

  const char* dir = filter.descending ? " DESC" : "";
  // A sort column and direction cannot be bound as parameters, so the clause is put together from
  // fixed strings only. The direction goes on both keys: fleet descending gives ORDER BY u.fleet
  // DESC, u.tag DESC.
  std::string order = filter.order == UnitOrder::fleet
                          ? std::string(" ORDER BY u.fleet") + dir + ", u.tag" + dir
                          : std::string(" ORDER BY u.tag") + dir;
  auto page = db.prepare(std::string("SELECT u.id, u.tag, u.fleet FROM units u") + UNIT_WHERE +
                         order + " LIMIT ?3 OFFSET ?4");
  bind_filter(*page, filter);
  page->bind_int64(3, filter.limit);
  page->bind_int64(4, filter.offset);
  while (page->step()) {
    UnitRow row;
    row.id = page->column_int64(0);
    row.tag = page->column_text(1);
    if (!page->column_is_null(2)) row.fleet = page->column_text(2);
    table.rows.push_back(std::move(row));
  }

  // Each row's latest event, the personality of its last good write and the
  // software its radio last reported: a few index steps back from its newest event.
  auto last = db.prepare(
      "SELECT e.operation, e.started_at, x.ended_at, x.outcome, o.event_id FROM events e"
      " LEFT JOIN event_ends x ON x.id = (SELECT y.id FROM event_ends y WHERE y.event_id = e.id"
      " ORDER BY CASE y.kind WHEN 'ended' THEN 0 ELSE 1 END LIMIT 1)"
      " LEFT JOIN open_runs o ON o.event_id = e.id"
      " WHERE e.unit_id = ?1 ORDER BY e.id DESC LIMIT 1");
  // Looks past newer events that failed or named no personality, so the result can come from an
  // older event than the one `last` finds.
  auto written = db.prepare(
      "SELECT e.personality_name FROM events e JOIN event_ends x ON x.event_id = e.id"
      " WHERE e.unit_id = ?1 AND e.personality_name IS NOT NULL AND e.personality_name <> ''"
      " AND x.kind = 'ended' AND x.exit_status = 0 ORDER BY e.id DESC LIMIT 1");
  // Unlike `written`, accepts an end of any kind and any exit status, as long as it carries a
  // software text.
  auto software = db.prepare(
      "SELECT x.radio_software FROM events e JOIN event_ends x ON x.event_id = e.id"
      " WHERE e.unit_id = ?1 AND x.radio_software IS NOT NULL AND x.radio_software <> ''"
      " ORDER BY e.id DESC LIMIT 1");
  for (UnitRow& row : table.rows) {
    // The three statements are prepared once and run again for each row, so each is reset before
    // the next id is bound.
    last->reset();
    last->bind_int64(1, row.id);
    if (last->step()) {
      row.has_event = true;
      row.operation = last->column_text(0);
      row.time = last->column_is_null(2) ? last->column_text(1) : last->column_text(2);
      row.outcome = last->column_text(3);
      // Both conditions are needed: an event with an end time is not running even if its open_runs
      // row is still there, and one with neither has an event but does not run.
      row.running = !last->column_is_null(4) && last->column_is_null(2);
    }
    written->reset();
    written->bind_int64(1, row.id);
    if (written->step()) row.personality = written->column_text(0);
    software->reset();
    software->bind_int64(1, row.id);
    if (software->step()) row.radio_software = software->column_text(0);
  }
  return table;
}

std::vector<std::string> fleet_names(Register& reg) {
  auto s = reg.database().prepare(
      "SELECT DISTINCT fleet FROM units WHERE fleet IS NOT NULL ORDER BY fleet");
  std::vector<std::string> out;
  while (s->step()) out.push_back(s->column_text(0));
  return out;
}

std::vector<NamedPersonality> register_personalities(Register& reg) {
  // The name comes from the newest event with this hash, else from the newest job, else it is
  // empty. The hash as second sort key gives equal names a fixed order, so the limit cuts at the
  // same place each time.
  auto s = reg.database().prepare(
      "SELECT p.sha256, COALESCE((SELECT e.personality_name FROM events e WHERE e.personality_sha256 = p.sha256"
      " ORDER BY e.id DESC LIMIT 1), (SELECT j.personality_name FROM jobs j WHERE j.personality_sha256 = p.sha256"
      " ORDER BY j.id DESC LIMIT 1), '') AS name FROM personalities p ORDER BY name, p.sha256 LIMIT 500");
  std::vector<NamedPersonality> out;
  while (s->step()) out.push_back({s->column_text(0), s->column_text(1)});
  return out;
}
