// The simulated radio on the virtual PC's in-process line: the serial driver talks to
// it through RADIO_COM1=sim:..., in virtual time.
#include "sim/sim_peer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/vpc/pc_environment.h"
#include "platform/posix/posix_file.h"
#include "serial/byte_io.h"
#include "serial/uart.h"
#include "testing/serial_fixture.h"
#include "testing/temp_dir.h"

namespace {

// Runs the serial driver against a simulated radio within one process, on the virtual PC's clock.
// A test calls wire() first, which sets RADIO_COM1, then builds the radios and the PC and connects
// them; TearDown() takes them apart in reverse. The environment guard puts back the earlier value,
// or unsets the variable if there was none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

// The PC side of a session, as the protocol does it, on COM1.
class SimPortTest : public ::testing::Test {
 protected:
  void wire(const std::string& setting) {
    // On a second wire() in one test, emplace destroys the old guard first, so the new one saves
    // the value from before the test.
    com1_.emplace("RADIO_COM1", setting);
    radios_.emplace(fs_);
    pc_.emplace(clock_mode_from_environment());
    installed_.emplace(*pc_);
    // The wiring reads the environment, so the guard must already be in place.
    wire_ports_from_environment(*pc_, &*radios_);
    clear_receive_rings();
  }
  void TearDown() override {
    installed_.reset();
    // The PC goes before the radios because its line was given references to the peers.
    pc_.reset();
    radios_.reset();  // saves the radios' memories
  }

  PosixFileSystem fs_;
  TempDir dir_;
  // Not a "sim:" setting, so port index 1 has no simulated radio whatever the caller's environment
  // says.
  ScopedEnv com2_{"RADIO_COM2", "/nonexistent/port"};
  std::optional<ScopedEnv> com1_;
  std::optional<SimRadios> radios_;
  std::optional<VirtualPc> pc_;
  std::optional<ScopedVirtualPc> installed_;
};

TEST_F(SimPortTest, WholeSessionThroughTheDriverInVirtualTime) {
  std::string memory = dir_.file("radio.img");
  std::string log = dir_.file("sim.log");
  wire("sim:--memory " + memory + " --software 13 --log " + log);
  ASSERT_EQ(pc_->clock().mode(), ClockMode::virtual_);
  ASSERT_NE(radios_->radio(0), nullptr);
  EXPECT_NE(pc_->bios_word(0), 0);
  EXPECT_EQ(radios_->radio(1), nullptr);

  ASSERT_EQ(comm_open(1), 1);
  set_line(0, 384, 3, 0, 0);
  ring_reset(0);
  send_string("PROG", 0);
  ASSERT_EQ(receive_byte(0, 40), 0x48);
  set_line(0, 96, 3, 0, 0);
  send_string("G2", 0);
  char ident[5];
  EXPECT_EQ(receive_marked(ident, 4, 0, 200), 4);
  EXPECT_STREQ(ident, "SR13");

  uint8_t image[512];
  // The product wraps to a byte: for i = 7, 7 * 37 + 11 = 270 is stored as 14. As 37 is odd, 256
  // bytes in a row hold each value once.
  for (int i = 0; i < 512; ++i) image[i] = static_cast<uint8_t>(i * 37 + 11);
  for (int block = 0; block < 16; ++block) {
    char line[84];
    // Block 3 starts "G1200060": length 0x20, address 0x0060. With 64 data digits a line is 72
    // characters, which fits with its terminator.
    int n = snprintf(line, sizeof line, "G1%02X%04X", 32, block * 32);
    for (int i = 0; i < 32; ++i) {
      n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02X", image[block * 32 + i]);
    }
    send_string(line, 0);
    wait_centiseconds(2);
  }
  ring_reset(0);
  // Taken before the command is sent, so the elapsed time includes it and the check below is a
  // lower bound, about 8.54 s.
  LineTime read_start = pc_->clock().now();
  send_string("G7", 0);
  std::string hex;
  for (int i = 0; i < 1024; ++i) {
    int c = receive_byte(0, 20);
    ASSERT_GE(c, 0) << "character " << i;
    hex += static_cast<char>(c);
  }
  EXPECT_EQ(receive_byte(0, 20), RADIO_FINAL_BYTE);
  // The reply took its time on the wire: 1025 characters of ten bits at 1200 bit/s.
  EXPECT_GE(pc_->clock().now() - read_start, 1025LL * 10 * 1000000000LL / 1200);
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(std::stoi(hex.substr(2 * i, 2), nullptr, 16), image[i]) << "byte " << i;
  }
  send_string("G9", 0);
  wait_centiseconds(12);
  EXPECT_FALSE(radios_->radio(0)->model().programming_mode());
  EXPECT_EQ(comm_close(1), 1);
  // The radios still exist here, so the image must have reached the file during the session, not
  // through the save in the destructor.
  EXPECT_EQ(read_file(memory), std::string(reinterpret_cast<char*>(image), 512));
  EXPECT_NE(read_file(log).find(" radio  1200 0x53 S"), std::string::npos);
}

// The failed handshake must also leave the radio able to answer one at the right speed.
TEST_F(SimPortTest, WrongSpeedIsGarbageToTheRadio) {
  wire("sim:");
  ASSERT_EQ(comm_open(1), 1);
  set_line(0, 96, 3, 0, 0);  // the handshake at 1200 bit/s
  ring_reset(0);
  send_string("PROG", 0);
  EXPECT_EQ(receive_byte(0, 40), -1);
  set_line(0, 384, 3, 0, 0);
  send_string("PROG", 0);
  EXPECT_EQ(receive_byte(0, 40), 0x48);
  EXPECT_EQ(comm_close(1), 1);
}

TEST_F(SimPortTest, FaultsReachTheDriver) {
  wire("sim:--fault echo --fault short-ident");
  ASSERT_EQ(comm_open(1), 1);
  set_line(0, 384, 3, 0, 0);
  ring_reset(0);
  send_string("PROG", 0);
  char reply[8];
  EXPECT_EQ(receive_marked(reply, 5, 0, 40), 5);
  EXPECT_STREQ(reply, "PROGH");  // the echo comes first
  set_line(0, 96, 3, 0, 0);
  send_string("G2", 0);
  // The echoed "G2" fills two of the four places, leaving room for just "SR".
  EXPECT_EQ(receive_marked(reply, 4, 0, 200), 4);
  EXPECT_STREQ(reply, "G2SR");
  EXPECT_EQ(receive_byte(0, 200), -1);  // short-ident: nothing more
  EXPECT_EQ(comm_close(1), 1);
}

TEST_F(SimPortTest, BadSettingLeavesThePortNotInstalled) {
  std::string memory = dir_.file("short.img");
  write_file(memory, "abc");
  // The first setting fails in option parsing, the second when the model opens a three-byte memory
  // file.
  for (const std::string& setting : {std::string("sim:--fault nosuch"), "sim:--memory " + memory}) {
    wire(setting);
    EXPECT_EQ(radios_->radio(0), nullptr) << setting;
    EXPECT_EQ(pc_->bios_word(0), 0) << setting;
    // Called by hand to finish each round; the framework's own call later finds empty optionals,
    // where reset() does nothing.
    TearDown();
  }
  // A peer whose open() failed does not save when destroyed.
  EXPECT_EQ(read_file(memory), "abc");
}

}  // namespace
