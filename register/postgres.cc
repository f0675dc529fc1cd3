// The register's PostgreSQL connection over libpq.
#include "register/postgres.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "register/libpq.h"

namespace {

// libpq's functions; every caller below has a connection or has loaded them itself.
const Libpq& pq() { return *libpq(); }

// PostgreSQL's type numbers for the parameters whose type we state.
constexpr unsigned INT8_OID = 20;
constexpr unsigned FLOAT8_OID = 701;
constexpr unsigned BYTEA_OID = 17;

std::string trimmed(const char* message) {
  std::string s = message != nullptr ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // libpq's messages may run over lines (and repeat): a register error is one line.
  std::string line;
  for (char c : s) {
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
    line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_postgres_register(const std::string& name) {
  if (name.rfind("postgresql://", 0) == 0 || name.rfind("postgres://", 0) == 0) return true;
  // A keyword string: "word=..." at its start.
  size_t i = 0;
  while (i < name.size() && (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_')) ++i;
  size_t j = i;
  while (j < name.size() && name[j] == ' ') ++j;
  return i > 0 && j < name.size() && name[j] == '=' && name.find('/') != 0;
}

namespace {

// A connection string read without libpq: as it may be shown (a URI's scheme, user,
// hosts and path, its password and parameters left out; a keyword string's pairs as
// written, but the password), and whether it holds a password. Enough to tell a
// password on the command line and to name a register when libpq cannot be loaded.
struct Written {
  std::string shown;
  bool password = false;
};

Written read_without_libpq(const std::string& conninfo) {
  Written written;
  if (conninfo.rfind("postgresql://", 0) == 0 || conninfo.rfind("postgres://", 0) == 0) {
    const size_t scheme = conninfo.find("://") + 3;
    const size_t query = std::min(conninfo.find('?', scheme), conninfo.size());
    std::string rest = conninfo.substr(scheme, query - scheme);
    const size_t path = std::min(rest.find('/'), rest.size());
    const size_t at = rest.rfind('@', path);
    std::string user;
    if (at != std::string::npos && at < path) {
      const size_t colon = std::min(rest.find(':'), at);
      user = rest.substr(0, colon) + "@";
      written.password = colon + 1 < at;
      rest = rest.substr(at + 1);
    }
    // The parameters: NAME=VALUE joined by &.
    for (size_t i = query + 1; i < conninfo.size();) {
      const size_t end = std::min(conninfo.find('&', i), conninfo.size());
      const std::string parameter = conninfo.substr(i, end - i);
      if (parameter.rfind("password=", 0) == 0 && parameter.size() > 9) written.password = true;
      i = end + 1;
    }
    written.shown = conninfo.substr(0, scheme) + user + rest;
    return written;
  }
  size_t i = 0;
  auto spaces = [&] {
    while (i < conninfo.size() && std::isspace(static_cast<unsigned char>(conninfo[i]))) ++i;
  };
  auto unreadable = [&] {
    written.shown = "(unreadable connection string)";
    written.password = conninfo.find("password") != std::string::npos;
    return written;
  };
  for (spaces(); i < conninfo.size(); spaces()) {
    const size_t key = i;
    while (i < conninfo.size() && conninfo[i] != '=' && !std::isspace(static_cast<unsigned char>(conninfo[i]))) ++i;
    const std::string keyword = conninfo.substr(key, i - key);
    spaces();
    if (keyword.empty() || i >= conninfo.size() || conninfo[i] != '=') return unreadable();
    ++i;
    spaces();
    const size_t value = i;
    if (i < conninfo.size() && conninfo[i] == '\'') {
      for (++i; i < conninfo.size() && conninfo[i] != '\''; ++i) {
        if (conninfo[i] == '\\') ++i;
      }
      if (i >= conninfo.size()) return unreadable();
      ++i;
    } else {
      while (i < conninfo.size() && !std::isspace(static_cast<unsigned char>(conninfo[i]))) ++i;
    }
    const std::string as_written = conninfo.substr(value, i - value);
    if (keyword == "password") {
      if (!as_written.empty() && as_written != "''") written.password = true;
      continue;
    }
    if (!written.shown.empty()) written.shown += ' ';
    written.shown += keyword + "=" + as_written;
  }
  return written;
}

}  // namespace

std::string postgres_display_name(const std::string& conninfo) {
  if (libpq() == nullptr) return read_without_libpq(conninfo).shown;
  char* error = nullptr;
  PQconninfoOption* options = pq().PQconninfoParse(conninfo.c_str(), &error);
  if (error != nullptr) pq().PQfreemem(error);
  if (options == nullptr) return "(unreadable connection string)";
  std::string shown;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || strcmp(o->keyword, "password") == 0) continue;
    if (!shown.empty()) shown += ' ';
    shown += o->keyword;
    shown += '=';
    std::string value = o->val;
    bool plain = !value.empty();
    for (char c : value) {
      if (c == ' ' || c == '\'' || c == '\\') plain = false;
    }
    if (plain) {
      shown += value;
    } else {
      shown += '\'';
      for (char c : value) {
        if (c == '\'' || c == '\\') shown += '\\';
        shown += c;
      }
      shown += '\'';
    }
  }
  pq().PQconninfoFree(options);
  return shown;
}

bool postgres_conninfo_has_password(const std::string& conninfo) {
  return read_without_libpq(conninfo).password;
}

std::string postgres_placeholders(const std::string& sql) {
  std::string out;
  int n = 0;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      // A comment to the end of the line.
      size_t end = sql.find('\n', i);
      if (end == std::string::npos) end = sql.size();
      out.append(sql, i, end - i);
      i = end - 1;
    } else if (c == '?') {
      // ?N keeps its number; a bare ? takes the next.
      out += '$';
      if (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
        while (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) out += sql[++i];
      } else {
        out += std::to_string(++n);
      }
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The number of parameters: the highest $N.
int parameter_count(const std::string& sql) {
  int most = 0;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '$' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      int value = 0;
      size_t j = i + 1;
      while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) {
        value = value * 10 + (sql[j] - '0');
        ++j;
      }
      if (value > most) most = value;
      i = j - 1;
    }
  }
  return most;
}

// What one round trip gave: the first result that failed among the statements sent
// ahead and the prepare (nullptr when all went through), and the run's result
// (nullptr when the connection failed).
struct Pipelined {
  PGresult* failed = nullptr;
  PGresult* run = nullptr;
};

// The session's settings and a Sync of their own (so that they hold whatever the
// statement's transaction comes to), statements sent ahead (BEGIN), the Parse of a
// statement's first run, its Bind and Execute, and a Sync, all sent together (libpq's
// pipeline mode) rather than a round trip for each.
Pipelined run_pipelined(PGconn* conn, const std::vector<std::string>& settings,
                        const std::vector<std::string>& ahead, const std::string& name,
                        const std::string* parse, const std::vector<unsigned>& types,
                        const std::vector<const char*>& values, const std::vector<int>& lengths,
                        const std::vector<int>& formats) {
  Pipelined got;
  if (pq().PQenterPipelineMode(conn) == 0) return got;
  bool sent = true;
  for (const std::string& sql : settings) {
    sent = sent && pq().PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
  }
  if (!settings.empty()) sent = sent && pq().PQpipelineSync(conn) != 0;
  for (const std::string& sql : ahead) {
    sent = sent && pq().PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
  }
  if (parse != nullptr) {
    sent = sent && pq().PQsendPrepare(conn, name.c_str(), parse->c_str(), static_cast<int>(types.size()),
                                 types.empty() ? nullptr : types.data()) != 0;
  }
  const int n = static_cast<int>(values.size());
  sent = sent &&
         pq().PQsendQueryPrepared(conn, name.c_str(), n, values.empty() ? nullptr : values.data(),
                             lengths.empty() ? nullptr : lengths.data(),
                             formats.empty() ? nullptr : formats.data(), 0) != 0 &&
         pq().PQpipelineSync(conn) != 0;
  // Not all of it went out: the connection is left to be opened anew.
  if (!sent) return got;
  // Each command's result, a null between commands, then the sync's. A connection
  // that failed gives nulls from then on.
  const size_t before_run = settings.size() + ahead.size() + (parse != nullptr ? 1 : 0);
  const int syncs = settings.empty() ? 1 : 2;
  int synced = 0;
  size_t seen = 0;
  for (int nulls = 0; nulls < 3;) {
    PGresult* r = pq().PQgetResult(conn);
    if (r == nullptr) {
      if (pq().PQstatus(conn) == CONNECTION_BAD) break;
      ++nulls;
      continue;
    }
    nulls = 0;
    const ExecStatusType status = pq().PQresultStatus(r);
    if (status == PGRES_PIPELINE_SYNC) {
      pq().PQclear(r);
      if (++synced == syncs) break;
      continue;
    }
    if (seen++ < before_run) {
      if (status != PGRES_COMMAND_OK && got.failed == nullptr) {
        got.failed = r;
      } else {
        pq().PQclear(r);
      }
    } else if (got.run == nullptr) {
      got.run = r;
    } else {
      pq().PQclear(r);
    }
  }
  // Nothing before the run seen at all: the connection failed before its answers.
  if (seen < before_run && got.failed == nullptr) got.failed = pq().PQmakeEmptyPGresult(conn, PGRES_FATAL_ERROR);
  pq().PQexitPipelineMode(conn);
  return got;
}

}  // namespace

// --- statements

PgStatement::PgStatement(PgConnection* connection, std::string sql, int parameters)
    : connection_(connection), sql_(std::move(sql)), params_(parameters) {}

PgStatement::~PgStatement() {
  if (result_ != nullptr) pq().PQclear(result_);
}

PgStatement::Param& PgStatement::param(int index) {
  if (index < 1) index = 1;
  if (static_cast<size_t>(index) > params_.size()) params_.resize(index);
  return params_[index - 1];
}

void PgStatement::bind_int(int index, int64_t value) {
  Param& p = param(index);
  p = {false, false, INT8_OID, std::to_string(value)};
}

void PgStatement::bind_double(int index, double value) {
  char text[64];
  snprintf(text, sizeof text, "%.17g", value);
  Param& p = param(index);
  p = {false, false, FLOAT8_OID, text};
}

void PgStatement::bind_text(int index, const std::string& value) {
  // Type left to the server (unknown): it takes the column's or operator's type.
  Param& p = param(index);
  p = {false, false, 0, value};
}

void PgStatement::bind_blob(int index, const void* data, size_t size) {
  Param& p = param(index);
  p = {false, true, BYTEA_OID, std::string(static_cast<const char*>(data), size)};
}

void PgStatement::bind_null(int index) { param(index) = Param(); }

void PgStatement::reset() {
  if (result_ != nullptr) pq().PQclear(result_);
  result_ = nullptr;
  row_ = -1;
  ran_ = false;
  error_.clear();
  sqlstate_.clear();
}

void PgStatement::clear_bindings() {
  for (Param& p : params_) p = Param();
}

PgStatement::Step PgStatement::step() {
  if (!ran_) {
    ran_ = true;
    PGconn* conn = connection_->conn_;
    // Prepared by name on this connection; the types of the parameters that have one
    // are stated so that a bare `$1 IS NULL` still prepares. A statement is prepared
    // once per binding pattern of types.
    std::vector<unsigned> types(params_.size());
    std::string signature;
    for (size_t i = 0; i < params_.size(); ++i) {
      types[i] = params_[i].type;
      signature += std::to_string(types[i]) + ',';
    }
    signature += sql_;
    std::vector<const char*> values(params_.size());
    std::vector<int> lengths(params_.size());
    std::vector<int> formats(params_.size());
    for (size_t i = 0; i < params_.size(); ++i) {
      values[i] = params_[i].null ? nullptr : params_[i].bytes.data();
      lengths[i] = static_cast<int>(params_[i].bytes.size());
      formats[i] = params_[i].binary ? 1 : 0;
    }
    auto& prepared = connection_->prepared_;
    auto found = prepared.find(signature);
    auto& ahead = connection_->ahead_;
    auto& settings = connection_->settings_due_;
    if (found == prepared.end() || !ahead.empty() || !settings.empty()) {
      // A first run is prepared in the same round trip; known as prepared once both went
      // through (a later run after a failure prepares it again, under a name of its own).
      const bool parse = found == prepared.end();
      const std::string name = parse ? "s" + std::to_string(connection_->statements_++) : found->second;
      Pipelined got =
          run_pipelined(conn, settings, ahead, name, parse ? &sql_ : nullptr, types, values, lengths, formats);
      settings.clear();
      ahead.clear();
      // A pipeline not ended (the connection failed midway) leaves the connection unusable.
      if (pq().PQpipelineStatus(conn) != PQ_PIPELINE_OFF) connection_->broken_ = true;
      result_ = got.run;
      if (got.failed != nullptr) {
        error_ = trimmed(pq().PQresultErrorMessage(got.failed));
        if (error_.empty()) error_ = trimmed(pq().PQerrorMessage(conn));
        const char* state = pq().PQresultErrorField(got.failed, PG_DIAG_SQLSTATE);
        sqlstate_ = state != nullptr ? state : "";
        pq().PQclear(got.failed);
        pq().PQclear(result_);
        result_ = nullptr;
        return ERROR;
      }
      const ExecStatusType ran = pq().PQresultStatus(result_);
      if (parse && (ran == PGRES_TUPLES_OK || ran == PGRES_COMMAND_OK)) prepared.emplace(signature, name);
    } else {
      result_ = pq().PQexecPrepared(conn, found->second.c_str(), static_cast<int>(params_.size()),
                               values.empty() ? nullptr : values.data(),
                               lengths.empty() ? nullptr : lengths.data(),
                               formats.empty() ? nullptr : formats.data(), 0);
    }
    ExecStatusType status = pq().PQresultStatus(result_);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      error_ = result_ != nullptr ? trimmed(pq().PQresultErrorMessage(result_)) : "";
      if (error_.empty()) error_ = trimmed(pq().PQerrorMessage(conn));
      const char* state = result_ != nullptr ? pq().PQresultErrorField(result_, PG_DIAG_SQLSTATE) : nullptr;
      sqlstate_ = state != nullptr ? state : "";
      return ERROR;
    }
  }
  if (result_ == nullptr || pq().PQresultStatus(result_) != PGRES_TUPLES_OK) return DONE;
  ++row_;
  return row_ < pq().PQntuples(result_) ? ROW : DONE;
}

bool PgStatement::lost() const {
  if (error_.empty()) return false;
  if (!connection_->alive()) return true;
  // Class 08: connection exception; 57P01..57P03: the server shut down or restarted.
  const bool gone = sqlstate_.empty() || sqlstate_.rfind("08", 0) == 0 || sqlstate_.rfind("57P", 0) == 0;
  // libpq may not have seen the socket close yet: the connection is opened anew next time.
  if (gone) connection_->broken_ = true;
  return gone;
}

int PgStatement::column_count() const { return result_ != nullptr ? pq().PQnfields(result_) : 0; }

PgStatement::Kind PgStatement::column_kind(int column) const {
  if (column_is_null(column)) return NULL_VALUE;
  switch (pq().PQftype(result_, column)) {
    case BYTEA_OID: return BYTES;
    case 16: case 20: case 21: case 23: return INTEGER;  // bool, int8, int2, int4
    default: return TEXT;
  }
}

bool PgStatement::column_is_null(int column) const {
  return result_ == nullptr || row_ < 0 || row_ >= pq().PQntuples(result_) || pq().PQgetisnull(result_, row_, column);
}

int64_t PgStatement::column_int(int column) const {
  if (column_is_null(column)) return 0;
  const char* v = pq().PQgetvalue(result_, row_, column);
  // Booleans come as t and f.
  if (v[0] == 't' && v[1] == '\0') return 1;
  if (v[0] == 'f' && v[1] == '\0') return 0;
  return strtoll(v, nullptr, 10);
}

double PgStatement::column_double(int column) const {
  if (column_is_null(column)) return 0;
  return strtod(pq().PQgetvalue(result_, row_, column), nullptr);
}

std::string PgStatement::column_text(int column) const {
  if (column_is_null(column)) return "";
  return std::string(pq().PQgetvalue(result_, row_, column),
                     static_cast<size_t>(pq().PQgetlength(result_, row_, column)));
}

std::vector<uint8_t> PgStatement::column_blob(int column) const {
  std::vector<uint8_t> bytes;
  if (column_is_null(column)) return bytes;
  const char* v = pq().PQgetvalue(result_, row_, column);
  size_t n = static_cast<size_t>(pq().PQgetlength(result_, row_, column));
  if (pq().PQftype(result_, column) == BYTEA_OID && n >= 2 && v[0] == '\\' && v[1] == 'x') {
    // The server's hex output (bytea_output = hex, the default since 9.0).
    bytes.reserve((n - 2) / 2);
    for (size_t i = 2; i + 1 < n; i += 2) {
      int hi = hex_value(v[i]);
      int lo = hex_value(v[i + 1]);
      if (hi < 0 || lo < 0) break;
      bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return bytes;
  }
  bytes.assign(v, v + n);
  return bytes;
}

int64_t PgStatement::changes() const {
  if (result_ == nullptr) return 0;
  const char* n = pq().PQcmdTuples(result_);
  return n != nullptr && n[0] != '\0' ? strtoll(n, nullptr, 10) : 0;
}

// --- connections

PgConnection::PgConnection(pg_conn* conn, std::string conninfo)
    : conn_(conn), conninfo_(std::move(conninfo)), display_(postgres_display_name(conninfo_)) {}

PgConnection::~PgConnection() {
  if (conn_ != nullptr) pq().PQfinish(conn_);
}

namespace {

// Notices (a table that already exists, ...) are the program's to judge, not printed.
void quiet_notice(void*, const char*) {}

}  // namespace

std::unique_ptr<PgConnection> PgConnection::open(const std::string& conninfo, std::string* error) {
  std::string why;
  if (libpq(&why) == nullptr) {
    if (error != nullptr) *error = "it needs libpq (Debian's libpq5): " + why;
    return nullptr;
  }
  PGconn* conn = pq().PQconnectdb(conninfo.c_str());
  if (conn == nullptr || pq().PQstatus(conn) != CONNECTION_OK) {
    if (error != nullptr) {
      *error = conn != nullptr ? trimmed(pq().PQerrorMessage(conn)) : std::string("out of memory");
    }
    if (conn != nullptr) pq().PQfinish(conn);
    return nullptr;
  }
  pq().PQsetNoticeProcessor(conn, quiet_notice, nullptr);
  return std::unique_ptr<PgConnection>(new PgConnection(conn, conninfo));
}

bool PgConnection::exec(const std::string& sql, std::string* error) {
  // The session's settings first, in a query of their own (one query string is one
  // transaction); what waits to go ahead (BEGIN) in the same query string as this.
  if (!settings_due_.empty()) {
    std::string settings;
    for (const std::string& setting : settings_due_) settings += setting + "; ";
    settings_due_.clear();
    if (!exec(settings, error)) return false;
  }
  std::string text;
  for (const std::string& before : ahead_) text += before + "; ";
  ahead_.clear();
  text += sql;
  PGresult* r = pq().PQexec(conn_, text.c_str());
  ExecStatusType status = pq().PQresultStatus(r);
  bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) {
    const char* state = r != nullptr ? pq().PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlstate = state != nullptr ? state : "";
    if (sqlstate.empty() || sqlstate.rfind("08", 0) == 0 || sqlstate.rfind("57P", 0) == 0) broken_ = true;
  }
  if (!ok && error != nullptr) {
    *error = r != nullptr ? trimmed(pq().PQresultErrorMessage(r)) : "";
    if (error->empty()) *error = trimmed(pq().PQerrorMessage(conn_));
  }
  pq().PQclear(r);
  return ok;
}

void PgConnection::send_ahead(const std::string& sql) { ahead_.push_back(sql); }

bool PgConnection::take_back(const std::string& sql) {
  if (ahead_.empty() || ahead_.back() != sql) return false;
  ahead_.pop_back();
  return true;
}

void PgConnection::set_session(const std::vector<std::string>& settings) {
  session_settings_ = settings;
  settings_due_ = settings;
}

std::unique_ptr<PgStatement> PgConnection::prepare(const std::string& sql) {
  std::string text = postgres_placeholders(sql);
  int parameters = parameter_count(text);
  return std::unique_ptr<PgStatement>(new PgStatement(this, text, parameters));
}

bool PgConnection::alive() const { return conn_ != nullptr && !broken_ && pq().PQstatus(conn_) == CONNECTION_OK; }

bool PgConnection::still_there() {
  if (!alive()) return false;
  if (pq().PQtransactionStatus(conn_) != PQTRANS_IDLE) return true;
  // What the server sent last, then the end of the stream: a few reads at most.
  for (int reads = 0; reads < 4; ++reads) {
    struct pollfd p = {pq().PQsocket(conn_), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    if (pq().PQconsumeInput(conn_) == 0 || pq().PQstatus(conn_) != CONNECTION_OK) {
      broken_ = true;
      return false;
    }
  }
  return true;
}

bool PgConnection::reconnect(std::string* error) {
  pq().PQreset(conn_);
  if (pq().PQstatus(conn_) != CONNECTION_OK) {
    if (error != nullptr) *error = trimmed(pq().PQerrorMessage(conn_));
    return false;
  }
  pq().PQsetNoticeProcessor(conn_, quiet_notice, nullptr);
  broken_ = false;
  ++generation_;
  prepared_.clear();
  // A new session: its settings again, ahead of its first statement.
  ahead_.clear();
  settings_due_ = session_settings_;
  for (const std::string& channel : listening_) {
    char* quoted = pq().PQescapeIdentifier(conn_, channel.c_str(), channel.size());
    if (quoted == nullptr) return false;
    bool ok = exec(std::string("LISTEN ") + quoted, error);
    pq().PQfreemem(quoted);
    if (!ok) return false;
  }
  return true;
}

bool PgConnection::listen(const std::string& channel, std::string* error) {
  char* quoted = pq().PQescapeIdentifier(conn_, channel.c_str(), channel.size());
  if (quoted == nullptr) {
    if (error != nullptr) *error = trimmed(pq().PQerrorMessage(conn_));
    return false;
  }
  bool ok = exec(std::string("LISTEN ") + quoted, error);
  pq().PQfreemem(quoted);
  if (ok) listening_.push_back(channel);
  return ok;
}

std::string PgConnection::user() const {
  const char* name = conn_ != nullptr ? pq().PQuser(conn_) : nullptr;
  return name != nullptr ? name : "";
}

int PgConnection::socket() const { return conn_ != nullptr ? pq().PQsocket(conn_) : -1; }

bool PgConnection::take_notifications() {
  if (pq().PQconsumeInput(conn_) == 0) return false;
  bool any = false;
  while (PGnotify* n = pq().PQnotifies(conn_)) {
    pending_.emplace_back(n->relname, n->extra != nullptr ? n->extra : "");
    pq().PQfreemem(n);
    any = true;
  }
  return any;
}

bool PgConnection::wait_notification(int timeout_ms, std::string* channel, std::string* payload) {
  if (pending_.empty()) take_notifications();
  if (pending_.empty()) {
    int fd = socket();
    if (fd < 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    take_notifications();
    if (pending_.empty()) return false;
  }
  if (channel != nullptr) *channel = pending_.front().first;
  if (payload != nullptr) *payload = pending_.front().second;
  pending_.erase(pending_.begin());
  return true;
}
