// The tests' own fixtures in testing/data/: files no program run is ever pointed
// at (the examples/ a user tries the programs on may be stamped or edited), read
// here and copied into a test's own folder before a program works on them.
#pragma once

#include <string>

#include "testing/temp_dir.h"

// The path of fixture `name` (e.g. "RADIO1": the example personality as shipped).
inline std::string fixture_path(const std::string& name) {
  return std::string(SUITE_SOURCE_DIR) + "/testing/data/" + name;
}

// The bytes of fixture `name`.
inline std::string fixture(const std::string& name) { return read_file(fixture_path(name)); }

// Fixture `name` copied into `dir` under `as` (default: its own name); returns the copy's path.
inline std::string copy_fixture(const TempDir& dir, const std::string& name,
                                const std::string& as = "") {
  std::string path = dir.file(as.empty() ? name : as);
  write_file(path, fixture(name));
  return path;
}
