// Where the register is, and opening it for a program: the place from
// --register, else RADIO_REGISTER, else $XDG_DATA_HOME/radio-suite/register.db
// (~/.local/share/... when unset); on open, the schema brought up to date, the
// spool beside it delivered, and the runs found gone marked interrupted.
// A PostgreSQL register is named by libpq's URI (postgresql://...) or keyword string;
// its password comes from ~/.pgpass or PGPASSFILE, never from the command line, and
// no message shows one.
#pragma once

#include <memory>
#include <string>

#include "register/register.h"

class SpoolDisk;

struct RegisterPlace {
  std::string engine;  // "sqlite" or "postgresql"
  std::string path;    // the database file, or PostgreSQL's connection string
  bool made_up = false;  // the default place: its folder is made when missing
  int busy_timeout_ms = 10000;  // SQLite: how long a writer waits for another
  // Tests: the SQLite VFS the database is opened through ("": SQLite's default),
  // and the disk the spool is written through (null: the system's).
  std::string sqlite_vfs;
  SpoolDisk* spool_disk = nullptr;
  // A socket to the bench that started this run, which serves this register's
  // statements on its own connection (register/relay.h); -1: none. When it does not
  // answer for this register the register is opened directly.
  int relay = -1;
  // "sqlite:PATH", or the connection string without its password, as messages name it
  // (libpq's reading of it, which loads libpq, unless a relay named it).
  std::string name() const;
  // The spool: beside the file (PATH.spool); for PostgreSQL in the user's state folder
  // ($XDG_STATE_HOME/radio-suite/, ~/.local/state/... when unset), one per server (named
  // by name(), so it loads libpq too unless a relay named it).
  std::string spool() const;
  // What a relay and its run know this register by without naming it: the SHA-256 of
  // the engine and the place (a connection string may hold a password).
  std::string relay_key() const;
  // The name and spool the relay of this register gave (an open of the register does
  // this; not while another thread uses this place).
  void named_by_relay(const std::string& name, const std::string& spool) const;

 private:
  mutable std::string relayed_name_;
  mutable std::string relayed_spool_;
};

// The place `option` (--register's value, or null) names, else the
// environment's, else the default. Throws RegisterError for a form not taken.
RegisterPlace register_place(const char* option);

// What an open found and did besides opening.
struct OpenReport {
  int delivered = 0;    // spooled records delivered into the register
  int interrupted = 0;  // runs found gone and marked interrupted
  // Spooled records the register could not take, set aside: one message that names
  // the file, why and what to do ("" when there were none).
  std::string set_aside;
};

// The database at `place` itself, without the register's checks and deliveries: what a
// bench serves its children's statements on. Throws DatabaseError.
std::unique_ptr<Database> open_database(const RegisterPlace& place);

// Opens the register at `place`. Throws RegisterError naming the register and
// the reason ("the register sqlite:/x.db cannot be opened: ...").
std::unique_ptr<Register> open_register(const RegisterPlace& place, OpenReport* report = nullptr);
