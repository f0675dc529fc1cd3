// The protocol on the wire, checked on the radio's side: the simulated radio
// on COM1 of a virtual PC, in virtual time.
#include "protocol/protocol.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "screen/screen.h"
#include "serial/byte_io.h"
#include "serial/trace.h"
#include "serial/uart.h"
#include "testing/temp_dir.h"
#include "platform/vpc/line.h"
#include "testing/radio_bench.h"

namespace {

// A bench with the port taken over and the screen's boxes as lines on standard error.
struct Link : RadioBench {
  explicit Link(const std::string& options = "") : RadioBench(options) {
    screen_open(nullptr, fs, "test");
    serial_set_message_box(message_box);
    EXPECT_EQ(comm_open(1), 1);
  }
  ~Link() {
    comm_close(1);
    serial_set_message_box(nullptr);
    screen_close();
  }
  int prog_count() const {
    const std::string h = heard();
    int n = 0;
    for (size_t at = h.find("PROG"); at != std::string::npos; at = h.find("PROG", at + 4)) ++n;
    return n;
  }
};

TEST(Handshake, AnswerOnTheNthRequest) {
  struct Case {
    int answer;  // the radio answers this request (0: none)
    int result;
    int requests;
  };
  const Case cases[] = {{1, 1, 1}, {3, 1, 3}, {4, 1, 4}, {12, 1, 12}, {13, 0, 12}, {0, 0, 12}};
  for (const Case& c : cases) {
    Link link(c.answer == 0 ? "--fault silent" : "--fault answer-prog=" + std::to_string(c.answer));
    set_initial_line(0, RADIO_TYPE);
    EXPECT_EQ(radio_handshake(0, RADIO_TYPE), c.result) << c.answer;
    EXPECT_EQ(link.prog_count(), c.requests) << c.answer;
    for (unsigned rate : link.heard_rates()) EXPECT_EQ(rate, 300u) << c.answer;
    // After the answer the line is at 1200 bit/s; without one it stays at 300.
    EXPECT_EQ(link.pc->uart(0).divisor, c.result == 1 ? 96 : 384) << c.answer;
  }
}

// A radio that answers the first request with an echo of its 'P' and the
// second with 'H'.
class EchoThenAnswer final : public LinePeer {
 public:
  void receive(uint8_t byte, LineSetting setting, LineTime time) override {
    heard.push_back(static_cast<char>(byte));
    if (byte != 'G' || port == nullptr) return;
    ++requests;
    port->send(requests == 1 ? 'P' : 'H', setting, time + 3000000);
  }
  LinePeerPort* port = nullptr;
  std::string heard;
  int requests = 0;
};

TEST(Handshake, AnEchoFailsOnlyThatTry) {
  VirtualPc pc(ClockMode::virtual_);
  ScopedVirtualPc installed(pc);
  EchoThenAnswer radio;
  radio.port = &pc.attach_peer(0, radio);
  clear_receive_rings();
  ASSERT_EQ(comm_open(1), 1);
  set_initial_line(0, RADIO_TYPE);
  EXPECT_EQ(radio_handshake(0, RADIO_TYPE), 1);
  EXPECT_EQ(radio.heard, "PROGPROG");
  EXPECT_EQ(pc.uart(0).divisor, 96);
  comm_close(1);
}

// A radio that answers the second "PROG" with two wrong bytes and an 'H', and
// nothing else: the second and third tries take the wrong bytes, the 'H' is
// left in the ring after the third, and the ring reset after each pass of three
// tries drops it.
class LateAnswer final : public LinePeer {
 public:
  void receive(uint8_t byte, LineSetting setting, LineTime time) override {
    if (byte != 'G' || port == nullptr) return;
    if (++requests == 2) {
      port->send('X', setting, time + 3000000);
      port->send('X', setting, time + 3000000);
      port->send('H', setting, time + 3000000);
    }
  }
  LinePeerPort* port = nullptr;
  int requests = 0;
};

TEST(Handshake, TheRingIsClearedAfterEveryThirdTry) {
  VirtualPc pc(ClockMode::virtual_);
  ScopedVirtualPc installed(pc);
  LateAnswer radio;
  radio.port = &pc.attach_peer(0, radio);
  clear_receive_rings();
  ASSERT_EQ(comm_open(1), 1);
  set_initial_line(0, RADIO_TYPE);
  EXPECT_EQ(radio_handshake(0, RADIO_TYPE), 0);
  EXPECT_EQ(radio.requests, 12);
  comm_close(1);
}

// A radio whose 'H' to the first "PROG" comes late: it arrives while the PC
// sends its second "PROG", before that one's 'G' has left the UART. The radio
// listens at 1200 bit/s from its answer on and samples the wire bit by bit.
// The PC must not change the speed under that 'G': its bits would go on at
// 1200 bit/s and run into the "G2" that follows.
class LateH final : public LinePeer {
 public:
  void receive_frame(const LineFrame& f) override {
    wire.add(f);
    retimed += f.retimed ? 1 : 0;
    if (f.byte == 'R' && ++rs == 2 && port != nullptr) {
      LineTime now = line_frame_end(f);
      port->send('H', f.setting, now);
      wire.set_setting(LINE_1200_8N1, now);
    }
  }
  std::string heard_after_answer() {
    std::string text;
    ReceivedCharacter c;
    LineTime at;
    LineSetting used;
    while (wire.take(LINE_NEVER, &c, &at, &used)) {
      if (line_bit_rate(used) != 1200) continue;
      text.push_back((c.errors & LINE_FRAMING_ERROR) ? '~' : static_cast<char>(c.byte));
    }
    return text;
  }
  LinePeerPort* port = nullptr;
  LineSampler wire;
  int rs = 0;
  int retimed = 0;
};

TEST(Handshake, AnAnswerDuringTheNextRequestLetsItsLastCharacterGoOutWhole) {
  VirtualPc pc(ClockMode::virtual_);
  ScopedVirtualPc installed(pc);
  LateH radio;
  radio.port = &pc.attach_peer(0, radio);
  clear_receive_rings();
  ASSERT_EQ(comm_open(1), 1);
  set_initial_line(0, RADIO_TYPE);
  EXPECT_EQ(radio_handshake(0, RADIO_TYPE), 1);
  EXPECT_EQ(pc.uart(0).changes_while_sending, 0u);
  radio_identify(0, RADIO_TYPE);
  EXPECT_EQ(radio.retimed, 0);
  // What the second "PROG" is at 1200 bit/s does not matter; "G2" must come clean.
  std::string heard = radio.heard_after_answer();
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard.substr(heard.size() - 2), "G2") << heard;
  comm_close(1);
}

TEST(Identify, VersionFromTheReply) {
  struct Case {
    const char* options;
    const char* version;
  };
  const Case cases[] = {
      {"--software 13", "13"},
      {"--fault short-ident", ""},
      {"--fault no-ident", ""},
      {"--fault trailing-byte", "12"},
  };
  for (const Case& c : cases) {
    Link link(c.options);
    memcpy(radio_version, "xx", 3);
    set_initial_line(0, RADIO_TYPE);
    ASSERT_EQ(radio_handshake(0, RADIO_TYPE), 1) << c.options;
    EXPECT_EQ(radio_identify(0, RADIO_TYPE), 1) << c.options;
    EXPECT_STREQ(radio_version, c.version) << c.options;
    EXPECT_EQ(link.heard(), "PROGG2") << c.options;
  }
}

TEST(Identify, ByteAfterTheReplyStaysInTheRing) {
  Link link("--fault trailing-byte");
  set_initial_line(0, RADIO_TYPE);
  ASSERT_EQ(radio_handshake(0, RADIO_TYPE), 1);
  radio_identify(0, RADIO_TYPE);
  EXPECT_GE(receive_byte(0, 20), 0);
}

TEST(WriteImage, SixteenLinesOfSeventyTwoCharacters) {
  Link link;
  uint8_t image[512];
  for (int i = 0; i < 512; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  image[0] = 0x34;
  image[1] = 0x05;
  image[2] = 0x0A;  // a line feed in the image is two hex digits on the wire
  ASSERT_EQ(radio_write(image, 100, RADIO_TYPE, 0), 1);  // the length changes nothing
  const std::string heard = link.heard();
  ASSERT_EQ(heard.size(), 4u + 2 + 16 * 72);
  EXPECT_EQ(heard.substr(6, 14), "G120000034050A");
  for (int k = 0; k < 16; ++k) {
    const std::string line = heard.substr(6 + 72 * k, 72);
    char head[9];
    snprintf(head, sizeof head, "G120%04X", 32 * k);
    EXPECT_EQ(line.substr(0, 8), head) << k;
    EXPECT_EQ(line.find('\n'), std::string::npos) << k;
  }
  EXPECT_EQ(heard.substr(6 + 72 * 15, 8), "G12001E0");
  // The radio stored every block.
  EXPECT_EQ(memcmp(link.radio()->model().memory().data(), image, 512), 0);
}

TEST(FormatLine, TheLineBuffer) {
  uint8_t block[32] = {0x34, 0x05, 0x0A, 0xFF};
  char line[2 * 32 + 20];
  format_g1_line(block, line, 32, 0x1E0);
  EXPECT_EQ(std::string(line), "G12001E0" "34050AFF" + std::string(56, '0'));
}

TEST(ReadImage, RepliesOfTheRadio) {
  struct Case {
    const char* options;
    int result;
    int filled;           // bytes equal to the radio's memory from the start
    std::string boxes;
  };
  const Case cases[] = {
      {"", 512, 512, ""},
      {"--fault no-final", 512, 512, ""},
      {"--fault stop-read=700", RADIO_LINK_FAILED, 350, "test: Read failed. Check Connection.\n"},
      {"--fault stall=500", RADIO_LINK_FAILED, 249, "test: Read failed. Check Connection.\n"},
  };
  for (const Case& c : cases) {
    Link link(c.options);
    for (int i = 0; i < 512; ++i) link.radio()->model().memory()[i] = static_cast<uint8_t>(i * 13 + 1);
    set_initial_line(0, RADIO_TYPE);
    ASSERT_EQ(radio_handshake(0, RADIO_TYPE), 1) << c.options;
    radio_identify(0, RADIO_TYPE);
    uint8_t buffer[512];
    memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(read_image(buffer, 512, 0, RADIO_TYPE), c.result) << c.options;
    int same = 0;
    while (same < 512 && buffer[same] == link.radio()->model().memory()[same]) ++same;
    EXPECT_EQ(same, c.filled) << c.options;
    EXPECT_EQ(link.fs.err(), c.boxes) << c.options;
  }
}

// The PC held off its interrupts for 40 ms in the middle of the reply (a disk
// call, a resident program): characters were lost in the UART, the reply came
// up short, and the failure says why; the transcript has the overrun.
TEST(ReadImage, CharactersLostToALateAnswerAreNamed) {
  Link link;
  TempDir dir;
  const std::string path = dir.file("link.trace");
  ASSERT_EQ(trace_open(link.fs, path.c_str()), 1);
  set_initial_line(0, RADIO_TYPE);
  ASSERT_EQ(radio_handshake(0, RADIO_TYPE), 1);
  const LineTime from = link.pc->clock().now() + 200000000;  // 200 ms into the reply
  link.pc->hold_interrupts(from, 40000000);
  uint8_t buffer[512];
  EXPECT_EQ(read_image(buffer, 512, 0, RADIO_TYPE), RADIO_LINK_FAILED);
  trace_close();
  EXPECT_EQ(link.fs.err(),
            "test: Read failed. Check Connection.\n"
            "test: characters were lost: the PC answered too late\n");
  EXPECT_NE(read_file(path).find(" lost     1200 1 overrun\n"), std::string::npos) << read_file(path);
}

TEST(ReadImage, LowerCaseHexGivesWrongBytes) {
  Link link("--fault lowercase");
  link.radio()->model().memory()[0] = 0x0A;
  link.radio()->model().memory()[1] = 0x34;
  set_initial_line(0, RADIO_TYPE);
  ASSERT_EQ(radio_handshake(0, RADIO_TYPE), 1);
  uint8_t buffer[512];
  EXPECT_EQ(read_image(buffer, 512, 0, RADIO_TYPE), 512);
  EXPECT_EQ(buffer[0], 42);  // 'a' counts as 42, not 10
  EXPECT_EQ(buffer[1], 0x34);
}

TEST(Verify, EqualAndDifferent) {
  Link link;
  uint8_t image[512];
  for (int i = 0; i < 512; ++i) image[i] = static_cast<uint8_t>(i);
  memcpy(link.radio()->model().memory().data(), image, 512);
  set_initial_line(0, RADIO_TYPE);
  ASSERT_EQ(radio_handshake(0, RADIO_TYPE), 1);
  uint8_t readback[512];
  EXPECT_EQ(radio_verify(image, readback, 512, 0, RADIO_TYPE), 1);
  image[511] ^= 1;
  EXPECT_EQ(radio_verify(image, readback, 512, 0, RADIO_TYPE), 0);
}

TEST(HexPair, Digits) {
  EXPECT_EQ(hex_pair('3', '4'), 0x34);
  EXPECT_EQ(hex_pair('F', 'F'), 0xFF);
  EXPECT_EQ(hex_pair('0', 'A'), 0x0A);
  EXPECT_EQ(hex_pair('a', '0'), (42 * 16) & 0xFF);
}

}  // namespace
