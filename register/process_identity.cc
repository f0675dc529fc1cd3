// The identity of a running process on Linux, from /proc.
#include "register/process_identity.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id.empty() ? "-" : id;
}

// Field 22 of /proc/PID/stat: when the process started, in clock ticks since boot.
std::string start_ticks(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name (field 2) is in parentheses and may hold blanks.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int n = 3; n <= 22 && fields >> field; ++n) {
    if (n == 22) return field;
  }
  return "";
}

}  // namespace

std::string process_identity() {
  const long pid = static_cast<long>(getpid());
  return host_name() + " " + boot_id() + " " + std::to_string(pid) + " " + start_ticks(pid);
}

bool process_gone(const std::string& identity) {
  std::istringstream in(identity);
  std::string host, boot, ticks;
  long pid = 0;
  if (!(in >> host >> boot >> pid >> ticks)) return false;
  if (host != host_name()) return false;
  if (boot != boot_id()) return true;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  return start_ticks(pid) != ticks;
}

std::string login_name() {
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  const char* user = getenv("USER");
  return user != nullptr && user[0] != '\0' ? user : "unknown";
}

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}
