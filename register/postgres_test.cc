// The PostgreSQL connection against a real server started for each test.
#include "register/postgres.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "register/database.h"
#include "register/libpq.h"
#include "register/postgres_database.h"
#include "testing/pg_server.h"

TEST(Postgres, PlaceholdersOutsideQuotesOnly) {
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT ?", "SELECT $1"},
      {"INSERT INTO t VALUES (?, ?, ?)", "INSERT INTO t VALUES ($1, $2, $3)"},
      {"SELECT '?' || ? FROM \"a?b\"", "SELECT '?' || $1 FROM \"a?b\""},
      {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1"},
      {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2"},
      {"SELECT $1, $2", "SELECT $1, $2"},
      {"VALUES (?1, ?2, ?10, ?2)", "VALUES ($1, $2, $10, $2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(postgres_placeholders(c.sql), c.expected) << c.sql;
}

TEST(Postgres, RegisterNamesAndShownWithoutPassword) {
  EXPECT_TRUE(is_postgres_register("postgresql://bench@db.shop/register"));
  EXPECT_TRUE(is_postgres_register("postgres://db/register"));
  EXPECT_TRUE(is_postgres_register("host=/run/postgresql dbname=register"));
  EXPECT_TRUE(is_postgres_register("dbname = register"));
  EXPECT_FALSE(is_postgres_register("sqlite:/tmp/register.db"));
  EXPECT_FALSE(is_postgres_register("/tmp/a=b.db"));
  EXPECT_FALSE(is_postgres_register(""));

  struct Case {
    const char* conninfo;
    bool has_password;
  } cases[] = {
      {"postgresql://bench:s3cr3t-pw@db.shop:5433/register?sslmode=verify-full", true},
      {"host=db.shop password=s3cr3t-pw user=bench dbname=register", true},
      {"host=db.shop password='s3cr3t-pw' dbname=register", true},
      {"postgresql://db.shop/register?password=s3cr3t-pw", true},
      {"postgresql://db.shop/register?sslmode=require&password=s3cr3t-pw", true},
      {"host=db.shop dbname=register", false},
      {"postgresql://bench:@db.shop/register", false},
      {"postgresql://bench@db.shop/register?password=", false},
      {"host=db.shop password='' dbname=register", false},
      {"host=db.shop application_name='my password' dbname=register", false},
  };
  // The password is told without libpq (naming a register does not load it), as libpq
  // itself reads the string.
  const Libpq* pq = libpq();
  ASSERT_NE(pq, nullptr);
  for (const Case& c : cases) {
    std::string shown = postgres_display_name(c.conninfo);
    EXPECT_EQ(shown.find("s3cr3t"), std::string::npos) << shown;
    EXPECT_NE(shown.find("db.shop"), std::string::npos) << shown;
    EXPECT_EQ(postgres_conninfo_has_password(c.conninfo), c.has_password) << c.conninfo;
    PQconninfoOption* options = pq->PQconninfoParse(c.conninfo, nullptr);
    ASSERT_NE(options, nullptr) << c.conninfo;
    bool libpq_has = false;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') libpq_has = true;
    }
    pq->PQconninfoFree(options);
    EXPECT_EQ(libpq_has, c.has_password) << c.conninfo;
  }
  EXPECT_NE(postgres_display_name("postgresql://bench@db.shop:5433/register?sslmode=verify-full")
                .find("sslmode=verify-full"),
            std::string::npos);
  // What libpq cannot read is not echoed: it may be a password typed in the wrong place.
  EXPECT_EQ(postgres_display_name("host='s3cr3t"), "(unreadable connection string)");
}

TEST(Postgres, BoundValuesComeBackAsGiven) {
  START_PG_SERVER(server);
  std::string error;
  auto db = PgConnection::open(server.conninfo(), &error);
  ASSERT_NE(db, nullptr) << error;
  ASSERT_TRUE(db->exec("CREATE TABLE t (id BIGSERIAL PRIMARY KEY, tag TEXT, n BIGINT, x DOUBLE PRECISION,"
                       " image BYTEA)",
                       &error))
      << error;

  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  const std::string tags[] = {"T1", "it's", "a;b", "'; DROP TABLE t; --", "\"quoted\"", "\\x00", "?", "$1",
                              "ünïcödé"};
  auto insert = db->prepare("INSERT INTO t (tag, n, x, image) VALUES (?, ?, ?, ?) RETURNING id");
  int64_t last = 0;
  for (const std::string& tag : tags) {
    insert->reset();
    insert->bind_text(1, tag);
    insert->bind_int(2, INT64_C(-9007199254740993));
    insert->bind_double(3, 0.1);
    insert->bind_blob(4, all_bytes.data(), all_bytes.size());
    ASSERT_EQ(insert->step(), PgStatement::ROW) << insert->error();
    EXPECT_GT(insert->column_int(0), last);
    last = insert->column_int(0);
  }
  // A null and an empty blob are told apart.
  auto nulls = db->prepare("INSERT INTO t (tag, n, image) VALUES (?, ?, ?)");
  nulls->bind_null(1);
  nulls->bind_null(2);
  nulls->bind_blob(3, "", 0);
  ASSERT_EQ(nulls->step(), PgStatement::DONE) << nulls->error();
  EXPECT_EQ(nulls->changes(), 1);

  auto select = db->prepare("SELECT tag, n, x, image FROM t WHERE tag = ? OR (? = 0 AND tag IS NULL)");
  for (const std::string& tag : tags) {
    select->reset();
    select->bind_text(1, tag);
    select->bind_int(2, 1);
    ASSERT_EQ(select->step(), PgStatement::ROW) << tag << ": " << select->error();
    EXPECT_EQ(select->column_text(0), tag);
    EXPECT_EQ(select->column_int(1), INT64_C(-9007199254740993));
    EXPECT_DOUBLE_EQ(select->column_double(2), 0.1);
    std::vector<uint8_t> image = select->column_blob(3);
    EXPECT_EQ(std::string(image.begin(), image.end()), all_bytes);
    EXPECT_EQ(select->step(), PgStatement::DONE);
  }
  auto null_row = db->prepare("SELECT tag, n, image FROM t WHERE tag IS NULL");
  ASSERT_EQ(null_row->step(), PgStatement::ROW) << null_row->error();
  EXPECT_TRUE(null_row->column_is_null(0));
  EXPECT_TRUE(null_row->column_is_null(1));
  EXPECT_FALSE(null_row->column_is_null(2));
  EXPECT_TRUE(null_row->column_blob(2).empty());

  auto count = db->prepare("SELECT count(*) FROM t");
  ASSERT_EQ(count->step(), PgStatement::ROW);
  EXPECT_EQ(count->column_int(0), 10);

  // The server's own errors come back with their SQLSTATE; the connection goes on.
  auto bad = db->prepare("INSERT INTO t (id, tag) VALUES (?, ?)");
  bad->bind_int(1, 1);
  bad->bind_text(2, "again");
  EXPECT_EQ(bad->step(), PgStatement::ERROR);
  EXPECT_EQ(bad->sqlstate(), "23505");
  EXPECT_NE(bad->error().find("duplicate key"), std::string::npos) << bad->error();
  count->reset();
  EXPECT_EQ(count->step(), PgStatement::ROW) << count->error();
}

// A statement is prepared in the same round trip as its first run: whether that run
// failed, or ran in a transaction rolled back, later runs of the same text still work.
TEST(Postgres, AStatementRunsAgainAfterAFirstRunThatFailedOrWasRolledBack) {
  START_PG_SERVER(server);
  std::string error;
  auto db = PgConnection::open(server.conninfo(), &error);
  ASSERT_NE(db, nullptr) << error;
  ASSERT_TRUE(db->exec("CREATE TABLE t (id BIGINT PRIMARY KEY)", &error)) << error;
  ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)", &error)) << error;

  // Prepared, but its run broke a constraint.
  auto insert = db->prepare("INSERT INTO t VALUES (?)");
  insert->bind_int(1, 1);
  ASSERT_EQ(insert->step(), PgStatement::ERROR);
  EXPECT_EQ(insert->sqlstate(), "23505");
  insert->reset();
  insert->bind_int(1, 2);
  EXPECT_EQ(insert->step(), PgStatement::DONE) << insert->error();

  // Not even prepared: its table did not exist yet.
  auto later = db->prepare("SELECT count(*) FROM later WHERE n > ?");
  later->bind_int(1, 0);
  ASSERT_EQ(later->step(), PgStatement::ERROR);
  EXPECT_EQ(later->sqlstate(), "42P01");
  ASSERT_TRUE(db->exec("CREATE TABLE later (n BIGINT); INSERT INTO later VALUES (5)", &error)) << error;
  later->reset();
  later->bind_int(1, 0);
  ASSERT_EQ(later->step(), PgStatement::ROW) << later->error();
  EXPECT_EQ(later->column_int(0), 1);

  // First run inside a transaction that is rolled back, then again outside it.
  auto count = db->prepare("SELECT count(*) FROM t WHERE id >= ?");
  ASSERT_TRUE(db->exec("BEGIN", &error)) << error;
  count->bind_int(1, 0);
  ASSERT_EQ(count->step(), PgStatement::ROW) << count->error();
  ASSERT_TRUE(db->exec("ROLLBACK", &error)) << error;
  count->reset();
  count->bind_int(1, 2);
  ASSERT_EQ(count->step(), PgStatement::ROW) << count->error();
  EXPECT_EQ(count->column_int(0), 1);
  // A failed statement within a transaction fails the transaction, as the server has it.
  ASSERT_TRUE(db->exec("BEGIN", &error)) << error;
  auto twice = db->prepare("INSERT INTO t VALUES (?)");
  twice->bind_int(1, 2);
  EXPECT_EQ(twice->step(), PgStatement::ERROR);
  count->reset();
  count->bind_int(1, 0);
  EXPECT_EQ(count->step(), PgStatement::ERROR);
  EXPECT_EQ(count->sqlstate(), "25P02");
  ASSERT_TRUE(db->exec("ROLLBACK", &error)) << error;
  count->reset();
  count->bind_int(1, 0);
  ASSERT_EQ(count->step(), PgStatement::ROW) << count->error();
  EXPECT_EQ(count->column_int(0), 2);
}

TEST(Postgres, TransactionsAndNotifications) {
  START_PG_SERVER(server);
  std::string error;
  auto a = PgConnection::open(server.conninfo(), &error);
  auto b = PgConnection::open(server.conninfo(), &error);
  ASSERT_NE(a, nullptr) << error;
  ASSERT_NE(b, nullptr) << error;
  ASSERT_TRUE(a->exec("CREATE TABLE jobs (id INTEGER PRIMARY KEY)", &error)) << error;

  ASSERT_TRUE(b->listen("job queued", &error)) << error;
  std::string channel, payload;
  EXPECT_FALSE(b->wait_notification(50, &channel, &payload));

  // A rolled-back insert is not seen, and its notification never sent.
  ASSERT_TRUE(a->exec("BEGIN"));
  auto insert = a->prepare("INSERT INTO jobs VALUES (?)");
  insert->bind_int(1, 7);
  ASSERT_EQ(insert->step(), PgStatement::DONE) << insert->error();
  auto notify = a->prepare("SELECT pg_notify(?, ?)");
  notify->bind_text(1, "job queued");
  notify->bind_text(2, "T1");
  ASSERT_EQ(notify->step(), PgStatement::ROW) << notify->error();
  ASSERT_TRUE(a->exec("ROLLBACK"));
  EXPECT_FALSE(b->wait_notification(100, &channel, &payload));

  ASSERT_TRUE(a->exec("BEGIN"));
  insert->reset();
  ASSERT_EQ(insert->step(), PgStatement::DONE) << insert->error();
  notify->reset();
  notify->bind_text(2, "it's; T2");
  ASSERT_EQ(notify->step(), PgStatement::ROW) << notify->error();
  ASSERT_TRUE(a->exec("COMMIT"));
  ASSERT_TRUE(b->wait_notification(5000, &channel, &payload));
  EXPECT_EQ(channel, "job queued");
  EXPECT_EQ(payload, "it's; T2");
}

TEST(Postgres, ReconnectsAfterTheServerRestarts) {
  START_PG_SERVER(server);
  std::string error;
  auto db = PgConnection::open(server.conninfo(), &error);
  ASSERT_NE(db, nullptr) << error;
  ASSERT_TRUE(db->exec("CREATE TABLE t (n INTEGER)", &error)) << error;
  ASSERT_TRUE(db->listen("wake", &error)) << error;
  auto insert = db->prepare("INSERT INTO t VALUES (?)");
  insert->bind_int(1, 1);
  ASSERT_EQ(insert->step(), PgStatement::DONE) << insert->error();

  server.restart();
  insert->reset();
  EXPECT_EQ(insert->step(), PgStatement::ERROR);
  EXPECT_TRUE(insert->lost()) << insert->sqlstate() << " " << insert->error();
  ASSERT_TRUE(db->reconnect(&error)) << error;
  EXPECT_EQ(db->generation(), 1);
  // The same statement is prepared again on the new connection; LISTEN holds again.
  insert->reset();
  insert->bind_int(1, 2);
  ASSERT_EQ(insert->step(), PgStatement::DONE) << insert->error();
  auto other = PgConnection::open(server.conninfo(), &error);
  ASSERT_NE(other, nullptr) << error;
  ASSERT_TRUE(other->exec("NOTIFY wake, 'again'", &error)) << error;
  std::string payload;
  ASSERT_TRUE(db->wait_notification(5000, nullptr, &payload));
  EXPECT_EQ(payload, "again");
  auto sum = db->prepare("SELECT sum(n) FROM t");
  ASSERT_EQ(sum->step(), PgStatement::ROW) << sum->error();
  EXPECT_EQ(sum->column_int(0), 3);

  server.kill();
  EXPECT_FALSE(db->reconnect(&error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(Postgres, PasswordFromPgpassNeverInMessages) {
  START_PG_SERVER(server);
  std::string error;
  auto admin = PgConnection::open(server.conninfo(), &error);
  ASSERT_NE(admin, nullptr) << error;
  ASSERT_TRUE(admin->exec("CREATE ROLE bench LOGIN PASSWORD 'pw-from-pgpass'", &error)) << error;
  server.require_password("bench");
  // The reload reaches new logins within moments.
  EXPECT_TRUE(poll_until([&] {
    std::string refused;
    return PgConnection::open(server.conninfo_as("bench"), &refused) == nullptr;
  }));

  TempDir home;
  std::string pgpass = home.file("pgpass");
  write_file(pgpass, "*:*:*:bench:pw-from-pgpass\n");
  chmod(pgpass.c_str(), 0600);
  setenv("PGPASSFILE", pgpass.c_str(), 1);
  auto bench = PgConnection::open(server.conninfo_as("bench"), &error);
  EXPECT_NE(bench, nullptr) << error;

  // A wrong password in the string itself: refused, and the message does not show it.
  unsetenv("PGPASSFILE");
  std::string wrong = "postgresql://bench:typed-in-pw@/postgres?host=" + server.folder() + "/socket";
  EXPECT_EQ(PgConnection::open(wrong, &error), nullptr);
  EXPECT_EQ(error.find("typed-in-pw"), std::string::npos) << error;
  EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
}

// The register's session settings go with its first statement, yet hold whatever that
// statement and the first transactions come to, and again after a reconnection.
TEST(Postgres, TheSessionsSettingsHoldThroughAFailureARollbackAndAReconnection) {
  START_PG_SERVER(server);
  std::string error;
  auto admin = PgConnection::open(server.conninfo(), &error);
  ASSERT_NE(admin, nullptr) << error;
  // A server whose own default would give bytea in the other format.
  ASSERT_TRUE(admin->exec("ALTER DATABASE postgres SET bytea_output = 'escape'; CREATE TABLE b (x BYTEA)", &error))
      << error;
  admin.reset();
  const Bytes bytes = {0, 1, '\\', 'x', 0xFF};

  std::unique_ptr<Database> db = open_postgres(server.conninfo());
  EXPECT_THROW(db->prepare("SELECT n FROM missing")->step(), DatabaseError);
  {
    Transaction rolled_back(*db);
    auto insert = db->prepare("INSERT INTO b VALUES (?1)");
    insert->bind_blob(1, bytes.data(), bytes.size());
    insert->step();
  }
  {
    Transaction nothing_done(*db);
    nothing_done.commit();
  }
  {
    Transaction transaction(*db);
    auto insert = db->prepare("INSERT INTO b VALUES (?1)");
    insert->bind_blob(1, bytes.data(), bytes.size());
    insert->step();
    transaction.commit();
  }
  auto read = [&] {
    auto s = db->prepare("SELECT x FROM b");
    std::vector<Bytes> rows;
    while (s->step()) rows.push_back(s->column_blob(0));
    return rows;
  };
  EXPECT_EQ(read(), std::vector<Bytes>{bytes});

  // The server restarted while the connection was idle: the first statement after it
  // finds the connection gone before sending anything and opens it anew.
  server.restart();
  EXPECT_EQ(read(), std::vector<Bytes>{bytes});
  EXPECT_EQ(read(), std::vector<Bytes>{bytes});
}
