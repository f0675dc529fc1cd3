// What Linux can tell about serial devices.
#include "platform/posix/serial_devices.h"

#include "platform/pc.h"
#include "platform/vpc/pc_environment.h"

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// The first line of a small file, without its line end; "" when unreadable.
std::string first_line(const std::string& path) {
  // A file that cannot be opened and one with no first line both give "", so callers test only for
  // an empty string. Trailing blanks and a CR go too: "FT232R \r" becomes "FT232R".
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

// Names starting with a dot are left out, which drops "." and "..". A directory that cannot be
// opened gives an empty list, so a process that ended or belongs to another user simply has no
// descriptors here. The order is that of text, not of numbers: "ttyUSB10" comes before "ttyUSB2".
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The empty string is refused, so a bare "ttyUSB" or "ttyS" with no number after it does not pass
// as a device name.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Field 7 of /proc/PID/stat, the controlling terminal as the kernel encodes it,
// or -1. The command name (field 2) may hold blanks and parentheses.
long controlling_tty(const std::string& stat_line) {
  // The search runs from the end because the command name may itself hold a ')'. In "42 (a) b) S 1
  // 42 42 34819" the last one closes field 2, and the fields after it are state, parent, group,
  // session and terminal: 34819.
  size_t close = stat_line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat_line.substr(close + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty = -1;
  if (!(rest >> state >> ppid >> pgrp >> session >> tty)) return -1;
  return tty;
}

// The index of the pseudo-terminal a /dev/ptmx descriptor is the master of,
// from its fdinfo ("tty-index:"), or -1.
long master_index(const std::string& fdinfo) {
  // Reads word by word, so the value is the word after the key wherever that line stands. A
  // descriptor that is no pseudo-terminal master has no such key and gives -1, as does a file that
  // cannot be opened.
  std::ifstream in(fdinfo);
  std::string key;
  while (in >> key) {
    if (key == "tty-index:") {
      long index = -1;
      in >> index;
      return index;
    }
  }
  return -1;
}

// Each of the majors from 136 on covers 256 terminals: major 136, minor 3 is index 3, and major
// 137, minor 4 is 256 + 4 = 260. The device must have passed is_pseudo_terminal, or the result
// means nothing.
long pseudo_terminal_index(dev_t device) {
  return static_cast<long>((major(device) - 136) * 256 + minor(device));
}

// The device's name under /sys/class/tty: its path's last part.
std::string tty_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Four octal digits, set-uid, set-gid and sticky bits included: a mode of 0660 prints as "0660".
// The mask keeps the text within the buffer.
std::string mode_text(unsigned mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// "maker model, serial S" of a USB serial device, from the first directory
// above its sysfs node that names a product; "" when none does.
std::string usb_description(const SystemRoots& roots, const std::string& name) {
  char resolved[PATH_MAX];
  const std::string link = roots.sys + "/class/tty/" + name + "/device";
  // The sysfs link leads to the interface's node, while the product, maker and serial files lie in
  // the USB device's directory above it. Resolving the link first makes cutting off the last path
  // part a true step up.
  if (realpath(link.c_str(), resolved) == nullptr) return "";
  std::string dir = resolved;
  // Looks at the resolved directory itself and at most four above it, so the climb ends early when
  // nothing names a product.
  for (int up = 0; up < 5 && dir.size() > 1; ++up) {
    const std::string product = first_line(dir + "/product");
    if (!product.empty()) {
      const std::string maker = first_line(dir + "/manufacturer");
      const std::string serial = first_line(dir + "/serial");
      std::string text = maker.empty() ? product : maker + " " + product;
      if (!serial.empty()) text += ", serial " + serial;
      return text;
    }
    dir = dir.substr(0, dir.rfind('/'));
  }
  return "";
}

// "you may open it", or why not, without opening it (an open can raise DTR).
std::string who_may_open(const std::string& path) {
  // Asks for reading and writing together, as a radio port needs both. Only after a refusal are
  // the permission facts gathered, and the cases below run in the same order as in
  // explain_permission, so the list and the error message give the same reason.
  if (access(path.c_str(), R_OK | W_OK) == 0) return "you may open it";
  const PermissionFacts f = permission_facts(path);
  if (f.group_may_use && !f.in_group_database) return "you may not open it (not in group " + f.group + ")";
  if (f.group_may_use && !f.in_this_login) {
    return "you may not open it (group " + f.group + " not in this login: log in again)";
  }
  return "you may not open it (owner " + f.owner + ", group " + f.group + ", mode " +
         mode_text(f.mode) + ")";
}

std::string holders_text(const std::vector<DeviceUser>& users) {
  if (users.empty()) return "free";
  std::string text = "in use by ";
  // At most three holders are named; with four, the text ends in ", ..." after the third.
  for (size_t i = 0; i < users.size() && i < 3; ++i) {
    if (i > 0) text += ", ";
    text += users[i].name + " (pid " + std::to_string(users[i].pid) + ")";
  }
  if (users.size() > 3) text += ", ...";
  return text;
}

}  // namespace

bool is_pseudo_terminal(dev_t device) { return major(device) >= 136 && major(device) <= 143; }

// Walks each numeric directory under proc and counts a process when one of its descriptors is the
// device or its controlling terminal is. Unreadable entries yield empty text or lists and so add
// nothing.
std::vector<DeviceUser> device_users(const SystemRoots& roots, dev_t device, pid_t self) {
  std::vector<DeviceUser> users;
  const bool pty = is_pseudo_terminal(device);
  const long index = pty ? pseudo_terminal_index(device) : -1;
  for (const std::string& pid_text : entries(roots.proc)) {
    if (!all_digits(pid_text)) continue;
    const pid_t pid = static_cast<pid_t>(atol(pid_text.c_str()));
    if (pid == self) continue;
    const std::string dir = roots.proc + "/" + pid_text;
    long tty = controlling_tty(first_line(dir + "/stat"));
    bool controlling = false;
    // Zero means no controlling terminal and -1 an unreadable line. The kernel packs the low 8
    // bits of the minor at the bottom, the major above them and the rest of the minor from bit 20
    // on: 34819 is 0x8803, so major 0x88 = 136 and minor 3, which is /dev/pts/3.
    if (tty > 0) {
      const unsigned tty_major = static_cast<unsigned>((tty >> 8) & 0xFFF);
      const unsigned tty_minor = static_cast<unsigned>((tty & 0xFF) | ((tty >> 12) & 0xFFF00));
      controlling = makedev(tty_major, tty_minor) == device;
    }
    bool open = false, far_end = false;
    for (const std::string& fd : entries(dir + "/fd")) {
      struct stat st;
      // stat follows the descriptor's link to what is open, so the device is compared by number
      // and a by-id link or other name for it matches too.
      if (stat((dir + "/fd/" + fd).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (st.st_rdev == device) open = true;
      // Masters are all opened through /dev/ptmx, so their device number does not tell which
      // terminal they serve; the index in fdinfo does. The pty test must stay: for a real port
      // index is -1, which would equal the -1 of every descriptor that is no master.
      if (pty && master_index(dir + "/fdinfo/" + fd) == index) far_end = true;
    }
    // Holding the master outweighs the rest, so a simulator that also keeps the terminal side open
    // is still not counted.
    if ((open || controlling) && !far_end) {
      users.push_back({pid, first_line(dir + "/comm"), controlling});
    }
  }
  return users;
}

std::vector<std::string> usb_serial_devices(const SystemRoots& roots) {
  std::vector<std::string> found;
  for (const std::string& name : entries(roots.dev)) {
    // Both prefixes are six characters long, so substr(6) is the number: "ttyUSB0" leaves "0".
    if ((starts_with(name, "ttyUSB") || starts_with(name, "ttyACM")) && all_digits(name.substr(6))) {
      found.push_back(roots.dev + "/" + name);
    }
  }
  return found;
}

bool tty_has_uart(const SystemRoots& roots, const std::string& name) {
  const std::string type = first_line(roots.sys + "/class/tty/" + name + "/type");
  return type.empty() || type != "0";
}

PermissionFacts permission_facts(const std::string& path) {
  PermissionFacts f;
  struct stat st;
  // A path that cannot be examined returns the defaults: empty names, mode 0 and no flag set.
  if (stat(path.c_str(), &st) != 0) return f;
  f.mode = st.st_mode & 07777;
  // Both bits are needed: 0660 counts, 0640 does not.
  f.group_may_use = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  struct passwd* owner = getpwuid(st.st_uid);
  // The name is copied before the next getpwuid call, which may reuse the same storage.
  f.owner = owner != nullptr ? owner->pw_name : std::to_string(st.st_uid);
  struct passwd* me = getpwuid(geteuid());
  f.user = me != nullptr ? me->pw_name : std::to_string(geteuid());
  const gid_t my_gid = me != nullptr ? me->pw_gid : getegid();
  struct group* g = getgrgid(st.st_gid);
  f.group = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
  // A user's primary group is usually not repeated in the group's member list, so it is compared
  // on its own.
  f.in_group_database = my_gid == st.st_gid;
  if (g != nullptr) {
    for (char** member = g->gr_mem; *member != nullptr; ++member) {
      if (f.user == *member) f.in_group_database = true;
    }
  }
  // Group changes in the database reach a process only through a new login, so the process's own
  // groups are checked apart from it. The effective group is tested separately because getgroups
  // need not include it.
  f.in_this_login = getegid() == st.st_gid;
  int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // The first call only counted the groups. If this one fails, count is -1 and the loop does not
    // run.
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
      if (groups[static_cast<size_t>(i)] == st.st_gid) f.in_this_login = true;
    }
  }
  return f;
}

std::string explain_permission(const std::string& path, const PermissionFacts& f) {
  // Order matters: a user missing from the database is usually missing from the login as well, and
  // must first be told to join the group. Logging in again helps only once the database lists the
  // user.
  if (f.group_may_use && !f.in_group_database) {
    return path + ": " + f.user + " is not in group " + f.group + "\n(sudo usermod -aG " +
           f.group + " " + f.user + ", then log in again)";
  }
  if (f.group_may_use && !f.in_this_login) {
    return path + ": group " + f.group + " is not in this login\n(" + f.user +
           " was added later: log in again, or newgrp " + f.group + ")";
  }
  return path + ": permission denied\n(owner " + f.owner + ", group " + f.group + ", mode " +
         mode_text(f.mode) + ")";
}

std::string explain_users(const std::string& path, const std::vector<DeviceUser>& users) {
  // A controlling terminal anywhere in the list wins over plain holders, since it shows that the
  // path is somebody's session.
  for (const DeviceUser& u : users) {
    if (u.controlling) {
      return path + ": a terminal in use, not a radio\n(the terminal of " + u.name + ", pid " +
             std::to_string(u.pid) + ")";
    }
  }
  // Cuts the ten characters of "in use by ". The list must not be empty: holders_text would then
  // return "free", and substr(10) on it throws.
  return path + " is open in another program:\n" + holders_text(users).substr(10);
}

std::string explain_no_uart(const std::string& path) {
  return path + ": no serial port hardware\nbehind this device";
}

namespace {

std::string adapter_list(const std::vector<std::string>& usb) {
  std::string text;
  for (const std::string& u : usb) text += " " + u;
  return text;
}

}  // namespace

std::string explain_missing(int index, const std::string& path, const std::vector<std::string>& usb,
                            bool named) {
  if (named) {
    return path + ": no such device\n(" +
           (usb.empty() ? std::string("no USB serial adapter is plugged in")
                        : "USB serial adapters plugged in:" + adapter_list(usb)) +
           ")";
  }
  // Only the low bit of index counts. For index 0 with no adapter the text is "COM1 is /dev/ttyS0:
  // no such device" and a second row suggesting RADIO_COM1 with /dev/ttyUSB0; with adapters, the
  // first one found is suggested.
  const std::string com = (index & 1) ? "COM2" : "COM1";
  return com + " is " + path + ": no such device\n(set RADIO_" + com + " to the adapter, e.g. " +
         (usb.empty() ? std::string("/dev/ttyUSB0") : usb.front()) + ")";
}

std::string explain_no_answer(int index, const std::string& path, const std::vector<std::string>& usb,
                              bool named) {
  const std::string com = (index & 1) ? "COM2" : "COM1";
  std::string text = named ? "no answer on " + path : "no answer on " + com + " = " + path;
  // A built-in port is in use while an adapter is plugged in: the radio is
  // likely on the adapter.
  if (starts_with(tty_name(path), "ttyS") && !usb.empty()) {
    text += "\nUSB serial adapters:" + adapter_list(usb);
    // Left out for a named port, because --port overrides the variable and setting it would change
    // nothing.
    if (!named) text += " - set RADIO_" + com;
  }
  return text;
}

std::string list_serial_devices(const SystemRoots& roots, pid_t self, const std::string& marked) {
  struct Entry {
    std::string name;         // as the user would give it
    std::string device;       // the node it is
    std::string description;  // what it is
  };
  // Filled in three passes: by-id names, then USB adapters without one, then built-in ports. The
  // rows keep that order.
  std::vector<Entry> list;
  std::vector<std::string> named;  // devices that have a by-id name
  const std::string by_id = roots.dev + "/serial/by-id";
  for (const std::string& name : entries(by_id)) {
    char resolved[PATH_MAX];
    if (realpath((by_id + "/" + name).c_str(), resolved) == nullptr) continue;
    const std::string device = resolved;
    std::string what = usb_description(roots, tty_name(device));
    list.push_back({by_id + "/" + name, device, "= " + device + (what.empty() ? "" : ", " + what)});
    named.push_back(device);
  }
  for (const std::string& device : usb_serial_devices(roots)) {
    // Compares paths as text, the resolved node against roots.dev plus the name, so an adapter is
    // listed once only if roots.dev itself contains no symbolic link.
    if (std::find(named.begin(), named.end(), device) != named.end()) continue;
    std::string what = usb_description(roots, tty_name(device));
    list.push_back({device, device, what.empty() ? "USB serial adapter" : what});
  }
  for (const std::string& name : entries(roots.dev)) {
    if (!starts_with(name, "ttyS") || !all_digits(name.substr(4))) continue;
    // Linux can have ttyS nodes with no hardware behind them; these would clutter the list.
    if (!tty_has_uart(roots, name)) continue;
    list.push_back({roots.dev + "/" + name, roots.dev + "/" + name, "built-in serial port"});
  }
  if (list.empty()) {
    return "No serial devices found. A USB serial adapter shows as /dev/ttyUSB0 or\n"
           "/dev/ttyACM0 (and under /dev/serial/by-id/) once it is plugged in.\n";
  }
  char resolved[PATH_MAX];
  // Resolving lets a run given /dev/ttyUSB0 mark the row shown under its by-id name. Text that is
  // no path, such as "sim:", does not resolve and is kept as it stands.
  const std::string marked_node =
      !marked.empty() && realpath(marked.c_str(), resolved) != nullptr ? resolved : marked;
  std::string text;
  for (const Entry& e : list) {
    struct stat st;
    std::string held = "free";
    if (stat(e.device.c_str(), &st) == 0) held = holders_text(device_users(roots, st.st_rdev, self));
    const bool mark = !marked.empty() && (e.name == marked || e.device == marked_node);
    text += e.name + "  " + e.description + "; " + who_may_open(e.device) + "; " + held +
            (mark ? "  <- this run" : "") + "\n";
  }
  return text;
}

namespace {

// Indexed by COM port, null while --port has set none. Only pointers are kept, so the strings must
// outlive their use.
const char* port_devices_set[2] = {nullptr, nullptr};

}  // namespace

void set_port_device(int index, const char* device) { port_devices_set[index & 1] = device; }

bool port_device_is_set(int index) { return port_devices_set[index & 1] != nullptr; }

const char* port_device_from_environment(int index) {
  if (port_devices_set[index & 1] != nullptr) return port_devices_set[index & 1];
  const char* name = (index & 1) ? "RADIO_COM2" : "RADIO_COM1";
  const char* value = getenv(name);
  // A variable set to the empty string counts as not set, and pc_serial_port_list words its note
  // by the same test.
  if (value != nullptr && value[0] != '\0') return value;
  return (index & 1) ? "/dev/ttyS1" : "/dev/ttyS0";
}

const char* pc_serial_port_help(int part) {
  return part == 0
             ? "The port is the device --port names (a path, or sim:OPTIONS), or else COM1\n"
               "or COM2 as byte 10 of the setup file kpz.ovr says (1 = COM1, 2 = COM2),\n"
               "the first found of:\n"
             : "RADIO_COM1 and RADIO_COM2 name the devices of COM1 and COM2 (default\n"
               "/dev/ttyS0 and /dev/ttyS1); --ports tells which a run would use, and why.\n"
               "For tests, RADIO_TIME_SCALE=N runs the PC N times as fast, to meet\n"
               "radsim --time-scale N on its pseudo-terminal.\n";
}

const char* pc_serial_port_list(int run_index) {
  // The returned pointer points into this string, so it holds only until the next call, which
  // rebuilds the text.
  static std::string text;
  text.clear();
  for (int i = 0; i < 2; ++i) {
    const char* variable = i == 0 ? "RADIO_COM1" : "RADIO_COM2";
    const char* set = getenv(variable);
    text += std::string(i == 0 ? "COM1" : "COM2") + " is " + port_device_from_environment(i);
    if (port_devices_set[i] != nullptr) {
      text += " (--port)";
    } else {
      text += std::string(" (") + variable +
              (set != nullptr && set[0] != '\0' ? ")" : " is not set)");
    }
    if (i == run_index) text += "  <- this run";
    text += '\n';
  }
  // Appended piece by piece: GCC 12 at -O3 sees a false overlap (-Wrestrict) in
  // "\n" + std::string.
  text += '\n';
  // Passing this process's own id keeps a port it has open itself from showing as in use.
  text += list_serial_devices(SystemRoots{}, getpid(), port_device_from_environment(run_index));
  return text.c_str();
}
