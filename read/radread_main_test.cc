// radread run in process: the offline image path, the overwrite question and
// the command line; and a personality carried through radwrite and back.
#include "read/radread_main.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "personality/image.h"
#include "personality/personality.h"
#include "testing/program_file_system.h"
#include "testing/temp_dir.h"
#include "write/radwrite_main.h"
#include "testing/worked_image.h"

namespace {

// Runs radread inside the test process on temporary directories and checks each run by its exit
// status, its exact output and the bytes left on disk. A known 512-byte image and the personality
// expected from it, built by hand below, serve as input and reference; a saved file is compared
// with that reference byte for byte. Scripted standard input answers the overwrite question, and
// the error text shows how often it was asked. Later tests cover command lines that end before any
// read, and pass a personality through radwrite into an image and back.
std::string worked_image() {
  // Sized before the fill, because the helper gets only a pointer and writes into the string's own
  // storage.
  std::string image(IMAGE_SIZE, '\0');
  ::worked_image(reinterpret_cast<uint8_t*>(image.data()));
  return image;
}

// What radread makes of the worked image with no radio: no version, so
// radio_software is NUL, '.', NUL.
Personality worked_personality() {
  Personality p;
  // The tests compare the whole record, so bytes that no setter below touches must be zero and not
  // left indeterminate.
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_cct_timer(4);
  p.set_band(2);
  p.set_flash_display_lights(1);
  p.radio_software()[1] = '.';
  ChannelRecord c = p.channel(0);
  // Both frequencies come to 155.0: 47440 * 0.005 is 237.2, less 82.2. They stay written as
  // arithmetic because a floating-point result can differ from the literal 155.0 in its last bits,
  // and the saved file is compared byte for byte.
  c.set_rx_freq(47440 * 0.005 - 82.2);
  c.set_tx_freq(31000 * 0.005);
  c.set_tx_squelch_type(SQUELCH_TONE);
  c.set_tx_squelch_value(1000);
  c.set_tx_ste(1);
  c.set_cct_enable(1);
  c.set_rx_squelch_type(SQUELCH_CODE);
  c.set_rx_squelch_value(23);
  return p;
}

std::string bytes_of(const Personality& p) {
  // The explicit length keeps the NUL bytes inside the record; without it the string would end at
  // the first one.
  return std::string(reinterpret_cast<const char*>(p.bytes), PERSONALITY_SIZE);
}

int radread(FileSystem& fs, std::vector<std::string> args) {
  // The program name takes the place of argv[0], so callers list only the real arguments. `args`
  // is a by-value copy, which leaves a caller's list unchanged.
  args.insert(args.begin(), "radread");
  return run_program(radread_main, fs, args);
}

// Only the first line of the question. The line after it names the file, whose path differs in
// each temporary directory, so the tests append it themselves.
const std::string QUESTION = "radread: File exists. Press 'Y' to overwrite, 'N' to quit.\n";

TEST(RadreadImage, DecodesTheWorkedImage) {
  TempDir dir;
  write_file(dir.file("radio1.img"), worked_image());
  ProgramFileSystem fs;
  EXPECT_EQ(radread(fs, {"--image", dir.file("radio1.img"), dir.file("RADIO1")}), RADREAD_OK);
  // No file had the target name, so no question may appear, and a successful offline decode prints
  // nothing on standard error.
  EXPECT_EQ(fs.err(), "");
  std::string saved = read_file(dir.file("RADIO1"));
  ASSERT_EQ(saved.size(), PERSONALITY_SIZE);
  Personality p;
  memcpy(p.bytes, saved.data(), PERSONALITY_SIZE);
  // A readable check ahead of the byte comparison: a wrong receive frequency shows here as a
  // number.
  EXPECT_NEAR(p.channel(0).rx_freq(), 155.0, 1e-9);
  EXPECT_EQ(saved, bytes_of(worked_personality()));
  // Exactly the input and the result: a temporary file left over from saving would appear in this
  // list.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"RADIO1", "radio1.img"}));
}

TEST(RadreadImage, WrongImagesWriteNoFile) {
  std::string swapped = worked_image();
  // Bytes 416 and 417 hold the checksum, so the data stays right and only the order of the two
  // checksum bytes is wrong.
  std::swap(swapped[416], swapped[417]);
  std::string changed = worked_image();
  // The checksum is left as it was, so this data byte no longer agrees with it.
  changed[300] = 1;
  // A right checksum over a radio band code of 6.
  std::string band6 = worked_image();
  band6[1] = 0x63;
  // Sealing again after the change is what lets the run get as far as the band code; otherwise
  // this case would stop at "Checksum failed" like the one above.
  image_seal(reinterpret_cast<uint8_t*>(band6.data()));

  struct Case {
    const char* name;
    std::string image;  // empty: no image file
    std::string err;    // @IN stands for the image file's path
  };
  // The short image loses only its last byte and still has its checksum bytes, so its message
  // shows that the size is judged on its own. The long one is refused for its size as well, with
  // no word about a checksum.
  const Case cases[] = {
      {"swapped checksum", swapped, "radread: Checksum failed\n"},
      {"changed byte", changed, "radread: Checksum failed\n"},
      {"band code 6", band6,
       "radread: @IN: radio band code 6 in image byte 1 is not a band of this radio family\n"},
      {"short", worked_image().substr(0, 511), "radread: @IN is not a radio image (511 bytes, not 512)\n"},
      {"long", std::string(2048, '\0'), "radread: @IN is not a radio image (2048 bytes, not 512)\n"},
      {"missing", "", "radread: cannot read image file @IN: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.image.empty()) write_file(dir.file("IN"), c.image);
    ProgramFileSystem fs;
    EXPECT_EQ(radread(fs, {"--image", dir.file("IN"), dir.file("RADIO1")}), RADREAD_FAILED) << c.name;
    std::string err = c.err;
    size_t at = err.find("@IN");
    // The path is known only once the directory exists, so it is filled in here. "Checksum failed"
    // has no placeholder, and replace() at npos would throw, hence the test before it.
    if (at != std::string::npos) err.replace(at, 3, dir.file("IN"));
    EXPECT_EQ(fs.err(), err) << c.name;
    EXPECT_EQ(dir.entries(), c.image.empty() ? std::vector<std::string>{} : std::vector<std::string>{"IN"})
        << c.name;

    // An existing file stays as it was, and no question is asked for a wrong image.
    write_file(dir.file("RADIO1"), "the old file");
    // A "y" is waiting, so if the question were asked it would be accepted: the old file would be
    // lost and the question would show in the error text. The same message as in the first run
    // rules out both.
    ProgramFileSystem yes("y\n");
    EXPECT_EQ(radread(yes, {"--image", dir.file("IN"), dir.file("RADIO1")}), RADREAD_FAILED) << c.name;
    EXPECT_EQ(yes.err(), err) << c.name;
    EXPECT_EQ(read_file(dir.file("RADIO1")), "the old file") << c.name;
  }
}

TEST(RadreadImage, AsksBeforeReplacingAnExistingFile) {
  struct Case {
    std::string input;
    bool replaced;
    int questions;
  };
  // An answer counts as a whole line, in either case, with blanks and a carriage return around it
  // ignored: " y \r\n" is a yes, "yesno" is no answer. Anything else, an empty line included,
  // brings the question again, and the end of input means no. So "yeah\nmaybe\n" asks three times:
  // two unknown words, then the end.
  const Case cases[] = {
      {"n\n", false, 1},       {"N\n", false, 1},   {"y\n", true, 1},       {"Y", true, 1},
      {"", false, 1},          {" y \r\n", true, 1}, {"x\n\nN\n", false, 3}, {"yeah\nmaybe\n", false, 3},
      {"nope\ny\n", true, 2}, {"yes\n", true, 1},  {"YeS\n", true, 1},     {"no\n", false, 1},
      {" NO\n", false, 1},     {"yesno\nnO\n", false, 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("radio1.img"), worked_image());
    write_file(dir.file("RADIO1"), "the old file");
    ProgramFileSystem fs(c.input);
    std::string shown = "input \"" + c.input + "\"";
    EXPECT_EQ(radread(fs, {"--image", dir.file("radio1.img"), dir.file("RADIO1")}), RADREAD_OK)
        << shown;
    std::string err;
    // Each asking prints both lines again, so the expected text repeats the pair once per
    // question.
    for (int i = 0; i < c.questions; ++i) err += QUESTION + ("radread: " + dir.file("RADIO1") + "\n");
    // Declining still exits with RADREAD_OK, so this line is what tells the user that the old file
    // stayed.
    if (!c.replaced) err += "radread: " + dir.file("RADIO1") + " was not replaced\n";
    EXPECT_EQ(fs.err(), err) << shown;
    EXPECT_EQ(read_file(dir.file("RADIO1")),
              c.replaced ? bytes_of(worked_personality()) : std::string("the old file"))
        << shown;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"RADIO1", "radio1.img"})) << shown;
  }
}

// radread --image asks as a run with a radio does, and keeps the old text with
// --keep-text.
TEST(RadreadImage, KeepTextCarriesTheOldRadioText) {
  TempDir dir;
  write_file(dir.file("radio1.img"), worked_image());
  Personality old = worked_personality();
  // The lengths in these three copies include the closing NUL: this text has 19 characters and 20
  // bytes are copied.
  memcpy(old.radio_text(0), "Acme Taxi Fleet UHF", 20);
  // A line apart from the first, with empty ones between: the question further down must count the
  // two filled lines, and the copy must carry the whole block of text.
  memcpy(old.radio_text(6), "last line", 10);
  memcpy(old.last_programmed(), "03/02/26", 9);
  write_file(dir.file("RADIO1"), bytes_of(old));
  ProgramFileSystem fs("y\n");
  EXPECT_EQ(radread(fs, {"--keep-text", "--image", dir.file("radio1.img"), dir.file("RADIO1")}),
            RADREAD_OK);
  // With the text kept, the date is the only loss the question names, and the hint about
  // --keep-text is absent.
  EXPECT_EQ(fs.err(), QUESTION + "radread: " + dir.file("RADIO1") +
                          ": lost if replaced: the date 03/02/26\nradread: the old radio text is "
                          "kept\n");
  // Starts from the decoded image and takes over the text alone, so the date field is expected to
  // be zero.
  Personality expected = worked_personality();
  memcpy(expected.radio_text(0), old.radio_text(0), RADIO_TEXT_LINES * RADIO_TEXT_LINE_SIZE);
  EXPECT_EQ(read_file(dir.file("RADIO1")), bytes_of(expected));
  // Without it the question names the two lines too.
  ProgramFileSystem no("n\n");
  // This run meets the file saved by the run above, which has the text but no longer a date. That
  // is why the question now lists only the text; the order of the two runs matters.
  EXPECT_EQ(radread(no, {"--image", dir.file("radio1.img"), dir.file("RADIO1")}), RADREAD_OK);
  EXPECT_EQ(no.err(), QUESTION + "radread: " + dir.file("RADIO1") +
                          ": lost if replaced: 2 lines of radio text (--keep-text keeps it)\nradread: " +
                          dir.file("RADIO1") + " was not replaced\n");
}

TEST(RadreadImage, FileThatCannotBeSaved) {
  TempDir dir;
  write_file(dir.file("radio1.img"), worked_image());
  ProgramFileSystem fs;
  std::string name = dir.file("no-such-dir/RADIO1");
  EXPECT_EQ(radread(fs, {"--image", dir.file("radio1.img"), name}), RADREAD_FAILED);
  // The whole error text is compared, so neither a question nor a second message may come with the
  // failed save.
  EXPECT_EQ(fs.err(), "radread: cannot save personality file " + name + ": No such file or directory\n");
}

TEST(RadreadCommandLine, HelpVersionAndUsage) {
  TempDir dir;
  // The two `_starts` fields are prefixes, so the long help text need not be repeated here. An
  // empty one is stricter: that stream must then have no output at all.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts;
    std::string err_starts;
  };
  const Case cases[] = {
      {{"--help"}, RADREAD_OK,
       "Usage: radread [--trace LOG] [--port DEVICE] [--save-image FILE] [--keep-text]\n", ""},
      {{"--version"}, RADREAD_OK, "radread " SUITE_VERSION "\n", ""},
      {{}, RADREAD_NO_RADIO, "\a\a", "radread: Must specify a filename\n"},
      {{"--image", "IN"}, RADREAD_USAGE, "",
       "radread: --image needs an image file and a personality file; see radread --help\n"},
      {{"--quiet"}, RADREAD_USAGE, "", "radread: unknown option --quiet; see radread --help\n"},
      {{"--any-frequency", "RADIO1"}, RADREAD_USAGE, "",
       "radread: unknown option --any-frequency; see radread --help\n"},
      {{"--trace"}, RADREAD_USAGE, "", "radread: option --trace needs a value; see radread --help\n"},
      {{"-h"}, RADREAD_OK, "Usage: radread", ""},
      {{"COPY1", "-h"}, RADREAD_OK, "Usage: radread", ""},
      {{"-"}, RADREAD_USAGE, "", "radread: unknown option -; see radread --help\n"},
      {{"COPY1", "COPY2"}, RADREAD_USAGE, "", "radread: one personality file only, not also COPY2; see radread --help\n"},
      {{"P", "--save-image"}, RADREAD_USAGE, "", "radread: option --save-image needs a value; see radread --help\n"},
      {{"--backup", "B", "P"}, RADREAD_USAGE, "", "radread: unknown option --backup; see radread --help\n"},
      {{"--force", "P"}, RADREAD_USAGE, "", "radread: unknown option --force; see radread --help\n"},
      {{"--save-imag", "S", "P"}, RADREAD_USAGE, "",
       "radread: unknown option --save-imag (did you mean --save-image?); see radread --help\n"},
      {{"--save-image", "COPY1"}, RADREAD_USAGE, "",
       "radread: no personality file left: --save-image took COPY1 as its value; see radread "
       "--help\n"},
      {{"--image", "IN", "P", "--save-image", "S"}, RADREAD_USAGE, "",
       "radread: --save-image keeps the image of a radio read, and --image reads a file; see radread --help\n"},
  };
  for (const Case& c : cases) {
    ProgramFileSystem fs;
    // An empty argument list has no element 0 to show, so it gets a label of its own.
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(radread(fs, c.args), c.status) << shown;
    EXPECT_EQ(fs.out().substr(0, c.out_starts.size()), c.out_starts) << shown;
    EXPECT_EQ(fs.err().substr(0, c.err_starts.size()), c.err_starts) << shown;
    // A mistake on the command line is one line, the usage only a --help away.
    if (c.status == RADREAD_USAGE) {
      // A prefix match would let further lines through; equality holds a usage error to its single
      // line.
      EXPECT_EQ(fs.err(), c.err_starts) << shown;
    }
    if (c.err_starts.empty()) {
      EXPECT_EQ(fs.err(), "") << shown;
    }
    if (c.out_starts.empty()) {
      EXPECT_EQ(fs.out(), "") << shown;
    }
  }
  EXPECT_TRUE(dir.entries().empty());
}

// radwrite --image and radread --image carry a personality through an image
// file: the channels and options come back, the radio text and date do not.
TEST(RadreadImage, ReadsWhatRadwriteWrote) {
  Personality p;
  // Also ends the strings below that are copied without their NUL, "1.2" and "Dispatch".
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(5);
  p.set_channel_count_code(1);
  p.set_flash_channel_lights(1);
  memcpy(p.last_programmed(), "06/14/91", 9);
  memcpy(p.radio_software(), "1.2", 3);
  memcpy(p.radio_text(0), "Dispatch", 8);
  for (uint8_t i = 0; i < 8; ++i) {
    // Every channel gets its own pair, 0.0125 apart: channel 0 sends on 806.0125 and channel 7 on
    // 806.1. Channels stored in the wrong order would therefore be noticed.
    p.channel(i).set_tx_freq(806.0125 + 0.0125 * i);
    p.channel(i).set_rx_freq(851.0125 + 0.0125 * i);
    p.channel(i).set_rx_squelch_type(SQUELCH_CODE);
    p.channel(i).set_rx_squelch_value(DIGITAL_CODES[i].key);
  }
  TempDir dir;
  write_file(dir.file("in.per"), bytes_of(p));
  ProgramFileSystem fs;
  // An ASSERT, because the read that follows needs the image file this run writes.
  ASSERT_EQ(run_program(radwrite_main, fs,
                        {"radwrite", "--image", dir.file("radio.img"), dir.file("in.per")}),
            RADWRITE_OK)
      << fs.err();
  ASSERT_EQ(radread(fs, {"--image", dir.file("radio.img"), dir.file("out.per")}), RADREAD_OK)
      << fs.err();
  std::string saved = read_file(dir.file("out.per"));
  // Must hold before the copy below, which reads PERSONALITY_SIZE bytes whatever the file's
  // length.
  ASSERT_EQ(saved.size(), PERSONALITY_SIZE);
  Personality d;
  memcpy(d.bytes, saved.data(), PERSONALITY_SIZE);
  EXPECT_EQ(d.band(), 5);
  EXPECT_EQ(d.channel_count_code(), 1);
  EXPECT_EQ(d.flash_channel_lights(), 1);
  // Never set above, so it must come back as zero and not pick up a neighbouring option's bits.
  EXPECT_EQ(d.cct_timer(), 0);
  // Both fields were filled in the personality given to radwrite; a zero first byte shows that
  // they did not travel through the image.
  EXPECT_EQ(d.last_programmed()[0], 0);
  EXPECT_EQ(d.radio_text(0)[0], 0);
  for (uint8_t i = 0; i < 8; ++i) {
    // The tolerance allows for rounding on the way through the image, yet is far below the 0.0125
    // between channels, so a neighbour's frequency cannot pass.
    EXPECT_NEAR(d.channel(i).tx_freq(), 806.0125 + 0.0125 * i, 1e-6);
    EXPECT_NEAR(d.channel(i).rx_freq(), 851.0125 + 0.0125 * i, 1e-6);
    EXPECT_EQ(d.channel(i).rx_squelch_type(), SQUELCH_CODE);
    EXPECT_EQ(d.channel(i).rx_squelch_value(), DIGITAL_CODES[i].key);
  }
}

}  // namespace
