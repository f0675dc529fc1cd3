// The register through the process that started this one.
#include "register/relay.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

// No message of a run comes near this (an image is a few kilobytes): a length past it
// is a stream out of step, not a message.
constexpr uint32_t MESSAGE_MOST = 64u << 20;

// A single send on a stream socket may take only part of the buffer, so the loop advances by what
// was taken until nothing is left. On false, some of the message may already be on its way, and
// the stream can't be used for another one.
bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL: an end gone is an error here, not a SIGPIPE that ends the program.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads `size` bytes; false at the end of the stream or on a failure (errno 0 at a clean end).
bool read_all(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read of 0 leaves errno as it was, so it is cleared here; RelayDatabase::call uses that
      // to tell a closed connection from a failed one. An end in the middle of a message counts as
      // the same clean end.
      if (n == 0) errno = 0;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A message on the wire is a length of four bytes, lowest byte first, then that many bytes of
// CBOR. A body of 300 bytes gets the head 44, 1, 0, 0, since 44 + 1 * 256 = 300.
bool send_message(int fd, const json& message) {
  // The four bytes hold the place of the length: to_cbor appends behind them, and they are filled
  // in once the size is known, so head and body go out from one buffer.
  std::vector<uint8_t> bytes(4);
  json::to_cbor(message, bytes);
  const uint32_t size = static_cast<uint32_t>(bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(size >> (8 * i));
  return write_all(fd, bytes.data(), bytes.size());
}

// False at the end of the stream, on a failure, or for a message that is not one.
bool receive_message(int fd, json& message) {
  uint8_t head[4];
  if (!read_all(fd, head, sizeof head)) return false;
  // The top byte is widened to unsigned before the shift; as a plain int, a value of 128 or more
  // would be shifted into the sign bit.
  const uint32_t size = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
  // Checked before the buffer is allocated, so a nonsense length can't ask for up to 4 GB.
  if (size > MESSAGE_MOST) {
    errno = EPROTO;
    return false;
  }
  std::vector<uint8_t> bytes(size);
  if (!read_all(fd, bytes.data(), bytes.size())) return false;
  // Strict, so bytes left over after the value are an error; without exceptions, so bad CBOR comes
  // back as a discarded value and ends in the same false as other failures.
  message = json::from_cbor(bytes, true, false);
  if (message.is_discarded() || !message.is_object()) {
    errno = EPROTO;
    return false;
  }
  return true;
}

// ---- the child's side ----

class RelayStatement;

// Requests and answers carry no number to match them: each call sends one request and reads one
// answer before the next may start, so two calls must not overlap on the descriptor. The class
// doesn't close the descriptor.
class RelayDatabase final : public Database {
 public:
  RelayDatabase(int fd, std::string engine, std::string id_word, std::string blob_word)
      : fd_(fd), engine_(std::move(engine)), id_word_(std::move(id_word)), blob_word_(std::move(blob_word)) {}

  const char* engine() const override { return engine_.c_str(); }
  const char* type_word(TypeWord word) const override {
    return word == TypeWord::id ? id_word_.c_str() : blob_word_.c_str();
  }
  std::unique_ptr<Statement> prepare(std::string_view sql) override;
  void execute(std::string_view sql) override { call({{"op", "exec"}, {"sql", sql}}); }
  void begin() override { call({{"op", "begin"}}); }
  void commit() override { call({{"op", "commit"}}); }
  void rollback() override { call({{"op", "rollback"}}); }

  // The answer to `request`; throws DatabaseError with the engine's error, or when the
  // other end is gone (the statements of this run then fail as a lost register's do).
  json call(const json& request) {
    json answer;
    if (!send_message(fd_, request) || !receive_message(fd_, answer)) {
      throw DatabaseError(std::string("the register's connection through the bench is gone (") +
                          (errno != 0 ? strerror(errno) : "the bench closed it") + ")");
    }
    // An answer may carry an error without "busy", which then counts as not busy.
    if (answer.contains("error")) {
      throw DatabaseError(answer.value("error", std::string()), answer.value("busy", false));
    }
    return answer;
  }

 private:
  int fd_;
  std::string engine_, id_word_, blob_word_;
};

// Nothing crosses the socket until the first step, which sends the SQL with its parameters and
// takes back the whole result; later steps only move through rows held here. The database must
// outlive the statement, which keeps a reference to it.
class RelayStatement final : public Statement {
 public:
  RelayStatement(RelayDatabase& db, std::string sql) : db_(db), sql_(std::move(sql)) {}

  void bind_text(int index, std::string_view value) override { param(index) = std::string(value); }
  void bind_int64(int index, int64_t value) override { param(index) = value; }
  void bind_blob(int index, const uint8_t* data, size_t size) override {
    param(index) = json::binary(std::vector<uint8_t>(data, data + size));
  }
  void bind_null(int index) override { param(index) = nullptr; }
  bool step() override {
    if (!ran_) {
      // Set before the call, so a step after a failed one doesn't send the SQL a second time; only
      // reset allows another run.
      ran_ = true;
      row_ = -1;
      json answer = db_.call({{"op", "run"}, {"sql", sql_}, {"params", params_}});
      rows_ = std::move(answer["rows"]);
      if (!rows_.is_array()) rows_ = json::array();
    }
    // From -1 the first step lands on row 0: with two rows the steps give true, true, false.
    return ++row_ < static_cast<int>(rows_.size());
  }
  bool column_is_null(int column) override { return value(column).is_null(); }
  int64_t column_int64(int column) override {
    const json& v = value(column);
    if (v.is_number_integer()) return v.get<int64_t>();
    // Text is read as far as it is a decimal number: "12ab" gives 12, "ab" gives 0.
    if (v.is_string()) return strtoll(v.get_ref<const std::string&>().c_str(), nullptr, 10);
    return 0;
  }
  std::string column_text(int column) override {
    const json& v = value(column);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_binary()) return std::string(v.get_binary().begin(), v.get_binary().end());
    return "";
  }
  Bytes column_blob(int column) override {
    const json& v = value(column);
    if (v.is_binary()) return Bytes(v.get_binary().begin(), v.get_binary().end());
    const std::string text = column_text(column);
    return Bytes(text.begin(), text.end());
  }
  int column_count() override {
    return row_ >= 0 && row_ < static_cast<int>(rows_.size()) ? static_cast<int>(rows_[row_].size()) : 0;
  }
  ColumnKind column_kind(int column) override {
    const json& v = value(column);
    if (v.is_number_integer()) return ColumnKind::integer;
    if (v.is_binary()) return ColumnKind::blob;
    if (v.is_string()) return ColumnKind::text;
    return ColumnKind::null;
  }
  // Clears the bound parameters along with the rows, so every value has to be bound again before
  // the next run.
  void reset() override {
    ran_ = false;
    row_ = -1;
    rows_ = json::array();
    params_ = json::array();
  }

 private:
  // Indexes start at 1. Binding index 3 first grows the list to [null, null, null] and returns the
  // last place; parameters never bound in between go out as null.
  json& param(int index) {
    while (static_cast<int>(params_.size()) < index) params_.push_back(nullptr);
    return params_[static_cast<size_t>(index - 1)];
  }
  const json& value(int column) const {
    // One lasting null, so that a reference can be returned for a row or column out of range,
    // which then reads as a null column.
    static const json none;
    if (row_ < 0 || row_ >= static_cast<int>(rows_.size())) return none;
    const json& row = rows_[static_cast<size_t>(row_)];
    return column >= 0 && column < static_cast<int>(row.size()) ? row[static_cast<size_t>(column)] : none;
  }

  RelayDatabase& db_;
  std::string sql_;
  json params_ = json::array();
  json rows_ = json::array();
  bool ran_ = false;
  int row_ = -1;
};

std::unique_ptr<Statement> RelayDatabase::prepare(std::string_view sql) {
  return std::make_unique<RelayStatement>(*this, std::string(sql));
}

// ---- the bench's side ----

json row_of(Statement& statement) {
  json row = json::array();
  const int columns = statement.column_count();
  for (int c = 0; c < columns; ++c) {
    // The column's kind picks the JSON type, from which RelayStatement::column_kind works out the
    // same kind at the other end.
    switch (statement.column_kind(c)) {
      case ColumnKind::null: row.push_back(nullptr); break;
      case ColumnKind::integer: row.push_back(statement.column_int64(c)); break;
      case ColumnKind::text: row.push_back(statement.column_text(c)); break;
      case ColumnKind::blob: row.push_back(json::binary(statement.column_blob(c))); break;
    }
  }
  return row;
}

void bind_params(Statement& statement, const json& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const json& p = params[i];
    // Also true for the unsigned numbers that non-negative integers become when CBOR is decoded.
    if (p.is_number_integer()) {
      statement.bind_int64(index, p.get<int64_t>());
    } else if (p.is_string()) {
      statement.bind_text(index, p.get_ref<const std::string&>());
    } else if (p.is_binary()) {
      const auto& bytes = p.get_binary();
      statement.bind_blob(index, bytes.data(), bytes.size());
    } else {
      // Takes null, and also any type not handled above, such as a float or a boolean.
      statement.bind_null(index);
    }
  }
}

}  // namespace

std::unique_ptr<Database> open_relay(int fd, RelayHello* served, int timeout_ms) {
  struct stat st;
  // Messages go out through send, which works on sockets only, so any other descriptor is refused
  // before use.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    throw DatabaseError("descriptor " + std::to_string(fd) + " is no socket");
  }
  // Keeps programs started from here from inheriting the socket; a copy held open by one of them
  // would keep the other end from seeing the stream end.
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  if (!send_message(fd, {{"op", "hello"}})) throw DatabaseError(std::string("no relay: ") + strerror(errno));
  pollfd p = {fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  json answer;
  // A poll result of 0 is the timeout. An answer without "name", such as an error, is no greeting
  // either.
  if (ready <= 0 || !receive_message(fd, answer) || !answer.contains("name")) {
    throw DatabaseError("no relay answered on descriptor " + std::to_string(fd));
  }
  if (served != nullptr) {
    served->name = answer.value("name", std::string());
    served->key = answer.value("key", std::string());
    served->spool = answer.value("spool", std::string());
  }
  return std::make_unique<RelayDatabase>(fd, answer.value("engine", std::string()),
                                         answer.value("id", std::string()), answer.value("blob", std::string()));
}

void RelayServer::serve(int fd) {
  bool in_transaction = false;
  json request;
  while (receive_message(fd, request)) {
    json answer = json::object();
    try {
      const std::string op = request.value("op", std::string());
      if (op == "run") {
        const std::string sql = request.value("sql", std::string());
        // If prepare throws, the entry stays null and the next run of the same SQL prepares it
        // again.
        std::unique_ptr<Statement>& statement = statements_[sql];
        if (statement == nullptr) statement = db_.prepare(sql);
        // A run that threw halfway skipped the reset below, so the kept statement may still hold
        // its state.
        statement->reset();
        bind_params(*statement, request["params"]);
        json rows = json::array();
        while (statement->step()) rows.push_back(row_of(*statement));
        statement->reset();
        answer["rows"] = std::move(rows);
      } else if (op == "exec") {
        db_.execute(request.value("sql", std::string()));
      } else if (op == "begin") {
        db_.begin();
        // Set only after begin succeeded, so a refused begin leaves nothing to roll back at the
        // end.
        in_transaction = true;
      } else if (op == "commit") {
        // A commit that fails may leave the transaction open (SQLite's busy): it stays
        // this child's, rolled back if the child ends without doing so itself.
        db_.commit();
        in_transaction = false;
      } else if (op == "rollback") {
        // Cleared first, so a rollback that throws isn't tried again when the child ends.
        in_transaction = false;
        db_.rollback();
      } else if (op == "hello") {
        answer["name"] = hello_.name;
        answer["key"] = hello_.key;
        answer["spool"] = hello_.spool;
        answer["engine"] = db_.engine();
        answer["id"] = db_.type_word(TypeWord::id);
        answer["blob"] = db_.type_word(TypeWord::blob);
      } else {
        // Even an unknown request gets an answer, because the child blocks until one comes.
        answer["error"] = "the relay knows no request " + op;
      }
    } catch (const DatabaseError& e) {
      answer["error"] = e.what();
      answer["busy"] = e.busy();
    } catch (const std::exception& e) {
      // Catches JSON errors too, such as an "op" that is not a string; the loop then goes on with
      // the next request.
      answer["error"] = e.what();
    }
    if (!send_message(fd, answer)) break;
  }
  // Reached when the child is gone or can't be answered; db_ stays open here, so a transaction
  // left unfinished must be ended before its next use.
  if (in_transaction) {
    try {
      db_.rollback();
    } catch (const std::exception&) {
      // The engine drops an unfinished transaction itself when its connection goes.
    }
  }
}
