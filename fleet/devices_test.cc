// The fleet's device names: /dev/serial/by-id links and one device twice.
#include "fleet/devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace {

TEST(FleetDevices, ByIdNameIsTheLinkToTheSameDevice) {
  TempDir dir;
  write_file(dir.file("ttyUSB0"), "");
  write_file(dir.file("ttyUSB1"), "");
  ASSERT_EQ(mkdir(dir.file("by-id").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../ttyUSB1", dir.file("by-id/usb-Cable_B-if00-port0").c_str()), 0);
  ASSERT_EQ(symlink("../ttyUSB0", dir.file("by-id/usb-Cable_A-if00-port0").c_str()), 0);
  const std::string folder = dir.file("by-id");
  EXPECT_EQ(by_id_name(dir.file("ttyUSB0"), folder), folder + "/usb-Cable_A-if00-port0");
  EXPECT_EQ(by_id_name(dir.file("ttyUSB1"), folder), folder + "/usb-Cable_B-if00-port0");
  // Named by its link already, or not there at all.
  EXPECT_EQ(by_id_name(folder + "/usb-Cable_B-if00-port0", folder), folder + "/usb-Cable_B-if00-port0");
  EXPECT_EQ(by_id_name(dir.file("ttyUSB7"), folder), "");
  EXPECT_EQ(by_id_name(dir.file("ttyUSB0"), dir.file("none")), "");
}

TEST(FleetDevices, OneDeviceUnderTwoNames) {
  TempDir dir;
  write_file(dir.file("ttyUSB0"), "");
  write_file(dir.file("ttyUSB1"), "");
  ASSERT_EQ(symlink(dir.file("ttyUSB0").c_str(), dir.file("port").c_str()), 0);
  EXPECT_EQ(same_device({dir.file("ttyUSB0"), dir.file("ttyUSB1")}), "");
  EXPECT_EQ(same_device({dir.file("ttyUSB1"), dir.file("port"), dir.file("ttyUSB0")}),
            dir.file("port") + " and " + dir.file("ttyUSB0"));
  // Ports that are no files, and devices that are not there, are told apart by name only.
  EXPECT_EQ(same_device({"sim:", "sim:--software 13", dir.file("gone1"), dir.file("gone2")}), "");
}

}  // namespace
