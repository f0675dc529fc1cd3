// The wiring of the virtual PC's ports from RADIO_COM1 and RADIO_COM2.
#include "platform/vpc/pc_environment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/serial_devices.h"
#include "platform/vpc/virtual_pc.h"

namespace {

class EnvironmentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("RADIO_COM1");
    unsetenv("RADIO_COM2");
    unsetenv("RADIO_TIME_SCALE");
  }
};

TEST_F(EnvironmentTest, DevicesComeFromRadioComVariables) {
  unsetenv("RADIO_COM1");
  unsetenv("RADIO_COM2");
  EXPECT_STREQ(port_device_from_environment(0), "/dev/ttyS0");
  EXPECT_STREQ(port_device_from_environment(1), "/dev/ttyS1");
  EXPECT_EQ(clock_mode_from_environment(), ClockMode::real);
  setenv("RADIO_COM1", "/dev/no-such-serial-device", 1);
  setenv("RADIO_COM2", "/dev/null", 1);
  VirtualPc pc;
  wire_ports_from_environment(pc, nullptr);
  EXPECT_EQ(pc.bios_word(0), 0);      // missing: not installed
  EXPECT_EQ(pc.bios_word(2), 0x2F8);  // exists (whether it opens is the take-over's affair)
  // What the programs will tell of each: why COM1 has no port, which device a
  // silent radio was looked for on.
  const std::vector<std::string> usb = usb_serial_devices(SystemRoots{});
  EXPECT_EQ(std::string(pc.absence(0)), explain_missing(0, "/dev/no-such-serial-device", usb));
  EXPECT_EQ(std::string(pc.absence(1)), "");
  EXPECT_EQ(std::string(pc.no_answer(1)), "no answer on COM2 = /dev/null");
}

// A time scale is for radsim's pseudo-terminals: a real serial device, or a scale
// that is none, is refused with the reason; a pseudo-terminal runs sped up.
TEST_F(EnvironmentTest, ATimeScaleTakesPseudoTerminalsOnly) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string pty = ptsname(master);
  setenv("RADIO_COM1", pty.c_str(), 1);
  setenv("RADIO_COM2", "/dev/null", 1);
  EXPECT_EQ(time_scale_from_environment(), 1u);
  setenv("RADIO_TIME_SCALE", "10", 1);
  EXPECT_EQ(time_scale_from_environment(), 10u);
  {
    EnvironmentPc machine(nullptr);
    EXPECT_EQ(machine.pc.clock().time_scale(), 10u);
    EXPECT_EQ(machine.pc.bios_word(0), 0x3F8);
    EXPECT_STREQ(machine.pc.absence(0), "");
    EXPECT_EQ(machine.pc.bios_word(2), 0);
    EXPECT_STREQ(machine.pc.absence(1),
                 "COM2 is /dev/null: RADIO_TIME_SCALE=10 is for radsim's pseudo-terminals only\n"
                 "(unset it for a real radio)");
  }
  setenv("RADIO_TIME_SCALE", "fast", 1);
  setenv("RADIO_COM2", "sim:radio", 1);
  EXPECT_EQ(time_scale_from_environment(), 0u);
  VirtualPc pc;
  wire_ports_from_environment(pc, nullptr);
  EXPECT_EQ(pc.bios_word(0), 0);
  EXPECT_STREQ(pc.absence(0), ("COM1 is " + pty +
                               ": RADIO_TIME_SCALE=fast is no time scale\n(a whole number from 1 to 100; unset "
                               "it for a real radio)")
                                  .c_str());
  // A simulated radio keeps virtual time whatever the variable says.
  EXPECT_STREQ(pc.absence(1), "");
  EXPECT_EQ(clock_mode_from_environment(), ClockMode::virtual_);
  close(master);
}

TEST_F(EnvironmentTest, ADeviceNamedByPortIsToldAsNamed) {
  // RADIO_COM1 plays no part in a run whose --port names the device, so the
  // hints do not send the technician to it.
  setenv("RADIO_COM1", "/dev/null", 1);
  set_port_device(0, "/dev/no-such-serial-device");
  VirtualPc pc;
  wire_ports_from_environment(pc, nullptr);
  set_port_device(0, nullptr);
  const std::vector<std::string> usb = usb_serial_devices(SystemRoots{});
  EXPECT_EQ(std::string(pc.absence(0)), explain_missing(0, "/dev/no-such-serial-device", usb, true));
  EXPECT_EQ(std::string(pc.absence(0)).find("RADIO_COM1"), std::string::npos) << pc.absence(0);
  EXPECT_EQ(std::string(pc.no_answer(0)).rfind("no answer on /dev/no-such-serial-device", 0), 0u)
      << pc.no_answer(0);
}

class NullPeer final : public LinePeer {
 public:
  void receive(uint8_t, LineSetting, LineTime) override {}
};

// Knows one simulated radio, "radio", and notes every name it was asked for.
class OneRadio final : public SimPeerFactory {
 public:
  int attach(int index, const char* name, VirtualPc& pc) override {
    names += std::to_string(index) + name + ";";
    if (std::string(name) != "radio") return 0;
    pc.attach_peer(index, peer);
    return 1;
  }
  NullPeer peer;
  std::string names;
};

TEST_F(EnvironmentTest, SimPortsGoToTheFactoryInVirtualTime) {
  setenv("RADIO_COM1", "sim:radio", 1);
  setenv("RADIO_COM2", "sim:unknown", 1);
  EXPECT_EQ(clock_mode_from_environment(), ClockMode::virtual_);
  OneRadio radios;
  VirtualPc pc;
  wire_ports_from_environment(pc, &radios);
  EXPECT_EQ(radios.names, "0radio;1unknown;");
  EXPECT_EQ(pc.bios_word(0), 0x3F8);
  EXPECT_EQ(pc.bios_word(2), 0);
  // Without a factory no "sim:" port is installed.
  VirtualPc bare;
  wire_ports_from_environment(bare, nullptr);
  EXPECT_EQ(bare.bios_word(0), 0);
  EXPECT_EQ(bare.bios_word(2), 0);
}

TEST_F(EnvironmentTest, ThePortNamedByPortAloneChoosesTheClock) {
  // --port names a real device: a "sim:" left in the environment for either port
  // must not put its link into virtual time, where every wait ends at once.
  struct Case {
    const char* port;  // --port, or null
    const char* com1;
    const char* com2;
    ClockMode mode;
  };
  const Case cases[] = {
      {"/dev/ttyUSB7", "sim:", "sim:", ClockMode::real},
      {"/dev/ttyUSB7", nullptr, "sim:", ClockMode::real},
      {"sim:", "/dev/ttyUSB7", "/dev/ttyUSB8", ClockMode::virtual_},
      {nullptr, "/dev/ttyUSB7", "sim:", ClockMode::virtual_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port != nullptr ? c.port : "no --port") + " " + (c.com1 != nullptr ? c.com1 : "-") +
                 " " + c.com2);
    if (c.com1 != nullptr) setenv("RADIO_COM1", c.com1, 1); else unsetenv("RADIO_COM1");
    setenv("RADIO_COM2", c.com2, 1);
    set_port_device(0, c.port);
    EXPECT_EQ(clock_mode_from_environment(), c.mode);
    set_port_device(0, nullptr);
  }
}

TEST_F(EnvironmentTest, EnvironmentPcIsInstalledForItsLifetime) {
  setenv("RADIO_COM1", "/dev/null", 1);
  setenv("RADIO_COM2", "/dev/no-such-serial-device", 1);
  VirtualPc* outer = &virtual_pc();
  {
    EnvironmentPc machine(nullptr);
    EXPECT_EQ(&virtual_pc(), &machine.pc);
    EXPECT_EQ(machine.pc.clock().mode(), ClockMode::real);
    EXPECT_EQ(pc_bios_word(0), 0x3F8);
    EXPECT_EQ(pc_bios_word(2), 0);
  }
  EXPECT_EQ(&virtual_pc(), outer);
}

}  // namespace
