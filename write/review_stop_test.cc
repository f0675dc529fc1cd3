// Review findings as tests. The DISABLED_ ones fail on the present code and
// show a fault (run them with --gtest_also_run_disabled_tests); the others pass
// and cover behaviour no other test catches.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "platform/takeover.h"
#include "protocol/protocol.h"
#include "read/radread_main.h"
#include "screen/screen.h"
#include "serial/uart.h"
#include "testing/headless_kit.h"
#include "testing/radio_bench.h"
#include "write/radwrite_main.h"

namespace {

const std::string EXAMPLE = std::string(SUITE_SOURCE_DIR) + "/examples/RADIO1";

// Requests a stop (SIGINT) when the radio has logged `at` lines.
void stop_at(RadioBench& bench, size_t at) {
  bench.radio()->model().set_log([&bench, at](const std::string& line) {
    bench.radio_log.push_back(line);
    if (bench.radio_log.size() == at) takeover_request_stop(2);
  });
}

// A stop while the first "PROG" goes out: the radio answers 'H' and switches to
// 1200 bit/s, but the program gives up the handshake without waiting for the
// answer and sends "G9" at 300 bit/s, which the radio hears as garbage.
TEST(ReviewStop, DISABLED_StopDuringTheFirstRequestStillEndsProgrammingMode) {
  for (size_t at = 1; at <= 5; ++at) {
    {
      RadioBench bench;
      write_file(bench.dir.file("RADIO1"), read_file(EXAMPLE));
      stop_at(bench, at);
      EXPECT_EQ(run_program(radwrite_main, bench.fs, {"radwrite", bench.dir.file("RADIO1")}), 130);
      EXPECT_FALSE(bench.radio()->model().programming_mode()) << "radwrite, stop at line " << at;
    }
    {
      RadioBench bench;
      stop_at(bench, at);
      EXPECT_EQ(run_program(radread_main, bench.fs, {"radread", bench.dir.file("NEW")}), 130);
      EXPECT_FALSE(bench.radio()->model().programming_mode()) << "radread, stop at line " << at;
    }
    takeover_request_stop(0);
  }
}

// After a stop the program shows the radio's failure boxes ("Error - Check
// Connections...", "Read failed...") as MSG_CONTINUE boxes: on a terminal each
// waits for a key before "G9" goes out.
TEST(ReviewStop, DISABLED_StopWaitsForNoKey) {
  for (size_t at : {3u, 1300u}) {  // in the handshake; in the verify
    RadioBench bench;
    write_file(bench.dir.file("RADIO1"), read_file(EXAMPLE));
    stop_at(bench, at);
    HeadlessKit kit;
    EXPECT_EQ(run_program(radwrite_main, bench.fs, {"radwrite", bench.dir.file("RADIO1")}, &kit), 130);
    EXPECT_EQ(kit.keys_wanted_after_end, 0) << "stop at radio log line " << at;
    takeover_request_stop(0);
  }
}

// The byte the radio sends after its identification stays in the ring during
// the write; the verify must clear the ring before "G7", or the read-back is
// one character late.
TEST(ReviewRadwrite, AByteAfterTheIdentificationIsDroppedBeforeTheVerify) {
  RadioBench bench("--fault trailing-byte");
  write_file(bench.dir.file("RADIO1"), read_file(EXAMPLE));
  EXPECT_EQ(run_program(radwrite_main, bench.fs, {"radwrite", bench.dir.file("RADIO1")}), RADWRITE_OK)
      << bench.fs.err();
}

// A radio that answers the second "PROG" with two wrong bytes and an 'H', and
// nothing else: the second and third tries take the wrong bytes, the 'H' is
// left in the ring after the third, and the ring reset after each pass of three
// tries must drop it.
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

TEST(ReviewHandshake, TheRingIsClearedAfterEveryThirdTry) {
  VirtualPc pc(ClockMode::virtual_);
  ScopedVirtualPc installed(pc);
  LateAnswer radio;
  radio.port = &pc.attach_peer(0, radio);
  ReceiveRing& ring = receive_ring(0);
  ring.count = 0;
  ring.head = 0;
  ring.tail = 0;
  ring.saved_vector = nullptr;
  ASSERT_EQ(comm_open(1), 1);
  set_initial_line(0, RADIO_TYPE);
  EXPECT_EQ(radio_handshake(0, RADIO_TYPE), 0);
  EXPECT_EQ(radio.requests, 12);
  comm_close(1);
}

}  // namespace
