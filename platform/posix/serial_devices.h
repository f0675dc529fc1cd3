// What Linux can tell about a serial device that the radio programs cannot use,
// and the list of serial devices for --ports: from /dev, sysfs, /proc and the
// user and group databases. Explanations are one or two rows, split at a '\n'
// (a message box shows them as two rows, a log line as one).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Where the system's facts are read; tests point them at a tree of their own.
struct SystemRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
  std::string proc = "/proc";
};

// A process other than this one that has the device open, or that has it as
// its controlling terminal.
struct DeviceUser {
  pid_t pid;
  std::string name;  // its command name
  bool controlling;  // the device is its controlling terminal
};

// The other users of character device `device`, by process id. What cannot be
// read (another user's processes) is skipped. A process that holds the master
// side of a pseudo-terminal (the simulated radio on its far end) is not a user
// of that terminal.
std::vector<DeviceUser> device_users(const SystemRoots& roots, dev_t device, pid_t self);

// Whether character device `device` is the terminal side of a pseudo-terminal
// (/dev/pts/N, as radsim's).
bool is_pseudo_terminal(dev_t device);

// USB serial adapters plugged in: dev/ttyUSB* and dev/ttyACM*, sorted.
std::vector<std::string> usb_serial_devices(const SystemRoots& roots);

// The device text for port index `index` (0 or 1): the one a program's --port
// set for the run, else RADIO_COM1 or RADIO_COM2, or its default /dev/ttyS0 or
// /dev/ttyS1.
const char* port_device_from_environment(int index);
// --port DEVICE: `device` (a path or "sim:...", kept by pointer; null for none)
// is the device of port index `index` for this run, over the environment. Set
// by main() before the virtual PC is wired.
void set_port_device(int index, const char* device);
// Whether --port set the device of port index `index` for this run.
bool port_device_is_set(int index);

// Whether the tty `name` (such as "ttyS2") has a UART behind it: sysfs's
// class/tty/NAME/type is not 0. A name sysfs does not know counts as having one.
bool tty_has_uart(const SystemRoots& roots, const std::string& name);

// What decides a refused open for the user.
struct PermissionFacts {
  std::string user;        // who runs the program
  std::string owner;       // the device's owner and group, by name
  std::string group;
  unsigned mode = 0;       // permission bits
  bool group_may_use = false;      // the group may read and write it
  bool in_group_database = false;  // the group database lists the user in it
  bool in_this_login = false;      // this process has the group
};
PermissionFacts permission_facts(const std::string& path);

// Explanations (the device's path first).
std::string explain_permission(const std::string& path, const PermissionFacts& facts);
std::string explain_users(const std::string& path, const std::vector<DeviceUser>& users);
std::string explain_no_uart(const std::string& path);
// COM port `index` (0 = COM1) names a device that does not exist. `named` says
// the device is the one a --port named (radfleet names each unit's so), where
// RADIO_COM1 and RADIO_COM2 play no part: the hint is then the adapters plugged in.
std::string explain_missing(int index, const std::string& path, const std::vector<std::string>& usb,
                            bool named = false);
// What to add to "the radio does not answer" for the device of COM port `index`.
std::string explain_no_answer(int index, const std::string& path, const std::vector<std::string>& usb,
                              bool named = false);

// Every serial device: the /dev/serial/by-id names with the adapter's maker,
// model and serial number, ttyUSB*, ttyACM*, and ttyS* that have a UART; for
// each whether this user may open it and whether something holds it. One
// device a line; a line saying so when there is none. The line of the device
// `marked` (by its name or the node it is) ends in "  <- this run".
std::string list_serial_devices(const SystemRoots& roots, pid_t self,
                                const std::string& marked = "");
