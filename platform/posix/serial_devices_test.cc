// What the radio programs tell about serial devices: fake /proc, /dev and sysfs
// trees for the facts, and real pseudo-terminals with a second opener, a
// controlling terminal and a user without the device's group.
#include "platform/posix/serial_devices.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/posix/termios_line.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose master this process holds.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
    struct stat st;
    stat(slave.c_str(), &st);
    device = st.st_rdev;
  }
  ~Pty() { close(master); }
  int master;
  std::string slave;
  dev_t device;
};

// A child process that runs `body` and then waits to be killed; it has done
// its part when the constructor returns.
struct Child {
  template <typename Body>
  explicit Child(Body body) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      body();
      if (write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c;
    ok = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
  bool ok = false;
};

long encoded_tty(dev_t d) {
  return static_cast<long>((minor(d) & 0xFF) | (major(d) << 8) | ((minor(d) & ~0xFFu) << 12));
}

// A process in a fake /proc: its command name, controlling terminal and open files.
void fake_process(const TempDir& proc, int pid, const std::string& name, long tty,
                  const std::vector<std::pair<std::string, std::string>>& fds, const std::string& fdinfo = "") {
  const std::string dir = proc.file(std::to_string(pid));
  fs::create_directories(dir + "/fd");
  fs::create_directories(dir + "/fdinfo");
  write_file(dir + "/comm", name + "\n");
  write_file(dir + "/stat", std::to_string(pid) + " (" + name + ") S 1 " + std::to_string(pid) + " " +
                                std::to_string(pid) + " " + std::to_string(tty) + " -1 4194304\n");
  for (const auto& [fd, target] : fds) {
    fs::create_symlink(target, dir + "/fd/" + fd);
    if (!fdinfo.empty()) write_file(dir + "/fdinfo/" + fd, fdinfo);
  }
}

TEST(SerialDevices, UsersFromAFakeProcTree) {
  Pty pty;
  TempDir proc;
  const long index = static_cast<long>((major(pty.device) - 136) * 256 + minor(pty.device));
  fake_process(proc, 100, "bash", encoded_tty(pty.device), {});                  // its terminal
  fake_process(proc, 200, "minicom", 0, {{"3", pty.slave}, {"4", "/dev/null"}});  // has it open
  fake_process(proc, 300, "radsim", 0, {{"4", "/dev/ptmx"}, {"5", pty.slave}},
               "pos:\t0\nflags:\t02\ntty-index:\t" + std::to_string(index) + "\n");  // its far end
  fake_process(proc, 400, "other", 0, {{"3", "/dev/null"}});
  fs::create_directories(proc.file("500"));  // another user's process: nothing readable
  fake_process(proc, 600, "me", encoded_tty(pty.device), {{"3", pty.slave}});
  fs::create_directories(proc.file("self"));
  SystemRoots roots;
  roots.proc = proc.path();
  std::vector<DeviceUser> users = device_users(roots, pty.device, 600);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].pid, 100);
  EXPECT_EQ(users[0].name, "bash");
  EXPECT_TRUE(users[0].controlling);
  EXPECT_EQ(users[1].pid, 200);
  EXPECT_EQ(users[1].name, "minicom");
  EXPECT_FALSE(users[1].controlling);
  EXPECT_EQ(explain_users("/dev/pts/9", users),
            "/dev/pts/9: a terminal in use, not a radio\n(the terminal of bash, pid 100)");
  EXPECT_EQ(explain_users("/dev/ttyUSB0", {users[1], {7, "ModemManager", false}}),
            "/dev/ttyUSB0 is open in another program:\nminicom (pid 200), ModemManager (pid 7)");
}

// The three permission cases, from the facts alone (this runs as any user).
TEST(SerialDevices, PermissionExplanations) {
  PermissionFacts f;
  f.user = "tech";
  f.owner = "root";
  f.group = "dialout";
  f.mode = 0660;
  f.group_may_use = true;
  struct Case {
    bool in_database, in_login, group_may_use;
    unsigned mode;
    const char* text;
  };
  const Case cases[] = {
      {false, false, true, 0660,
       "/dev/ttyUSB0: tech is not in group dialout\n(sudo usermod -aG dialout tech, then log in again)"},
      {true, false, true, 0660,
       "/dev/ttyUSB0: group dialout is not in this login\n(tech was added later: log in again, or "
       "newgrp dialout)"},
      {false, false, false, 0600, "/dev/ttyUSB0: permission denied\n(owner root, group dialout, mode 0600)"},
      // In the group and this login, yet refused (an access list): the facts as they are.
      {true, true, true, 0660, "/dev/ttyUSB0: permission denied\n(owner root, group dialout, mode 0660)"},
  };
  for (const Case& c : cases) {
    f.in_group_database = c.in_database;
    f.in_this_login = c.in_login;
    f.group_may_use = c.group_may_use;
    f.mode = c.mode;
    EXPECT_EQ(explain_permission("/dev/ttyUSB0", f), c.text);
  }
}

TEST(SerialDevices, MissingDeviceAndSilentRadio) {
  EXPECT_EQ(explain_missing(0, "/dev/ttyUSB9", {}),
            "COM1 is /dev/ttyUSB9: no such device\n(set RADIO_COM1 to the adapter, e.g. /dev/ttyUSB0)");
  EXPECT_EQ(explain_missing(1, "/dev/ttyS1", {"/dev/ttyACM0"}),
            "COM2 is /dev/ttyS1: no such device\n(set RADIO_COM2 to the adapter, e.g. /dev/ttyACM0)");
  EXPECT_EQ(explain_no_answer(0, "/dev/ttyS0", {}), "no answer on COM1 = /dev/ttyS0");
  EXPECT_EQ(explain_no_answer(0, "/dev/ttyS0", {"/dev/ttyUSB0"}),
            "no answer on COM1 = /dev/ttyS0\nUSB serial adapters: /dev/ttyUSB0 - set RADIO_COM1");
  // On an adapter already, no hint.
  EXPECT_EQ(explain_no_answer(1, "/dev/ttyUSB1", {"/dev/ttyUSB0", "/dev/ttyUSB1"}),
            "no answer on COM2 = /dev/ttyUSB1");
}

TEST(SerialDevices, ADeviceNamedByPortIsToldWithoutTheComVariables) {
  // --port (or radfleet's device for a unit) named it: setting RADIO_COM1
  // would change nothing, so the hint is what is plugged in.
  EXPECT_EQ(explain_missing(0, "/dev/ttyUSB9", {}, true),
            "/dev/ttyUSB9: no such device\n(no USB serial adapter is plugged in)");
  EXPECT_EQ(explain_missing(0, "/dev/ttyUSB9", {"/dev/ttyUSB0", "/dev/ttyUSB1"}, true),
            "/dev/ttyUSB9: no such device\n(USB serial adapters plugged in: /dev/ttyUSB0 /dev/ttyUSB1)");
  EXPECT_EQ(explain_no_answer(0, "/dev/ttyS0", {}, true), "no answer on /dev/ttyS0");
  EXPECT_EQ(explain_no_answer(0, "/dev/ttyS0", {"/dev/ttyUSB0"}, true),
            "no answer on /dev/ttyS0\nUSB serial adapters: /dev/ttyUSB0");
}

// --ports from a fake /dev and sysfs: the by-id name with the adapter's maker,
// model and serial, a built-in port with a UART, none without one.
TEST(SerialDevices, ListingFromFakeTrees) {
  Pty pty;
  TempDir root;
  const std::string top = fs::canonical(root.path()).string();
  fs::create_directories(top + "/dev/serial/by-id");
  if (mknod((top + "/dev/ttyUSB0").c_str(), S_IFCHR | 0660, pty.device) != 0) {
    GTEST_SKIP() << "device nodes cannot be made here (not root)";
  }
  ASSERT_EQ(mknod((top + "/dev/ttyS0").c_str(), S_IFCHR | 0660, pty.device), 0);
  ASSERT_EQ(mknod((top + "/dev/ttyS1").c_str(), S_IFCHR | 0660, pty.device), 0);
  fs::create_symlink("../../ttyUSB0", top + "/dev/serial/by-id/usb-Maker_Model_SER1-if00-port0");
  const std::string usb = top + "/sys/devices/pci0/usb1/1-1";
  fs::create_directories(usb + "/1-1:1.0/ttyUSB0");
  write_file(usb + "/manufacturer", "Maker\n");
  write_file(usb + "/product", "Model\n");
  write_file(usb + "/serial", "SER1\n");
  for (const char* tty : {"ttyUSB0", "ttyS0", "ttyS1"}) fs::create_directories(top + "/sys/class/tty/" + tty);
  fs::create_symlink(usb + "/1-1:1.0/ttyUSB0", top + "/sys/class/tty/ttyUSB0/device");
  write_file(top + "/sys/class/tty/ttyS0/type", "4\n");
  write_file(top + "/sys/class/tty/ttyS1/type", "0\n");
  SystemRoots roots;
  roots.dev = top + "/dev";
  roots.sys = top + "/sys";
  EXPECT_EQ(usb_serial_devices(roots), std::vector<std::string>{top + "/dev/ttyUSB0"});
  EXPECT_TRUE(tty_has_uart(roots, "ttyS0"));
  EXPECT_FALSE(tty_has_uart(roots, "ttyS1"));

  const std::string free_list =
      top + "/dev/serial/by-id/usb-Maker_Model_SER1-if00-port0  = " + top +
      "/dev/ttyUSB0, Maker Model, serial SER1; you may open it; free\n" + top +
      "/dev/ttyS0  built-in serial port; you may open it; free\n";
  EXPECT_EQ(list_serial_devices(roots, getpid()), free_list);

  // Someone opens it: the list says who.
  const std::string slave = pty.slave;
  // Only the far end of the terminal holds its master.
  Child holder([&] {
    close(pty.master);
    open(slave.c_str(), O_RDWR | O_NOCTTY);
  });
  ASSERT_TRUE(holder.ok);
  const std::string list = list_serial_devices(roots, getpid());
  EXPECT_NE(list.find("; you may open it; in use by "), std::string::npos) << list;
  EXPECT_NE(list.find("(pid " + std::to_string(holder.pid) + ")"), std::string::npos) << list;

  TempDir empty;
  roots.dev = empty.path();
  EXPECT_EQ(list_serial_devices(roots, getpid()).rfind("No serial devices found.", 0), 0u);
}

// A real second opener, and a real controlling terminal, refuse the claim;
// the far end of a pseudo-terminal (a simulated radio) does not.
TEST(SerialDevices, ClaimRefusesADeviceInUse) {
  {
    Pty pty;
    const std::string slave = pty.slave;
    Child holder([&] {
      close(pty.master);  // only the far end of the terminal holds its master
      open(slave.c_str(), O_RDWR | O_NOCTTY);
    });
    ASSERT_TRUE(holder.ok);
    TermiosLine line(slave);
    char reason[192];
    EXPECT_EQ(line.claim(reason, sizeof reason), 0);
    const std::string text = reason;
    EXPECT_EQ(text.rfind(slave + " is open in another program:\n", 0), 0u) << text;
    EXPECT_NE(text.find("(pid " + std::to_string(holder.pid) + ")"), std::string::npos) << text;
  }
  {
    Pty pty;
    const std::string slave = pty.slave;
    // A new session whose controlling terminal it becomes; the child keeps no descriptor.
    Child shell([&] {
      close(pty.master);
      setsid();
      int fd = open(slave.c_str(), O_RDWR);
      close(fd);
    });
    ASSERT_TRUE(shell.ok);
    TermiosLine line(slave);
    char reason[192];
    EXPECT_EQ(line.claim(reason, sizeof reason), 0);
    EXPECT_EQ(std::string(reason).rfind(slave + ": a terminal in use, not a radio\n(the terminal of ", 0), 0u)
        << reason;
  }
  {
    // A radio simulator in another process holds both ends of its terminal.
    int names[2];
    ASSERT_EQ(pipe(names), 0);
    Child radio([&] {
      int master = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(master);
      unlockpt(master);
      const char* name = ptsname(master);
      open(name, O_RDWR | O_NOCTTY);
      if (write(names[1], name, strlen(name) + 1) < 0) _exit(1);
    });
    ASSERT_TRUE(radio.ok);
    char name[64] = {};
    ASSERT_GT(read(names[0], name, sizeof name - 1), 0);
    close(names[0]);
    close(names[1]);
    TermiosLine line(name);
    char reason[192];
    EXPECT_EQ(line.claim(reason, sizeof reason), 1) << reason;
    line.release();
  }
}

// The permission cases as a user without the device's group: one made for the
// test (root only), then in the group but not in the login, then a device of
// another owner and mode.
TEST(SerialDevices, PermissionCasesAsAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making a test user needs root; SerialDevices.PermissionExplanations covers the messages";
  }
  if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/groupadd", X_OK) != 0) {
    GTEST_SKIP() << "no useradd or groupadd here";
  }
  const std::string suffix = std::to_string(getpid() % 100000);
  const std::string user = "radtu" + suffix, group = "radtg" + suffix;
  struct Cleanup {
    std::string user, group;
    ~Cleanup() {
      run_child({"/usr/sbin/userdel", user});
      run_child({"/usr/sbin/groupdel", group});
    }
  } cleanup{user, group};
  ASSERT_EQ(run_child({"/usr/sbin/groupadd", group}).status, 0);
  ASSERT_EQ(run_child({"/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", user}).status, 0);
  struct passwd* pw = getpwnam(user.c_str());
  struct group* gr = getgrnam(group.c_str());
  ASSERT_TRUE(pw != nullptr && gr != nullptr);
  const uid_t uid = pw->pw_uid;
  const gid_t user_gid = pw->pw_gid, device_gid = gr->gr_gid;

  Pty pty;
  ASSERT_EQ(chown(pty.slave.c_str(), 0, device_gid), 0);
  // The claim's reason as the test user, with only the user's own group in its login.
  auto reason_as_user = [&] {
    int out[2];
    if (pipe(out) != 0) return std::string("no pipe");
    pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      if (setgroups(0, nullptr) != 0 || setgid(user_gid) != 0 || setuid(uid) != 0) _exit(2);
      TermiosLine line(pty.slave);
      char reason[192] = "claimed";
      if (line.claim(reason, sizeof reason) == 1) line.release();
      if (write(out[1], reason, strlen(reason)) < 0) _exit(3);
      _exit(0);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return text;
  };
  ASSERT_EQ(chmod(pty.slave.c_str(), 0660), 0);
  EXPECT_EQ(reason_as_user(), pty.slave + ": " + user + " is not in group " + group + "\n(sudo usermod -aG " +
                                  group + " " + user + ", then log in again)");
  ASSERT_EQ(run_child({"/usr/sbin/usermod", "-aG", group, user}).status, 0);
  EXPECT_EQ(reason_as_user(), pty.slave + ": group " + group + " is not in this login\n(" + user +
                                  " was added later: log in again, or newgrp " + group + ")");
  ASSERT_EQ(chmod(pty.slave.c_str(), 0600), 0);
  EXPECT_EQ(reason_as_user(), pty.slave + ": permission denied\n(owner root, group " + group + ", mode 0600)");
}

}  // namespace
