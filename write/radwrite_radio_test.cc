// radwrite against the simulated radio in virtual time: every outcome checked
// by exit status, the personality file, the radio's memory, "G9" and the port.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "personality/image.h"
#include "personality/personality.h"
#include "platform/takeover.h"
#include "platform/posix/serial_devices.h"
#include "testing/fixtures.h"
#include "testing/headless_kit.h"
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

struct Outcome {
  int status;
  std::string file;  // the personality file afterwards
  std::string err;   // the boxes, one line each
};

Outcome run_radwrite(RadioBench& bench, const std::string& file_bytes, std::vector<std::string> args = {}) {
  const std::string name = bench.dir.file("RADIO1");
  if (!file_bytes.empty()) write_file(name, file_bytes);
  if (args.empty()) args = {name};
  args.insert(args.begin(), "radwrite");
  int status = run_program(radwrite_main, bench.fs, args);
  return {status, read_file(name), bench.fs.err()};
}

// A stand-by line and the progress lines without a screen for `quarters` of 4 reached.
std::string with_quarters(const std::string& text, int quarters) {
  std::string lines = "radwrite: " + text + "\n";
  for (int q = 1; q <= quarters; ++q) lines += "radwrite: " + text + " " + std::to_string(25 * q) + "%\n";
  return lines;
}

bool same_but(const std::string& a, const std::string& b, std::initializer_list<std::pair<int, int>> ranges) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    bool stamped = false;
    for (auto [from, to] : ranges) stamped = stamped || (int(i) >= from && int(i) <= to);
    if (!stamped && a[i] != b[i]) return false;
  }
  return true;
}

TEST(RadwriteRadio, ProgramsVerifiesAndStampsTheFile) {
  RadioBench bench("--software 13");
  bench.pc->clock().set_date_time({2026, 12, 22, 15, 30, 0, 0});
  const std::string before = read_file(EXAMPLE);
  Outcome r = run_radwrite(bench, before);
  EXPECT_EQ(r.status, RADWRITE_OK) << r.err;
  EXPECT_EQ(r.err,
            "radwrite: Beginning radio handshake sequence.\n" +
                with_quarters("Writing radio personality.", 4) + with_quarters("Verifying.", 4) +
                "radwrite: " + bench.dir.file("RADIO1") + ": programmed and verified (radio software 1.3)\n");
  EXPECT_EQ(std::string(bench.radio()->model().memory().begin(), bench.radio()->model().memory().end()),
            image_of(before));
  // Only the date (bytes 5 to 13) and the version (16 to 18) changed.
  EXPECT_TRUE(same_but(r.file, before, {{5, 13}, {16, 18}}));
  EXPECT_EQ(r.file.substr(5, 9), std::string("12/22/26\0", 9));
  EXPECT_EQ(r.file.substr(16, 3), "1.3");
  // On the wire: the handshake at 300 bit/s, the rest at 1200, "G9" last.
  const std::string heard = bench.heard();
  ASSERT_GE(heard.size(), 4u + 2 + 16 * 72 + 2 + 2);
  EXPECT_EQ(heard.substr(0, 6), "PROGG2");
  EXPECT_EQ(heard.substr(heard.size() - 4), "G7G9");
  const std::vector<unsigned> rates = bench.heard_rates();
  for (size_t i = 0; i < rates.size(); ++i) EXPECT_EQ(rates[i], i < 4 ? 300u : 1200u) << i;
  EXPECT_FALSE(bench.radio()->model().programming_mode());
  EXPECT_TRUE(bench.port_given_back());
  // The pauses: more than 19 ticks after the last line before "G7", more than
  // 38 after the read-back before "G9" (a tick is 65536 / 1193182 s).
  const double tick = 65536.0 / 1193182.0;
  const std::vector<double> pc = bench.times_of("pc");
  const std::vector<double> radio = bench.times_of("radio");
  const size_t g7 = 4 + 2 + 16 * 72;
  ASSERT_EQ(pc.size(), g7 + 4);
  EXPECT_GT(pc[g7] - pc[g7 - 1], 19 * tick);
  EXPECT_LT(pc[g7] - pc[g7 - 1], 21 * tick);
  EXPECT_GT(pc[g7 + 2] - radio.back(), 38 * tick);
  EXPECT_LT(pc[g7 + 2] - radio.back(), 41 * tick);
}

TEST(RadwriteRadio, LongerFileIsRefusedAndNothingSent) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string box;
    std::string outcome;  // of the final line
  };
  std::string invalid = read_file(EXAMPLE);
  invalid[1] = 9;  // band
  const Case cases[] = {
      {"longer", read_file(EXAMPLE) + "x",
       "radwrite: Not a personality file: wrong length.\nradwrite: 4105 bytes, not 4104\n",
       "Not a personality file: wrong length. 4105 bytes, not 4104"},
      {"shorter", read_file(EXAMPLE).substr(0, 4000),
       "radwrite: Not a personality file: wrong length.\nradwrite: 4000 bytes, not 4104\n",
       "Not a personality file: wrong length. 4000 bytes, not 4104"},
      {"invalid", invalid, "radwrite: band 9 is not a band code (0 to 5)\n",
       "band 9 is not a band code (0 to 5)"},
  };
  for (const Case& c : cases) {
    RadioBench bench;
    Outcome r = run_radwrite(bench, c.bytes);
    EXPECT_EQ(r.status, RADWRITE_FAILED) << c.name;
    EXPECT_EQ(r.file, c.bytes) << c.name;
    // The reason stays in view as the final line once the screen is back.
    EXPECT_EQ(r.err, c.box + "radwrite: " + bench.dir.file("RADIO1") + ": nothing programmed: " +
                         c.outcome + "\n")
        << c.name;
    EXPECT_EQ(bench.heard(), "") << c.name;
  }
}

// A channel outside the band is refused before the port is taken over: no box
// but the refusal, nothing on the line, the port never set up. --any-frequency
// programs the same file.
TEST(RadwriteRadio, OutOfBandIsRefusedWithNoPortTouched) {
  std::string bytes = read_file(EXAMPLE);
  Personality p;
  memcpy(p.bytes, bytes.data(), PERSONALITY_SIZE);
  p.set_band(0);  // LB 29.7 - 42, with the example's VHF channels
  p.channel(1).set_rx_freq(159.015);  // on the low band's 5 kHz raster
  bytes.assign(reinterpret_cast<const char*>(p.bytes), PERSONALITY_SIZE);
  // Every channel the band check refuses is named, in the box and in the final line.
  const std::string reason =
      "channel 1 transmit 151.62500 MHz is outside LB 29.7 - 42; also channel 2";
  {
    RadioBench bench;
    const uint8_t lcr_before = bench.pc->in(0x3FB);
    Outcome r = run_radwrite(bench, bytes);
    EXPECT_EQ(r.status, RADWRITE_FAILED);
    EXPECT_EQ(r.err, "radwrite: channel 1 transmit 151.62500 MHz is outside LB 29.7 - 42;\n"
                     "radwrite: also channel 2\n"
                     "radwrite: " + bench.dir.file("RADIO1") + ": nothing programmed: " + reason +
                         "\n");
    EXPECT_EQ(r.file, bytes);
    EXPECT_EQ(bench.heard(), "");
    EXPECT_EQ(bench.pc->in(0x3FB), lcr_before) << "LCR";  // the line was never set
    EXPECT_TRUE(bench.port_given_back());
  }
  RadioBench bench;
  Outcome r = run_radwrite(bench, bytes, {"--any-frequency", bench.dir.file("RADIO1")});
  EXPECT_EQ(r.status, RADWRITE_OK) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "radwrite: --any-frequency: frequencies outside the band are not refused\n");
  EXPECT_EQ(std::string(bench.radio()->model().memory().begin(), bench.radio()->model().memory().end()),
            image_of(bytes));
}

// A write-protected master is what a shop keeps: the radio is programmed and
// verified from it, and only the stamp fails, with its reason.
TEST(RadwriteRadio, WriteProtectedPersonalityProgramsTheRadio) {
  RadioBench bench;
  const std::string name = bench.dir.file("RADIO1");
  const std::string before = read_file(EXAMPLE);
  write_file(name, before);
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  Outcome r = run_radwrite(bench, "");
  EXPECT_EQ(r.status, RADWRITE_OK);
  EXPECT_EQ(r.err, "radwrite: Beginning radio handshake sequence.\n" +
                       with_quarters("Writing radio personality.", 4) +
                       "radwrite: Could not update last date programmed.\n"
                       "radwrite: " + name + ": Permission denied (the file is write-protected)\n" +
                       with_quarters("Verifying.", 4) + "radwrite: " + name +
                       ": programmed and verified (radio software 1.2); the date stamp was not "
                       "saved: Permission denied (the file is write-protected)\n");
  EXPECT_EQ(r.file, before);
  const auto& memory = bench.radio()->model().memory();
  EXPECT_EQ(std::string(memory.begin(), memory.end()), image_of(before));
  EXPECT_EQ(bench.heard().substr(bench.heard().size() - 2), "G9");
  EXPECT_EQ(bench.dir.entries(), (std::vector<std::string>{"RADIO1", "kpz.ovr", "radio.img"}));
}

// A name that is not a file is refused before the port is touched, naming it.
TEST(RadwriteRadio, PersonalityThatIsNoFileIsRefused) {
  struct Case {
    std::string name;
    std::string box;
  };
  RadioBench bench;
  const Case cases[] = {
      {"/dev/null", "radwrite: Cannot open the personality file.\nradwrite: /dev/null: a device, not a file\n"
                    "radwrite: /dev/null: nothing programmed: a device, not a file\n"},
      {bench.dir.path(), "radwrite: Cannot open the personality file.\nradwrite: " + bench.dir.path() +
                             ": a directory, not a file\nradwrite: " + bench.dir.path() +
                             ": nothing programmed: a directory, not a file\n"},
  };
  for (const Case& c : cases) {
    ProgramFileSystem fs;
    EXPECT_EQ(run_program(radwrite_main, fs, {"radwrite", c.name}), RADWRITE_FAILED) << c.name;
    EXPECT_EQ(fs.err(), c.box);
  }
  EXPECT_EQ(bench.heard(), "");
}

TEST(RadwriteRadio, NoFileNamedOrNoSuchFile) {
  RadioBench bench;
  int status = run_program(radwrite_main, bench.fs, {"radwrite"});
  EXPECT_EQ(status, RADWRITE_FAILED);
  EXPECT_EQ(bench.fs.out(), "\a\a");
  EXPECT_EQ(bench.fs.err(), "radwrite: Must specify filename\n");
  RadioBench missing;
  Outcome r = run_radwrite(missing, "");
  EXPECT_EQ(r.status, RADWRITE_FAILED);
  const std::string name = missing.dir.file("RADIO1");
  EXPECT_EQ(r.err, "radwrite: Invalid file name.\nradwrite: " + name + ": No such file or directory\n"
                   "radwrite: " + name + ": nothing programmed: No such file or directory\n");
  EXPECT_EQ(missing.dir.entries(), (std::vector<std::string>{"kpz.ovr", "radio.img"}));
  EXPECT_EQ(missing.heard(), "");
}

// The box of a radio that does not answer names the port's device, as the
// wiring of a host device's port tells it.
TEST(RadwriteRadio, SilentRadio) {
  RadioBench bench("--fault silent");
  bench.pc->set_port_notes(0, "", "no answer on COM1 = /dev/ttyS0\nUSB serial adapters: /dev/ttyUSB0 - set RADIO_COM1");
  const std::string before = read_file(EXAMPLE);
  Outcome r = run_radwrite(bench, before);
  EXPECT_EQ(r.status, RADWRITE_FAILED);
  EXPECT_EQ(r.file, before);
  EXPECT_EQ(r.err,
            "radwrite: Beginning radio handshake sequence.\n"
            "radwrite: Error - Check Connections. Recycle power on radio.\n"
            "radwrite: no answer on COM1 = /dev/ttyS0 USB serial adapters: /dev/ttyUSB0 - set RADIO_COM1\n"
            "radwrite: Problem writing to radio.\n"
            "radwrite: " + bench.dir.file("RADIO1") + ": nothing programmed: the radio did not answer\n");
  // Twelve requests at 300 bit/s, then "G9" still at 300 bit/s.
  std::string expected;
  for (int i = 0; i < 12; ++i) expected += "PROG";
  EXPECT_EQ(bench.heard(), expected + "G9");
  for (unsigned rate : bench.heard_rates()) EXPECT_EQ(rate, 300u);
  EXPECT_TRUE(bench.port_given_back());
  std::array<uint8_t, 512> zeros{};
  EXPECT_EQ(bench.radio()->model().memory(), zeros);
}

TEST(RadwriteRadio, VerifyFailures) {
  struct Case {
    const char* fault;
    int quarters;  // of the read-back
    std::string extra_box;
  };
  const Case cases[] = {
      {"--fault drop-write=600", 4, ""},  // a character of a channel slot lost: the read-back differs
      {"--fault stop-read=700", 2, "radwrite: Read failed. Check Connection.\n"},
      {"--fault flip-read=3", 4, ""},
  };
  for (const Case& c : cases) {
    RadioBench bench(c.fault);
    const std::string before = read_file(EXAMPLE);
    Outcome r = run_radwrite(bench, before);
    EXPECT_EQ(r.status, RADWRITE_VERIFY_FAILED) << c.fault;
    EXPECT_EQ(r.err, "radwrite: Beginning radio handshake sequence.\n" +
                         with_quarters("Writing radio personality.", 4) +
                         with_quarters("Verifying.", c.quarters) + c.extra_box + "radwrite: Failed verify.\n" + "radwrite: " +
                         bench.dir.file("RADIO1") + ": the radio did not take the image: verify failed\n")
        << c.fault;
    // The stamp was saved before the verify, and stays.
    EXPECT_TRUE(same_but(r.file, before, {{5, 13}, {16, 18}})) << c.fault;
    EXPECT_NE(r.file, before) << c.fault;
    EXPECT_EQ(bench.heard().substr(bench.heard().size() - 2), "G9") << c.fault;
    EXPECT_TRUE(bench.port_given_back()) << c.fault;
  }
}

TEST(RadwriteRadio, StampThatCannotBeSavedStillVerifies) {
  RadioBench bench;
  bench.fs.fail_replace_of = bench.dir.file("RADIO1");
  const std::string before = read_file(EXAMPLE);
  Outcome r = run_radwrite(bench, before);
  EXPECT_EQ(r.status, RADWRITE_OK);
  EXPECT_EQ(r.file, before);
  EXPECT_NE(r.err.find("radwrite: Could not update last date programmed.\n"
                       "radwrite: " + bench.dir.file("RADIO1") + ": No space left on device\n"
                       "radwrite: Verifying.\n"),
            std::string::npos)
      << r.err;
  // The final line still says that the radio holds the image, and what was not saved.
  EXPECT_NE(r.err.find("radwrite: " + bench.dir.file("RADIO1") +
                       ": programmed and verified (radio software 1.2); the date stamp was not "
                       "saved: No space left on device\n"),
            std::string::npos)
      << r.err;
}

// Another program (perconv, pered) saves the personality during the run: the
// stamp would put back the old contents, so it is not saved; the radio's
// outcome decides the exit status. A file changed back to the same bytes, or
// only touched, is stamped as before.
TEST(RadwriteRadio, AFileChangedDuringTheRunKeepsTheOtherVersion) {
  const std::string before = read_file(EXAMPLE);
  std::string other = before;
  other[100] = static_cast<char>(other[100] ^ 0x20);  // a letter of the radio text
  struct Case {
    std::string written;  // what the other program saves while the radio is written
    bool stamped;
  };
  const Case cases[] = {{other, false}, {before.substr(0, 4000), false}, {before, true}};
  for (const Case& c : cases) {
    RadioBench bench;
    const std::string name = bench.dir.file("RADIO1");
    int opens = 0;
    bench.fs.before_read_open = [&](const char* path) {
      if (name == path && ++opens == 2) write_file(name, c.written);
    };
    Outcome r = run_radwrite(bench, before);
    EXPECT_EQ(r.status, RADWRITE_OK) << r.err;
    EXPECT_EQ(std::string(bench.radio()->model().memory().begin(), bench.radio()->model().memory().end()),
              image_of(before));
    if (c.stamped) {
      EXPECT_TRUE(same_but(r.file, before, {{5, 13}, {16, 18}}));
      EXPECT_NE(r.file, before);
      continue;
    }
    EXPECT_EQ(r.file, c.written);
    const std::string why = "the file was changed during the run; that version is kept";
    EXPECT_NE(r.err.find("radwrite: Could not update last date programmed.\nradwrite: " + name + ": " +
                         why + "\nradwrite: Verifying.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("radwrite: " + name + ": programmed and verified (radio software 1.2); the date "
                         "stamp was not saved: " + why + "\n"),
              std::string::npos)
        << r.err;
  }
}

TEST(RadwriteRadio, PortThatCannotBeTakenOverStopsTheRun) {
  RadioBench bench("", "", "/nonexistent/ttyUSB9");
  // The hint names an adapter that is plugged in, or the usual first name.
  const std::vector<std::string> usb = usb_serial_devices(SystemRoots{});
  const std::string adapter = usb.empty() ? "/dev/ttyUSB0" : usb.front();
  const std::string before = read_file(EXAMPLE);
  Outcome r = run_radwrite(bench, before);
  EXPECT_EQ(r.status, RADWRITE_FAILED);
  EXPECT_EQ(r.file, before);
  EXPECT_EQ(r.err, "radwrite: Failed to initialize Comm Port.\n"
                   "radwrite: COM1 is /nonexistent/ttyUSB9: no such device (set RADIO_COM1 to "
                   "the adapter, e.g. " + adapter + ")\n"
                   "radwrite: " + bench.dir.file("RADIO1") +
                       ": nothing programmed: the serial port cannot be taken over: COM1 is "
                       "/nonexistent/ttyUSB9: no such device (set RADIO_COM1 to the adapter, e.g. " +
                       adapter + ")\n");
}

TEST(RadwriteRadio, StampsOfTheDateAndVersion) {
  struct Case {
    const char* version;
    std::string bytes;  // 16 to 18 afterwards, when they held "abc"
  };
  const Case cases[] = {
      {"12", "1.2"},
      {"7", std::string("7.\0", 3)},
      {"", std::string("\0.b", 3)},
  };
  for (const Case& c : cases) {
    Personality p;
    memset(p.bytes, 0, sizeof p.bytes);
    memcpy(p.radio_software(), "abc", 3);
    p.radio_text(0)[0] = 'T';
    stamp_version(p, c.version);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.radio_software()), 3), c.bytes) << c.version;
    EXPECT_EQ(p.radio_text(0)[0], 'T') << c.version;
  }
  RadioBench bench;
  bench.pc->clock().set_date_time({1991, 6, 14, 23, 59, 0, 0});
  Personality p;
  memset(p.bytes, 0xEE, sizeof p.bytes);
  stamp_date(p);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.last_programmed()), 11),
            std::string("06/14/91\0\xEE\xEE", 11));
}

}  // namespace

namespace {

// A stop by signal at any point of the run (at the n-th character on the line):
// the radio leaves programming mode, the port is given back, the file is the old
// one or the complete stamped one, the status says the program was stopped, and
// on a screen nobody is asked for a key.
TEST(RadwriteRadio, StopBySignalAtAnyPoint) {
  const std::string before = read_file(EXAMPLE);
  for (size_t at : {1u, 2u, 3u, 4u, 5u, 7u, 40u, 600u, 1100u, 1170u, 1300u, 1500u, 2100u}) {
    RadioBench bench;
    bench.radio()->model().set_log([&bench, at](const std::string& line) {
      bench.radio_log.push_back(line);
      if (bench.radio_log.size() == at) takeover_request_stop(2);
    });
    HeadlessKit kit;
    const std::string name = bench.dir.file("RADIO1");
    write_file(name, before);
    EXPECT_EQ(run_program(radwrite_main, bench.fs, {"radwrite", name}, &kit), 128 + 2) << at;
    Outcome r{0, read_file(name), bench.fs.err()};
    // With a screen, the line after it is the only one on standard error.
    const std::string stopped = "radwrite: " + name + ": stopped by SIGINT: ";
    EXPECT_TRUE(r.err == stopped + "nothing programmed\n" ||
                r.err == stopped + "the radio may hold part of the image\n" ||
                r.err == stopped + "the image was sent but not verified\n" ||
                r.err == stopped + "programmed and verified before the stop\n")
        << at << ": " << r.err;
    // Which one: nothing sent before the first "G1" line, all of it after the last.
    const size_t g1 = bench.heard().find("G1");
    if (g1 == std::string::npos) {
      EXPECT_EQ(r.err, stopped + "nothing programmed\n") << at;
    }
    EXPECT_EQ(kit.keys_wanted_after_end, 0) << at;
    EXPECT_FALSE(bench.radio()->model().programming_mode()) << at;
    EXPECT_TRUE(r.file == before || same_but(r.file, before, {{5, 13}, {16, 18}})) << at;
    EXPECT_EQ(bench.heard().substr(bench.heard().size() - 2), "G9") << at;
    EXPECT_TRUE(bench.port_given_back()) << at;
    EXPECT_EQ(bench.dir.entries(), (std::vector<std::string>{"RADIO1", "kpz.ovr", "radio.img"})) << at;
    takeover_request_stop(0);
  }
}

// The byte the radio sends after its identification stays in the ring during
// the write; the verify clears the ring before "G7", or the read-back would be
// one character late.
TEST(RadwriteRadio, AByteAfterTheIdentificationIsDroppedBeforeTheVerify) {
  RadioBench bench("--fault trailing-byte");
  Outcome r = run_radwrite(bench, read_file(EXAMPLE));
  EXPECT_EQ(r.status, RADWRITE_OK) << r.err;
}

// The option after the file name, as GNU programs take it.
TEST(RadwriteRadio, TraceOfTheLink) {
  RadioBench bench("--fault stop-read=3 --fault trailing-byte");
  const std::string trace = bench.dir.file("link.trace");
  Outcome r = run_radwrite(bench, read_file(EXAMPLE), {bench.dir.file("RADIO1"), "--trace", trace});
  EXPECT_EQ(r.status, RADWRITE_VERIFY_FAILED);
  const std::string t = read_file(trace);
  EXPECT_EQ(t.substr(0, 26), "       0 send      300 P\n ");
  EXPECT_NE(t.find(" recv      300 H\n"), std::string::npos);
  EXPECT_NE(t.find(" send     1200 G\n"), std::string::npos);
  EXPECT_NE(t.find(" timeout  1200 after 20 cs\n"), std::string::npos);
  // The byte after the identification reply, cleared before the verify.
  EXPECT_NE(t.find(" dropped  1200 0\n"), std::string::npos);
  // One line per character the radio heard, and one per character it sent
  // that the program took.
  size_t sends = 0;
  for (size_t at = t.find(" send "); at != std::string::npos; at = t.find(" send ", at + 1)) ++sends;
  EXPECT_EQ(sends, bench.heard().size());
}

}  // namespace

namespace {

// On a screen the stand-by boxes of the transfers show how far they have come,
// and the user's screen is back at the end.
TEST(RadwriteRadio, ProgressOnTheScreen) {
  RadioBench bench;
  HeadlessKit kit;
  kit.fill_display_with_pattern();
  const HeadlessKit::Display before = kit.display;
  const std::string name = bench.dir.file("RADIO1");
  write_file(name, read_file(EXAMPLE));
  ASSERT_EQ(run_program(radwrite_main, bench.fs, {"radwrite", name}, &kit), RADWRITE_OK);
  // The percentages shown under "Writing radio personality." and "Verifying.".
  std::vector<std::string> writing, verifying;
  for (const HeadlessKit::Display& d : kit.refreshes) {
    const std::string text = HeadlessKit::text_of(d, 12);
    const std::string bar = HeadlessKit::text_of(d, 15, 60, 65);
    if (bar.find('%') == std::string::npos) continue;
    if (text.find("Writing radio personality.") != std::string::npos) writing.push_back(bar);
    if (text.find("Verifying.") != std::string::npos) verifying.push_back(bar);
  }
  ASSERT_EQ(writing.size(), 16u);
  EXPECT_EQ(writing.front(), "   6%");
  EXPECT_EQ(writing.back(), " 100%");
  ASSERT_EQ(verifying.size(), 16u);
  EXPECT_EQ(verifying.back(), " 100%");
  EXPECT_EQ(kit.display, before);
  EXPECT_EQ(kit.live_windows(), 0);
}

}  // namespace

namespace {

// A transcript may go to a device: it is written into, never replaced.
TEST(RadwriteRadio, TraceIntoADevice) {
  RadioBench bench;
  Outcome r = run_radwrite(bench, read_file(EXAMPLE), {"--trace", "/dev/null", bench.dir.file("RADIO1")});
  EXPECT_EQ(r.status, RADWRITE_OK) << r.err;
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A personality behind a symbolic link: the master it points to is stamped,
// and the link stays.
TEST(RadwriteRadio, StampsTheFileALinkPointsTo) {
  RadioBench bench;
  const std::string master = bench.dir.file("master.per");
  const std::string before = read_file(EXAMPLE);
  write_file(master, before);
  ASSERT_EQ(symlink("master.per", bench.dir.file("RADIO1").c_str()), 0);
  Outcome r = run_radwrite(bench, "");
  EXPECT_EQ(r.status, RADWRITE_OK) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(bench.dir.file("RADIO1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(same_but(read_file(master), before, {{5, 13}, {16, 18}}));
  EXPECT_NE(read_file(master), before);
  EXPECT_EQ(bench.dir.entries(), (std::vector<std::string>{"RADIO1", "kpz.ovr", "master.per", "radio.img"}));
}

}  // namespace

namespace {

// A device that goes away (here the radio closes its end of the line, as a
// radsim that is killed does to its pseudo-terminal) stops the run there: no
// stamp, no verify, the device named, and 4 once a part of the image went out.
TEST(RadwriteRadio, ADeviceThatGoesAwayStopsTheRunThere) {
  struct Case {
    const char* fault;
    int status;
    const char* outcome;
  };
  const Case cases[] = {
      {"--fault hangup=2", RADWRITE_FAILED, "nothing programmed"},
      {"--fault hangup=300", RADWRITE_VERIFY_FAILED, "the radio may hold part of the image"},
  };
  for (const Case& c : cases) {
    RadioBench bench(c.fault);
    const std::string before = read_file(EXAMPLE);
    Outcome r = run_radwrite(bench, before);
    EXPECT_EQ(r.status, c.status) << c.fault;
    EXPECT_EQ(r.file, before) << c.fault << ": not stamped";
    EXPECT_NE(r.err.find("radwrite: The serial device went away.\nradwrite: sim\n"), std::string::npos)
        << r.err;
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_EQ(last, "radwrite: " + bench.dir.file("RADIO1") + ": " + c.outcome +
                        ": the serial device sim went away\n")
        << c.fault;
    EXPECT_EQ(r.err.find("Check Connection"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Verifying."), std::string::npos) << r.err;
    EXPECT_TRUE(bench.port_given_back()) << c.fault;
    // No time-out is waited out, nor the pauses: it ends at once.
    EXPECT_LT(bench.pc->clock().now(), 11LL * 1000 * 1000 * 1000) << c.fault;
  }
}

}  // namespace

namespace {

// A backup that could not be saved is refused before the radio hears anything.
TEST(RadwriteRadio, BackupThatCannotBeSavedIsRefusedFirst) {
  for (const char* target : {"/dev/null", "dir"}) {
    RadioBench bench;
    std::string backup = target[0] == '/' ? std::string(target) : bench.dir.file(target);
    if (target[0] != '/') {
      ASSERT_EQ(mkdir(backup.c_str(), 0755), 0);
    }
    const std::string before = read_file(EXAMPLE);
    Outcome r = run_radwrite(bench, before, {"--backup", backup, bench.dir.file("RADIO1")});
    EXPECT_EQ(r.status, RADWRITE_FAILED) << target;
    const std::string reason = target[0] == '/' ? "Is a device, not a regular file" : "Is a directory";
    EXPECT_EQ(r.err.substr(0, r.err.find('\n', r.err.find('\n') + 1) + 1),
              "radwrite: Cannot save the backup; nothing was written.\nradwrite: " + backup + ": " +
                  reason + "\n")
        << target;
    EXPECT_EQ(bench.heard(), "") << target;
    EXPECT_EQ(r.file, before) << target;
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
