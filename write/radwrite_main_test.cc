// radwrite run in process: the offline image path and the command line.
#include "write/radwrite_main.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "personality/image.h"
#include "personality/personality.h"
#include "testing/program_file_system.h"
#include "testing/temp_dir.h"
#include "testing/worked_image.h"
#include "write/encode.h"

namespace {

// The personality of the worked image (VHF, two channels, channel 1 on 155.0
// MHz), with receive code key 19 (code 023): the worked image's key 23 is in
// no entry of the code table, so radwrite refuses it.
std::string worked_personality() {
  // ChannelRecord is a view into p, not a copy: what its setters store must land in p.bytes,
  // because those bytes are all that this function returns.
  Personality p;
  // Every byte not set below has to be a known zero, since the tests compare whole files byte for
  // byte.
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_cct_timer(4);
  p.set_band(2);
  p.set_flash_display_lights(1);
  // The 12 characters are copied without a NUL; the zero fill above supplies the bytes after them.
  memcpy(p.radio_text(0), "Shop truck 7", 12);
  ChannelRecord c = p.channel(0);
  c.set_rx_freq(155.0);
  c.set_tx_freq(155.0);
  c.set_tx_squelch_type(SQUELCH_TONE);
  c.set_tx_squelch_value(1000);
  c.set_tx_ste(1);
  c.set_cct_enable(1);
  c.set_rx_squelch_type(SQUELCH_CODE);
  c.set_rx_squelch_value(19);
  // The length is passed because the bytes contain zeros; a string built from the pointer alone
  // would end at the first one.
  return std::string(reinterpret_cast<const char*>(p.bytes), PERSONALITY_SIZE);
}

// The worked image with the receive squelch low byte 0x13 (key 19) and sealed again.
std::string worked_image() {
  // The string serves as the buffer that the global worked_image fills in place. That call needs
  // its leading :: because this function hides the global name.
  std::string image(IMAGE_SIZE, '\0');
  ::worked_image(reinterpret_cast<uint8_t*>(image.data()));
  // Key 19 is 0x13 (16 + 3), the same value that worked_personality() gives set_rx_squelch_value,
  // so the two helpers describe the same radio.
  image[259] = 0x13;
  // Sealing comes after the patch, so that the seal belongs to the changed byte.
  image_seal(reinterpret_cast<uint8_t*>(image.data()));
  return image;
}

int radwrite(FileSystem& fs, std::vector<std::string> args) {
  // The program name goes in as argv[0], so callers list only the real arguments. args is a
  // by-value copy, which leaves a caller's table of cases unchanged.
  args.insert(args.begin(), "radwrite");
  return run_program(radwrite_main, fs, args);
}

// The expected image comes from the worked example and not from encode_channels, so a mistake in
// the encoder shows up here.
TEST(RadwriteImage, WritesTheSealedImageAndTouchesNothingElse) {
  TempDir dir;
  write_file(dir.file("RADIO1"), worked_personality());
  ProgramFileSystem fs;
  EXPECT_EQ(radwrite(fs, {"--image", dir.file("radio1.img"), dir.file("RADIO1")}), RADWRITE_OK);
  // Success is silent on this path: both streams have to stay empty.
  EXPECT_EQ(fs.err(), "");
  EXPECT_EQ(fs.out(), "");
  EXPECT_EQ(read_file(dir.file("radio1.img")), worked_image());
  // An image run does not stamp the date or version into the personality, so the file must still
  // hold its old bytes.
  EXPECT_EQ(read_file(dir.file("RADIO1")), worked_personality());
  // The exact listing also catches a temporary file left beside the image.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"RADIO1", "radio1.img"}));

  // An existing image file is replaced whole.
  write_file(dir.file("radio1.img"), std::string(3000, 'x'));
  // The 3000 bytes of x are more than an image holds, so writing over them without truncating
  // would leave a tail of x and fail the comparison.
  EXPECT_EQ(radwrite(fs, {"--image", dir.file("radio1.img"), dir.file("RADIO1")}), RADWRITE_OK);
  EXPECT_EQ(read_file(dir.file("radio1.img")), worked_image());
}

TEST(RadwriteImage, RefusalsCreateNoImage) {
  std::string invalid = worked_personality();
  Personality p;
  memcpy(p.bytes, invalid.data(), PERSONALITY_SIZE);
  // 155.0031 MHz is 155003.1 kHz, which is 31000.62 steps of 5 kHz and 24800.496 steps of 6.25
  // kHz, so neither raster fits. The temporary record writes through to p.bytes, which the next
  // line copies back.
  p.channel(0).set_rx_freq(155.0031);
  invalid.assign(reinterpret_cast<const char*>(p.bytes), PERSONALITY_SIZE);

  struct Case {
    const char* name;
    std::string contents;  // empty: no personality file
    std::string line;      // after "radwrite: " and the file's path
  };
  // The two length cases lie one byte either side of 4104, so a check for only a minimum or only a
  // maximum would let one of them through.
  const Case cases[] = {
      {"invalid", invalid,
       ": channel 1: receive frequency 155.00310 MHz is not a whole number of 5 kHz or 6.25 kHz "
       "steps\n"},
      {"short", worked_personality().substr(0, 4103), " is not a personality file (4103 bytes, not 4104)\n"},
      {"long", worked_personality() + "x", " is not a personality file (4105 bytes, not 4104)\n"},
  };
  for (const Case& c : cases) {
    // A new directory and file system for each case keep one case's messages and files out of the
    // next one's comparisons.
    TempDir dir;
    write_file(dir.file("P"), c.contents);
    ProgramFileSystem fs;
    EXPECT_EQ(radwrite(fs, {"--image", dir.file("OUT"), dir.file("P")}), RADWRITE_FAILED) << c.name;
    EXPECT_EQ(fs.err(), "radwrite: " + dir.file("P") + c.line) << c.name;
    // Even an empty OUT would fail this: a refused personality must leave no output file behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"P"}) << c.name;
  }

  // A missing personality is tested apart from the table because the loop writes a file for each
  // of its cases.
  TempDir dir;
  ProgramFileSystem fs;
  EXPECT_EQ(radwrite(fs, {"--image", dir.file("OUT"), dir.file("missing")}), RADWRITE_FAILED);
  EXPECT_EQ(fs.err(), "radwrite: cannot read personality file " + dir.file("missing") +
                          ": No such file or directory\n");
  EXPECT_TRUE(dir.entries().empty());
}

// 155 MHz in a low-band radio: refused as outside the band; --any-frequency
// lets it through (the encoding can hold it) and says so.
TEST(RadwriteImage, OutOfBandIsRefusedUnlessAnyFrequency) {
  Personality p;
  std::string bytes = worked_personality();
  memcpy(p.bytes, bytes.data(), PERSONALITY_SIZE);
  p.set_band(0);
  bytes.assign(reinterpret_cast<const char*>(p.bytes), PERSONALITY_SIZE);
  TempDir dir;
  write_file(dir.file("LOW"), bytes);
  ProgramFileSystem fs;
  EXPECT_EQ(radwrite(fs, {"--image", dir.file("OUT"), dir.file("LOW")}), RADWRITE_FAILED);
  // Both frequencies of channel 1 are 155.0, but the exact match allows one line only, naming the
  // transmit one.
  EXPECT_EQ(fs.err(), "radwrite: " + dir.file("LOW") +
                          ": channel 1 transmit 155.00000 MHz is outside LB 29.7 - 42\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"LOW"});

  // A separate file system starts with empty output, so the refusal above does not mix with the
  // notice expected here.
  ProgramFileSystem any;
  EXPECT_EQ(radwrite(any, {"--any-frequency", "--image", dir.file("OUT"), dir.file("LOW")}),
            RADWRITE_OK);
  EXPECT_EQ(any.err(), "radwrite: --any-frequency: frequencies outside the band are not refused\n");
  uint8_t image[IMAGE_BUFFER_SIZE] = {};
  // encode_options is an argument, so it has finished with image before encode_channels starts.
  // The expected bytes use the same encoder as the program: this checks that --any-frequency
  // leaves the encoding alone, while the worked image checks the encoding itself.
  encode_channels(p, image, encode_options(p, image));
  image_seal(image);
  EXPECT_EQ(read_file(dir.file("OUT")), std::string(reinterpret_cast<const char*>(image), IMAGE_SIZE));
  EXPECT_EQ(read_file(dir.file("LOW")), bytes);
}

TEST(RadwriteImage, ImageFileThatCannotBeWritten) {
  TempDir dir;
  write_file(dir.file("RADIO1"), worked_personality());
  ProgramFileSystem fs;
  // The parent directory does not exist, so the personality is read and accepted but creating the
  // output fails; the message must name the image file, not the personality.
  std::string out = dir.file("no-such-dir/radio1.img");
  EXPECT_EQ(radwrite(fs, {"--image", out, dir.file("RADIO1")}), RADWRITE_FAILED);
  EXPECT_EQ(fs.err(), "radwrite: cannot write image file " + out + ": No such file or directory\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"RADIO1"});
}

TEST(RadwriteCommandLine, HelpVersionAndUsage) {
  TempDir dir;
  write_file(dir.file("RADIO1"), worked_personality());
  struct Case {
    std::vector<std::string> args;
    int status;
    // Both texts are prefixes, so long help output need not be spelled out. An empty one means
    // that the stream must stay empty.
    std::string out_starts;
    std::string err_starts;
  };
  const Case cases[] = {
      {{"--help"}, RADWRITE_OK,
       "Usage: radwrite [--trace LOG] [--port DEVICE] [--backup FILE] [--any-frequency]\n", ""},
      {{"--version"}, RADWRITE_OK, "radwrite " SUITE_VERSION "\n", ""},
      {{}, RADWRITE_FAILED, "\a\a", "radwrite: Must specify filename\n"},
      {{"--"}, RADWRITE_FAILED, "\a\a", "radwrite: Must specify filename\n"},
      {{"--image", "OUT"}, RADWRITE_USAGE, "",
       "radwrite: --image needs an image file and a personality file; see radwrite --help\n"},
      {{"--verbose", "RADIO1"}, RADWRITE_USAGE, "", "radwrite: unknown option --verbose; see radwrite --help\n"},
      {{"RADIO1", "-x"}, RADWRITE_USAGE, "", "radwrite: unknown option -x; see radwrite --help\n"},
      {{"RADIO1", "--trace"}, RADWRITE_USAGE, "", "radwrite: option --trace needs a value; see radwrite --help\n"},
      {{"RADIO1", "--help"}, RADWRITE_OK, "Usage: radwrite", ""},
      {{"-h"}, RADWRITE_OK, "Usage: radwrite", ""},
      {{"--ports"}, RADWRITE_OK, "COM1 is ", ""},
      {{"--ports", "RADIO1"}, RADWRITE_USAGE, "",
       "radwrite: --ports lists the serial devices, and takes no file; see radwrite --help\n"},
      {{"RADIO1", "RADIO2"}, RADWRITE_USAGE, "",
       "radwrite: one personality file only, not also RADIO2; see radwrite --help\n"},
      {{"--image", "OUT", "--trace", "t.log", "RADIO1"}, RADWRITE_USAGE, "",
       "radwrite: --trace and --port are for a radio link, and --image uses none; see "
       "radwrite --help\n"},
      {{"RADIO1", "--backup"}, RADWRITE_USAGE, "", "radwrite: option --backup needs a value; see radwrite --help\n"},
      {{"--image", "OUT", "RADIO1", "--backup", "B"}, RADWRITE_USAGE, "",
       "radwrite: --backup, --restore and --force work with a radio, and --image uses none; see radwrite --help\n"},
      {{"--save-image", "B", "RADIO1"}, RADWRITE_USAGE, "",
       "radwrite: unknown option --save-image; see radwrite --help\n"},
      {{"--restore", "B", "RADIO1"}, RADWRITE_USAGE, "",
       "radwrite: --restore writes an image file, not a personality file; see radwrite --help\n"},
      {{"--force", "RADIO1"}, RADWRITE_USAGE, "", "radwrite: --force goes only with --restore; see radwrite --help\n"},
      // A typo gets the option it most likely meant; the name forgotten after an
      // option leaves the file as its value, and that is said.
      {{"--bakup", "OLD.IMG", "RADIO1"}, RADWRITE_USAGE, "",
       "radwrite: unknown option --bakup (did you mean --backup?); see radwrite --help\n"},
      {{"RADIO1", "--any-frequncy"}, RADWRITE_USAGE, "",
       "radwrite: unknown option --any-frequncy (did you mean --any-frequency?); see radwrite "
       "--help\n"},
      {{"--rest=X"}, RADWRITE_USAGE, "",
       "radwrite: unknown option --rest=X (did you mean --restore?); see radwrite --help\n"},
      {{"--backup", "RADIO1"}, RADWRITE_USAGE, "",
       "radwrite: no personality file left: --backup took RADIO1 as its value; see radwrite "
       "--help\n"},
      {{"--trace", "RADIO1"}, RADWRITE_USAGE, "",
       "radwrite: no personality file left: --trace took RADIO1 as its value; see radwrite "
       "--help\n"},
  };
  for (const Case& c : cases) {
    ProgramFileSystem fs;
    // The case without arguments has no args[0] to label a failure with.
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(radwrite(fs, c.args), c.status) << shown;
    // substr from 0 accepts a length past the end and returns what there is, so output that is too
    // short fails the comparison and does not throw.
    EXPECT_EQ(fs.out().substr(0, c.out_starts.size()), c.out_starts) << shown;
    EXPECT_EQ(fs.err().substr(0, c.err_starts.size()), c.err_starts) << shown;
    // A mistake on the command line is one line, the usage only a --help away.
    if (c.status == RADWRITE_USAGE) {
      // The prefix check alone would pass if more text followed; for usage errors the whole of
      // standard error must be that one line.
      EXPECT_EQ(fs.err(), c.err_starts) << shown;
    }
    // An empty prefix matches any output, so silence needs its own check, here and for standard
    // output below.
    if (c.err_starts.empty()) {
      EXPECT_EQ(fs.err(), "") << shown;
    }
    if (c.out_starts.empty()) {
      EXPECT_EQ(fs.out(), "") << shown;
    }
  }
  // Checked once after all the cases, so a change made by any of them would show.
  EXPECT_EQ(read_file(dir.file("RADIO1")), worked_personality());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"RADIO1"});
}

}  // namespace
