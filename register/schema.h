// The register's schema: numbered migrations, each a list of statements in SQL
// that every engine takes, with the type words engines spell differently as
// {ID} and {BLOB} (Database::type_word). The version a database holds is in
// the table register_schema; opening brings an older one up to date in one
// transaction and refuses a newer one.
#pragma once

#include <string>

#include "register/database.h"

// The version this program's schema has.
constexpr int REGISTER_SCHEMA_VERSION = 4;

// A database of a version newer than REGISTER_SCHEMA_VERSION.
class SchemaTooNew : public std::runtime_error {
 public:
  SchemaTooNew(int found, int known);
  int found;
};

// The version `db` holds (0: a database without the register's tables).
int schema_version(Database& db);

// Brings `db` to REGISTER_SCHEMA_VERSION, migration after migration, in one
// transaction. Throws SchemaTooNew for a newer one, DatabaseError when a
// statement fails (nothing is then changed).
void migrate(Database& db);

// The migration that leads to version `version` (1 to REGISTER_SCHEMA_VERSION)
// with the engine's type words put in: the SQL text as run.
std::string migration_sql(const Database& db, int version);
