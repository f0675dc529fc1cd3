// The register's database on PostgreSQL (libpq): the same schema and queries as on
// SQLite, every statement prepared on the server with bound parameters. A write
// transaction takes the register's writer lock (as SQLite's one writer), except where
// the caller asks only for row locks (job claims); a connection the server dropped is
// opened again at the next statement outside a transaction.
#pragma once

#include <memory>
#include <string>

#include "register/database.h"

class PgConnection;

// Opens the PostgreSQL register of libpq's connection string or URI `conninfo`.
// Throws DatabaseError naming it without its password.
std::unique_ptr<Database> open_postgres(const std::string& conninfo);

// The connection of a Database from open_postgres (nullptr for another engine): for
// what only PostgreSQL offers (row-lock transactions, LISTEN/NOTIFY).
PgConnection* postgres_connection(Database& db);

// A transaction without the writer lock, for statements that lock their own rows
// (SELECT ... FOR UPDATE SKIP LOCKED): BEGIN on PostgreSQL, begin() on other engines.
void begin_row_locks(Database& db);
