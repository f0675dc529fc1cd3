// radread against the simulated radio in virtual time: every outcome checked
// by exit status, what the personality file holds, "G9" and the port.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "personality/image.h"
#include "personality/personality.h"
#include "read/decode.h"
#include "read/radread_main.h"
#include "platform/takeover.h"
#include "platform/posix/serial_devices.h"
#include "testing/fixtures.h"
#include "testing/headless_kit.h"
#include "testing/own_bytes.h"
#include "testing/radio_bench.h"
#include "write/encode.h"

namespace {

const std::string EXAMPLE = fixture_path("RADIO1");

// The radio's memory: the example personality's image.
std::string example_image() {
  Personality p;
  memcpy(p.bytes, read_file(EXAMPLE).data(), PERSONALITY_SIZE);
  uint8_t image[IMAGE_BUFFER_SIZE] = {};
  encode_channels(p, image, encode_options(p, image));
  image_seal(image);
  return std::string(reinterpret_cast<char*>(image), IMAGE_SIZE);
}

// The first offset at which two files differ, or -1 when they are equal.
long first_difference(const std::string& a, const std::string& b) {
  if (a == b) return -1;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return static_cast<long>(n);
}

std::string decoded(const std::string& image, const char* version) {
  Personality p;
  char message[96];
  EXPECT_EQ(decode_image(reinterpret_cast<const uint8_t*>(image.data()), version, p, message,
                         sizeof message),
            1);
  return std::string(reinterpret_cast<char*>(p.bytes), PERSONALITY_SIZE);
}

// A bench whose radio holds the example image.
struct Bench : RadioBench {
  explicit Bench(const std::string& options = "", const std::string& input = "")
      : RadioBench(options, input) {
    const std::string image = example_image();
    memcpy(radio()->model().memory().data(), image.data(), IMAGE_SIZE);
  }
  int run(CursesKit* kit = nullptr) {
    return run_program(radread_main, fs, {"radread", dir.file("NEW")}, kit);
  }
  std::string file() const { return read_file(dir.file("NEW")); }
  bool exists() const { return std::filesystem::exists(dir.file("NEW")); }
};

TEST(RadreadRadio, ReadsTheRadioIntoANewFile) {
  Bench bench("--software 13");
  EXPECT_EQ(bench.run(), RADREAD_OK) << bench.fs.err();
  EXPECT_EQ(bench.fs.err(),
            "radread: Beginning radio handshake sequence.\n"
            "radread: Reading radio personality.\n"
            "radread: Reading radio personality. 25%\n"
            "radread: Reading radio personality. 50%\n"
            "radread: Reading radio personality. 75%\n"
            "radread: Reading radio personality. 100%\n"
            "radread: Verify passed\n"
            "radread: " + bench.dir.file("NEW") + ": saved (radio software 1.3)\n");
  const std::string file = bench.file();
  EXPECT_EQ(first_difference(file, decoded(example_image(), "13")), -1);
  EXPECT_EQ(file[5], 0);                // never a date
  EXPECT_EQ(file.substr(16, 3), "1.3");  // the version the radio reported
  EXPECT_EQ(bench.heard(), "PROGG2G7G9");
  EXPECT_FALSE(bench.radio()->model().programming_mode());
  EXPECT_TRUE(bench.port_given_back());
  // "Verify passed" stays up for more than 19 ticks before "G9".
  const double tick = 65536.0 / 1193182.0;
  const double pause = bench.times_of("pc")[8] - bench.times_of("radio").back();
  EXPECT_GT(pause, 19 * tick);
  EXPECT_LT(pause, 21 * tick);
}

TEST(RadreadRadio, FailuresWriteNoFile) {
  struct Case {
    const char* options;
    int status;
    std::string boxes;
    std::string heard;
    std::string outcome;  // of the final line
  };
  std::string prog12;
  for (int i = 0; i < 12; ++i) prog12 += "PROG";
  const Case cases[] = {
      {"--fault silent", RADREAD_NO_RADIO,
       "radread: Beginning radio handshake sequence.\n"
       "radread: Error - Check Connections. Recycle power on radio.\n",
       prog12 + "G9", "not saved: the radio's image did not arrive"},
      {"--fault stop-read=700", RADREAD_NO_RADIO,
       "radread: Beginning radio handshake sequence.\n"
       "radread: Reading radio personality.\n"
       "radread: Reading radio personality. 25%\n"
       "radread: Reading radio personality. 50%\n"
       "radread: Read failed. Check Connection.\n",
       "PROGG2G7G9", "not saved: the radio's image did not arrive"},
      {"--fault bad-checksum", RADREAD_FAILED,
       "radread: Beginning radio handshake sequence.\n"
       "radread: Reading radio personality.\n"
       "radread: Reading radio personality. 25%\n"
       "radread: Reading radio personality. 50%\n"
       "radread: Reading radio personality. 75%\n"
       "radread: Reading radio personality. 100%\n"
       "radread: Checksum failed\n",
       "PROGG2G7G9", "not saved: the radio's image has a wrong checksum"},
  };
  for (const Case& c : cases) {
    Bench bench(c.options);
    EXPECT_EQ(bench.run(), c.status) << c.options;
    EXPECT_EQ(bench.fs.err(), c.boxes + "radread: " + bench.dir.file("NEW") + ": " + c.outcome + "\n")
        << c.options;
    EXPECT_FALSE(bench.exists()) << c.options;
    EXPECT_EQ(bench.heard(), c.heard) << c.options;
    EXPECT_TRUE(bench.port_given_back()) << c.options;
  }
}

TEST(RadreadRadio, AnExistingFileIsReplacedOnlyOnYes) {
  struct Case {
    std::string input;
    int status;
    bool replaced;
  };
  const Case cases[] = {
      {"n\n", RADREAD_OK, false}, {"", RADREAD_OK, false},
      {"x\nY\n", RADREAD_OK, true}, {"y\n", RADREAD_OK, true},
  };
  for (const Case& c : cases) {
    Bench bench("", c.input);
    write_file(bench.dir.file("NEW"), "an older, longer file than any personality " + std::string(5000, 'x'));
    const std::string before = bench.file();
    EXPECT_EQ(bench.run(), c.status) << c.input;
    if (c.replaced) {
      EXPECT_EQ(first_difference(bench.file(), decoded(example_image(), "12")), -1) << c.input;
      EXPECT_EQ(bench.file().size(), PERSONALITY_SIZE) << c.input;
    } else {
      EXPECT_EQ(bench.file(), before) << c.input;
      EXPECT_EQ(bench.heard(), "") << c.input;  // the port was never touched
    }
  }
}

// A file that another program (or a second radread) makes under the new
// name while the radio is read is never replaced unasked: the question comes
// back, and its answer decides.
TEST(RadreadRadio, AFileThatAppearsDuringTheReadBringsTheQuestionBack) {
  struct Case {
    std::string input;
    bool replaced;
  };
  const Case cases[] = {{"n\n", false}, {"", false}, {"y\n", true}};
  for (const Case& c : cases) {
    Bench bench("", c.input);
    const std::string other = read_file(EXAMPLE);
    bench.fs.before_read_open = [&](const char* path) {
      const std::string opened = path;
      // The setup file is read after the question and before the radio.
      if (opened.size() > 7 && opened.substr(opened.size() - 7) == "kpz.ovr") {
        write_file(bench.dir.file("NEW"), other);
      }
    };
    EXPECT_EQ(bench.run(), RADREAD_OK) << c.input;
    const std::string err = bench.fs.err();
    EXPECT_NE(err.find("File exists. Press 'Y' to overwrite, 'N' to quit."), std::string::npos) << err;
    if (c.replaced) {
      EXPECT_EQ(first_difference(bench.file(), decoded(example_image(), "12")), -1) << c.input;
      EXPECT_NE(err.find(": saved (radio software 1.2)\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(bench.file(), other) << c.input;
      EXPECT_NE(err.find(": kept (not replaced)\n"), std::string::npos) << err;
    }
  }
}

TEST(RadreadRadio, TheQuestionOnATerminalTakesOneKey) {
  // On a screen the keys 'x', Enter and 'N' end the run after the third.
  Bench bench;
  write_file(bench.dir.file("NEW"), "old");
  HeadlessKit kit;
  kit.keys = {'x', 13, 'N'};
  EXPECT_EQ(bench.run(&kit), RADREAD_OK);
  EXPECT_EQ(bench.file(), "old");
  EXPECT_TRUE(kit.keys.empty());
  EXPECT_EQ(bench.heard(), "");
}

TEST(RadreadRadio, SaveThatFails) {
  Bench bench;
  bench.fs.fail_replace_of = bench.dir.file("NEW");
  EXPECT_EQ(bench.run(), RADREAD_FAILED);
  EXPECT_NE(bench.fs.err().find("radread: Could not save file.\nradread: No space left on device\n"),
            std::string::npos)
      << bench.fs.err();
  EXPECT_FALSE(bench.exists());
  EXPECT_EQ(bench.heard().substr(bench.heard().size() - 2), "G9");
}

TEST(RadreadRadio, PortThatCannotBeTakenOverStopsTheRun) {
  RadioBench bench("", "", "/nonexistent/ttyUSB9");
  // The hint names an adapter that is plugged in, or the usual first name.
  const std::vector<std::string> usb = usb_serial_devices(SystemRoots{});
  const std::string adapter = usb.empty() ? "/dev/ttyUSB0" : usb.front();
  EXPECT_EQ(run_program(radread_main, bench.fs, {"radread", bench.dir.file("NEW")}), RADREAD_NO_RADIO);
  EXPECT_EQ(bench.fs.err(), "radread: Failed to initialize Comm Port.\n"
                           "radread: COM1 is /nonexistent/ttyUSB9: no such device (set RADIO_COM1 to "
                           "the adapter, e.g. " + adapter + ")\n"
                           "radread: " + bench.dir.file("NEW") +
                               ": not saved: the serial port cannot be taken over: COM1 is "
                   "/nonexistent/ttyUSB9: no such device (set RADIO_COM1 to the adapter, e.g. " +
                   adapter + ")\n");
  EXPECT_FALSE(std::filesystem::exists(bench.dir.file("NEW")));
}

// What the last line says of an old file: unchanged after every failure, and
// kept when the user says no.
TEST(RadreadRadio, TheFinalLineTellsOfTheOldFile) {
  struct Case {
    const char* options;
    const char* input;
    std::string outcome;
  };
  const Case cases[] = {
      {"--fault bad-checksum", "y\n",
       "not saved: the radio's image has a wrong checksum; the old NEW is unchanged"},
      {"--fault silent", "yes\n", "not saved: the radio's image did not arrive; the old NEW is unchanged"},
      {"", "No\n", "kept (not replaced)"},
  };
  for (const Case& c : cases) {
    Bench bench(c.options, c.input);
    write_file(bench.dir.file("NEW"), "old");
    bench.run();
    const std::string err = bench.fs.err();
    std::string outcome = c.outcome;
    if (size_t at = outcome.find("old NEW"); at != std::string::npos) {
      outcome.replace(at + 4, 3, bench.dir.file("NEW"));
    }
    EXPECT_EQ(err.substr(err.rfind('\n', err.size() - 2) + 1),
              "radread: " + bench.dir.file("NEW") + ": " + outcome + "\n")
        << c.options;
    EXPECT_EQ(bench.file(), "old") << c.options;
  }
}

TEST(RadreadRadio, NoFileNamedIsAFailure) {
  RadioBench bench;
  EXPECT_EQ(run_program(radread_main, bench.fs, {"radread"}), RADREAD_NO_RADIO);
  EXPECT_EQ(bench.fs.out(), "\a\a");
  EXPECT_EQ(bench.fs.err(), "radread: Must specify a filename\n");
}

}  // namespace

namespace {

TEST(RadreadRadio, StopBySignalAtAnyPoint) {
  for (size_t at : {1u, 2u, 3u, 4u, 5u, 9u, 300u, 1000u, 1040u}) {
    Bench bench;
    bench.radio()->model().set_log([&bench, at](const std::string& line) {
      bench.radio_log.push_back(line);
      if (bench.radio_log.size() == at) takeover_request_stop(15);
    });
    EXPECT_EQ(bench.run(), 128 + 15) << at;
    // No file, or (stopped after the save) the complete one; the last line says which.
    const bool saved = bench.exists();
    EXPECT_TRUE(!saved || first_difference(bench.file(), decoded(example_image(), "12")) == -1)
        << at;
    const std::string err = bench.fs.err();
    const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
    EXPECT_EQ(last, "radread: " + bench.dir.file("NEW") +
                        (saved ? ": saved (radio software 1.2)\n" : ": stopped by SIGTERM: not saved\n"))
        << at;
    EXPECT_EQ(bench.heard().substr(bench.heard().size() - 2), "G9") << at;
    EXPECT_FALSE(bench.radio()->model().programming_mode()) << at;
    EXPECT_TRUE(bench.port_given_back()) << at;
    takeover_request_stop(0);
  }
}

// The identification reply is followed by a byte the radio should not send:
// the image is read after it, one character late, and the checksum catches it.
TEST(RadreadRadio, AByteAfterTheIdentificationShiftsTheImage) {
  Bench bench("--fault trailing-byte");
  EXPECT_EQ(bench.run(), RADREAD_FAILED);
  EXPECT_NE(bench.fs.err().find("radread: Checksum failed\n"), std::string::npos) << bench.fs.err();
  EXPECT_FALSE(bench.exists());
}

}  // namespace

namespace {

// A name the file cannot be saved under is refused before the question and
// before the radio is read: nothing is sent, nothing replaced.
TEST(RadreadRadio, ATargetThatCannotBeSavedIsRefusedBeforeTheRead) {
  Bench bench("", "y\n");
  ASSERT_EQ(mkdir(bench.dir.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(bench.dir.file("fifo").c_str(), 0644), 0);
  write_file(bench.dir.file("master"), "kept");
  ASSERT_EQ(chmod(bench.dir.file("master").c_str(), 0444), 0);
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {"dir", "Is a directory"},
      {"fifo", "Is a fifo or socket, not a regular file"},
      {"master", "Permission denied (the file is write-protected)"},
      {"no-such-dir/NEW", "No such file or directory"},
  };
  const std::vector<std::string> before = bench.dir.entries();
  for (const Case& c : cases) {
    const std::string name = bench.dir.file(c.name);
    ProgramFileSystem fs("y\n");
    EXPECT_EQ(run_program(radread_main, fs, {"radread", name}), RADREAD_FAILED) << c.name;
    EXPECT_EQ(fs.err(), "radread: Cannot save the personality file.\nradread: " + name + ": " +
                            c.reason + "\nradread: " + name +
                            ": not saved: it cannot be saved under this name: " + c.reason + "\n");
  }
  EXPECT_EQ(bench.heard(), "");
  EXPECT_EQ(read_file(bench.dir.file("master")), "kept");
  EXPECT_EQ(bench.dir.entries(), before);
}

// On the screen the question names the file; a long path is shown by its name.
TEST(RadreadRadio, TheQuestionNamesTheFile) {
  Bench bench("", "");
  write_file(bench.dir.file("NEW"), "old");
  HeadlessKit kit;
  kit.keys.push_back('n');
  EXPECT_EQ(bench.run(&kit), RADREAD_OK);
  bool named = false;
  for (const HeadlessKit::Display& d : kit.refreshes) {
    if (HeadlessKit::text_of(d, 12).find("File exists.") == std::string::npos) continue;
    const std::string line = HeadlessKit::text_of(d, 13);
    const std::string full = bench.dir.file("NEW");
    named = line.find(full.size() < 50 ? full : std::string("NEW")) != std::string::npos;
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(bench.file(), "old");
  EXPECT_EQ(bench.heard(), "");
}

// A personality file holds what no radio does: its radio text and its date.
// The question says what a new file would not have, on the screen and in line
// mode; --keep-text carries the text into the new file.
TEST(RadreadRadio, TheQuestionSaysWhatOnlyTheFileHolds) {
  const std::string lost = ": lost if replaced: 2 lines of radio text, the date 06/14/91 "
                           "(--keep-text keeps it)";
  {
    Bench bench("", "n\n");
    write_file(bench.dir.file("NEW"), read_file(EXAMPLE));
    EXPECT_EQ(bench.run(), RADREAD_OK);
    EXPECT_EQ(bench.fs.err().substr(0, 120),
              ("radread: File exists. Press 'Y' to overwrite, 'N' to quit.\nradread: " +
               bench.dir.file("NEW") + lost + "\n")
                  .substr(0, 120));
    EXPECT_NE(bench.fs.err().find(bench.dir.file("NEW") + lost + "\n"), std::string::npos)
        << bench.fs.err();
    EXPECT_EQ(bench.file(), read_file(EXAMPLE));
  }
  {
    // On a terminal the box's second text, wrapped within the frame.
    Bench bench;
    write_file(bench.dir.file("NEW"), read_file(EXAMPLE));
    HeadlessKit kit;
    kit.keys.push_back('n');
    EXPECT_EQ(bench.run(&kit), RADREAD_OK);
    std::string shown;
    for (const HeadlessKit::Display& d : kit.refreshes) {
      if (HeadlessKit::text_of(d, 12).find("File exists.") == std::string::npos) continue;
      shown.clear();
      // The rows of the second text, joined again.
      for (int row = 13; row < 17; ++row) {
        const std::string text = HeadlessKit::text_of(d, row, 11, 70);  // inside the frame
        const size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        shown += text.substr(first, text.find_last_not_of(' ') - first + 1) + " ";
      }
    }
    EXPECT_NE(shown.find("2 lines of radio text"), std::string::npos) << shown;
    EXPECT_NE(shown.find("06/14/91"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(--keep-text keeps it)"), std::string::npos) << shown;
  }
  {
    Bench bench("", "y\n");
    write_file(bench.dir.file("NEW"), read_file(EXAMPLE));
    EXPECT_EQ(run_program(radread_main, bench.fs, {"radread", "--keep-text", bench.dir.file("NEW")}),
              RADREAD_OK)
        << bench.fs.err();
    // Only the date is lost now.
    EXPECT_NE(bench.fs.err().find(bench.dir.file("NEW") + ": lost if replaced: the date 06/14/91\n"),
              std::string::npos)
        << bench.fs.err();
    EXPECT_NE(bench.fs.err().find("saved (radio software 1.2); the old radio text is kept\n"),
              std::string::npos)
        << bench.fs.err();
    std::string expected = decoded(example_image(), "12");
    const size_t text = OFFSET_RADIO_TEXT, size = RADIO_TEXT_LINES * RADIO_TEXT_LINE_SIZE;
    expected.replace(text, size, read_file(EXAMPLE).substr(text, size));
    EXPECT_EQ(first_difference(bench.file(), expected), -1);
  }
  {
    // An old file that is no personality has no text to keep, and the final line says so.
    Bench bench("", "y\n");
    write_file(bench.dir.file("NEW"), "old");
    EXPECT_EQ(run_program(radread_main, bench.fs, {"radread", "--keep-text", bench.dir.file("NEW")}),
              RADREAD_OK);
    EXPECT_NE(bench.fs.err().find(": saved (radio software 1.2); no old radio text to keep\n"),
              std::string::npos)
        << bench.fs.err();
    EXPECT_EQ(first_difference(bench.file(), decoded(example_image(), "12")), -1);
  }
}

// --save-image keeps the 512 bytes as the radio sent them, its own bytes that
// the personality cannot hold included, and even when the checksum is wrong.
TEST(RadreadRadio, SaveImageKeepsTheRawImage) {
  struct Case {
    const char* name;
    bool break_checksum;
    bool fail_image_save;
    int status;
    bool personality_saved;
    std::string box;   // a box that must be among the messages
    std::string note;  // what the final line says of the image, %s its name
  };
  const Case cases[] = {
      {"sound image", false, false, RADREAD_OK, true, "radread: Verify passed\n",
       "; the image as read is in %s"},
      {"wrong checksum", true, false, RADREAD_FAILED, false, "radread: Checksum failed\n",
       "; the image as read is in %s"},
      {"image not saved", false, true, RADREAD_FAILED, true,
       "radread: Could not save the image file.\nradread: No space left on device\n",
       "; the image was not saved into %s; No space left on device"},
  };
  for (const Case& c : cases) {
    Bench bench;
    std::string memory = with_own_bytes(example_image());
    if (c.break_checksum) memory[IMAGE_CRC] = static_cast<char>(memory[IMAGE_CRC] ^ 0x10);
    memcpy(bench.radio()->model().memory().data(), memory.data(), IMAGE_SIZE);
    const std::string image = bench.dir.file("radio.raw");
    if (c.fail_image_save) bench.fs.fail_replace_of = image;
    EXPECT_EQ(run_program(radread_main, bench.fs,
                          {"radread", "--save-image", image, bench.dir.file("NEW")}),
              c.status)
        << c.name;
    EXPECT_NE(bench.fs.err().find(c.box), std::string::npos) << c.name << bench.fs.err();
    std::string note = c.note;
    note.replace(note.find("%s"), 2, image);
    const std::string err = bench.fs.err();
    const std::string final_line = err.substr(err.rfind('\n', err.size() - 2) + 1);
    EXPECT_NE(final_line.find(note), std::string::npos) << c.name << ": " << final_line;
    if (c.fail_image_save) {
      EXPECT_FALSE(std::filesystem::exists(image)) << c.name;
    } else {
      EXPECT_EQ(read_file(image), memory) << c.name;
    }
    EXPECT_EQ(bench.exists(), c.personality_saved) << c.name;
    if (c.personality_saved) {
      EXPECT_EQ(first_difference(bench.file(), decoded(memory, "12")), -1) << c.name;
    }
    EXPECT_EQ(bench.heard(), "PROGG2G7G9") << c.name;
  }
}

}  // namespace

namespace {

TEST(RadreadRadio, ADeviceThatGoesAwayIsNamed) {
  // The radio closes its end on hearing "G7".
  Bench bench("--fault hangup=8", "y\n");
  write_file(bench.dir.file("NEW"), "old");
  EXPECT_EQ(bench.run(), RADREAD_NO_RADIO);
  const std::string err = bench.fs.err();
  EXPECT_NE(err.find("radread: The serial device went away.\nradread: sim\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Read failed"), std::string::npos) << err;
  EXPECT_EQ(err.substr(err.rfind('\n', err.size() - 2) + 1),
            "radread: " + bench.dir.file("NEW") + ": not saved: the serial device sim went away; the old " +
                bench.dir.file("NEW") + " is unchanged\n");
  EXPECT_EQ(bench.file(), "old");
  EXPECT_TRUE(bench.port_given_back());
}

}  // namespace

namespace {

// Stopped in the middle of the radio's image, the run waits until the radio has
// finished sending it and left programming mode: a run started at once after it
// reads the radio. (Without that wait the radio would still be sending when the
// next run's handshake gives up.)
TEST(RadreadRadio, AStopDuringTheImageLeavesTheRadioReadyForTheNextRun) {
  Bench bench;
  bench.radio()->model().set_log([&bench](const std::string& line) {
    bench.radio_log.push_back(line);
    if (bench.radio_log.size() == 60) takeover_request_stop(2);  // the image's 47th character
  });
  EXPECT_EQ(bench.run(), 128 + 2);
  EXPECT_FALSE(bench.exists());
  EXPECT_NE(bench.fs.err().find("radread: Waiting for the radio to end its reply.\n"), std::string::npos)
      << bench.fs.err();
  EXPECT_FALSE(bench.radio()->model().programming_mode());
  takeover_request_stop(0);
  EXPECT_EQ(bench.run(), RADREAD_OK) << bench.fs.err();
  EXPECT_EQ(first_difference(bench.file(), decoded(example_image(), "12")), -1);
  EXPECT_EQ(bench.heard().substr(bench.heard().size() - 2), "G9");
}

}  // namespace
