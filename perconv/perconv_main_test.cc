// perconv as a program: run in process on files in a scratch directory.
#include "perconv/perconv_main.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/fixtures.h"
#include "testing/program_file_system.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"
#include "perconv/test_personalities.h"

namespace {

// Runs perconv on files in a scratch directory and compares its exit status, its output and the
// files it leaves with what is expected. run calls perconv_main inside the test process, with a
// ProgramFileSystem that collects both output streams; the last two tests use a file system that
// fails and child processes instead. Personalities are built in memory, written out through
// bytes_of and compared as raw bytes, so one changed byte fails a round trip. Each test has a
// directory of its own, whose listing can show that a refused run left nothing behind.
std::string bytes_of(const Personality& p) {
  return std::string(reinterpret_cast<const char*>(p.bytes), PERSONALITY_SIZE);
}

// What one run leaves for a test to look at: the exit status and the whole text of standard output
// and standard error.
struct Outcome {
  int status;
  std::string out, err;
};

// Takes args by value and puts the program's name in front as argv[0], so the tests list only what
// a user would type after "perconv". The file system is new for each call, so out and err hold the
// text of that run alone.
Outcome run(std::vector<std::string> args) {
  ProgramFileSystem fs;
  args.insert(args.begin(), "perconv");
  int status = run_program(perconv_main, fs, args);
  return {status, fs.out(), fs.err()};
}

// file() names a path in the scratch directory, whether or not the file exists. example() and
// fixture() lie outside it, so tests use them as inputs and not as outputs.
class Perconv : public ::testing::Test {
 protected:
  std::string file(const std::string& name) { return dir_.file(name); }
  std::string example() { return fixture_path("RADIO1"); }
  std::string fixture() { return SUITE_SOURCE_DIR "/perconv/testdata/chirp_export.csv"; }
  TempDir dir_;
};

// Personality to JSON and back. The seed is fixed, so a failure comes back on the next run, and
// the message of the byte comparison shows the JSON that was in between.
TEST_F(Perconv, JsonRoundTripOfRandomPersonalitiesIsByteExact) {
  RandomPersonalities random(4242);
  for (int n = 0; n < 150; ++n) {
    Personality p = random.make(n % 3 == 0);
    write_file(file("a.per"), bytes_of(p));
    Outcome to = run({file("a.per"), file("a.json")});
    ASSERT_EQ(to.status, PERCONV_OK) << to.err;
    Outcome back = run({file("a.json"), file("b.per")});
    ASSERT_EQ(back.status, PERCONV_OK) << back.err;
    ASSERT_EQ(read_file(file("b.per")), bytes_of(p)) << read_file(file("a.json"));
    // Nothing on standard error means that neither direction had a warning to give.
    EXPECT_EQ(to.err + back.err, "");
  }
  // a.per and b.per are still those of the last round, so --diff must agree with the byte
  // comparison.
  Outcome same = run({"--diff", file("a.per"), file("b.per")});
  EXPECT_EQ(same.status, PERCONV_OK);
  EXPECT_EQ(same.out, "");
}

// The same round trip for a real file in place of a generated one.
TEST_F(Perconv, TheBundledExampleRoundTrips) {
  ASSERT_EQ(run({example(), file("radio1.json")}).status, PERCONV_OK);
  ASSERT_EQ(run({file("radio1.json"), file("RADIO1")}).status, PERCONV_OK);
  EXPECT_EQ(read_file(file("RADIO1")), read_file(example()));
}

// Keeps the JSON in the README usable: the test takes the first json block out of it and converts
// that. A block that the program refuses fails here.
TEST_F(Perconv, TheReadmeExampleMakesAPersonality) {
  std::string readme = read_file(SUITE_SOURCE_DIR "/README.md");
  size_t start = readme.find("```json\n");
  ASSERT_NE(start, std::string::npos);
  // Steps over the 8 characters of the opening mark: three backquotes, "json" and the line end.
  start += 8;
  write_file(file("fleet.json"), readme.substr(start, readme.find("```", start) - start));
  Outcome r = run({file("fleet.json"), file("FLEET1")});
  ASSERT_EQ(r.status, PERCONV_OK) << r.err;
  ASSERT_EQ(run({file("FLEET1"), file("plan.csv")}).status, PERCONV_OK);
  // FLEET1 is both the source of the CSV and the base it goes back into. What the CSV cannot carry
  // comes from the base, so the result must match byte for byte.
  ASSERT_EQ(run({file("plan.csv"), "--into", file("FLEET1"), file("FLEET2")}).status, PERCONV_OK);
  EXPECT_EQ(read_file(file("FLEET2")), read_file(file("FLEET1")));
}

// Tries a refused input against an output that does not exist and against one that does.
TEST_F(Perconv, ARefusedJsonWritesNothing) {
  ASSERT_EQ(run({example(), file("a.json")}).status, PERCONV_OK);
  nlohmann::json j = nlohmann::json::parse(read_file(file("a.json")));
  // A text where a number belongs. Index 1 is channel 2, and the message expected below names
  // both.
  j["channels"][1]["rx"]["tone"] = "high";
  write_file(file("bad.json"), j.dump());
  write_file(file("old.per"), "keep me");

  Outcome r = run({file("bad.json"), file("new.per")});
  EXPECT_EQ(r.status, PERCONV_REFUSED);
  EXPECT_EQ(r.err, "perconv: " + file("bad.json") +
                       ": channels[1].rx.tone (channel 2): wrong type: a text where a number "
                       "belongs\n");
  EXPECT_EQ(run({file("bad.json"), file("old.per")}).status, PERCONV_REFUSED);
  EXPECT_EQ(read_file(file("old.per")), "keep me");
  // The whole listing is compared: new.per is missing from it, and so is any temporary file.
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"a.json", "bad.json", "old.per"}));
}

// A number beyond what a double holds is refused with its place, like any
// other value that does not fit, and nothing is written.
TEST_F(Perconv, NumbersOutOfRangeAreRefusedWithTheirPlace) {
  ASSERT_EQ(run({example(), file("a.json")}).status, PERCONV_OK);
  // The numbers are spliced into the JSON as text. A json value keeps such a number as a double,
  // which could not carry 1e400 to the file.
  const std::string text = read_file(file("a.json"));
  const std::string tx = "\"tx_freq\": ";
  const size_t at = text.find(tx);
  ASSERT_NE(at, std::string::npos);
  // The old number ends at the next comma, line end or closing brace, whichever comes first.
  const size_t end = text.find_first_of(",\n}", at + tx.size());
  struct Case {
    std::string number;
    std::string said;
  };
  // Both signs, and a number of 100000 digits, which the message must shorten to its beginning and
  // its length.
  const Case cases[] = {
      {"1e400", "the number 1e400 is beyond what a double holds"},
      {"-1e400", "the number -1e400 is beyond what a double holds"},
      {std::string(100000, '9'), "the number 99999999999999999999... (100000 characters) is beyond what a "
                                 "double holds"},
  };
  for (const Case& c : cases) {
    write_file(file("big.json"), text.substr(0, at + tx.size()) + c.number + text.substr(end));
    Outcome r = run({file("big.json"), file("new.per")});
    EXPECT_EQ(r.status, PERCONV_REFUSED) << c.said;
    EXPECT_EQ(r.err, "perconv: " + file("big.json") + ": channels[0].tx_freq: " + c.said + "\n");
  }
  // In an array, the place is the element's.
  write_file(file("texts.json"), "{\"radio_text\": [\"a\", 2e999]}");
  EXPECT_EQ(run({file("texts.json"), file("new.per")}).err,
            "perconv: " + file("texts.json") + ": radio_text[1]: the number 2e999 is beyond what a double holds\n");
  // Four refused runs later there is still no new.per.
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"a.json", "big.json", "texts.json"}));
}

// These inputs are well-formed JSON with values of the right type, so it is the check of the
// finished personality that has to refuse them.
TEST_F(Perconv, ThePersonalityIsCheckedBeforeItIsWritten) {
  ASSERT_EQ(run({example(), file("a.json")}).status, PERCONV_OK);
  struct Case {
    std::function<void(nlohmann::json&)> change;
    std::string message;
  };
  // Each value fails by its own rule. 155.0031 MHz is 155003.1 kHz, which is 31000.62 steps of 5
  // kHz or 24800.496 steps of 6.25 kHz. 16 half minutes are 8 minutes, over the limit of 7.5.
  // 409.6 Hz is one tenth above the highest tone.
  const Case cases[] = {
      {[](nlohmann::json& j) { j["channels"][1]["rx_freq"] = 155.0031; },
       "channels[1].rx_freq: channel 2: receive frequency 155.00310 MHz is not a whole number of "
       "5 kHz or 6.25 kHz steps"},
      {[](nlohmann::json& j) { j["options"]["cct_timer"] = {{"half_minutes", 16}}; },
       "options: carrier control timer 16 is above 15 (7.5 minutes)"},
      {[](nlohmann::json& j) { j["channels"][0]["tx"] = {{"squelch", "tone"}, {"tone", 409.6}, {"ste", false}}; },
       "channels[0].tx: channel 1: transmit tone 409.6 Hz is above 409.5 Hz"},
  };
  for (const Case& c : cases) {
    // Parsed again for each case, so that one change does not carry over into the next.
    nlohmann::json j = nlohmann::json::parse(read_file(file("a.json")));
    c.change(j);
    write_file(file("bad.json"), j.dump());
    Outcome r = run({file("bad.json"), file("new.per")});
    EXPECT_EQ(r.status, PERCONV_REFUSED);
    EXPECT_EQ(r.err, "perconv: " + file("bad.json") + ": " + c.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(file("new.per")));
  }
}

// Imports a CSV as CHIRP exports it into an empty base, then exports the result to see that the
// plan came through.
TEST_F(Perconv, CsvImportReplacesTheChannelsAndWarnsOncePerColumn) {
  Personality base;
  // A Personality that is only declared has undefined bytes. Zeros make a base whose channels are
  // all empty, so no warning about emptied channels can join the expected text.
  memset(base.bytes, 0, sizeof base.bytes);
  base.set_band(2);
  base.set_channel_count_code(1);
  write_file(file("base.per"), bytes_of(base));
  Outcome r = run({fixture(), "--into", file("base.per"), file("new.per")});
  EXPECT_EQ(r.status, PERCONV_OK) << r.err;
  std::string prefix = "perconv: " + fixture() + ": warning: column ";
  // The whole of standard error is compared, so a second warning for the same column would fail
  // the test.
  EXPECT_EQ(r.err, prefix + "Name is ignored: this radio cannot hold it\n" + prefix +
                       "Skip is ignored: this radio cannot hold it\n" + prefix +
                       "Power is ignored: this radio cannot hold it\n" + prefix +
                       "Comment is ignored: this radio cannot hold it\n");
  // Exported again, the plan is what the fixture says.
  ASSERT_EQ(run({file("new.per"), file("plan.csv")}).status, PERCONV_OK);
  std::string plan = read_file(file("plan.csv"));
  // The leading line end ties the match to the start of a row, so the 4 is the Location. The
  // channel receives on 155.00625 and transmits on 154.40625, which "split" puts into Offset.
  EXPECT_NE(plan.find("\r\n4,,155.006250,split,154.406250,Cross,67.0,88.5,114,NR,114,Tone->DTCS,"),
            std::string::npos)
      << plan;
}

// A refusal by the check must lead back to the cell of the CSV that brought the value, or to BASE
// when the CSV did not bring it.
TEST_F(Perconv, CsvValuesTheBandCannotTakeAreRefusedWithRowAndColumn) {
  Personality base;
  memset(base.bytes, 0, sizeof base.bytes);
  base.set_band(4);  // UHF 450 - 470: none of the fixture's VHF channels fit
  base.set_channel_count_code(1);
  write_file(file("uhf.per"), bytes_of(base));
  Outcome r = run({fixture(), "--into", file("uhf.per"), file("new.per")});
  EXPECT_EQ(r.status, PERCONV_REFUSED);
  // Searched for, not compared whole, because the warnings about ignored columns are printed
  // before the refusal. Row 2 is the first row under the heading.
  EXPECT_NE(r.err.find("perconv: " + fixture() +
                       ": row 2, column Frequency: channel 1 transmit 151.62500 MHz is outside UHF "
                       "450 - 470\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(file("new.per")));

  // Split: the transmit frequency is the Offset column.
  write_file(file("split.csv"),
             "Location,Frequency,Duplex,Offset\n1,155.000000,split,155.003100\n");
  base.set_band(2);
  write_file(file("vhf.per"), bytes_of(base));
  r = run({file("split.csv"), "--into", file("vhf.per"), file("new.per")});
  EXPECT_EQ(r.status, PERCONV_REFUSED);
  // The field at fault is the transmit frequency, as in the case above, but here the column named
  // is Offset, since the row is split.
  EXPECT_EQ(r.err, "perconv: " + file("split.csv") +
                       ": row 2, column Offset: channel 1: transmit frequency 155.00310 MHz is "
                       "not a whole number of 5 kHz or 6.25 kHz steps\n");

  // A fault of the header is BASE's, not the CSV's.
  base.set_cct_timer(20);
  write_file(file("vhf.per"), bytes_of(base));
  r = run({file("split.csv"), "--into", file("vhf.per"), file("new.per")});
  // split.csv still holds its wrong Offset, so this also shows that the header's fault is reported
  // ahead of a channel's.
  EXPECT_EQ(r.err, "perconv: " + file("vhf.per") + ": carrier control timer 20 is above 15 (7.5 minutes)\n");
  base.set_channel_count_code(3);
  write_file(file("vhf.per"), bytes_of(base));
  r = run({file("split.csv"), "--into", file("vhf.per"), file("new.per")});
  // The timer is still 20 but is not mentioned: import_csv tests the channel count code before it
  // converts a row, and the check of the whole personality comes after that.
  EXPECT_EQ(r.err, "perconv: " + file("vhf.per") +
                       ": channel count code 3 is not a channel count code (0 to 2)\n");
  EXPECT_FALSE(std::filesystem::exists(file("new.per")));
}

// The band check on both imports, and --any-frequency past it: said on
// standard error, and the file written with the frequency as given.
TEST_F(Perconv, FrequenciesOutsideTheBandAreRefusedUnlessAnyFrequency) {
  ASSERT_EQ(run({example(), file("a.json")}).status, PERCONV_OK);
  nlohmann::json j = nlohmann::json::parse(read_file(file("a.json")));
  // Below the 150 MHz at which the band starts, but a whole number of steps (28000 of 5 kHz), so
  // the band is the only thing to refuse it for.
  j["channels"][1]["tx_freq"] = 140.0;
  write_file(file("low.json"), j.dump());
  Outcome r = run({file("low.json"), file("new.per")});
  EXPECT_EQ(r.status, PERCONV_REFUSED);
  EXPECT_EQ(r.err, "perconv: " + file("low.json") +
                       ": channels[1].tx_freq: channel 2 transmit 140.00000 MHz is outside VHF 150 - "
                       "174\n");
  EXPECT_FALSE(std::filesystem::exists(file("new.per")));

  const std::string notice = "perconv: --any-frequency: frequencies outside the band are not refused\n";
  r = run({"--any-frequency", file("low.json"), file("new.per")});
  EXPECT_EQ(r.status, PERCONV_OK) << r.err;
  // Exactly the notice: with the option, the frequency brings no warning of its own.
  EXPECT_EQ(r.err, notice);
  Personality p;
  std::string bytes = read_file(file("new.per"));
  // Has to hold before the copy below, which reads PERSONALITY_SIZE bytes from the string.
  ASSERT_EQ(bytes.size(), PERSONALITY_SIZE);
  memcpy(p.bytes, bytes.data(), PERSONALITY_SIZE);
  EXPECT_EQ(p.channel(1).tx_freq(), 140.0);

  // CSV: a 444 MHz channel into an 800 MHz radio.
  Personality base;
  memset(base.bytes, 0, sizeof base.bytes);
  base.set_band(5);
  write_file(file("800.per"), bytes_of(base));
  // 851.0125 lies inside 851 - 870 and passes, so the refusal must name the second channel, in row
  // 3. Without a Duplex column the Frequency is also the transmit frequency, which is why the
  // message says transmit.
  write_file(file("uhf.csv"), "Location,Frequency\r\n1,851.0125\r\n2,444.000\r\n");
  r = run({file("uhf.csv"), "--into", file("800.per"), file("new.per")});
  EXPECT_EQ(r.status, PERCONV_REFUSED);
  EXPECT_EQ(r.err, "perconv: " + file("uhf.csv") +
                       ": row 3, column Frequency: channel 2 transmit 444.00000 MHz is outside 800 "
                       "806 - 825 or 851 - 870\n");
  // The option stands before the file names here and is followed by --into, another order that
  // must work.
  r = run({"--any-frequency", file("uhf.csv"), "--into", file("800.per"), file("new.per")});
  EXPECT_EQ(r.status, PERCONV_OK) << r.err;
  EXPECT_EQ(r.err, notice);
}

// A channel of the base that the CSV has no row for is emptied, and named.
TEST_F(Perconv, IntoNamesTheChannelsItEmptied) {
  Personality base;
  memset(base.bytes, 0, sizeof base.bytes);
  base.set_band(4);
  base.set_channel_count_code(1);  // 8 channels, 5 in use
  // Only the receive frequency is set; that alone makes a channel count as used.
  for (uint8_t i = 0; i < 5; ++i) base.channel(i).set_rx_freq(460.0 + 0.0125 * i);
  write_file(file("five.per"), bytes_of(base));
  write_file(file("one.csv"), "Location,Frequency\r\n1,460.5\r\n");
  Outcome r = run({file("one.csv"), "--into", file("five.per"), file("new.per")});
  EXPECT_EQ(r.status, PERCONV_OK) << r.err;
  // Channels 6 to 8 have no row either, but they were empty in the base already and are not named.
  EXPECT_EQ(r.err, "perconv: " + file("one.csv") + ": warning: channels 2, 3, 4, 5 of " +
                       file("five.per") + " have no row here and are empty in " + file("new.per") +
                       "\n");
  // One emptied channel, in the singular; none emptied, no word.
  write_file(file("four.csv"), "Location,Frequency\r\n1,460.5\r\n2,460.6\r\n3,460.7\r\n5,461.0\r\n");
  r = run({file("four.csv"), "--into", file("five.per"), file("new.per")});
  // Location 4 is the one left out, so the wording changes to "channel", "has" and "is".
  EXPECT_EQ(r.err, "perconv: " + file("four.csv") + ": warning: channel 4 of " + file("five.per") +
                       " has no row here and is empty in " + file("new.per") + "\n");
  write_file(file("all.csv"),
             "Location,Frequency\r\n1,460.5\r\n2,460.6\r\n3,460.7\r\n4,460.8\r\n5,461.0\r\n");
  r = run({file("all.csv"), "--into", file("five.per"), file("new.per")});
  EXPECT_EQ(r.err, "");
}

// Location names the channel; --renumber packs the rows instead.
TEST_F(Perconv, CsvLocationsBeyondTheRadioNeedRenumber) {
  Personality base;
  memset(base.bytes, 0, sizeof base.bytes);
  base.set_band(2);
  // The zeroed count code stands for 2 channels, so Locations 10 and 20 are both beyond the radio.
  write_file(file("two.per"), bytes_of(base));  // 2 channels
  write_file(file("far.csv"), "Location,Frequency\r\n10,151.625\r\n20,152.0\r\n");
  Outcome r = run({file("far.csv"), "--into", file("two.per"), file("new.per")});
  EXPECT_EQ(r.status, PERCONV_REFUSED);
  // The refusal is about the first row that does not fit, and it tells the user of the option that
  // helps.
  EXPECT_EQ(r.err, "perconv: " + file("far.csv") +
                       ": row 2, column Location: location 10 is channel 10, beyond the 2 channels "
                       "of this radio (--renumber fills the channels in the order of Location)\n");
  EXPECT_FALSE(std::filesystem::exists(file("new.per")));
  // The option comes after the file names, which is allowed as long as no -- stands before it.
  r = run({file("far.csv"), "--into", file("two.per"), file("new.per"), "--renumber"});
  EXPECT_EQ(r.status, PERCONV_OK) << r.err;
  std::string bytes = read_file(file("new.per"));
  Personality p;
  memcpy(p.bytes, bytes.data(), PERSONALITY_SIZE);
  // Location 10 comes first and fills channel 1, at index 0; Location 20 fills channel 2.
  EXPECT_EQ(p.channel(0).rx_freq(), 151.625);
  EXPECT_EQ(p.channel(1).rx_freq(), 152.0);
}

// Covers the three statuses of --diff: equal, different, and a file that cannot be used.
TEST_F(Perconv, DiffPrintsTheFieldsAndTellsByItsStatus) {
  Personality a;
  memset(a.bytes, 0, sizeof a.bytes);
  a.set_band(2);
  a.channel(2 - 1).set_rx_freq(155.0);
  // Copied after the band and the 155.0 are set, so the two differ only in what is changed from
  // here on.
  Personality b = a;
  b.channel(1).set_rx_freq(155.00625);
  // Code 1 means 8 channels, so that channel 3, set in b below, is one of them. Both files get it,
  // which keeps the code itself out of the differences.
  a.set_channel_count_code(1);
  b.set_channel_count_code(1);
  b.channel(2).set_rx_freq(150.0);
  write_file(file("a.per"), bytes_of(a));
  write_file(file("b.per"), bytes_of(b));
  Outcome r = run({"--diff", file("a.per"), file("b.per")});
  EXPECT_EQ(r.status, PERCONV_DIFFERENT);
  // Channels are numbered from 1 and frequencies stand in their shortest text: 155.0, not
  // 155.000000.
  EXPECT_EQ(r.out, "channel 2 rx_freq 155.0 -> 155.00625\nchannel 3 rx_freq 0.0 -> 150.0\n");
  EXPECT_EQ(run({"--diff", file("a.per"), file("a.per")}).status, PERCONV_OK);

  // One byte short of a personality file. It can be read, but its length gives it away.
  write_file(file("short.per"), std::string(4103, '\0'));
  r = run({"--diff", file("a.per"), file("short.per")});
  EXPECT_EQ(r.status, PERCONV_DIFF_FAILED);
  EXPECT_EQ(r.err, "perconv: " + file("short.per") +
                       ": not a personality file: 4103 bytes, where a personality file has 4104\n");
  // A missing file has the same status as one of the wrong length, and not the 1 that means the
  // files differ.
  EXPECT_EQ(run({"--diff", file("a.per"), file("missing.per")}).status, PERCONV_DIFF_FAILED);
}

// A table of command lines with the status and the start of the message for each. Many name files
// that do not exist: a mistake in the command line has to be found before a file is read, or the
// status would be PERCONV_REFUSED.
TEST_F(Perconv, CommandLines) {
  write_file(file("a.per"), std::string(PERSONALITY_SIZE, '\0'));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;  // the start of standard error
  };
  const std::string a = file("a.per");
  const Case cases[] = {
      {{}, PERCONV_USAGE, "perconv: two files are needed"},
      {{a}, PERCONV_USAGE, "perconv: two files are needed"},
      {{a, file("b.per"), file("c.per")}, PERCONV_USAGE, "perconv: two files are needed"},
      {{file("x.json"), file("y.JSON")}, PERCONV_USAGE, "perconv: one of the two files"},
      {{a, file("b.per")}, PERCONV_USAGE, "perconv: one of the two files"},
      {{file("x.csv"), a}, PERCONV_USAGE, "perconv: a CSV holds only channels"},
      {{file("x.csv"), "--into", a, file("y.json")}, PERCONV_USAGE, "perconv: --into takes a CSV"},
      {{file("x.csv"), "--into"}, PERCONV_USAGE, "perconv: --into needs"},
      {{"--diff", a}, PERCONV_USAGE, "perconv: --diff compares two"},
      {{"--bogus", a, file("x.json")}, PERCONV_USAGE, "perconv: unknown option --bogus"},
      {{a, "-x", file("x.json")}, PERCONV_USAGE, "perconv: unknown option -x"},
      {{"--diff", "--diff", a, a}, PERCONV_USAGE, "perconv: option --diff given twice"},
      {{"--dif", a, a}, PERCONV_USAGE,
       "perconv: unknown option --dif (did you mean --diff?); see perconv --help\n"},
      {{file("none.per"), file("x.json")}, PERCONV_REFUSED, "perconv: "},
      {{file("none.json"), file("x.per")}, PERCONV_REFUSED, "perconv: "},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    std::string line = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(r.status, c.status) << line << " " << r.err;
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // c.err.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // A mistake on the command line is one line.
    if (c.status == PERCONV_USAGE) {
      // The first line end is also the last character, so there is just one line.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_NE(r.err.find("; see perconv --help\n"), std::string::npos) << r.err;
    }
  }
  {
    // After "--" a name that starts with "--" is a file.
    ScopedChdir here(dir_.path());
    // The names are relative because a full path would not start with "--". The export also shows
    // that a personality of zeros is accepted.
    EXPECT_EQ(run({"--", "a.per", "--odd.json"}).status, PERCONV_OK);
    EXPECT_TRUE(std::filesystem::exists(file("--odd.json")));
  }
  // Help wins although one file alone would be a mistake, since it is settled before the files are
  // counted.
  Outcome help = run({a, "-h"});
  EXPECT_EQ(help.status, PERCONV_OK);
  EXPECT_NE(help.out.find("Exit status: 0 done"), std::string::npos);
  EXPECT_EQ(run({"--version"}).out, "perconv " SUITE_VERSION "\n");
}

// Lets the first rename fail, the step that would put the new file in the place of the old one.
TEST_F(Perconv, AFailedWriteLeavesTheOldOutput) {
  write_file(file("a.json"), "old");
  FaultyFileSystem fs;
  fs.fail_rename_at = 1;
  std::string in = example(), out = file("a.json");
  // run makes its own file system, so this test builds argv by hand to pass in the faulty one.
  char* argv[] = {const_cast<char*>("perconv"), in.data(), out.data()};
  EXPECT_EQ(perconv_main(3, argv, fs), PERCONV_REFUSED);
  EXPECT_EQ(read_file(file("a.json")), "old");
  // Besides the old output nothing is left, so the temporary file of the failed write is gone as
  // well.
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"a.json"});
}

// Starts perconv as a child process for an export, an import and a comparison, which the tests
// that call perconv_main directly do not cover.
TEST_F(Perconv, TheProgramRunsAsAProgram) {
  EXPECT_EQ(run_child({"perconv", example(), file("r.json")}).status, PERCONV_OK);
  EXPECT_EQ(run_child({"perconv", file("r.json"), file("r.per")}).status, PERCONV_OK);
  const ChildRun diff = run_child({"perconv", "--diff", example(), file("r.per")});
  EXPECT_EQ(diff.status, PERCONV_OK);
  EXPECT_EQ(diff.out, "");
  EXPECT_EQ(read_file(file("r.per")), read_file(example()));
}

}  // namespace
