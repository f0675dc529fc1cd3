// Where the register is, and opening it.
#include "register/place.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>

#include "register/process_identity.h"
#include "register/schema.h"
#include "register/spool.h"
#include "register/sqlite_database.h"

namespace {

RegisterPlace sqlite_place(const std::string& path, bool made_up) {
  RegisterPlace place;
  place.engine = "sqlite";
  place.path = path;
  place.spool = path + ".spool";
  place.made_up = made_up;
  return place;
}

RegisterPlace place_of(const std::string& text, const char* whence) {
  if (text.rfind("sqlite:", 0) == 0 && text.size() > 7) return sqlite_place(text.substr(7), false);
  throw RegisterError(std::string(whence) + " " + text +
                      " is not a register this program knows: give sqlite:PATH");
}

}  // namespace

RegisterPlace register_place(const char* option) {
  if (option != nullptr) return place_of(option, "--register");
  const char* environment = getenv("RADIO_REGISTER");
  if (environment != nullptr && environment[0] != '\0') {
    return place_of(environment, "RADIO_REGISTER");
  }
  const char* data = getenv("XDG_DATA_HOME");
  std::string folder;
  if (data != nullptr && data[0] == '/') {
    folder = data;
  } else {
    const char* home = getenv("HOME");
    folder = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  return sqlite_place(folder + "/radio-suite/register.db", true);
}

std::unique_ptr<Register> open_register(const RegisterPlace& place, OpenReport* report) {
  const std::string failed = "the register " + place.name() + " cannot be opened: ";
  const std::filesystem::path folder = std::filesystem::path(place.path).parent_path();
  std::error_code error;
  if (place.made_up && !folder.empty()) std::filesystem::create_directories(folder, error);
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    throw RegisterError(failed + "its folder " + folder.string() + " does not exist");
  }
  std::unique_ptr<Register> reg;
  try {
    reg = std::make_unique<Register>(open_sqlite(place.path), place.name());
  } catch (const SchemaTooNew& e) {
    throw RegisterError(failed + e.what());
  } catch (const DatabaseError& e) {
    throw RegisterError(failed + e.what());
  }
  OpenReport done;
  try {
    // Spooled records first: an end that waits there is no interrupted run.
    done.delivered = deliver_spool(*reg, place.spool);
    done.interrupted = reg->mark_interrupted(process_gone, utc_now());
  } catch (const std::exception& e) {
    throw RegisterError("the register " + place.name() + " cannot be written: " + e.what());
  }
  if (report != nullptr) *report = done;
  return reg;
}
