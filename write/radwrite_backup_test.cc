// radwrite --backup and --restore against the simulated radio in virtual time:
// what the backup file and the radio hold afterwards, what went over the wire,
// and that nothing is written into the radio when its backup failed.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "personality/image.h"
#include "personality/personality.h"
#include "platform/takeover.h"
#include "read/decode.h"
#include "testing/fixtures.h"
#include "testing/headless_kit.h"
#include "testing/own_bytes.h"
#include "testing/radio_bench.h"
#include "write/encode.h"
#include "write/radwrite_main.h"

namespace {

const std::string EXAMPLE = fixture_path("RADIO1");

std::string image_of(const std::string& personality_bytes) {
  Personality p;
  memcpy(p.bytes, personality_bytes.data(), PERSONALITY_SIZE);
  uint8_t image[IMAGE_BUFFER_SIZE] = {};
  encode_channels(p, image, encode_options(p, image));
  image_seal(image);
  return std::string(reinterpret_cast<char*>(image), IMAGE_SIZE);
}

// What the radio held before the run: another personality's image (channel
// 1's receive frequency moved) with the radio's own bytes.
std::string radio_before() {
  std::string p = read_file(EXAMPLE);
  Personality q;
  memcpy(q.bytes, p.data(), PERSONALITY_SIZE);
  q.channel(0).set_rx_freq(q.channel(0).rx_freq() + 0.025);
  return with_own_bytes(image_of(std::string(reinterpret_cast<char*>(q.bytes), PERSONALITY_SIZE)));
}

// A bench whose radio holds `memory`, with the example personality as RADIO1.
struct Bench : RadioBench {
  explicit Bench(const std::string& memory, const std::string& options = "")
      : RadioBench(options) {
    memcpy(radio()->model().memory().data(), memory.data(), IMAGE_SIZE);
    write_file(personality(), read_file(EXAMPLE));
  }
  std::string personality() const { return dir.file("RADIO1"); }
  std::string backup() const { return dir.file("old.img"); }
  int run(std::vector<std::string> args, CursesKit* kit = nullptr) {
    args.insert(args.begin(), "radwrite");
    return run_program(radwrite_main, fs, args, kit);
  }
  std::string memory() { return std::string(radio()->model().memory().begin(), radio()->model().memory().end()); }
  bool heard_a_write() const { return heard().find("G1") != std::string::npos; }
  // Standard error without the progress lines ("... 25%") and the final line
  // (which names a file): the boxes only.
  std::string boxes() const {
    std::string out;
    const std::string err = fs.err();
    for (size_t at = 0; at < err.size();) {
      size_t end = err.find('\n', at);
      if (end == std::string::npos) end = err.size() - 1;
      const std::string line = err.substr(at, end + 1 - at);
      at = end + 1;
      if (line.size() > 2 && line[line.size() - 2] == '%') continue;
      if (line.find(dir.file("")) != std::string::npos) continue;
      out += line;
    }
    return out;
  }
  // The last line of standard error.
  std::string final_line() const {
    const std::string err = fs.err();
    return err.size() < 2 ? err : err.substr(err.rfind('\n', err.size() - 2) + 1);
  }
  bool ends_with_g9() const { return heard().size() >= 2 && heard().substr(heard().size() - 2) == "G9"; }
};

TEST(RadwriteBackup, SavesTheRadioAsItWasBeforeTheWrite) {
  const std::string before = radio_before();
  Bench bench(before);
  EXPECT_EQ(bench.run({"--backup", bench.backup(), bench.personality()}), RADWRITE_OK)
      << bench.fs.err();
  EXPECT_EQ(bench.boxes(),
            "radwrite: Beginning radio handshake sequence.\n"
            "radwrite: Saving the radio's personality.\n"
            "radwrite: Writing radio personality.\n"
            "radwrite: Verifying.\n");
  // The backup file is named under its box and in the final line.
  EXPECT_NE(bench.fs.err().find("radwrite: Saving the radio's personality.\n"
                                "radwrite: into " + bench.backup() + "\n"),
            std::string::npos)
      << bench.fs.err();
  EXPECT_EQ(bench.final_line(), "radwrite: " + bench.personality() +
                                    ": programmed and verified (radio software 1.2); the radio's "
                                    "old image is in " + bench.backup() + "\n");
  EXPECT_EQ(read_file(bench.backup()), before);
  EXPECT_EQ(bench.memory(), image_of(read_file(EXAMPLE)));
  // The personality file is stamped as by any write.
  EXPECT_NE(read_file(bench.personality()), read_file(EXAMPLE));
  EXPECT_EQ(read_file(bench.personality()).size(), PERSONALITY_SIZE);
  EXPECT_EQ(bench.dir.entries(),
            (std::vector<std::string>{"RADIO1", "kpz.ovr", "old.img", "radio.img"}));
  // In the one link: "G7" after the identification, then the 16 lines, the
  // verify's "G7" and "G9".
  const std::string heard = bench.heard();
  ASSERT_EQ(heard.size(), 4u + 2 + 2 + 16 * 72 + 2 + 2);
  EXPECT_EQ(heard.substr(0, 16), "PROGG2G7G1200000");
  EXPECT_EQ(heard.substr(heard.size() - 4), "G7G9");
  EXPECT_EQ(heard.find("PROG", 4), std::string::npos);
  // The pause before the backup's "G7": more than 19 ticks after the reply.
  const double tick = 65536.0 / 1193182.0;
  const std::vector<double> pc = bench.times_of("pc");
  const std::vector<double> radio = bench.times_of("radio");
  EXPECT_GT(pc[6] - radio[4], 19 * tick);  // radio[0] is 'H', 1 to 4 the identification
  EXPECT_LT(pc[6] - radio[4], 21 * tick);
  EXPECT_TRUE(bench.port_given_back());
}

// The byte some radios send behind their identification would shift the
// backup by a character: the ring is cleared after the pause.
TEST(RadwriteBackup, AByteAfterTheIdentificationIsNotInTheBackup) {
  const std::string before = radio_before();
  Bench bench(before, "--fault trailing-byte");
  EXPECT_EQ(bench.run({"--backup", bench.backup(), bench.personality()}), RADWRITE_OK);
  EXPECT_EQ(read_file(bench.backup()), before);
}

TEST(RadwriteBackup, AWrongChecksumIsSavedAsReadAndTheWriteGoesOn) {
  std::string before = radio_before();
  before[IMAGE_CRC] = static_cast<char>(before[IMAGE_CRC] ^ 0x01);
  Bench bench(before);
  EXPECT_EQ(bench.run({"--backup", bench.backup(), bench.personality()}), RADWRITE_OK);
  EXPECT_EQ(bench.boxes(),
            "radwrite: Beginning radio handshake sequence.\n"
            "radwrite: Saving the radio's personality.\n"
            "radwrite: Warning: the radio's checksum is wrong; saved as read.\n"
            "radwrite: Writing radio personality.\n"
            "radwrite: Verifying.\n");
  EXPECT_EQ(read_file(bench.backup()), before);
  EXPECT_EQ(bench.memory(), image_of(read_file(EXAMPLE)));
  EXPECT_NE(bench.final_line().find("; the radio's old image (wrong checksum) is in " +
                                    bench.backup() + "\n"),
            std::string::npos)
      << bench.final_line();
}

TEST(RadwriteBackup, NothingIsWrittenWhenTheBackupFails) {
  struct Case {
    const char* name;
    const char* options;
    bool fail_save;
    std::string boxes;  // after the handshake's box
  };
  const Case cases[] = {
      {"silent radio", "--fault silent", false,
       "radwrite: Error - Check Connections. Recycle power on radio.\n"
       "radwrite: Could not back up the radio; nothing was written.\n"},
      {"read cut short", "--fault stop-read=700", false,
       "radwrite: Saving the radio's personality.\n"
       "radwrite: Read failed. Check Connection.\n"
       "radwrite: Could not back up the radio; nothing was written.\n"},
      // The radio sends the rest of its reply after the pause: the run waits it out.
      {"stalled read", "--fault stall=5", false,
       "radwrite: Saving the radio's personality.\n"
       "radwrite: Read failed. Check Connection.\n"
       "radwrite: Could not back up the radio; nothing was written.\n"
       "radwrite: Waiting for the radio to end its reply.\n"},
      {"disk full", "", true,
       "radwrite: Saving the radio's personality.\n"
       "radwrite: Could not save the backup; nothing was written.\n"
       "radwrite: No space left on device\n"},
  };
  for (const Case& c : cases) {
    const std::string before = radio_before();
    Bench bench(before, c.options);
    if (c.fail_save) bench.fs.fail_replace_of = bench.backup();
    EXPECT_EQ(bench.run({"--backup", bench.backup(), bench.personality()}), RADWRITE_FAILED)
        << c.name;
    EXPECT_EQ(bench.boxes(), "radwrite: Beginning radio handshake sequence.\n" + c.boxes)
        << c.name;
    EXPECT_EQ(bench.final_line(),
              "radwrite: " + bench.personality() +
                  ": nothing programmed: the radio's image could not be backed up into " +
                  bench.backup() + (c.fail_save ? "; No space left on device\n" : "\n"))
        << c.name;
    EXPECT_EQ(bench.memory(), before) << c.name;
    EXPECT_FALSE(bench.heard_a_write()) << c.name;
    EXPECT_TRUE(bench.ends_with_g9()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(bench.backup())) << c.name;
    EXPECT_EQ(read_file(bench.personality()), read_file(EXAMPLE)) << c.name;
    EXPECT_TRUE(bench.port_given_back()) << c.name;
  }
}

// A stop at any character: the backup is absent or complete, the radio is
// written only after a complete backup, and it always hears "G9".
TEST(RadwriteBackup, StopBySignalAtAnyPoint) {
  const std::string before = radio_before();
  for (size_t at : {3u, 5u, 7u, 9u, 300u, 1020u, 1033u, 1036u, 1040u, 1500u, 3150u}) {
    Bench bench(before);
    bench.radio()->model().set_log([&bench, at](const std::string& line) {
      bench.radio_log.push_back(line);
      if (bench.radio_log.size() == at) takeover_request_stop(2);
    });
    HeadlessKit kit;
    EXPECT_EQ(bench.run({"--backup", bench.backup(), bench.personality()}, &kit), 128 + 2) << at;
    const bool saved = std::filesystem::exists(bench.backup());
    if (saved) {
      EXPECT_EQ(read_file(bench.backup()), before) << at;
    }
    if (bench.heard_a_write()) {
      EXPECT_TRUE(saved) << at;
    } else {
      EXPECT_EQ(bench.memory(), before) << at;
    }
    EXPECT_EQ(kit.keys_wanted_after_end, 0) << at;
    EXPECT_TRUE(bench.ends_with_g9()) << at;
    EXPECT_TRUE(bench.port_given_back()) << at;
    takeover_request_stop(0);
  }
}

TEST(RadwriteRestore, WritesTheImageExactlyAsItIsAndVerifiesIt) {
  const std::string saved = radio_before();
  Bench bench(image_of(read_file(EXAMPLE)));
  write_file(bench.backup(), saved);
  EXPECT_EQ(bench.run({"--restore", bench.backup()}), RADWRITE_OK) << bench.fs.err();
  EXPECT_EQ(bench.boxes(),
            "radwrite: Beginning radio handshake sequence.\n"
            "radwrite: Writing radio personality.\n"
            "radwrite: Verifying.\n");
  EXPECT_EQ(bench.final_line(),
            "radwrite: " + bench.backup() + ": programmed and verified (radio software 1.2)\n");
  EXPECT_EQ(bench.memory(), saved);
  EXPECT_EQ(read_file(bench.backup()), saved);
  // No personality file is touched, so none is stamped.
  EXPECT_EQ(read_file(bench.personality()), read_file(EXAMPLE));
  const std::string heard = bench.heard();
  EXPECT_EQ(heard.substr(0, 8), "PROGG2G1");
  EXPECT_EQ(heard.substr(heard.size() - 4), "G7G9");
}

TEST(RadwriteRestore, AnImageThatIsNotSoundIsRefusedBeforeThePort) {
  struct Case {
    const char* name;
    std::string contents;  // empty: no file
    std::string boxes;
  };
  std::string wrong_checksum = radio_before();
  wrong_checksum[IMAGE_CRC + 1] = static_cast<char>(wrong_checksum[IMAGE_CRC + 1] ^ 0x80);
  const Case cases[] = {
      {"wrong checksum", wrong_checksum,
       "radwrite: The image's checksum is wrong; nothing was written.\n"
       "radwrite: --force writes it as it is.\n"},
      {"short", radio_before().substr(0, 511),
       "radwrite: Not a radio image: wrong length.\nradwrite: 511 bytes, not 512\n"},
      {"personality", read_file(EXAMPLE),
       "radwrite: Not a radio image: wrong length.\nradwrite: 4104 bytes, not 512\n"},
      {"missing", "", "radwrite: Cannot open the image file.\nradwrite: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const std::string held = image_of(read_file(EXAMPLE));
    Bench bench(held);
    if (!c.contents.empty()) write_file(bench.backup(), c.contents);
    EXPECT_EQ(bench.run({"--restore", bench.backup()}), RADWRITE_FAILED) << c.name;
    // The box's texts are the final line's outcome, in view once the screen is back.
    std::string outcome = c.boxes.substr(10, c.boxes.find('\n') - 10) + " " +
                          c.boxes.substr(c.boxes.find('\n') + 11);
    outcome.pop_back();
    EXPECT_EQ(bench.fs.err(), c.boxes + "radwrite: " + bench.backup() + ": nothing programmed: " +
                                  outcome + "\n")
        << c.name;
    EXPECT_EQ(bench.heard(), "") << c.name;
    EXPECT_EQ(bench.memory(), held) << c.name;
  }
  // --force writes the image with the wrong checksum as it is.
  Bench bench(image_of(read_file(EXAMPLE)));
  write_file(bench.backup(), wrong_checksum);
  EXPECT_EQ(bench.run({"--restore", bench.backup(), "--force"}), RADWRITE_OK) << bench.fs.err();
  EXPECT_EQ(bench.memory(), wrong_checksum);
}

TEST(RadwriteRestore, VerifyFailureAndSilentRadio) {
  struct Case {
    const char* options;
    int status;
  };
  for (const Case& c : {Case{"--fault drop-write=600", RADWRITE_VERIFY_FAILED},
                        Case{"--fault silent", RADWRITE_FAILED}}) {
    Bench bench(image_of(read_file(EXAMPLE)), c.options);
    write_file(bench.backup(), radio_before());
    EXPECT_EQ(bench.run({"--restore", bench.backup()}), c.status) << c.options;
    EXPECT_TRUE(bench.ends_with_g9()) << c.options;
    EXPECT_EQ(read_file(bench.personality()), read_file(EXAMPLE)) << c.options;
  }
}

// A radio's own bytes survive only a backup and its restore: the personality
// decoded from the radio makes an image without them.
TEST(RadwriteRestore, BackupThenRestoreBringsBackTheRadiosOwnBytes) {
  const std::string factory = radio_before();
  Personality p;
  char message[96];
  ASSERT_EQ(decode_image(reinterpret_cast<const uint8_t*>(factory.data()), "12", p, message,
                         sizeof message),
            1);
  const std::string decoded(reinterpret_cast<char*>(p.bytes), PERSONALITY_SIZE);
  Bench bench(factory);
  write_file(bench.personality(), decoded);
  ASSERT_EQ(bench.run({"--backup", bench.backup(), bench.personality()}), RADWRITE_OK);
  EXPECT_EQ(bench.memory(), image_of(decoded));
  EXPECT_NE(bench.memory(), factory);
  ASSERT_EQ(bench.run({"--restore", bench.backup()}), RADWRITE_OK);
  EXPECT_EQ(bench.memory(), factory);
}

// --backup with --restore keeps what the radio held before the restore.
TEST(RadwriteRestore, WithABackupFirst) {
  const std::string held = image_of(read_file(EXAMPLE));
  const std::string saved = radio_before();
  Bench bench(held);
  write_file(bench.dir.file("saved.img"), saved);
  EXPECT_EQ(bench.run({"--backup", bench.backup(), "--restore", bench.dir.file("saved.img")}),
            RADWRITE_OK)
      << bench.fs.err();
  EXPECT_EQ(read_file(bench.backup()), held);
  EXPECT_EQ(bench.memory(), saved);
}

}  // namespace

namespace {

// --keep-radio-bytes: the personality's bytes go over the radio's image; the
// radio's own bytes (and the slots of channels the personality does not have)
// stay, and the verify is against that merged image.
TEST(RadwriteKeepRadioBytes, TheRadioKeepsWhatNoPersonalitySets) {
  const std::string before = radio_before();
  for (const bool with_file : {false, true}) {
    Bench bench(before);
    std::vector<std::string> args = {"--keep-radio-bytes", bench.personality()};
    if (with_file) args.insert(args.begin(), {"--backup", bench.backup()});
    ASSERT_EQ(bench.run(args), RADWRITE_OK) << bench.fs.err();
    std::string expected = image_of(read_file(EXAMPLE));
    Personality p;
    memcpy(p.bytes, read_file(EXAMPLE).data(), PERSONALITY_SIZE);
    const uint8_t channels = channel_count(p.channel_count_code());
    for (uint16_t at = 0; at < IMAGE_SIZE; ++at) {
      if (encoded_byte(at, channels) == 0) expected[at] = before[at];
    }
    image_seal(reinterpret_cast<uint8_t*>(expected.data()));
    EXPECT_EQ(bench.memory(), expected);
    EXPECT_NE(bench.memory(), image_of(read_file(EXAMPLE)));  // there was something to keep
    // The radio's own bytes, byte for byte (the checksum aside).
    EXPECT_EQ(bench.memory().substr(8, IMAGE_SLOTS - 8), before.substr(8, IMAGE_SLOTS - 8));
    EXPECT_EQ(bench.memory().substr(IMAGE_CRC + 2), before.substr(IMAGE_CRC + 2));
    EXPECT_EQ(bench.final_line(),
              "radwrite: " + bench.personality() + ": programmed and verified (radio software 1.2)" +
                  (with_file ? "; the radio's old image is in " + bench.backup() : "") +
                  "; the radio's own bytes were kept\n");
    EXPECT_EQ(with_file, read_file(bench.backup()) == before);
    EXPECT_TRUE(bench.ends_with_g9());
  }
}

TEST(RadwriteKeepRadioBytes, NothingIsWrittenWhenTheRadiosImageCannotBeRead) {
  Bench bench(radio_before(), "--fault stop-read=100");
  EXPECT_EQ(bench.run({"--keep-radio-bytes", bench.personality()}), RADWRITE_FAILED);
  EXPECT_FALSE(bench.heard_a_write());
  EXPECT_EQ(bench.final_line(), "radwrite: " + bench.personality() +
                                    ": nothing programmed: the radio's image could not be backed "
                                    "up\n");
}

TEST(RadwriteKeepRadioBytes, GoesOnlyWithAPersonalityToARadio) {
  Bench bench(radio_before());
  write_file(bench.backup(), radio_before());
  EXPECT_EQ(bench.run({"--keep-radio-bytes", "--restore", bench.backup()}), RADWRITE_USAGE);
  EXPECT_EQ(bench.run({"--keep-radio-bytes", "--image", bench.dir.file("out.img"),
                       bench.personality()}),
            RADWRITE_USAGE);
  EXPECT_NE(bench.fs.err().find("radwrite: --keep-radio-bytes works with a radio and a "
                                "personality file"),
            std::string::npos);
  EXPECT_EQ(bench.heard(), "");
}

}  // namespace
