// The report, byte for byte, and perprint's command line and failures.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "personality/personality.h"
#include "print/perprint_main.h"
#include "print/report.h"
#include "testing/fixtures.h"
#include "testing/program_file_system.h"
#include "testing/temp_dir.h"

namespace {

// Runs perprint_main against files in temporary directories and compares exit status, captured
// output and report files with exact texts. Test personalities start from all zeros and set only
// the fields that matter, then bytes_of turns them into file contents. Each run whose output is
// checked on its own gets a new ProgramFileSystem, so texts of different runs do not mix. The
// squelch functions are also called directly, because the report shows only their first five
// characters.
int run(FileSystem& fs, std::vector<std::string> args) {
  return run_program(perprint_main, fs, std::move(args));
}

// Clearing every byte makes each unset field read as zero: band 0, count code 0 (two rows), no
// texts and no squelch.
Personality zeros() {
  Personality p;
  memset(p.bytes, 0, sizeof p.bytes);
  return p;
}

// The length is given explicitly because the bytes contain zeros, at which a plain C string would
// end.
std::string bytes_of(const Personality& p) {
  return std::string(reinterpret_cast<const char*>(p.bytes), PERSONALITY_SIZE);
}

// The example personality, built field by field.
Personality example() {
  Personality p = zeros();
  p.set_cct_timer(3);
  p.set_band(2);
  p.set_flash_display_lights(1);
  // Nine bytes: eight characters and the terminating NUL.
  memcpy(p.last_programmed(), "06/14/91", 9);
  // Three bytes without a NUL, since the field has no room for one.
  memcpy(p.radio_software(), "1.2", 3);
  memcpy(p.radio_text(0), "Line one", 8);
  memcpy(p.radio_text(1), "two", 3);
  ChannelRecord c1 = p.channel(0);
  c1.set_tx_freq(151.625);
  c1.set_rx_freq(151.625);
  c1.set_tx_squelch_type(SQUELCH_CODE);
  c1.set_tx_squelch_value(19);
  c1.set_tx_ste(1);
  c1.set_rx_squelch_type(SQUELCH_CODE_INVERTED);
  // The same key as the transmit side, but inverted: the row shows 023 for Tx and I047 for Rx.
  c1.set_rx_squelch_value(19);
  c1.set_cct_enable(1);
  ChannelRecord c2 = p.channel(1);
  c2.set_tx_freq(154.1);
  c2.set_rx_freq(159.0125);
  c2.set_tx_squelch_type(SQUELCH_TONE);
  // In tenths, so this is 100.0, and the 670 below is 67.00.
  c2.set_tx_squelch_value(1000);
  c2.set_rx_squelch_type(SQUELCH_TONE);
  c2.set_rx_squelch_value(670);
  c2.set_rx_ste(1);
  return p;
}

TEST(Report, ExampleMatchesGoldenByteForByte) {
  // Ties the stored fixture to the fields set in example(), so a golden mismatch after this points
  // at the report and not at the input.
  ASSERT_EQ(fixture("RADIO1"), bytes_of(example()));
  TempDir dir, work;
  copy_fixture(work, "RADIO1");
  ProgramFileSystem fs;
  {
    // The report prints the name as it was typed. Running inside the directory keeps that name a
    // bare "RADIO1", as the golden text needs, instead of a changing temporary path.
    ScopedChdir cd(work.path());
    EXPECT_EQ(run(fs, {"perprint", "RADIO1", dir.file("report")}), 0);
    EXPECT_EQ(run(fs, {"perprint", "RADIO1"}), 0);
  }
  const std::string golden = read_file(std::string(SUITE_SOURCE_DIR) + "/print/testdata/radio1.txt");
  // Stops here on an empty golden text, so that it can't match an empty report.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read_file(dir.file("report")), golden);
  // Standard output and the report file must receive the same bytes.
  EXPECT_EQ(fs.out(), golden);
  EXPECT_EQ(fs.err(), "");
}

TEST(Report, FileOfZeros) {
  TempDir dir;
  write_file(dir.file("z.per"), bytes_of(zeros()));
  ProgramFileSystem fs;
  std::string name = dir.file("z.per");
  ASSERT_EQ(run(fs, {"perprint", name}), 0);
  // The name is spliced in because the temporary path differs from run to run. Count code 0 gives
  // the two rows, and each zero frequency is padded to nine characters.
  const std::string expect =
      "\nPersonality: " + name + "      LB 29.7 - 42" +
      "\n\n                    2 Channel Radio"
      "\n"
      "\nRadio Text\n\n\n\n\n\n\n"  // seven empty text lines
      "\n"
      "\nRadio Options"
      "\n   Carrier Control Timer:    disabled"
      "\n   Flash Display Lights:      No"
      "\n   Flash Channel Lights:      No"
      "\n"
      "\nChannel Data"
      "\n      Tx        Rx        Tx     Rx    Tx  Rx"
      "\n   Ch Freq      Freq      Tone   Tone  STE STE CCT"
      "\n    1 0.00000   0.00000   -      -     -   -   -  "
      "\n    2 0.00000   0.00000   -      -     -   -   -  "
      "\n\n\n  * * * End of Data * * *\f";
  EXPECT_EQ(fs.out(), expect);
}

TEST(Report, SquelchTexts) {
  struct Case {
    uint16_t type, value;
    uint8_t band;
    const char* tx;
    const char* rx;
  };
  // Key 19 is code 023 with inverse 047; UHF bands (3, 4) show receive polarity reversed.
  const Case cases[] = {
      {0, 19, 2, "-", "-"},
      {1, 19, 2, "023   ", "023  "},
      {2, 19, 2, "I047", "I047  "},
      {1, 19, 3, "023   ", "I023"},
      {2, 19, 4, "I047", "047"},
      {1, 19, 5, "023   ", "023  "},
      {1, 20, 2, "000   ", "000  "},  // a key not in the table
      {2, 20, 3, "I000", "000"},
      {3, 670, 2, "67.00  ", "67.00  "},
      {3, 1035, 3, "103.50  ", "103.50  "},
      {3, 1230, 0, "123.00  ", "123.00  "},
      {4, 19, 2, "?4", "?4"},  // no such type: a defined text, no table read
      {0xFFFF, 0, 3, "?65535", "?65535"},
  };
  for (const Case& c : cases) {
    // Sixteen bytes is the least the two functions accept.
    char tx[16], rx[16];
    // These are the texts before the row cuts them, so trailing blanks count: "023   " for
    // transmit but "023  " for receive.
    tx_squelch_text(tx, c.type, c.value);
    rx_squelch_text(rx, c.type, c.value, c.band);
    EXPECT_STREQ(tx, c.tx) << c.type << "/" << c.value << " band " << int(c.band);
    EXPECT_STREQ(rx, c.rx) << c.type << "/" << c.value << " band " << int(c.band);
  }
}

// Lines of the report between two markers, for the checks below.
std::string rows_of(const std::string& report) {
  // The 11 is the length of "STE STE CCT". The result therefore starts with the newline in front
  // of the first row, and as each row begins with one newline, counting newlines counts rows.
  size_t from = report.find("STE STE CCT");
  size_t to = report.find("\n\n\n  * * *");
  return report.substr(from + 11, to - from - 11);
}

TEST(Report, RowsOptionsAndOddValues) {
  Personality p = zeros();
  p.set_band(4);
  p.set_channel_count_code(1);
  p.set_cct_timer(15);
  // Any nonzero value must print "Yes", not just 1.
  p.set_flash_channel_lights(7);
  // Index 7 is the last of the eight rows and prints as channel 8.
  ChannelRecord c = p.channel(7);
  c.set_tx_freq(453.0125);
  c.set_rx_freq(458.5);
  c.set_tx_squelch_type(SQUELCH_TONE);
  c.set_tx_squelch_value(1035);
  c.set_rx_squelch_type(SQUELCH_CODE_INVERTED);
  // Inverted key 19 would read I047, but band 4 reverses receive polarity, so the row below
  // expects 047.
  c.set_rx_squelch_value(19);
  // Unlike CCT, any nonzero STE counts as on.
  c.set_tx_ste(2);
  c.set_cct_enable(2);  // only 1 is "On"
  p.channel(8).set_tx_freq(999.0);  // beyond the count: never printed
  TempDir dir;
  write_file(dir.file("p"), bytes_of(p));
  ProgramFileSystem fs;
  ASSERT_EQ(run(fs, {"perprint", dir.file("p")}), 0);
  const std::string out = fs.out();
  EXPECT_NE(out.find("UHF 450 - 470\n\n                    8 Channel Radio\n"), std::string::npos);
  EXPECT_NE(out.find("Carrier Control Timer:     7.5 mins"), std::string::npos);
  EXPECT_NE(out.find("Flash Channel Lights:     Yes"), std::string::npos);
  const std::string rows = rows_of(out);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 8);
  // Tone 1035 becomes "103.50  " and is cut to "103.5"; the inverse code 047 is padded to the same
  // five characters.
  EXPECT_NE(rows.find("\n    8 453.01250 458.50000 103.5  047   On  -   -  "), std::string::npos);
  EXPECT_EQ(rows.find("999"), std::string::npos);

  // Values outside the format's ranges print a defined text and 16 rows.
  p.set_band(9);
  // An unknown count code falls through to the full 16 rows, which is why channel 15 can be
  // checked below.
  p.set_channel_count_code(200);
  // The largest timer byte: 255 half minutes are 127.5.
  p.set_cct_timer(255);
  p.channel(15).set_rx_squelch_type(9);
  write_file(dir.file("p"), bytes_of(p));
  // A second file system, so that the first report's text is not searched again.
  ProgramFileSystem fs2;
  ASSERT_EQ(run(fs2, {"perprint", dir.file("p")}), 0);
  const std::string odd = fs2.out();
  EXPECT_NE(odd.find("      Band 9 (unknown)\n\n                   Count code 200 (unknown)\n"),
            std::string::npos);
  EXPECT_NE(odd.find("127.5 mins"), std::string::npos);
  const std::string odd_rows = rows_of(odd);
  EXPECT_EQ(std::count(odd_rows.begin(), odd_rows.end(), '\n'), 16);
  // Type 9 does not exist, so the receive cell shows the type number after a question mark.
  EXPECT_NE(odd_rows.find("\n   16 0.00000   0.00000   -      ?9   "), std::string::npos);
}

TEST(Report, TextFieldsNeverReadPastTheirBytes) {
  Personality p = zeros();
  // Fills all 11 bytes, so only the size limit can end the text.
  memset(p.last_programmed(), 'D', LAST_PROGRAMMED_SIZE);  // no NUL before radio_software
  memcpy(p.radio_software(), "1.3", 3);                     // and none after it
  for (uint8_t line = 0; line < RADIO_TEXT_LINES; ++line) {
    // Each line gets its own letter, so running over into the next line would show as a change of
    // letter.
    memset(p.radio_text(line), 'a' + line, RADIO_TEXT_LINE_SIZE);
  }
  TempDir dir;
  write_file(dir.file("p"), bytes_of(p));
  ProgramFileSystem fs;
  ASSERT_EQ(run(fs, {"perprint", dir.file("p")}), 0);
  const std::string out = fs.out();
  // A date read too far would pull the "1.3" that follows it into the run of D's.
  EXPECT_NE(out.find("\n\nLast used:     " + std::string(11, 'D') + "         Radio Software: 1.3\n"),
            std::string::npos);
  for (int line = 0; line < RADIO_TEXT_LINES; ++line) {
    // The newline right after the 35 letters proves that the line stopped at its own end.
    EXPECT_NE(out.find("\n   " + std::string(35, static_cast<char>('a' + line)) + "\n"),
              std::string::npos);
  }
}

TEST(Report, EmptyFirstTextLineHidesTheOthers) {
  Personality p = zeros();
  memcpy(p.radio_text(1), "hidden", 6);
  TempDir dir;
  write_file(dir.file("p"), bytes_of(p));
  ProgramFileSystem fs;
  ASSERT_EQ(run(fs, {"perprint", dir.file("p")}), 0);
  // Nine newlines: seven for the text lines, one that closes the block and one that starts the
  // options heading.
  EXPECT_NE(fs.out().find("\nRadio Text\n\n\n\n\n\n\n\n\nRadio Options"), std::string::npos);
  EXPECT_EQ(fs.out().find("hidden"), std::string::npos);
}

TEST(Perprint, WrongLengthWritesTheTwoLinesOnly) {
  // An empty file, then one byte short of and one byte beyond the 4104 of a personality.
  for (size_t size : {size_t{0}, size_t{4103}, size_t{4105}}) {
    TempDir dir;
    const std::string name = dir.file("bad");
    write_file(name, std::string(size, '\0'));
    ProgramFileSystem fs;
    // The status is 1 although the report file is written, because its content only says that the
    // input is invalid.
    EXPECT_EQ(run(fs, {"perprint", name, dir.file("report")}), 1) << size;
    // Compares the whole file, so a newline or form feed after the second name would fail too.
    EXPECT_EQ(read_file(dir.file("report")),
              "\n***  Invalid Personality  *** " + name +
                  "\n***  File is not a correct Personality  *** " + name)
        << size;
    EXPECT_EQ(fs.out(), "");
  }
}

TEST(Perprint, FailuresWriteNothingButOneErrorLine) {
  TempDir dir;
  // All zeros at the right length is a valid personality, so the cases that name it fail for their
  // other arguments.
  write_file(dir.file("good"), std::string(PERSONALITY_SIZE, '\0'));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  // Status 1 is for files that can't be read or created, 2 for a command line that can't be
  // understood. The texts are complete, newline included, and are compared whole.
  const Case cases[] = {
      {"missing file", {"perprint", dir.file("missing"), dir.file("report")}, 1,
       "perprint: cannot read " + dir.file("missing") + ": No such file or directory\n"},
      {"directory", {"perprint", dir.path(), dir.file("report")}, 1,
       "perprint: cannot read " + dir.path() + ": Is a directory\n"},
      {"report not creatable",
       {"perprint", dir.file("good"), dir.file("no/such/dir/report")}, 1,
       "perprint: cannot create report file " + dir.file("no/such/dir/report") +
           ": No such file or directory\n"},
      {"no file named", {"perprint"}, 2, "perprint: no personality file named; see perprint --help\n"},
      {"unknown option", {"perprint", "--colour"}, 2, "perprint: unknown option --colour; see perprint --help\n"},
      {"unknown short option", {"perprint", dir.file("good"), "-w"}, 2,
       "perprint: unknown option -w; see perprint --help\n"},
      {"three files", {"perprint", dir.file("good"), dir.file("report"), dir.file("more")}, 2,
       "perprint: one personality file and one report file only, not also " + dir.file("more") +
           "; see perprint --help\n"},
  };
  for (const Case& c : cases) {
    ProgramFileSystem fs;
    EXPECT_EQ(run(fs, c.args), c.status) << c.name;
    EXPECT_EQ(fs.err(), c.err_start) << c.name;
    EXPECT_EQ(fs.out(), "") << c.name;
    // The directory must still hold only "good": no failure may leave a report behind, not even an
    // empty one.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"good"}) << c.name;
  }
}

TEST(Perprint, HelpVersionAndDoubleDash) {
  ProgramFileSystem help;
  // Help is answered before any file is opened, so RADIO1 need not exist, and the option may
  // follow the name.
  EXPECT_EQ(run(help, {"perprint", "RADIO1", "-h"}), 0);
  // rfind with position 0 can match only at the start, which makes it a "begins with" test.
  EXPECT_EQ(help.out().rfind("Usage: perprint", 0), 0u);
  ProgramFileSystem version;
  EXPECT_EQ(run(version, {"perprint", "--version"}), 0);
  EXPECT_EQ(version.out(), "perprint " SUITE_VERSION "\n");

  TempDir dir;
  write_file(dir.file("--help"), std::string(PERSONALITY_SIZE, '\0'));
  ProgramFileSystem fs;
  // The bare name has to start with a dash to test the double dash; the full path from dir.file
  // would not.
  ScopedChdir cd(dir.path());
  EXPECT_EQ(run(fs, {"perprint", "--", "--help"}), 0);
  EXPECT_EQ(fs.out().rfind("\nPersonality: --help      LB 29.7 - 42", 0), 0u);
}

TEST(Perprint, WriteErrorOnOutputIsAFailure) {
  TempDir dir;
  write_file(dir.file("good"), std::string(PERSONALITY_SIZE, '\0'));
  // /dev/full takes the open and refuses every write.
  ProgramFileSystem fs;
  // /dev/full is not a regular file, so the check on an old report's size passes it by and the
  // failure comes from the output itself.
  EXPECT_EQ(run(fs, {"perprint", dir.file("good"), "/dev/full"}), 1);
  EXPECT_EQ(fs.err(), "perprint: cannot write the report to /dev/full: No space left on device\n");
}

}  // namespace

namespace {

// A report never takes a personality's place; any other file is replaced, and
// a device (a printer, /dev/null here) is written into.
TEST(Perprint, ReportTargets) {
  TempDir dir;
  const std::string personality(PERSONALITY_SIZE, '\0');
  write_file(dir.file("P"), personality);
  // A second personality with the same contents as P but a different file: only its size can
  // protect it, since the same-file check finds two distinct files.
  write_file(dir.file("OTHER"), personality);
  write_file(dir.file("old.txt"), "an old report");
  write_file(dir.file("short"), "abc");  // not a personality, so its "report" may replace it
  // The target is relative to the link's own directory, so this is a second name for P that
  // comparing the names alone would miss.
  ASSERT_EQ(symlink("P", dir.file("link").c_str()), 0);
  struct Case {
    std::string personality;
    std::string report;
    int status;
    std::string err;
  };
  // Status 2 comes from the same-file check, status 1 from the size check. The short file named
  // twice shows that the first check does not depend on size, as three bytes would pass the
  // second.
  const Case cases[] = {
      {"P", "P", 2, "perprint: the personality file " + dir.file("P") + " and the report " +
                        dir.file("P") + " are the same file\n"},
      {"P", "link", 2, "perprint: the personality file " + dir.file("P") + " and the report " +
                           dir.file("link") + " are the same file\n"},
      {"short", "short", 2, "perprint: the personality file " + dir.file("short") +
                                " and the report " + dir.file("short") + " are the same file\n"},
      {"P", "OTHER", 1, "perprint: " + dir.file("OTHER") +
                            ": is a personality file (4104 bytes); not replaced by a report\n"},
      {"P", "old.txt", 0, ""},
  };
  // The cases share one directory and P is the input of several, so a refused run that damaged it
  // would upset the later ones as well.
  for (const Case& c : cases) {
    ProgramFileSystem fs;
    EXPECT_EQ(run(fs, {"perprint", dir.file(c.personality), dir.file(c.report)}), c.status)
        << c.report;
    EXPECT_EQ(fs.err(), c.err) << c.report;
  }
  // Status and message alone don't show that a refused run kept its hands off the files, so the
  // contents are compared too.
  EXPECT_EQ(read_file(dir.file("P")), personality);
  EXPECT_EQ(read_file(dir.file("OTHER")), personality);
  EXPECT_EQ(read_file(dir.file("short")), "abc");
  // The old text is gone and the file now begins with the report's heading.
  EXPECT_EQ(read_file(dir.file("old.txt")).rfind("\nPersonality: ", 0), 0u);

  ProgramFileSystem device;
  EXPECT_EQ(run(device, {"perprint", dir.file("P"), "/dev/null"}), 0);
  EXPECT_EQ(device.err(), "");
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  // The device must still be a character device, not a regular file created in its place.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
