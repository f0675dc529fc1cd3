// The fleet's serial devices on Linux.
#include "fleet/devices.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Follows links and removes "." and ".." parts. A path that does not exist gives "", which callers
// must not treat as a match.
std::string resolved(const std::string& path) {
  char target[PATH_MAX];
  return realpath(path.c_str(), target) != nullptr ? std::string(target) : std::string();
}

}  // namespace

std::string by_id_name(const std::string& device, const std::string& folder) {
  if (device.rfind(folder + "/", 0) == 0) return device;
  const std::string target = resolved(device);
  // Without this return a missing device would equal any dangling link in the folder, as both
  // resolve to "".
  if (target.empty()) return "";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "";
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = folder + "/" + entry->d_name;
    if (resolved(link) == target) {
      found = link;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string same_device(const std::vector<std::string>& devices) {
  std::vector<std::string> targets;
  // Simulated ports get "" and so are never paired, which lets several units use "sim:".
  for (const std::string& d : devices) targets.push_back(d.rfind("sim:", 0) == 0 ? "" : resolved(d));
  for (size_t i = 0; i < devices.size(); ++i) {
    // Each pair is looked at once, in the order given.
    for (size_t j = i + 1; j < devices.size(); ++j) {
      if (!targets[i].empty() && targets[i] == targets[j]) return devices[i] + " and " + devices[j];
    }
  }
  return "";
}
