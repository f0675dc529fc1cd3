// The radio's side of the protocol in virtual time: handshake, commands, memory, faults.
#include "sim/radio_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/posix/posix_file.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace {

// A PC at the other end of the line: it sends at its own speed, and its UART samples
// what the radio sends at that speed. Time only moves when the bench says so.
class Bench {
 public:
  explicit Bench(const std::string& options = "", FileSystem* fs = nullptr) {
    std::string error;
    RadioOptions parsed;
    EXPECT_TRUE(parse_radio_options(split_radio_arguments(options), parsed, error)) << error;
    radio_ = std::make_unique<RadioModel>(parsed, fs != nullptr ? *fs : fs_);
    EXPECT_TRUE(radio_->open()) << radio_->error();
  }

  RadioModel& radio() { return *radio_; }

  void set_speed(uint32_t rate) {
    setting_ = rate == 300 ? LINE_300_8N1 : LINE_1200_8N1;
    pc_rx_.set_setting(setting_, now_);
  }
  // Sends the characters one after the other from now; now becomes the end of the last.
  void send(const std::string& text) {
    for (char c : text) {
      radio_->hear(line_frame(static_cast<uint8_t>(c), setting_, now_));
      starts_.push_back(now_);
      now_ += line_character_time(setting_);
    }
  }
  // Lets `us` microseconds pass and returns what the PC received meanwhile.
  std::string run(LineTime us) {
    now_ += us * 1000;
    radio_->advance(now_);
    std::string text;
    ReceivedCharacter r;
    LineTime at;
    RadioChar c;
    while (radio_->take_output(now_, c)) {
      sent_.push_back(c);
      // The wire is known up to this character's start: the PC's UART takes what
      // came before it, so that the sampler holds a few characters at a time.
      while (pc_rx_.take(c.start - 1, &r, &at, nullptr)) text += static_cast<char>(r.byte);
      pc_rx_.add(line_frame(c.value, c.setting, c.start));
    }
    while (pc_rx_.take(now_ - 1, &r, &at, nullptr)) text += static_cast<char>(r.byte);
    return text;
  }
  // The handshake as the PC makes it: "PROG" at 300 bit/s, then 1200 bit/s.
  void enter_programming() {
    set_speed(300);
    send("PROG");
    ASSERT_EQ(run(100000), "H");
    set_speed(1200);
  }

  const std::vector<RadioChar>& sent() const { return sent_; }
  const std::vector<LineTime>& starts() const { return starts_; }

 private:
  PosixFileSystem fs_;
  std::unique_ptr<RadioModel> radio_;
  LineSetting setting_ = LINE_300_8N1;
  LineSampler pc_rx_;
  LineTime now_ = 0;
  std::vector<RadioChar> sent_;
  std::vector<LineTime> starts_;
};

std::string g1_line(uint16_t address, const std::vector<uint8_t>& bytes) {
  char head[16];
  snprintf(head, sizeof head, "G1%02X%04X", static_cast<unsigned>(bytes.size()), address);
  std::string line = head;
  for (uint8_t b : bytes) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  return line;
}

std::string hex_of(const std::array<uint8_t, RADIO_MEMORY_SIZE>& memory) {
  std::string text;
  for (uint8_t b : memory) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

TEST(RadioModel, HandshakeAtThreeHundredThenTwelveHundred) {
  Bench bench;
  EXPECT_TRUE(line_setting_equal(bench.radio().listening_setting(), LINE_300_8N1));
  bench.send("PRO");
  EXPECT_EQ(bench.run(50000), "");
  bench.send("G");
  EXPECT_EQ(bench.run(100000), "H");
  ASSERT_EQ(bench.sent().size(), 1u);
  // The answer is sent at 300 bit/s, a turnaround after the middle of the G's stop bit.
  EXPECT_TRUE(line_setting_equal(bench.sent()[0].setting, LINE_300_8N1));
  LineTime g_stop_middle = bench.starts()[3] + 19LL * 384 * 1000000000 / (2 * 115200);
  EXPECT_EQ(bench.sent()[0].start, g_stop_middle + RADIO_TURNAROUND);
  EXPECT_TRUE(bench.radio().programming_mode());
  EXPECT_TRUE(line_setting_equal(bench.radio().listening_setting(), LINE_1200_8N1));

  bench.set_speed(1200);
  bench.send("G2");
  EXPECT_EQ(bench.run(200000), "SR12");
  EXPECT_TRUE(line_setting_equal(bench.sent().back().setting, LINE_1200_8N1));
  EXPECT_EQ(bench.run(3000000), "");  // nothing after the four characters
}

// "PROG" at the wrong speed reaches the radio as garbage; so does "G2" from a PC that
// stayed at 300 bit/s after the handshake.
TEST(RadioModel, WrongSpeedIsGarbage) {
  Bench bench;
  bench.set_speed(1200);
  bench.send("PROGPROGPROG");
  EXPECT_EQ(bench.run(500000), "");
  EXPECT_FALSE(bench.radio().programming_mode());

  bench.set_speed(300);
  bench.send("PROG");
  EXPECT_EQ(bench.run(100000), "H");
  bench.send("G2");
  EXPECT_EQ(bench.run(500000), "");
}

TEST(RadioModel, PrefixesAndRepeatsOfProgStillMatch) {
  Bench bench;
  bench.send("PRPPROG");
  EXPECT_EQ(bench.run(100000), "H");
}

TEST(RadioModel, WriteReadAndLeave) {
  TempDir dir;
  std::string path = dir.file("radio.img");
  Bench bench("--memory " + path + " --software 37");
  EXPECT_EQ(read_file(path), std::string(512, '\0'));  // created as zeros
  bench.enter_programming();
  bench.send("G2");
  EXPECT_EQ(bench.run(100000), "SR37");

  std::array<uint8_t, RADIO_MEMORY_SIZE> expected{};
  for (int block = 0; block < 16; ++block) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 32; ++i) {
      bytes.push_back(static_cast<uint8_t>(block * 32 + i * 7));
      expected[block * 32 + i] = bytes.back();
    }
    bench.send(g1_line(static_cast<uint16_t>(block * 32), bytes));
    EXPECT_EQ(bench.run(20000), "");  // nothing is answered to a write
  }
  EXPECT_EQ(bench.radio().memory(), expected);

  bench.send("G7");
  std::string reply = bench.run(10000000);
  ASSERT_EQ(reply.size(), 1025u);
  EXPECT_EQ(reply.substr(0, 1024), hex_of(expected));
  EXPECT_EQ(static_cast<uint8_t>(reply[1024]), RADIO_FINAL_BYTE);
  // Back to back at 1200 bit/s, ten bit times each.
  const std::vector<RadioChar>& sent = bench.sent();
  for (size_t i = sent.size() - 1024; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].start - sent[i - 1].start, line_character_time(LINE_1200_8N1));
  }

  EXPECT_EQ(read_file(path), std::string(512, '\0'));  // not saved before "G9"
  bench.send("G9");
  EXPECT_EQ(bench.run(100000), "");
  EXPECT_FALSE(bench.radio().programming_mode());
  EXPECT_TRUE(line_setting_equal(bench.radio().listening_setting(), LINE_300_8N1));
  EXPECT_EQ(read_file(path), std::string(expected.begin(), expected.end()));

  // A new session starts with a new handshake at 300 bit/s.
  bench.set_speed(1200);
  bench.send("G7");
  EXPECT_EQ(bench.run(500000), "");
  bench.enter_programming();
}

// A "G9" during the "G7" reply: the radio sends the whole reply, takes no
// other command meanwhile, and leaves programming mode when the reply is out.
TEST(RadioModel, GoodbyeDuringTheImageIsCarriedOutWhenTheImageIsOut) {
  TempDir dir;
  std::string path = dir.file("radio.img");
  Bench bench("--memory " + path);
  bench.radio().memory()[0] = 0x34;
  bench.enter_programming();
  bench.send("G7");
  std::string reply = bench.run(500000);  // about 60 characters of 1025
  ASSERT_GT(reply.size(), 40u);
  ASSERT_LT(reply.size(), 100u);
  bench.send("G9");
  EXPECT_FALSE(bench.radio().programming_mode()) << "it counts as leaving from hearing G9";
  // A "G7" and a "PROG" at 300 bit/s meanwhile change nothing.
  bench.send("G7");
  bench.set_speed(300);
  bench.send("PROG");
  bench.set_speed(1200);
  bench.run(9000000);
  // What the radio sent ('H', then the reply): one reply, the whole of it.
  EXPECT_EQ(bench.sent().size(), 1u + 1025u);
  EXPECT_EQ(reply.substr(0, 2), "34");
  EXPECT_EQ(read_file(path).substr(0, 1), "\x34") << "saved on leaving";
  EXPECT_TRUE(line_setting_equal(bench.radio().listening_setting(), LINE_300_8N1));
  // Now out of programming mode: the next handshake is answered.
  bench.enter_programming();
}

// Each line is followed by "G7"; the memory must show only the good lines.
TEST(RadioModel, MalformedAndOutOfRangeLinesAreDiscardedWhole) {
  struct Case {
    const char* why;
    std::string line;
  };
  std::vector<Case> cases = {
      {"lower-case hex", "G10400" "10" "aabbccdd"},
      {"not a digit", "G10400" "10" "AAB*CCDD"},
      {"cut short by the next command", "G10400" "10" "AABBCC"},
      {"past the end", "G10801FC" "0102030405060708"},
      {"address beyond the memory", "G1010200" "55"},
      {"empty line", "G1000010"},
      {"garbage count", "G1Z40010AABBCCDD"},
  };
  for (const Case& c : cases) {
    Bench bench;
    bench.enter_programming();
    bench.send(c.line);
    bench.send(g1_line(0x20, {0x11, 0x22}));  // a good line right behind
    bench.run(50000);
    std::array<uint8_t, RADIO_MEMORY_SIZE> expected{};
    expected[0x20] = 0x11;
    expected[0x21] = 0x22;
    EXPECT_EQ(bench.radio().memory(), expected) << c.why;
  }
  // The last byte of the memory can be written.
  Bench bench;
  bench.enter_programming();
  bench.send(g1_line(0x1FF, {0x5A}));
  bench.run(50000);
  EXPECT_EQ(bench.radio().memory()[511], 0x5A);
}

TEST(RadioModel, OtherCharactersAreIgnoredUntilTheNextCommand) {
  Bench bench;
  bench.enter_programming();
  bench.send("xyz2G3GG2");
  EXPECT_EQ(bench.run(100000), "SR12");
  bench.send("PROG");  // in programming mode this is not a command
  EXPECT_EQ(bench.run(100000), "");
}

TEST(RadioModel, MemoryFileOfWrongLengthIsRefusedUntouched) {
  TempDir dir;
  std::string path = dir.file("radio.img");
  write_file(path, std::string(100, 'x'));
  RadioOptions options;
  options.memory_path = path;
  PosixFileSystem fs;
  RadioModel radio(options, fs);
  EXPECT_FALSE(radio.open());
  EXPECT_NE(radio.error().find("100 bytes"), std::string::npos) << radio.error();
  EXPECT_EQ(read_file(path), std::string(100, 'x'));

  std::string image(512, '\0');
  image[3] = 0x42;
  write_file(path, image);
  ASSERT_TRUE(radio.open());
  EXPECT_EQ(radio.memory()[3], 0x42);
}

TEST(RadioModel, FailedSaveOnLeaveWarnsAndKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir.file("radio.img");
  FaultyFileSystem fs;
  Bench bench("--memory " + path, &fs);  // the creation is rename 1
  fs.fail_rename_at = 2;
  std::vector<std::string> warnings;
  bench.radio().set_warning([&](const std::string& w) { warnings.push_back(w); });
  bench.enter_programming();
  bench.send(g1_line(0, {0x99}) + "G9");
  bench.run(100000);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("cannot save"), std::string::npos);
  EXPECT_EQ(read_file(path), std::string(512, '\0'));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"radio.img"});
  EXPECT_TRUE(bench.radio().save());  // a later save goes through
  EXPECT_EQ(static_cast<uint8_t>(read_file(path)[0]), 0x99);
}

TEST(RadioModel, TranscriptHasOneLinePerCharacter) {
  Bench bench;
  std::vector<std::string> lines;
  bench.radio().set_log([&](const std::string& l) { lines.push_back(l); });
  bench.set_speed(1200);
  bench.send("P");
  bench.run(50000);
  bench.set_speed(300);
  bench.send("PROG");
  bench.run(100000);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "0.000000 pc     1200 0x50 P");
  EXPECT_NE(lines[1].find("heard   300"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("(garbage"), std::string::npos) << lines[1];
  EXPECT_NE(lines.back().find("radio   300 0x48 H"), std::string::npos) << lines.back();
}

// --- Faults ---

TEST(RadioFaults, SilentNeverAnswers) {
  Bench bench("--fault silent");
  for (int i = 0; i < 12; ++i) bench.send("PROG");
  EXPECT_EQ(bench.run(1000000), "");
  EXPECT_FALSE(bench.radio().programming_mode());
}

TEST(RadioFaults, AnswerProgAnswersOnlyTheNth) {
  Bench bench("--fault answer-prog=3");
  bench.send("PROG");
  EXPECT_EQ(bench.run(400000), "");
  bench.send("PROG");
  EXPECT_EQ(bench.run(400000), "");
  bench.send("PROG");
  EXPECT_EQ(bench.run(400000), "H");
}

TEST(RadioFaults, EchoComesBeforeTheAnswer) {
  Bench bench("--fault echo");
  bench.send("PROG");
  EXPECT_EQ(bench.run(300000), "PROGH");
  bench.set_speed(1200);
  bench.send("G2");
  EXPECT_EQ(bench.run(100000), "G2SR12");
}

TEST(RadioFaults, IdentificationFaults) {
  struct Case {
    const char* fault;
    const char* reply;
  };
  for (Case c : {Case{"short-ident", "SR"}, Case{"no-ident", ""}, Case{"trailing-byte", "SR120"}}) {
    Bench bench(std::string("--fault ") + c.fault);
    bench.enter_programming();
    bench.send("G2");
    EXPECT_EQ(bench.run(3000000), c.reply) << c.fault;
  }
}

// The n-th character of all "G1" lines of the session is lost on its way in: the radio
// then goes on as if it had never come.
TEST(RadioFaults, DropWriteLosesOneCharacter) {
  std::vector<uint8_t> block(32);
  for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>(0x80 + i);
  std::string line0 = g1_line(0, block);         // "G1200000" and 64 digits: 72 characters
  std::string line1 = g1_line(0x40, {0x03, 0x04});  // 12 characters
  struct Case {
    uint32_t n;
    bool line0_stored;
    bool line1_stored;
    const char* reply;
  };
  std::vector<Case> cases = {
      {1, false, true, ""},      // the 'G': "1200000..." is ignored
      {2, false, true, "SR12"},  // the '1': the radio hears "G2" and identifies itself
      {10, false, true, ""},     // a data digit: the line waits for one more and meets a 'G'
      {73, true, false, ""},     // the 'G' of the second line
      {84, true, false, ""},     // the last digit of the second line
  };
  for (const Case& c : cases) {
    Bench bench("--fault drop-write=" + std::to_string(c.n));
    bench.enter_programming();
    bench.send(line0 + line1 + "G2");
    std::string reply = bench.run(200000);
    const auto& m = bench.radio().memory();
    EXPECT_EQ(m[0] == 0x80 && m[31] == 0x9F, c.line0_stored) << c.n;
    EXPECT_EQ(m[0x40] == 0x03 && m[0x41] == 0x04, c.line1_stored) << c.n;
    // The final "G2" is heard in every case, after whatever the lost character caused.
    EXPECT_EQ(reply, std::string(c.reply) + "SR12") << c.n;
  }
}

// Runs "G7" against a memory of 0xAB, 0xCD, ... and returns the reply.
std::string read_with(const std::string& options, Bench** out = nullptr) {
  static std::unique_ptr<Bench> bench;
  bench = std::make_unique<Bench>(options);
  for (int i = 0; i < RADIO_MEMORY_SIZE; ++i) {
    bench->radio().memory()[i] = static_cast<uint8_t>(i % 2 == 0 ? 0xAB : 0xCD);
  }
  bench->enter_programming();
  bench->send("G7");
  if (out != nullptr) *out = bench.get();
  return bench->run(12000000);
}

TEST(RadioFaults, ReadReplyFaults) {
  std::string good;
  for (int i = 0; i < 256; ++i) good += "ABCD";
  const std::string final_byte(1, static_cast<char>(RADIO_FINAL_BYTE));
  EXPECT_EQ(read_with(""), good + final_byte);
  EXPECT_EQ(read_with("--fault stop-read=700"), good.substr(0, 700));
  EXPECT_EQ(read_with("--fault no-final"), good);
  std::string lower;
  for (int i = 0; i < 256; ++i) lower += "abcd";
  EXPECT_EQ(read_with("--fault lowercase"), lower + final_byte);
  std::string flipped = good;
  flipped[4] = 'A' ^ 1;
  EXPECT_EQ(read_with("--fault flip-read=5"), flipped + final_byte);
  std::string bad = good;
  bad[832] = '5';  // byte 416, 0xAB changed to 0x54
  bad[833] = '4';
  EXPECT_EQ(read_with("--fault bad-checksum"), bad + final_byte);
}

TEST(RadioFaults, StallPausesOneSecondBeforeTheNthCharacter) {
  Bench* bench = nullptr;
  EXPECT_EQ(read_with("--fault stall=10", &bench).size(), 1025u);
  const std::vector<RadioChar>& sent = bench->sent();
  size_t first = sent.size() - 1025;  // after the handshake's H
  EXPECT_EQ(sent[first + 8].start - sent[first + 7].start, line_character_time(LINE_1200_8N1));
  EXPECT_EQ(sent[first + 9].start - sent[first + 8].start,
            line_character_time(LINE_1200_8N1) + RADIO_STALL);
}

TEST(RadioFaults, HangupAfterNCharacters) {
  {
    Bench bench("--fault hangup=4");
    bench.send("PROG");
    EXPECT_EQ(bench.run(500000), "");
    EXPECT_TRUE(bench.radio().hung_up());
  }
  {
    Bench bench("--fault hangup=6");
    bench.enter_programming();
    EXPECT_FALSE(bench.radio().hung_up());
    bench.send("G2");
    EXPECT_EQ(bench.run(500000), "");
    EXPECT_TRUE(bench.radio().hung_up());
    EXPECT_EQ(bench.radio().next_event(), LINE_NEVER);
  }
}

}  // namespace

namespace {

// Two radios on one memory file: the second is refused, before it reads or
// writes anything, until the first lets go; saves of the first keep it held.
TEST(RadioModel, OneRadioPerMemoryFile) {
  TempDir dir;
  const std::string path = dir.file("radio.img");
  RadioOptions options;
  options.memory_path = path;
  PosixFileSystem fs_a, fs_b;
  auto first = std::make_unique<RadioModel>(options, fs_a);
  ASSERT_TRUE(first->open()) << first->error();
  first->memory()[0] = 0x5A;
  ASSERT_TRUE(first->save()) << first->error();
  RadioModel second(options, fs_b);
  EXPECT_FALSE(second.open());
  EXPECT_EQ(second.error(),
            path + ": Is in use by another program (another radsim on the same memory file?)");
  first.reset();
  ASSERT_TRUE(second.open()) << second.error();
  EXPECT_EQ(second.memory()[0], 0x5A);
}

// A memory that could not be saved at "G9" is refused at the start.
TEST(RadioModel, MemoryThatCannotBeSavedIsRefusedAtOnce) {
  TempDir dir;
  RadioOptions options;
  options.memory_path = dir.path();
  PosixFileSystem fs;
  RadioModel model(options, fs);
  EXPECT_FALSE(model.open());
  EXPECT_EQ(model.error(), dir.path() + ": cannot be saved: Is a directory");
}

}  // namespace
