// The register's PostgreSQL connection (libpq): statements prepared once per connection
// and run with bound parameters only, rows read as SQLite's step does, LISTEN/NOTIFY,
// and connection strings shown without their password.
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

// True for a register named as PostgreSQL: `postgresql://...`, `postgres://...`, or a
// libpq keyword string (`host=... dbname=...`).
bool is_postgres_register(const std::string& name);

// The connection string as it may be shown or logged: every option but the password
// (a URI's user:password@ included), in keyword form. A string libpq cannot parse is
// shown as "(unreadable connection string)" rather than echoed. Loads libpq; when it
// cannot be loaded, the string as written without its password and a URI's parameters.
std::string postgres_display_name(const std::string& conninfo);

// True when the connection string itself holds a password (which belongs in ~/.pgpass):
// a URI's user:password@ or password parameter, a keyword string's password. Read
// without libpq, so that naming a register does not load it.
bool postgres_conninfo_has_password(const std::string& conninfo);

// `?N` and `?` placeholders (outside quotes and comments) as PostgreSQL's $N: ?N keeps
// its number, each bare ? takes the next.
std::string postgres_placeholders(const std::string& sql);

class PgConnection;

// One prepared statement. Bind by 1-based index, then step() through the rows.
class PgStatement {
 public:
  ~PgStatement();
  PgStatement(const PgStatement&) = delete;
  PgStatement& operator=(const PgStatement&) = delete;

  void bind_int(int index, int64_t value);
  void bind_double(int index, double value);
  void bind_text(int index, const std::string& value);
  void bind_blob(int index, const void* data, size_t size);
  void bind_null(int index);

  // Runs the statement at the first call; each call gives the next row (ROW), then DONE,
  // or ERROR with `error()` set. reset() runs it again with the same or new bindings.
  enum Step { ROW, DONE, ERROR };
  Step step();
  void reset();
  // Every parameter NULL again.
  void clear_bindings();

  int column_count() const;
  // NULL; an integer or boolean (as column_int gives it); bytea; anything else as text.
  enum Kind { NULL_VALUE, INTEGER, TEXT, BYTES };
  Kind column_kind(int column) const;
  bool column_is_null(int column) const;
  int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  // bytea as its bytes (text columns as their bytes too).
  std::vector<uint8_t> column_blob(int column) const;
  // Rows changed by an INSERT, UPDATE or DELETE that has run.
  int64_t changes() const;
  const std::string& error() const { return error_; }
  // True when the last error was the connection's (cut, or the server shutting down or
  // restarted), not the statement's: reconnect and run it again.
  bool lost() const;
  // The server's SQLSTATE of the last error ("42501": insufficient privilege), or "".
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  friend class PgConnection;
  PgStatement(PgConnection* connection, std::string sql, int parameters);
  struct Param {
    bool null = true;
    bool binary = false;
    unsigned type = 0;
    std::string bytes;
  };
  Param& param(int index);

  PgConnection* connection_;
  std::string sql_;
  std::vector<Param> params_;
  pg_result* result_ = nullptr;
  int row_ = -1;
  bool ran_ = false;
  std::string error_;
  std::string sqlstate_;
};

class PgConnection {
 public:
  // Loads libpq and connects; nullptr with `error` (libpq's reason, which never holds
  // the password) when the server cannot be reached or refuses, or libpq cannot be loaded.
  static std::unique_ptr<PgConnection> open(const std::string& conninfo, std::string* error);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Statements without parameters (several, separated by `;`): schema, BEGIN, COMMIT.
  bool exec(const std::string& sql, std::string* error = nullptr);
  // A statement without parameters sent ahead of the next one, in its round trip
  // (BEGIN), and taken back when nothing followed it (the empty transaction's COMMIT).
  void send_ahead(const std::string& sql);
  bool take_back(const std::string& sql);
  // The statements (SET ...) that every session runs first, this one and each after a
  // reconnection; sent ahead of its first statement.
  void set_session(const std::vector<std::string>& settings);
  // A statement with `?` or `$N` placeholders, prepared on the server at its first run
  // (and again after a reconnection).
  std::unique_ptr<PgStatement> prepare(const std::string& sql);

  // Whether the connection still works; reconnect() opens it anew (the server may have
  // restarted): true when it is back.
  bool alive() const;
  bool reconnect(std::string* error = nullptr);
  // Whether the connection is still open, looked at without sending anything: a server
  // that restarted or cut it while it was idle has left its socket readable (its last
  // message, the end of the stream). Marks it for opening anew when it is gone.
  bool still_there();
  // Each reconnection counts one: statements prepared before it are prepared again.
  int generation() const { return generation_; }

  // LISTEN on a channel; wait_notification() waits up to `timeout_ms` for one and gives
  // its payload (false on time-out or a lost connection).
  bool listen(const std::string& channel, std::string* error = nullptr);
  bool wait_notification(int timeout_ms, std::string* channel, std::string* payload);
  // The socket, for a caller's own poll loop (-1 when the connection is gone).
  int socket() const;
  // Takes what the server sent without waiting; true when a notification was among it.
  bool take_notifications();

  const std::string& display_name() const { return display_; }
  // The login the connection is made as.
  std::string user() const;
  pg_conn* raw() { return conn_; }

 private:
  PgConnection(pg_conn* conn, std::string conninfo);
  friend class PgStatement;
  pg_conn* conn_;
  std::string conninfo_;
  std::string display_;
  int generation_ = 0;
  bool broken_ = false;  // a statement found the connection gone
  // Statement text and parameter types -> the name it was prepared under.
  std::unordered_map<std::string, std::string> prepared_;
  int statements_ = 0;  // names given to statements prepared so far
  std::vector<std::string> ahead_;
  std::vector<std::string> session_settings_;
  std::vector<std::string> settings_due_;  // not yet sent in this session
  std::vector<std::string> listening_;
  std::vector<std::pair<std::string, std::string>> pending_;
};
