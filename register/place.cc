// Where the register is, and opening it.
#include "register/place.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "register/libpq.h"
#include "register/postgres.h"
#include "register/postgres_database.h"
#include "register/process_identity.h"
#include "register/relay.h"
#include "register/sha256.h"
#include "register/schema.h"
#include "register/spool.h"
#include "register/sqlite_database.h"

namespace {

RegisterPlace sqlite_place(const std::string& path, bool made_up) {
  RegisterPlace place;
  place.engine = "sqlite";
  place.path = path;
  place.made_up = made_up;
  return place;
}

std::string home_folder(const char* variable, const char* fallback) {
  const char* set = getenv(variable);
  if (set != nullptr && set[0] == '/') return set;
  const char* home = getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/" + fallback;
}

// Named without libpq: a run whose bench relays the register never loads it.
RegisterPlace postgres_place(const std::string& conninfo, const char* whence) {
  if (strcmp(whence, "--register") == 0 && postgres_conninfo_has_password(conninfo)) {
    throw RegisterError("--register " + postgres_display_name(conninfo) +
                        ": a password does not belong on the command line, where anyone on this"
                        " machine can see it; put it in ~/.pgpass (or the file PGPASSFILE names)");
  }
  RegisterPlace place;
  place.engine = "postgresql";
  place.path = conninfo;
  place.made_up = true;
  return place;
}

RegisterPlace place_of(const std::string& text, const char* whence) {
  if (text.rfind("sqlite:", 0) == 0 && text.size() > 7) return sqlite_place(text.substr(7), false);
  if (is_postgres_register(text)) return postgres_place(text, whence);
  // The text may hold a password typed in the wrong place: it is not echoed.
  throw RegisterError(std::string(whence) +
                      " is not a register this program knows: give sqlite:PATH, postgresql://HOST/DB"
                      " or a libpq connection string");
}

}  // namespace

RegisterPlace register_place(const char* option) {
  if (option != nullptr) return place_of(option, "--register");
  const char* environment = getenv("RADIO_REGISTER");
  if (environment != nullptr && environment[0] != '\0') {
    return place_of(environment, "RADIO_REGISTER");
  }
  return sqlite_place(home_folder("XDG_DATA_HOME", ".local/share") + "/radio-suite/register.db", true);
}

std::string RegisterPlace::name() const {
  if (!relayed_name_.empty()) return relayed_name_;
  return engine == "postgresql" ? postgres_display_name(path) : engine + ":" + path;
}

std::string RegisterPlace::spool() const {
  if (!relayed_spool_.empty()) return relayed_spool_;
  if (engine != "postgresql") return path + ".spool";
  // One spool per server and database, named by what identifies them, not the password.
  return home_folder("XDG_STATE_HOME", ".local/state") + "/radio-suite/register-" +
         sha256_hex(name()).substr(0, 16) + ".spool";
}

std::string RegisterPlace::relay_key() const { return sha256_hex(engine + ":" + path); }

void RegisterPlace::named_by_relay(const std::string& name, const std::string& spool) const {
  relayed_name_ = name;
  relayed_spool_ = spool;
}

std::unique_ptr<Database> open_database(const RegisterPlace& place) {
  if (place.engine == "postgresql") return open_postgres(place.path);
  return open_sqlite(place.path, place.busy_timeout_ms, place.sqlite_vfs);
}

namespace {

// The bench's connection when it serves this very register, else null. The bench names
// the register and its spool too, so that a relayed run on PostgreSQL never loads libpq.
std::unique_ptr<Database> relayed_database(const RegisterPlace& place) {
  if (place.relay < 0) return nullptr;
  RelayHello hello;
  std::unique_ptr<Database> db;
  try {
    db = open_relay(place.relay, &hello);
  } catch (const DatabaseError&) {
    return nullptr;
  }
  if (hello.key != place.relay_key()) return nullptr;
  place.named_by_relay(hello.name, hello.spool);
  return db;
}

}  // namespace

std::unique_ptr<Register> open_register(const RegisterPlace& place, OpenReport* report) {
  const bool postgresql = place.engine == "postgresql";
  std::unique_ptr<Database> relayed = relayed_database(place);
  bool through_relay = relayed != nullptr;
  if (postgresql && !through_relay) {
    std::string why;
    if (libpq(&why) == nullptr) throw RegisterError(libpq_missing(place.name(), why));
  }
  const std::string failed = "the register " + place.name() + " cannot be opened: ";
  const std::filesystem::path folder =
      std::filesystem::path(postgresql ? place.spool() : place.path).parent_path();
  std::error_code error;
  if (place.made_up && !folder.empty()) std::filesystem::create_directories(folder, error);
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    throw RegisterError(failed + "its folder " + folder.string() + " does not exist");
  }
  std::unique_ptr<Register> reg;
  // A new SQLite file is made WAL and given its schema by the first of several
  // programs that open it at once; some of those steps meet another program
  // without waiting on the busy time-out (SQLite answers "locked" at once
  // rather than risk a deadlock): they are tried again until it has passed.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(place.busy_timeout_ms);
  for (int attempt = 1;; ++attempt) {
    try {
      std::unique_ptr<Database> db = std::move(relayed);
      if (db == nullptr && through_relay) {
        db = relayed_database(place);
        through_relay = db != nullptr;
      }
      reg = std::make_unique<Register>(db != nullptr ? std::move(db) : open_database(place), place.name());
      break;
    } catch (const SchemaTooNew& e) {
      throw RegisterError(failed + e.what());
    } catch (const DatabaseError& e) {
      if (postgresql || !e.busy() || std::chrono::steady_clock::now() >= deadline) {
        throw RegisterError(failed + e.what());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * (attempt % 5)));
    }
  }
  OpenReport done;
  try {
    // Spooled records first: an end that waits there is no interrupted run.
    done.delivered = deliver_spool(*reg, place.spool(), &done.set_aside);
    done.interrupted = mark_gone_runs(*reg, place.spool(), process_gone, utc_now());
  } catch (const std::exception& e) {
    throw RegisterError("the register " + place.name() + " cannot be written: " + e.what());
  }
  if (report != nullptr) *report = done;
  return reg;
}
