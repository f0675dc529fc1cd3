// The final line of a radio run: every part of it written, however long.
#include "frame/final_line.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "testing/program_file_system.h"

namespace {

TEST(FinalLine, NothingIsCut) {
  // A long device name and an explanation of why it cannot be opened, as the
  // serial driver gives them.
  const std::string device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
  const std::string why =
      "COM1 is " + device + ": permission denied (the device belongs to the group dialout, and "
      "this user is not in it: sudo usermod -aG dialout \"$USER\", then log in again)";
  std::string error = "No space left on device";
  char version[4] = "1.2";
  ProgramFileSystem fs;
  final_line_begin("radwrite", "RADIO1");
  final_line_outcome("nothing programmed: the serial port cannot be taken over: ", why.c_str());
  final_line_note("the date stamp was not saved: ", final_line_keep(error.c_str()));
  final_line_note("radio software ", final_line_keep(version));
  // What was kept is a copy: the sources may change before the line is written.
  error.assign("overwritten");
  memcpy(version, "x.y", 4);
  final_line_write(fs);
  EXPECT_EQ(fs.err(), "radwrite: RADIO1: nothing programmed: the serial port cannot be taken over: " +
                          why + "; the date stamp was not saved: No space left on device; radio "
                                "software 1.2\n");
  EXPECT_GT(fs.err().size(), 240u);
}

TEST(FinalLine, ControlCharactersAndTheLastOutcome) {
  ProgramFileSystem fs;
  final_line_begin("radread", "NEW\x1b[2J");
  final_line_outcome("not saved: ", "first");
  final_line_outcome("saved (radio software ", "1.2", ")");  // replaces the first
  final_line_note("two\nrows");
  final_line_write(fs);
  EXPECT_EQ(fs.err(), "radread: NEW?[2J: saved (radio software 1.2); two rows\n");
  ProgramFileSystem again;
  final_line_write(again);  // written once
  EXPECT_EQ(again.err(), "");
}

}  // namespace
