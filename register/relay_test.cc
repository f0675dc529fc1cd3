// The register through a relay: a child's statements served on another process's
// connection, here a thread's over a socket pair, on SQLite in a scratch folder.
#include "register/relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "register/place.h"
#include "register/register.h"
#include "register/sqlite_database.h"
#include "testing/temp_dir.h"

namespace {

// A relay served on a thread: `client` is the child's end.
class Served {
 public:
  Served(Database& db, const RegisterPlace& place) : server_(db, place) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    client = ends[0];
    server_end_ = ends[1];
    thread_ = std::thread([this] { server_.serve(server_end_); });
  }
  // The child goes: its end closed, and the server's thread returns.
  void child_gone() {
    if (client >= 0) close(client);
    client = -1;
    if (thread_.joinable()) thread_.join();
  }
  // The bench goes: the server's end closed under the child.
  void bench_gone() {
    shutdown(server_end_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  ~Served() {
    child_gone();
    close(server_end_);
  }
  int client = -1;

 private:
  RelayServer server_;
  int server_end_ = -1;
  std::thread thread_;
};

class RelayTest : public ::testing::Test {
 protected:
  RelayTest() : place_(register_place(("sqlite:" + dir_.file("register.db")).c_str())) {
    open_register(place_);  // the schema
    db_ = open_database(place_);
  }
  TempDir dir_;
  RegisterPlace place_;
  std::unique_ptr<Database> db_;
};

TEST_F(RelayTest, ValuesOfEveryKindGoThroughAsTheEngineGivesThem) {
  Served served(*db_, place_);
  RelayHello hello;
  std::unique_ptr<Database> relayed = open_relay(served.client, &hello);
  EXPECT_EQ(hello.name, place_.name());
  EXPECT_EQ(hello.key, place_.relay_key());
  EXPECT_EQ(hello.spool, place_.spool());
  EXPECT_STREQ(relayed->engine(), "sqlite");
  EXPECT_STREQ(relayed->type_word(TypeWord::blob), db_->type_word(TypeWord::blob));
  relayed->execute("CREATE TABLE t (n INTEGER, v)");
  struct Case {
    const char* what;
    ColumnKind kind;
    int64_t integer;
    std::string text;
  };
  const std::string not_utf8 = "\xff\xfe tag";
  const std::string with_nul("a\0b", 3);
  const Case cases[] = {
      {"null", ColumnKind::null, 0, ""},
      {"largest", ColumnKind::integer, INT64_MAX, ""},
      {"smallest", ColumnKind::integer, INT64_MIN, ""},
      {"quoted", ColumnKind::text, 0, "O'Brien\"; DROP TABLE units; --"},
      {"empty text", ColumnKind::text, 0, ""},
      {"not UTF-8", ColumnKind::text, 0, not_utf8},
      {"empty blob", ColumnKind::blob, 0, ""},
      {"blob with zeros", ColumnKind::blob, 0, with_nul},
  };
  auto insert = relayed->prepare("INSERT INTO t (n, v) VALUES (?1, ?2)");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    insert->reset();
    insert->bind_int64(1, static_cast<int64_t>(i));
    switch (c.kind) {
      case ColumnKind::null: insert->bind_null(2); break;
      case ColumnKind::integer: insert->bind_int64(2, c.integer); break;
      case ColumnKind::text: insert->bind_text(2, c.text); break;
      case ColumnKind::blob:
        insert->bind_blob(2, reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        break;
    }
    EXPECT_FALSE(insert->step());
  }
  // Read back through the relay and straight from the engine: the same, value for value.
  auto relayed_read = relayed->prepare("SELECT v FROM t ORDER BY n");
  auto direct_read = db_->prepare("SELECT v FROM t ORDER BY n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(relayed_read->step());
    ASSERT_TRUE(direct_read->step());
    EXPECT_EQ(relayed_read->column_count(), 1);
    EXPECT_EQ(relayed_read->column_kind(0), c.kind);
    EXPECT_EQ(direct_read->column_kind(0), c.kind);
    EXPECT_EQ(relayed_read->column_is_null(0), c.kind == ColumnKind::null);
    EXPECT_EQ(relayed_read->column_int64(0), direct_read->column_int64(0));
    EXPECT_EQ(relayed_read->column_text(0), direct_read->column_text(0));
    EXPECT_EQ(relayed_read->column_blob(0), direct_read->column_blob(0));
  }
  EXPECT_FALSE(relayed_read->step());
  // Run again after reset, with the statement kept prepared on the server.
  relayed_read->reset();
  EXPECT_TRUE(relayed_read->step());
}

TEST_F(RelayTest, TheEnginesRefusalsAndATransactionLeftOpenAreTheChildsAlone) {
  {
    Served served(*db_, place_);
    std::unique_ptr<Database> relayed = open_relay(served.client, nullptr);
    try {
      relayed->execute("SELEKT 1");
      ADD_FAILURE() << "a statement the engine refuses went through";
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
      EXPECT_FALSE(e.busy());
    }
    // Another writer holds the file: the relay's write is busy, and says so.
    auto other = open_sqlite(place_.path, 50);
    other->begin();
    other->execute("INSERT INTO units (tag, fleet, note, created_at) VALUES ('HELD', '', '', 'now')");
    RegisterPlace impatient = place_;
    impatient.busy_timeout_ms = 50;
    auto impatient_db = open_database(impatient);
    Served busy_served(*impatient_db, place_);
    std::unique_ptr<Database> busy_relayed = open_relay(busy_served.client, nullptr);
    try {
      busy_relayed->begin();
      busy_relayed->execute("INSERT INTO units (tag, fleet, note, created_at) VALUES ('B', '', '', 'now')");
      ADD_FAILURE() << "a write went through while another writer held the register";
    } catch (const DatabaseError& e) {
      EXPECT_TRUE(e.busy()) << e.what();
    }
    other->rollback();
    busy_served.child_gone();

    // A child that ends inside its transaction leaves nothing of it.
    relayed->begin();
    auto add = relayed->prepare("INSERT INTO units (tag, fleet, note, created_at) VALUES (?1, '', '', 'now')");
    add->bind_text(1, "HALF");
    add->step();
    served.child_gone();
  }
  Register reg(open_database(place_), place_.name());
  EXPECT_FALSE(reg.find_unit("HALF").has_value());
  EXPECT_FALSE(reg.find_unit("B").has_value());
  // The server's connection serves the next child, and is not left in a transaction.
  Served next(*db_, place_);
  Register relayed(open_relay(next.client, nullptr), place_.name());
  relayed.add_unit("NEXT", std::nullopt, "");
  EXPECT_TRUE(Register(open_database(place_), place_.name()).find_unit("NEXT").has_value());
}

TEST_F(RelayTest, ABenchGoneFailsTheStatementsWithoutEndingTheChild) {
  Served served(*db_, place_);
  std::unique_ptr<Database> relayed = open_relay(served.client, nullptr);
  served.bench_gone();
  // A write to a socket whose other end is gone would raise SIGPIPE and end this test.
  for (int i = 0; i < 2; ++i) {
    try {
      relayed->execute("SELECT 1");
      ADD_FAILURE() << "a statement went through a relay that is gone";
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("through the bench is gone"), std::string::npos) << e.what();
    }
  }
}

TEST_F(RelayTest, ARegisterOpensDirectlyWhenTheRelayIsNotOneForIt) {
  // No socket: a pipe.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_THROW(open_relay(pipe_fds[0], nullptr), DatabaseError);
  RegisterPlace through_pipe = place_;
  through_pipe.relay = pipe_fds[0];
  open_register(through_pipe)->add_unit("PIPED", std::nullopt, "");
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  // A relay for another register: this one is opened directly, never through it.
  TempDir other_dir;
  RegisterPlace other = register_place(("sqlite:" + other_dir.file("other.db")).c_str());
  open_register(other);
  auto other_db = open_database(other);
  Served served(*other_db, other);
  RegisterPlace through_other = place_;
  through_other.relay = served.client;
  open_register(through_other)->add_unit("MINE", std::nullopt, "");
  EXPECT_TRUE(open_register(place_)->find_unit("MINE").has_value());
  EXPECT_FALSE(open_register(other)->find_unit("MINE").has_value());
  // A relay that answers for this register is taken at its word: the run's statements
  // go where it runs them (here, to show it, into the other file).
  Served answering(*other_db, place_);
  RegisterPlace through_answering = place_;
  through_answering.relay = answering.client;
  open_register(through_answering)->add_unit("RELAYED", std::nullopt, "");
  EXPECT_TRUE(open_register(other)->find_unit("RELAYED").has_value());
  EXPECT_FALSE(open_register(place_)->find_unit("RELAYED").has_value());
}

}  // namespace
