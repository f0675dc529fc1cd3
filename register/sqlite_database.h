// The register's database on SQLite: one file, in WAL mode (readers never wait
// for the writer), a busy time-out for writers that meet another one, every
// commit synced to the disk, foreign keys enforced.
#pragma once

#include <memory>
#include <string>

#include "register/database.h"

// Opens the SQLite database file `path`, creating it when missing (its folder
// must exist), through the VFS named `vfs` ("": SQLite's default). A writer
// waits up to `busy_timeout_ms` for another. Throws DatabaseError naming what
// failed.
std::unique_ptr<Database> open_sqlite(const std::string& path, int busy_timeout_ms = 10000,
                                      const std::string& vfs = "");
