// The register's seam to its database engine: statements prepared once with
// numbered placeholders (?1, ?2, ...), bound, stepped row by row and read by
// column, and write transactions. One implementation per engine
// (sqlite_database.h); the Register above it holds every query, written once in
// SQL that every engine takes. Failures are thrown as DatabaseError.
#pragma once

#include <stdint.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A failure of the engine, with its own message ("database is locked",
// "disk I/O error", ...). `busy` is true when another connection held the
// database past the busy time-out.
class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& message, bool busy = false)
      : std::runtime_error(message), busy_(busy) {}
  bool busy() const { return busy_; }

 private:
  bool busy_;
};

// What a result's column holds in the current row, as its engine gives it.
enum class ColumnKind { null, integer, text, blob };

// One prepared statement. Parameters are numbered from 1 as in the SQL text
// (?1 ...), result columns from 0. Text and blobs are copied at bind time.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual void bind_text(int index, std::string_view value) = 0;
  virtual void bind_int64(int index, int64_t value) = 0;
  virtual void bind_blob(int index, const uint8_t* data, size_t size) = 0;
  virtual void bind_null(int index) = 0;
  // Runs the statement, or moves to its next row: true while a row is there.
  virtual bool step() = 0;
  virtual bool column_is_null(int column) = 0;
  virtual int64_t column_int64(int column) = 0;
  virtual std::string column_text(int column) = 0;  // "" for NULL
  virtual Bytes column_blob(int column) = 0;        // empty for NULL
  // The result's columns, and what one holds in the current row (a relay of the
  // statement hands rows on without knowing its query).
  virtual int column_count() = 0;
  virtual ColumnKind column_kind(int column) = 0;
  // Ready to run again, its bindings cleared.
  virtual void reset() = 0;

  void bind_blob(int index, const Bytes& value) { bind_blob(index, value.data(), value.size()); }
  // Binds text, or NULL when `value` is empty (an optional column).
  void bind_text_or_null(int index, std::string_view value) {
    if (value.empty()) bind_null(index); else bind_text(index, value);
  }
};

// The words a schema needs that engines spell differently; the migrations
// write them as {ID} and {BLOB}.
enum class TypeWord {
  id,    // an integer key the engine numbers itself: "INTEGER PRIMARY KEY" in SQLite
  blob,  // a byte string: BLOB in SQLite, BYTEA in PostgreSQL
};

class Database {
 public:
  virtual ~Database() = default;
  // "sqlite", "postgresql".
  virtual const char* engine() const = 0;
  virtual const char* type_word(TypeWord word) const = 0;
  // A statement of `sql` with placeholders ?1, ?2, ... (an engine that numbers
  // them otherwise translates them).
  virtual std::unique_ptr<Statement> prepare(std::string_view sql) = 0;
  // Runs `sql`, one or more statements without parameters (the schema).
  virtual void execute(std::string_view sql) = 0;
  // A write transaction: begin waits (up to the busy time-out) for any other
  // writer and then holds the database for writing until commit or rollback.
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
};

// begin() now; rollback() when it goes out of scope without commit().
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.begin(); }
  ~Transaction() {
    if (!done_) {
      try {
        db_.rollback();
      } catch (const DatabaseError&) {
        // The engine rolls an unfinished transaction back itself when it closes.
      }
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    db_.commit();
    done_ = true;
  }

 private:
  Database& db_;
  bool done_ = false;
};
