// The register's database on PostgreSQL (libpq): the same schema and queries as on
// SQLite, every statement prepared on the server with bound parameters. A write
// transaction is an ordinary one (READ COMMITTED): unlike SQLite's one writer at a
// time, writers go side by side, and the register's statements are written to hold so
// (ON CONFLICT for what is stored once, row locks where a job is claimed); the schema's
// migration takes a lock of its own. A connection the server dropped is opened again
// at the next statement outside a transaction.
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
