// The register's database on SQLite.
#include "register/sqlite_database.h"

#include <sqlite3.h>

namespace {

// The message is read from the connection before another call on it can replace it. Extended
// result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
// SQLITE_BUSY, so each kind of busy or locked sets the error's second argument.
[[noreturn]] void fail(sqlite3* db, int code, const std::string& what) {
  (void)what;
  const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  const int primary = code & 0xFF;
  throw DatabaseError(message, primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

// Owns the prepared statement but only borrows the connection. Parameters count from 1 and columns
// from 0. Once step() has returned true, call reset() before binding again: SQLite refuses to bind
// a running statement, and check() turns that into a throw.
class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  ~SqliteStatement() override { sqlite3_finalize(statement_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void bind_text(int index, std::string_view value) override {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
    // at once. The explicit size means that no terminator is needed.
    check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
  }
  void bind_int64(int index, int64_t value) override {
    check(sqlite3_bind_int64(statement_, index, value));
  }
  void bind_blob(int index, const uint8_t* data, size_t size) override {
    // A blob of no bytes is an empty blob, not NULL.
    static const uint8_t none = 0;
    check(sqlite3_bind_blob64(statement_, index, size != 0 ? data : &none, size, SQLITE_TRANSIENT));
  }
  void bind_null(int index) override { check(sqlite3_bind_null(statement_, index)); }
  bool step() override {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    // Ends the failed run so that the statement can be bound and stepped again after the throw.
    sqlite3_reset(statement_);
    fail(db_, code, "the register's database");
  }
  bool column_is_null(int column) override {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
  }
  int64_t column_int64(int column) override { return sqlite3_column_int64(statement_, column); }
  std::string column_text(int column) override {
    // Text first, then its size: the first call may convert the value, and the size must be that
    // of the converted text. NULL comes back as an empty string, so only column_is_null() tells
    // the two apart.
    const unsigned char* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }
  Bytes column_blob(int column) override {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data != nullptr ? Bytes(data, data + size) : Bytes();
  }
  int column_count() override { return sqlite3_column_count(statement_); }
  ColumnKind column_kind(int column) override {
    switch (sqlite3_column_type(statement_, column)) {
      case SQLITE_NULL: return ColumnKind::null;
      case SQLITE_INTEGER: return ColumnKind::integer;
      case SQLITE_BLOB: return ColumnKind::blob;
      // Floating-point values land here together with text.
      default: return ColumnKind::text;
    }
  }
  // SQLite's own reset keeps the bound values. Clearing them makes a parameter not bound again
  // NULL instead of the previous run's value.
  void reset() override {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  void check(int code) {
    if (code != SQLITE_OK) fail(db_, code, "the register's database");
  }
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}
  // With statements still unfinalized, close_v2 defers the real close until the last of them is
  // finalized.
  ~SqliteDatabase() override { sqlite3_close_v2(db_); }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  const char* engine() const override { return "sqlite"; }
  const char* type_word(TypeWord word) const override {
    switch (word) {
      case TypeWord::id: return "INTEGER PRIMARY KEY";
      case TypeWord::blob: return "BLOB";
    }
    return "";
  }
  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    sqlite3_stmt* statement = nullptr;
    // Compiles only the first statement in `sql`; the null last argument drops the rest. The
    // persistent flag tells SQLite that the statement will be kept and reused.
    const int code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK) fail(db_, code, "the register's database");
    return std::make_unique<SqliteStatement>(db_, statement);
  }
  void execute(std::string_view sql) override {
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
      const std::string why = message != nullptr ? message : sqlite3_errstr(code);
      sqlite3_free(message);
      const int primary = code & 0xFF;
      throw DatabaseError(why,
                          primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
    }
  }
  // IMMEDIATE: the write lock is taken at the start, so that two writers never
  // both read and then meet at their first write (which no time-out can mend).
  void begin() override { execute("BEGIN IMMEDIATE"); }
  void commit() override { execute("COMMIT"); }
  void rollback() override {
    // Some errors, such as a full disk, can make SQLite roll back by itself. A ROLLBACK outside a
    // transaction would then fail and hide the first error.
    if (sqlite3_get_autocommit(db_) == 0) execute("ROLLBACK");
  }

 private:
  sqlite3* db_;
};

}  // namespace

std::unique_ptr<Database> open_sqlite(const std::string& path, int busy_timeout_ms,
                                      const std::string& vfs) {
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   vfs.empty() ? nullptr : vfs.c_str());
  if (code != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; it
    // is null only when memory ran out.
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    sqlite3_close_v2(db);
    throw DatabaseError(why);
  }
  auto database = std::make_unique<SqliteDatabase>(db);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  sqlite3_extended_result_codes(db, 1);
  // WAL lets readers go on while one writes; FULL syncs each commit so that a
  // power cut loses no recorded event; foreign keys keep every reference whole.
  database->execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON");
  return database;
}
