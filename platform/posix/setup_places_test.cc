// The setup file of an installed suite: beside the program, then the user's
// configuration folder, then the system's; and what is said when none is found.
#include "platform/posix/posix_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "personality/setup.h"
#include "screen/screen.h"
#include "testing/program_file_system.h"
#include "testing/temp_dir.h"

namespace {

// Sets an environment variable (or unsets it for nullopt) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string setup_for_port(uint8_t b) {
  std::string s(SETUP_FILE_SIZE, '\0');
  s[SETUP_PORT_BYTE] = static_cast<char>(b);
  return s;
}

void put(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, bytes);
}

struct Found {
  int port;
  std::string err;
};

// The setup file as radwrite finds it, started as home/bin/radwrite.
Found find_setup(ProgramFileSystem& fs, const TempDir& home) {
  fs.program = home.file("bin/radwrite");
  char path[SETUP_PATH_SIZE];
  const char* beside = setup_file_path(fs, "radwrite", path, sizeof path) ? path : nullptr;
  screen_open(nullptr, fs, "radwrite");
  int port = read_setup_file(fs, beside);
  screen_close();
  return {port, fs.err()};
}

TEST(SetupPlaces, BesideThenUserThenSystem) {
  struct Case {
    const char* name;
    bool beside, user, system;
    int port;  // the index of the first place that has a file: beside COM2 (1), user 2, system 3
  };
  const Case cases[] = {
      {"all three: beside the program wins", true, true, true, 1},
      {"user's over the system's", false, true, true, 2},
      {"the system's alone", false, false, true, 3},
      {"beside the program alone", true, false, false, 1},
  };
  for (const Case& c : cases) {
    TempDir home;
    ScopedEnv h("HOME", home.path());
    ScopedEnv x("XDG_CONFIG_HOME", home.file("xdg"));
    if (c.beside) put(home.file("bin/kpz.ovr"), setup_for_port(2));
    if (c.user) put(home.file("xdg/radio-suite/kpz.ovr"), setup_for_port(3));
    if (c.system) put(home.file("etc/radio-suite/kpz.ovr"), setup_for_port(4));
    ProgramFileSystem fs;
    fs.use_installed_setup_places(home.file("etc").c_str());
    Found r = find_setup(fs, home);
    EXPECT_EQ(r.port, c.port) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(SetupPlaces, SystemSettingsFollowTheProgramsFolder) {
  struct Case {
    const char* bin;
    const char* bin_to_sysconfdir;  // as the build was configured
    const char* settings;
  };
  const Case cases[] = {
      {"/usr/bin", "../../etc", "/etc"},          // configured for /usr
      {"/usr/bin", "../etc", "/etc"},             // a package from a build for /usr/local
      {"/usr/local/bin", "../etc", "/usr/local/etc"},
      {"/home/tech/radio/bin/", "../etc", "/home/tech/radio/etc"},  // an install moved elsewhere
      {"/opt/radio/bin", "../../../etc/opt/radio", "/etc/opt/radio"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installed_settings_folder(c.bin, c.bin_to_sysconfdir), c.settings) << c.bin;
  }
}

TEST(SetupPlaces, UserFolderFollowsXdgRules) {
  struct Case {
    std::optional<std::string> xdg;  // "<home>" stands for the home folder
    const char* folder;              // where the file must lie, in home
  };
  const Case cases[] = {
      {std::nullopt, ".config"},   // unset: ~/.config
      {"", ".config"},             // empty counts as unset
      {"conf", ".config"},         // relative: ignored
      {"<home>/cfg", "cfg"},       // absolute: used
  };
  for (const Case& c : cases) {
    TempDir home;
    ScopedEnv h("HOME", home.path());
    std::optional<std::string> xdg = c.xdg;
    if (xdg && xdg->rfind("<home>", 0) == 0) xdg = home.path() + xdg->substr(6);
    ScopedEnv x("XDG_CONFIG_HOME", xdg);
    put(home.file(std::string(c.folder) + "/radio-suite/kpz.ovr"), setup_for_port(2));
    ProgramFileSystem fs;
    fs.use_installed_setup_places(home.file("etc").c_str());
    Found r = find_setup(fs, home);
    EXPECT_EQ(r.port, 1) << c.folder;
    EXPECT_EQ(r.err, "") << c.folder;
  }
}

TEST(SetupPlaces, NoneFoundNamesEachPlaceAndTheFallbackPort) {
  TempDir home;
  ScopedEnv h("HOME", home.path());
  ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
  // A setup file that cannot be opened counts as none: the next place is tried.
  put(home.file(".config/radio-suite/kpz.ovr/x"), "a directory, not a file");
  ProgramFileSystem fs;
  fs.use_installed_setup_places("/nonexistent/etc");
  Found r = find_setup(fs, home);
  EXPECT_EQ(r.port, 0);
  EXPECT_EQ(r.err,
            "radwrite: Cannot open setup file.\n"
            "radwrite: Using COM1; looked in ~/bin, ~/.config/radio-suite, "
            "/nonexistent/etc/radio-suite.\n");

  // Without a home only the program's folder and the system's are looked in.
  ScopedEnv no_home("HOME", std::nullopt);
  ProgramFileSystem bare;
  bare.use_installed_setup_places("/nonexistent/etc");
  r = find_setup(bare, home);
  EXPECT_EQ(r.port, 0);
  EXPECT_EQ(r.err, "radwrite: Cannot open setup file.\nradwrite: Using COM1; looked in " +
                       home.path() + "/bin, /nonexistent/etc/radio-suite.\n");
}

}  // namespace
