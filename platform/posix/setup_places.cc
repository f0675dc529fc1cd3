// Where an installed suite's setup file lies on Linux: the user's configuration
// folder (XDG base directories), then the system's.
#include "platform/posix/posix_file.h"

#include <stdlib.h>

#include <filesystem>

// The install's folder of system settings, as configured (SUITE_SYSCONFDIR), and
// the way to it from the folder of the programs (SUITE_BIN_TO_SYSCONFDIR), so that
// a suite installed with another prefix than it was configured with still finds
// its own settings.
#ifndef SUITE_SYSCONFDIR
#define SUITE_SYSCONFDIR "/etc"
#endif
#ifndef SUITE_BIN_TO_SYSCONFDIR
#define SUITE_BIN_TO_SYSCONFDIR "../etc"
#endif

namespace {

// The folder of the suite's settings and the setup file's name in it (the same
// name as beside the programs).
const char SETUP_IN_FOLDER[] = "/radio-suite/kpz.ovr";

std::string env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

void PosixFileSystem::use_installed_setup_places(const char* sysconfdir) {
  setup_places_.clear();
  home_ = env("HOME");
  while (home_.size() > 1 && home_.back() == '/') home_.pop_back();
  // A relative XDG_CONFIG_HOME is to be ignored, as an unset one.
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = home_.empty() ? "" : home_ + "/.config";
  if (!config.empty()) setup_places_.push_back(config + SETUP_IN_FOLDER);
  std::string system;
  if (sysconfdir != nullptr) {
    system = sysconfdir;
  } else {
    char program[4096];
    if (program_path("", program, sizeof program) != 0) {
      system = installed_settings_folder(std::filesystem::path(program).parent_path().string(),
                                         SUITE_BIN_TO_SYSCONFDIR);
    } else {
      system = SUITE_SYSCONFDIR;
    }
  }
  setup_places_.push_back(system + SETUP_IN_FOLDER);
}

std::string installed_settings_folder(const std::string& bin, const char* bin_to_sysconfdir) {
  const std::filesystem::path folder = std::filesystem::path(bin).lexically_normal();
  if (folder == "/usr/bin" || folder == "/usr/bin/") return "/etc";
  std::string system = (folder / bin_to_sysconfdir).lexically_normal().string();
  while (system.size() > 1 && system.back() == '/') system.pop_back();
  return system;
}

const char* PosixFileSystem::setup_place(int n) {
  if (n < 0 || static_cast<size_t>(n) >= setup_places_.size()) return nullptr;
  return setup_places_[static_cast<size_t>(n)].c_str();
}

const char* PosixFileSystem::setup_places_looked(const char* beside) {
  std::vector<std::string> places;
  if (beside != nullptr) places.emplace_back(beside);
  places.insert(places.end(), setup_places_.begin(), setup_places_.end());
  looked_ = "Using COM1; looked in ";
  // Appended piece by piece: GCC 12 at -O3 sees a false overlap (-Wrestrict) in
  // std::string temporaries joined with operator+ or assigned from a literal.
  for (size_t i = 0; i < places.size(); ++i) {
    const std::string& place = places[i];
    size_t cut = place.rfind('/');
    size_t length = cut == std::string::npos ? place.size() : (cut == 0 ? 1 : cut);
    bool in_home = !home_.empty() && home_ != "/" && length >= home_.size() &&
                   place.compare(0, home_.size(), home_) == 0 &&
                   (length == home_.size() || place[home_.size()] == '/');
    if (i > 0) looked_.append(", ");
    if (in_home) {
      looked_.push_back('~');
      looked_.append(place, home_.size(), length - home_.size());
    } else {
      looked_.append(place, 0, length);
    }
  }
  if (places.empty()) looked_ = "Using COM1; no place to look in";
  looked_ += '.';
  return looked_.c_str();
}
