// The 16550A's FIFOs against the data sheet: FCR, IIR bits 6-7, trigger levels,
// the character time-out, a full FIFO, LSR bit 7; the older chips ignore FCR.
#include "platform/vpc/uart8250.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/vpc/virtual_pc.h"

namespace {

constexpr LineSetting LINE = LINE_1200_8N1;

Uart8250 fifo_uart(uint8_t fcr) {
  Uart8250 uart;
  uart.write(UART_LCR, 0x03, 0);
  uart.divisor = LINE.divisor;
  uart.write(UART_MCR, UART_MCR_OUT2, 0);
  uart.write(UART_IER, UART_IER_RDI, 0);
  uart.write(UART_FCR, fcr, 0);
  return uart;
}

TEST(Uart16550aTest, ReceivedDataInterruptAtTheTriggerLevel) {
  struct Case {
    uint8_t fcr;
    int level;
  };
  for (const Case& c : {Case{0x01, 1}, Case{0x41, 4}, Case{0x81, 8}, Case{0xC1, 14}}) {
    Uart8250 uart = fifo_uart(c.fcr);
    EXPECT_EQ(uart.read(UART_IIR, 0), 0xC1) << c.level;  // FIFOs on, nothing pending
    for (int i = 0; i < c.level; ++i) {
      EXPECT_FALSE(uart.irq_line()) << c.level << " at " << i;
      uart.arrive(static_cast<uint8_t>('a' + i), LINE, 0);
    }
    EXPECT_EQ(uart.read(UART_IIR, 0), 0xC4) << c.level;
    // Reading one takes the FIFO below the level.
    EXPECT_EQ(uart.read(UART_RBR, 0), 'a');
    EXPECT_EQ(uart.irq_line(), false) << c.level;
    EXPECT_EQ(uart.read(UART_LSR, 0) & UART_LSR_DR, c.level > 1 ? UART_LSR_DR : 0);
  }
}

TEST(Uart16550aTest, CharacterTimeOutAfterFourCharacterTimesAndClearedByReading) {
  Uart8250 uart = fifo_uart(0xC1);  // trigger 14
  const LineTime character = line_character_time(LINE);
  uart.arrive('x', LINE, 1000);
  uart.arrive('y', LINE, 1000 + character);
  EXPECT_EQ(uart.time_out_at(), 1000 + 5 * character);
  EXPECT_FALSE(uart.irq_line());
  uart.time_out();
  EXPECT_EQ(uart.read(UART_IIR, 0), 0xCC);
  EXPECT_TRUE(uart.irq_line());
  EXPECT_EQ(uart.read(UART_RBR, 2000000), 'x');
  EXPECT_FALSE(uart.irq_line());  // cleared, and timed again from the read
  EXPECT_EQ(uart.time_out_at(), 2000000 + 4 * character);
  EXPECT_EQ(uart.read(UART_RBR, 2000000), 'y');
  EXPECT_EQ(uart.time_out_at(), LINE_NEVER);  // empty: nothing to time out
}

TEST(Uart16550aTest, FullFifoLosesTheNewCharacterAndErrorsShowInBitSeven) {
  Uart8250 uart = fifo_uart(0x01);
  const LineTime gap = 2 * line_character_time(LINE);
  // Sent with even parity to a receiver without: the parity bit (0) falls on the
  // stop bit's sample, a framing error. The receiver takes that low for the
  // next start bit and samples the idle line after it: a 0xFF follows.
  uart.arrive('e', {LINE.divisor, 0x1B}, gap);
  for (int i = 0; i < 16; ++i) uart.arrive(static_cast<uint8_t>('A' + i), LINE, (i + 2) * gap);
  EXPECT_EQ(uart.rx_count(), 16);
  EXPECT_EQ(uart.overruns, 2u);
  uint8_t lsr = uart.read(UART_LSR, 0);
  EXPECT_EQ(lsr & (UART_LSR_OE | UART_LSR_FIFO_ERROR | UART_LSR_DR | UART_LSR_FE),
            UART_LSR_OE | UART_LSR_FIFO_ERROR | UART_LSR_DR | UART_LSR_FE);
  // The transmitter may be idle, but a wait for (LSR & 0xE0) == 0x60 is not over.
  EXPECT_NE(lsr & 0xE0, 0x60);
  EXPECT_EQ(uart.read(UART_RBR, 0), 'e');  // the character with the error leaves
  EXPECT_EQ(uart.read(UART_LSR, 0) & (UART_LSR_OE | UART_LSR_FIFO_ERROR), 0);
  std::string rest;
  while (uart.read(UART_LSR, 0) & UART_LSR_DR) rest.push_back(static_cast<char>(uart.read(UART_RBR, 0)));
  EXPECT_EQ(rest, "\xFF" "ABCDEFGHIJKLMN");  // the 15th and 16th were lost
}

// Characters at another speed are sampled bit by bit, as a UART takes them: a
// burst at 1200 bit/s gives a 300 bit/s receiver about a quarter as many
// characters, with framing errors; a break gives a zero byte with break set.
TEST(Uart8250Test, ReceiverSamplesCharactersAtAnotherSpeedBitByBit) {
  Uart8250 uart;
  uart.type = UartType::u16450;
  uart.write(UART_LCR, 0x03, 0);
  uart.divisor = LINE_300_8N1.divisor;
  const LineTime c1200 = line_character_time(LINE_1200_8N1);
  std::string got;
  uint8_t errors = 0;
  for (int i = 0; i < 40; ++i) {
    uart.arrive(static_cast<uint8_t>('A' + i % 26), LINE_1200_8N1, (i + 1) * c1200);
    if (i == 39) uart.receive_idle(100 * c1200);  // the line stays idle: the last frame ends
    for (;;) {
      uint8_t lsr = uart.read(UART_LSR, 0);
      errors |= lsr;
      if (!(lsr & UART_LSR_DR)) break;
      got.push_back(static_cast<char>(uart.read(UART_RBR, 0)));
    }
  }
  EXPECT_GE(got.size(), 8u);
  EXPECT_LE(got.size(), 12u);
  EXPECT_NE(errors & UART_LSR_FE, 0);

  // A break: the line held low for longer than a character.
  Uart8250 b;
  b.write(UART_LCR, 0x03, 0);
  b.divisor = LINE_1200_8N1.divisor;
  b.arrive(0x55, {LINE_1200_8N1.divisor, 0x43}, 5 * c1200);
  b.receive_idle(20 * c1200);
  uint8_t lsr = b.read(UART_LSR, 0);
  EXPECT_EQ(lsr & (UART_LSR_DR | UART_LSR_FE | UART_LSR_BI), UART_LSR_DR | UART_LSR_FE | UART_LSR_BI);
  EXPECT_EQ(b.read(UART_RBR, 0), 0x00);
}

// Each bit is decided at the speed in force when it is sampled. The PC at 300
// bit/s, an 'X' sent at 1200: switched to 1200 before the 'X' begins, the PC
// gets it clean; switched 20 ms into the 300 bit/s frame it began to sample,
// the bits after the switch are the idle line at 1200 bit/s: garbage, as on a
// chip, where a receiver that decided the whole frame at the speed of the
// moment it finished would give a clean 'X'. After a framing error the low
// stop bit is taken for the next start bit.
TEST(Uart8250Test, EachBitAtTheSpeedInForceWhenItIsSampled) {
  const LineTime c1200 = line_character_time(LINE_1200_8N1);
  const LineTime start = 100000000;
  struct Case {
    LineTime switch_at;  // from the 'X''s start; negative: before it
    bool clean;
  };
  for (Case c : {Case{-1000000, true}, Case{20000000, false}, Case{60000000, false}}) {
    SCOPED_TRACE(c.switch_at);
    Uart8250 uart;
    uart.type = UartType::u16450;
    uart.write(UART_LCR, 0x03, 0);
    uart.write(UART_LCR, 0x83, 0);
    uart.write(UART_DLL, LINE_300_8N1.divisor & 0xFF, 0);
    uart.write(UART_DLM, LINE_300_8N1.divisor >> 8, 0);
    uart.write(UART_LCR, 0x03, 0);
    std::string got;
    uint8_t errors = 0;
    auto take = [&] {
      for (uint8_t lsr; ((lsr = uart.read(UART_LSR, 0)) & UART_LSR_DR) != 0;) {
        errors |= lsr;
        got.push_back(static_cast<char>(uart.read(UART_RBR, 0)));
      }
    };
    auto switch_to_1200 = [&](LineTime at) {
      uart.write(UART_LCR, 0x83, at);
      uart.write(UART_DLL, LINE_1200_8N1.divisor, at);
      uart.write(UART_DLM, 0, at);
      uart.write(UART_LCR, 0x03, at);
    };
    if (c.switch_at < 0) switch_to_1200(start + c.switch_at);
    uart.arrive('X', LINE_1200_8N1, start + c1200);
    if (c.switch_at >= 0) switch_to_1200(start + c.switch_at);
    uart.receive_idle(start + 200000000);
    take();
    if (c.clean) {
      EXPECT_EQ(got, "X");
      EXPECT_EQ(errors & UART_LSR_FE, 0);
    } else {
      EXPECT_NE(got, "X");
      ASSERT_FALSE(got.empty());
    }
  }
}

TEST(Uart16550aTest, TransmitFifoQueuesSixteenAndTurningFifosOffEmptiesThem) {
  Uart8250 uart = fifo_uart(0x01);
  for (int i = 0; i < 18; ++i) uart.write(UART_THR, static_cast<uint8_t>('0' + i), 0);
  EXPECT_EQ(uart.tx_count(), 16);  // one in the shift register, 16 queued, one dropped
  EXPECT_EQ(uart.lsr & (UART_LSR_THRE | UART_LSR_TEMT), 0);
  uart.arrive('r', LINE, 0);
  uart.write(UART_FCR, 0x00, 0);
  EXPECT_EQ(uart.tx_count(), 0);
  EXPECT_EQ(uart.rx_count(), 0);
  EXPECT_EQ(uart.lsr & UART_LSR_THRE, UART_LSR_THRE);
  EXPECT_EQ(uart.read(UART_IIR, 0) & UART_IIR_FIFO, 0);
}

TEST(Uart16550aTest, OlderChipsHaveNoFifo) {
  for (UartType type : {UartType::u8250, UartType::u16450}) {
    Uart8250 uart;
    uart.type = type;
    uart.write(UART_FCR, 0xC7, 0);
    EXPECT_FALSE(uart.fifo_on());
    EXPECT_EQ(uart.read(UART_IIR, 0), UART_IIR_NO_INT);
    uart.divisor = LINE_1200_8N1.divisor;
    uart.write(UART_LCR, 0x03, 0);
    uart.arrive('a', LINE_1200_8N1, line_character_time(LINE_1200_8N1));
    uart.arrive('b', LINE_1200_8N1, 2 * line_character_time(LINE_1200_8N1));
    EXPECT_EQ(uart.overruns, 1u);  // one receive buffer
    uart.write(UART_SCR, 0x5A, 0);
    EXPECT_EQ(uart.read(UART_SCR, 0), type == UartType::u8250 ? 0xFF : 0x5A);
  }
}

// On the virtual PC the time-out interrupt comes by itself when its time falls.
TEST(Uart16550aTest, VirtualPcRaisesTheCharacterTimeOut) {
  VirtualPc pc;
  ScopedVirtualPc installed(pc);
  struct Quiet final : LinePeer {
    void receive(uint8_t, LineSetting, LineTime) override {}
  } peer;
  LinePeerPort& port = pc.attach_peer(0, peer);
  pc.out(0x3FB, 0x03);
  pc.out(0x3FA, 0xC1);
  port.send('z', pc.uart(0).setting(), 0);
  LineTime character = line_character_time(pc.uart(0).setting());
  while (pc.clock().now() < 6 * character) pc.idle();
  EXPECT_EQ(pc.in(0x3FA), 0xC1);  // receive interrupt not enabled: nothing shows
  pc.out(0x3F9, UART_IER_RDI);
  EXPECT_EQ(pc.in(0x3FA), 0xCC);
}

}  // namespace
