// The serial driver against the virtual PC in virtual time: take-over and restore
// at the register level, port numbering, the receive ring, overrun.
#include "serial/uart.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "serial/byte_io.h"
#include "testing/receive_rings.h"
#include "testing/serial_fixture.h"

namespace {

__attribute__((format(printf, 1, 2))) std::string hex_line(const char* format, ...) {
  char text[32];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

constexpr LineTime MS = 1000000;

void test_handler() {}

struct PortCase {
  int port_number;
  unsigned base;
  unsigned vector;
  unsigned mask_bit;
  unsigned other_bit;
};

// The case in words, for the test's name in a listing and in a failure.
void PrintTo(const PortCase& c, std::ostream* os) {
  *os << "port number " << c.port_number << ": base 0x" << std::hex << c.base << ", vector 0x"
      << c.vector << ", mask bit 0x" << c.mask_bit << std::dec;
}

class TakeOverTest : public SerialFixture, public ::testing::WithParamInterface<PortCase> {};

TEST_P(TakeOverTest, TakesOverAndRestoresRegisterByRegister) {
  const PortCase& c = GetParam();
  int index = c.port_number == 2 ? 1 : 0;
  // The other port's bit clear in one run and set in the other shows it untouched.
  for (uint8_t initial : {static_cast<uint8_t>(0xB8), static_cast<uint8_t>(0xB8 & ~c.other_bit)}) {
    pc.pic().imr = initial;
    pc.set_vector(static_cast<uint8_t>(c.vector), test_handler);
    pc.tracing = true;
    pc.trace.clear();
    ASSERT_EQ(comm_open(c.port_number), 1);
    uint8_t open_mask = static_cast<uint8_t>(initial & ~c.mask_bit);
    std::vector<std::string> expected = {
        hex_line("getvec %02x", c.vector),
        hex_line("setvec %02x", c.vector),
        hex_line("in %x 01", c.base + 2),
        hex_line("out %x 00", c.base + 2),
        "cli",
        hex_line("out %x 0f", c.base + 4),
        hex_line("in 21 %02x", static_cast<unsigned>(initial)),
        hex_line("out 21 %02x", static_cast<unsigned>(open_mask)),
        "sti",
        hex_line("out %x 00", c.base + 1),
        hex_line("in %x 00", c.base),
        hex_line("in %x 60", c.base + 5),
        hex_line("in %x 00", c.base + 6),
        hex_line("in %x 01", c.base + 2),
        hex_line("out %x 01", c.base + 1),
        "out 20 20",
    };
    EXPECT_EQ(pc.trace, expected);
    EXPECT_EQ(receive_ring(index).saved_vector, test_handler);
    EXPECT_NE(pc.get_vector(static_cast<uint8_t>(c.vector)), test_handler);
    EXPECT_EQ(pc.uart(index).mcr, 0x0F);
    EXPECT_EQ(pc.uart(index).ier, 0x01);
    EXPECT_EQ(pc.pic().imr, open_mask);

    pc.trace.clear();
    ASSERT_EQ(comm_close(c.port_number), 1);
    expected = {
        "cli",
        hex_line("in 21 %02x", static_cast<unsigned>(open_mask)),
        hex_line("out 21 %02x", initial | c.mask_bit),
        "sti",
        hex_line("in 21 %02x", initial | c.mask_bit),
        hex_line("setvec %02x", c.vector),
        "sti",
    };
    EXPECT_EQ(pc.trace, expected);
    EXPECT_EQ(pc.get_vector(static_cast<uint8_t>(c.vector)), test_handler);
    EXPECT_EQ(pc.pic().imr, initial | c.mask_bit);
    EXPECT_EQ(pc.uart(index).mcr, 0x0F);  // restore leaves the UART as it is
    EXPECT_EQ(pc.uart(index).ier, 0x01);
    EXPECT_TRUE(shown_messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, TakeOverTest,
                         ::testing::Values(PortCase{1, 0x3F8, 0x0C, 0x10, 0x08},
                                           PortCase{0, 0x3F8, 0x0C, 0x10, 0x08},
                                           PortCase{7, 0x3F8, 0x0C, 0x10, 0x08},
                                           PortCase{2, 0x2F8, 0x0B, 0x08, 0x10}),
                         [](const ::testing::TestParamInfo<PortCase>& param_info) {
                           return "PortNumber" + std::to_string(param_info.param.port_number);
                         });

// A line whose device cannot be had, as a port held by another program.
class BusyLine final : public Line {
 public:
  int claim(char* reason, int reason_size) override {
    snprintf(reason, static_cast<size_t>(reason_size), "/dev/ttyS0: in use by another program");
    return 0;
  }
  void release() override {}
  void set_setting(LineSetting) override {}
  void set_modem_control(bool, bool) override {}
  void transmit(uint8_t, LineSetting, LineTime) override {}
  void poll(LineTime) override {}
  LineTime next_event() override { return LINE_NEVER; }
  int receive(LineTime, uint8_t*, LineSetting*) override { return 0; }
  int wait_handle() override { return -1; }
};

using UartTest = SerialFixture;

TEST_F(UartTest, MissingCom2FailsWithoutTouchingVectorOrMask) {
  pc.detach(1);
  pc.set_vector(0x0B, test_handler);
  uint8_t mask = pc.pic().imr;
  pc.tracing = true;
  EXPECT_EQ(comm_open(2), 0);
  EXPECT_EQ(pc.trace, std::vector<std::string>{"out 20 20"});
  EXPECT_EQ(pc.get_vector(0x0B), test_handler);
  EXPECT_EQ(pc.pic().imr, mask);
  ASSERT_EQ(shown_messages().size(), 1u);
  EXPECT_EQ(shown_messages()[0].text, "Failed to initialize Comm Port.");
  EXPECT_EQ(shown_messages()[0].type, SERIAL_BOX_CONTINUE);
  EXPECT_EQ(shown_messages()[0].attr, 0x0E);
  EXPECT_FALSE(shown_messages()[0].has_text2);

  // Nothing else touches the system board's ports 0..6 in its place.
  pc.trace.clear();
  set_line(1, 96, 3, 0, 0);
  uart_put(1, 0x41);
  EXPECT_EQ(uart_line_status(1), 0);
  EXPECT_EQ(send_byte(0x41, 1), 0);
  EXPECT_EQ(send_string("PROG", 1), 0);
  EXPECT_EQ(receive_byte(1, 0), -1);
  for (const std::string& entry : pc.trace) {
    EXPECT_TRUE(entry.rfind("in ", 0) != 0 && entry.rfind("out ", 0) != 0) << entry;
  }

  pc.trace.clear();
  EXPECT_EQ(comm_close(2), 0);
  EXPECT_EQ(pc.trace, std::vector<std::string>{"sti"});
  ASSERT_EQ(shown_messages().size(), 2u);
  EXPECT_EQ(shown_messages()[1].text, "Failed to Restore initialized Comm Port.");
  EXPECT_EQ(shown_messages()[1].text2, "   ERROR:  Interrupts still active     ");
}

TEST_F(UartTest, DeviceThatCannotBeOpenedFailsTheTakeOverWithItsReason) {
  BusyLine busy;
  pc.attach_line(0, busy, "/dev/ttyS0");
  pc.set_vector(0x0C, test_handler);
  uint8_t mask = pc.pic().imr;
  pc.tracing = true;
  EXPECT_EQ(comm_open(1), 0);
  EXPECT_EQ(pc.trace, std::vector<std::string>{"out 20 20"});
  EXPECT_EQ(pc.get_vector(0x0C), test_handler);
  EXPECT_EQ(pc.pic().imr, mask);
  ASSERT_EQ(shown_messages().size(), 1u);
  EXPECT_EQ(shown_messages()[0].text, "Failed to initialize Comm Port.");
  EXPECT_EQ(shown_messages()[0].text2, "/dev/ttyS0: in use by another program");
  // Giving back a port that was never taken over leaves its vector alone.
  EXPECT_EQ(comm_close(1), 1);
  EXPECT_EQ(pc.get_vector(0x0C), test_handler);
  EXPECT_EQ(pc.pic().imr, mask | 0x10);
}

TEST_F(UartTest, RestoreFailsWhenTheMaskBitDoesNotStay) {
  ASSERT_EQ(comm_open(1), 1);
  pc.pic().mask_stuck_clear = 0x10;
  pc.tracing = true;
  EXPECT_EQ(comm_close(1), 0);
  int mask_writes = 0;
  for (const std::string& entry : pc.trace) mask_writes += entry.rfind("out 21 ", 0) == 0;
  EXPECT_EQ(mask_writes, 5);
  EXPECT_NE(pc.get_vector(0x0C), receive_ring(0).saved_vector);  // handler stays installed
  ASSERT_EQ(shown_messages().size(), 1u);
  EXPECT_EQ(shown_messages()[0].text, "Failed to Restore initialized Comm Port.");
  EXPECT_EQ(shown_messages()[0].text2, "   ERROR:  Interrupts still active     ");
}

TEST_F(UartTest, PortIndexOtherThanOneUsesCom1AndRing1) {
  ASSERT_EQ(comm_open(1), 1);
  ASSERT_EQ(comm_open(2), 1);
  set_line(0, 96, 3, 0, 0);
  set_line(1, 96, 3, 0, 0);
  peer_sends(com1, "ab", LINE_1200_8N1);
  peer_sends(com2, "z", LINE_1200_8N1);
  wait_centiseconds(10);
  for (int index : {0, 15, 2, -1}) {
    EXPECT_EQ(&receive_ring(index), &receive_ring(0)) << index;
    EXPECT_GE(ring_count(index), 2) << index;
  }
  EXPECT_EQ(ring_count(1), 1);
  EXPECT_EQ(ring_get(1), 'z');
  // 15 drives COM1: its line setting and its transmitter.
  set_line(15, 384, 3, 0, 0);
  EXPECT_EQ(pc.uart(0).divisor, 384);
  EXPECT_EQ(send_byte('Q', 15), 1);
  wait_centiseconds(12);  // two ticks and more
  ASSERT_FALSE(peer1.got.empty());
  EXPECT_EQ(peer1.got.back().byte, 'Q');
  EXPECT_TRUE(peer2.got.empty());
}

TEST_F(UartTest, RingWrapsAt12288AndDropsWhenFull) {
  ASSERT_EQ(comm_open(1), 1);
  set_line(0, 1, 3, 0, 0);  // 115200 bit/s keeps the test short in virtual time
  std::string bytes;
  for (int i = 0; i < RING_SIZE + 3; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  peer_sends(com1, bytes, {1, 0x03});
  wait_centiseconds(200);
  ReceiveRing& ring = receive_ring(0);
  EXPECT_EQ(ring.count, RING_SIZE);
  EXPECT_EQ(ring.head, 0);
  EXPECT_EQ(ring.tail, 0);
  EXPECT_EQ(ring.dropped, 3);
  for (int i = 0; i < RING_SIZE; ++i) {
    ASSERT_EQ(ring_get(0), static_cast<uint8_t>(bytes[static_cast<size_t>(i)])) << i;
  }
  EXPECT_EQ(ring.tail, 0);
  EXPECT_EQ(ring_count(0), 0);
  EXPECT_EQ(ring_get(0), 0);  // empty: 0, nothing moves
  EXPECT_EQ(ring.tail, 0);
  EXPECT_EQ(ring.count, 0);
  // The ring goes on after a full round: head and tail pass 0 again.
  peer_sends(com1, "xy", {1, 0x03});
  wait_centiseconds(6);
  EXPECT_EQ(ring_get(0), 'x');
  EXPECT_EQ(ring_get(0), 'y');
  EXPECT_EQ(ring.head, 2);
  EXPECT_EQ(ring.tail, 2);
}

TEST_F(UartTest, OverrunByteIsStoredAndTheErrorCleared) {
  ASSERT_EQ(comm_open(1), 1);
  set_line(0, 96, 3, 0, 0);
  pc.disable();
  peer_sends(com1, "AB", LINE_1200_8N1);
  wait_centiseconds(6);   // both arrive while interrupts are off: B overwrites A
  EXPECT_EQ(pc.uart(0).overruns, 1u);
  EXPECT_EQ(ring_count(0), 0);
  pc.tracing = true;
  pc.enable();
  EXPECT_EQ(ring_count(0), 1);
  EXPECT_EQ(ring_get(0), 'B');
  EXPECT_EQ(pc.uart(0).lsr & 0x02, 0);
  std::vector<std::string> handler(pc.trace.begin() + 1, pc.trace.begin() + 6);
  EXPECT_EQ(handler, (std::vector<std::string>{"sti", "in 3fa 04", "in 3fd 63", "in 3fd 61",
                                               "in 3f8 42"}));
}

TEST_F(UartTest, HandlerLoopIsBoundedWhenTheUartReportsNothingItServes) {
  ASSERT_EQ(comm_open(1), 1);
  // A modem status interrupt (never enabled by the driver) with an idle
  // transmitter: IIR shows neither received data nor an empty transmitter while
  // LSR keeps showing the empty transmitter.
  pc.uart(0).msr = 0x01;
  pc.tracing = true;
  pc.out(0x3F9, 0x09);
  int iir_reads = 0;
  for (const std::string& entry : pc.trace) iir_reads += entry == "in 3fa 00";
  EXPECT_EQ(iir_reads, 8);
  EXPECT_EQ(pc.trace.back(), "out 20 20");
  EXPECT_EQ(pc.pic().isr, 0);
  EXPECT_EQ(ring_count(0), 0);
}

TEST_F(UartTest, BytesStayInTheRingUntilResetWhichHoldsInterruptsOff) {
  ASSERT_EQ(comm_open(1), 1);
  set_line(0, 96, 3, 0, 0);
  peer_sends(com1, "xyz", LINE_1200_8N1);
  wait_centiseconds(50);
  EXPECT_EQ(ring_count(0), 3);
  pc.tracing = true;
  ring_reset(0);
  EXPECT_EQ(pc.trace, (std::vector<std::string>{"cli", "sti"}));
  EXPECT_EQ(ring_count(0), 0);
  EXPECT_EQ(receive_ring(0).head, 0);
  EXPECT_EQ(receive_byte(0, 0), -1);
}

// A byte that arrives at any step of the main line (every call it makes of
// platform/pc.h: a port access, cli, sti, a look at the clock or the BIOS data
// area) is neither lost nor doubled, and the ring stays whole: whatever the
// main line shares with the handler (the ring's count and head, the divisor
// latch window of the line setting) it changes inside a guard, wherever the
// load and the store are. Each operation runs once for every step it makes,
// with the byte 'c' arriving at that step.
TEST_F(UartTest, AByteArrivingAtAnyStepOfTheMainLineIsKept) {
  struct Case {
    const char* name;
    const char* before;                 // in the ring first
    std::string (*operation)();         // returns what it took
    const char* after;                  // what it took and then what is left
    const char* after_if_dropped;       // or this, when the operation drops what waits
  };
  const Case cases[] = {
      {"ring_get", "ab",
       [] {
         std::string got(1, static_cast<char>(ring_get(0)));
         got += static_cast<char>(ring_get(0));
         return got;
       },
       "abc", nullptr},
      {"receive_byte", "ab",
       [] {
         std::string got(1, static_cast<char>(receive_byte(0, 0)));
         got += static_cast<char>(receive_byte(0, 0));
         return got;
       },
       "abc", nullptr},
      {"receive_marked", "ab",
       [] {
         char buffer[3];
         receive_marked(buffer, 2, 0, 0);
         return std::string(buffer);
       },
       "abc", nullptr},
      {"ring_reset", "ab", [] { ring_reset(0); return std::string(); }, "c", ""},
      {"set_line", "",
       [] {
         set_line(0, 96, 3, 0, 0);
         return std::string();
       },
       "c", nullptr},
      {"send_byte", "",
       [] {
         send_byte('x', 0);
         return std::string();
       },
       "c", nullptr},
  };
  ASSERT_EQ(comm_open(1), 1);
  set_line(0, 96, 3, 0, 0);
  wait_centiseconds(6);  // the bytes below come after the change of speed, at the new one
  ReceiveRing& ring = receive_ring(0);
  // One character at a time on the wire: each injected byte ends a character
  // time after the one before, and the one at the step comes a character time
  // after the last.
  const LineTime character = line_character_time(LINE_1200_8N1);
  auto fill = [&](const char* text) {
    ring_reset(0);
    for (const char* c = text; *c != '\0'; ++c) {
      pc.clock().pass(character);
      pc.inject_byte(0, static_cast<uint8_t>(*c), LINE_1200_8N1);
      pc.poll();
    }
    pc.clock().pass(character);
  };
  auto drain = [&] {
    std::string left;
    while (ring_count(0) > 0) left += static_cast<char>(ring_get(0));
    return left;
  };
  for (const Case& c : cases) {
    fill(c.before);
    const uint64_t first = pc.main_steps();
    c.operation();
    const uint64_t steps = pc.main_steps() - first;
    ASSERT_GT(steps, 0u) << c.name;
    drain();
    for (uint64_t k = 1; k <= steps; ++k) {
      SCOPED_TRACE(std::string(c.name) + ", the byte at step " + std::to_string(k));
      fill(c.before);
      pc.at_step(pc.main_steps() + k, [&] { pc.inject_byte(0, 'c', LINE_1200_8N1); });
      std::string got = c.operation();
      EXPECT_EQ(ring.count, (ring.head + RING_SIZE - ring.tail) % RING_SIZE);
      got += drain();
      if (c.after_if_dropped != nullptr && got == c.after_if_dropped) continue;
      EXPECT_EQ(got, c.after);
      EXPECT_EQ(pc.uart(0).divisor, 96);
      EXPECT_EQ(pc.uart(0).lcr, 0x03);
    }
  }
  EXPECT_EQ(ring_get(0), 0);  // empty: nothing taken
  EXPECT_EQ(ring.count, 0);
  EXPECT_EQ(ring.tail, ring.head);
}

// Another program left the FIFOs on. On a 16550A the one-byte-per-interrupt
// handler would starve on the edge-triggered 8259 (the interrupt line stays up
// while bytes wait) and an error in the FIFO (LSR bit 7) would hold the
// transmitter wait for its second: take-over turns them off, restore on again.
TEST_F(UartTest, FifoLeftOnByAnotherProgramIsOffForTheRunAndOnAgainAfter) {
  for (UartType type : {UartType::u8250, UartType::u16450, UartType::u16550a}) {
    for (uint8_t left : {uint8_t{0x01}, uint8_t{0xC7}}) {
      SCOPED_TRACE(std::string(uart_type_name(type)) + " FCR " + hex_line("%02x", left));
      clear_receive_rings();
      pc.uart(0).type = type;
      pc.out(0x3FA, left);  // the other program
      pc.out(0x3FA, left);  // (a second write: no FIFO change, nothing emptied)
      bool fifo = type == UartType::u16550a;
      EXPECT_EQ(pc.in(0x3FA) & 0xC0, fifo ? 0xC0 : 0x00);
      ASSERT_EQ(comm_open(1), 1);
      EXPECT_FALSE(pc.uart(0).fifo_on());
      set_line(0, 96, 3, 0, 0);
      // A burst of 40 characters and one at 300 bit/s (a framing error); the
      // first 16 come while interrupts are held off (a long disk access), so
      // more than any trigger level wait when the handler first runs.
      std::string burst;
      for (int i = 0; i < 40; ++i) burst.push_back(static_cast<char>('A' + i % 26));
      pc.disable();
      peer_sends(com1, burst, LINE_1200_8N1);
      peer_sends(com1, "\x0f", LINE_300_8N1);
      const uint32_t received = pc.uart(0).received;
      while (pc.uart(0).received - received < 16) pc.idle();
      pc.enable();
      std::string got;
      int c;
      while ((c = receive_byte(0, 20)) >= 0) got.push_back(static_cast<char>(c));
      // One receive buffer: the 16th overwrote the 15 before it; then the rest.
      ASSERT_EQ(got.size(), 26u);
      EXPECT_EQ(got.substr(0, 25), burst.substr(15));
      LineTime before = pc.clock().now();
      EXPECT_EQ(send_byte('x', 0), 1);
      EXPECT_EQ(send_byte('y', 0), 1);
      EXPECT_LT(pc.clock().now() - before, 3 * line_character_time(LINE_1200_8N1));
      ASSERT_EQ(comm_close(1), 1);
      EXPECT_EQ(pc.uart(0).fifo_on(), fifo);
      EXPECT_EQ(pc.in(0x3FA) & 0xC0, fifo ? 0xC0 : 0x00);
      pc.out(0x3FA, 0x00);
    }
  }
}

}  // namespace

namespace {

// Interrupts held off (a disk call, a resident program in the timer's hook):
// without a FIFO a character survives in the receive buffer one to two
// character times, 8.3 to 16.7 ms at 1200 bit/s, and then the next overruns
// it. The overrun bit tells the handler that characters were lost, not how
// many: one hold is one overrun to the driver.
TEST_F(UartTest, HeldOffInterruptsLoseCharactersAndTheDriverCountsThem) {
  struct Case {
    LineTime held;
    int lost;
  };
  for (Case c : {Case{5 * MS, 0}, Case{17 * MS, 1}, Case{34 * MS, 3}}) {
    SCOPED_TRACE(std::to_string(c.held / MS) + " ms held off");
    clear_receive_rings();
    pc.uart(0).overruns = 0;
    ASSERT_EQ(comm_open(1), 1);
    set_line(0, 96, 3, 0, 0);
    const LineTime start = pc.clock().now();
    peer_sends(com1, "0123456789", LINE_1200_8N1);
    // From just after the third character has arrived.
    pc.hold_interrupts(start + 3 * line_character_time(LINE_1200_8N1) + MS, c.held);
    wait_centiseconds(20);
    EXPECT_EQ(ring_count(0), 10 - c.lost);
    EXPECT_EQ(static_cast<int>(pc.uart(0).overruns), c.lost);
    EXPECT_EQ(ring_overruns(0), c.lost > 0 ? 1 : 0);
    std::string got;
    while (ring_count(0) > 0) got += static_cast<char>(ring_get(0));
    EXPECT_EQ(got.substr(0, 3), "012");
    EXPECT_EQ(got.back(), '9');
    comm_close(1);
  }
}

}  // namespace
