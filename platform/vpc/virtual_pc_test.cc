// The virtual PC's devices: 8259 priorities and end of interrupt, 8250 registers,
// interrupt identification and transmitter timing, and where interrupts arrive.
#include "platform/vpc/virtual_pc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Pic8259Test, FullyNestedPriorityAndNonSpecificEoi) {
  Pic8259 pic;
  pic.write(PIC_MASK, 0x00);
  pic.set_input(4, true);
  pic.set_input(3, true);
  EXPECT_EQ(pic.pending(), 3);  // IRQ3 before IRQ4
  pic.acknowledge(3);
  EXPECT_EQ(pic.pending(), -1);  // IRQ4 waits while IRQ3 is in service
  pic.write(PIC_COMMAND, PIC_READ_ISR);
  EXPECT_EQ(pic.read(PIC_COMMAND), 0x08);
  pic.write(PIC_COMMAND, PIC_EOI);
  EXPECT_EQ(pic.read(PIC_COMMAND), 0x00);
  EXPECT_EQ(pic.pending(), 4);
  pic.write(PIC_MASK, 0x10);
  EXPECT_EQ(pic.pending(), -1);  // masked: kept, not delivered
  pic.write(PIC_MASK, 0x00);
  EXPECT_EQ(pic.pending(), 4);
  pic.acknowledge(4);
  // A line that stays high makes no new request: only a rising edge does.
  pic.write(PIC_COMMAND, PIC_EOI);
  EXPECT_EQ(pic.pending(), -1);
  pic.set_input(4, false);
  pic.set_input(4, true);
  EXPECT_EQ(pic.pending(), 4);
}

TEST(Uart8250Test, InterruptIdentificationInPriorityOrder) {
  Uart8250 uart;
  uart.write(UART_MCR, UART_MCR_OUT2, 0);
  uart.write(UART_IER, 0x0F, 0);
  EXPECT_EQ(uart.iir, UART_IIR_THRI);  // enabling it with the holding register empty
  uart.arrive('a', uart.setting());
  uart.arrive('b', uart.setting());  // overrun
  EXPECT_EQ(uart.read(UART_IIR, 0), UART_IIR_RLSI);
  EXPECT_EQ(uart.read(UART_LSR, 0), UART_LSR_DR | UART_LSR_OE | UART_LSR_THRE | UART_LSR_TEMT);
  EXPECT_EQ(uart.read(UART_IIR, 0), UART_IIR_RDI);
  EXPECT_EQ(uart.read(UART_RBR, 0), 'b');
  EXPECT_TRUE(uart.irq_line());
  EXPECT_EQ(uart.read(UART_IIR, 0), UART_IIR_THRI);  // reading it clears it
  EXPECT_EQ(uart.read(UART_IIR, 0), UART_IIR_NO_INT);
  EXPECT_FALSE(uart.irq_line());
  uart.arrive('c', uart.setting());
  EXPECT_TRUE(uart.irq_line());
  uart.write(UART_MCR, 0x00, 0);  // OUT2 off: the interrupt stays off the bus
  EXPECT_FALSE(uart.irq_line());
  EXPECT_EQ(uart.iir, UART_IIR_RDI);
}

TEST(Uart8250Test, DivisorLatchBehindDlab) {
  Uart8250 uart;
  uart.write(UART_IER, 0x01, 0);
  uart.write(UART_LCR, 0x83, 0);
  uart.write(UART_DLL, 0x80, 0);
  uart.write(UART_DLM, 0x01, 0);
  EXPECT_EQ(uart.read(UART_DLL, 0), 0x80);
  EXPECT_EQ(uart.read(UART_DLM, 0), 0x01);
  uart.write(UART_LCR, 0x03, 0);
  EXPECT_EQ(uart.divisor, 384);
  EXPECT_EQ(uart.read(UART_IER, 0), 0x01);
  EXPECT_EQ(uart.setting().divisor, 384);
  EXPECT_EQ(uart.setting().line_control, 0x03);
}

TEST(Uart8250Test, TransmitterHoldsOneCharacterBehindTheShiftRegister) {
  Uart8250 uart;
  uart.write(UART_LCR, 0x03, 0);
  uart.write(UART_THR, 'a', 0);
  EXPECT_EQ(uart.lsr & 0x60, UART_LSR_THRE);  // moved on to the shift register
  uart.write(UART_THR, 'b', 0);
  EXPECT_EQ(uart.lsr & 0x60, 0);
  LineTime character = line_character_time(uart.setting());
  EXPECT_EQ(uart.tx_end(), character);
  uart.finish_transmit();
  EXPECT_EQ(uart.lsr & 0x60, UART_LSR_THRE);
  EXPECT_EQ(uart.tx_end(), 2 * character);
  uart.finish_transmit();
  EXPECT_EQ(uart.lsr & 0x60, UART_LSR_THRE | UART_LSR_TEMT);
}

// A program polling LSR puts the next byte as the transmitter empties; a virtual
// PC woken late in real time still starts it then, but only when the program was
// polling (not after a pause) and only within the latency allowed.
TEST(Uart8250Test, ABytePutLateAfterPollingStartsWhenTheTransmitterEmptied) {
  struct Case {
    const char* name;
    LineTime latency;
    bool polled;
    LineTime late;
    bool starts_at_empty;
  };
  const Case cases[] = {
      {"polled, woken late", 1000000, true, 150000, true},
      {"polled, at the limit", 1000000, true, 1000000, true},
      {"polled, later than the limit", 1000000, true, 1000001, false},
      {"after a pause (not polled)", 1000000, false, 150000, false},
      {"virtual time", 0, true, 150000, false},
  };
  for (const Case& c : cases) {
    Uart8250 uart;
    uart.put_latency = c.latency;
    uart.write(UART_LCR, 0x03, 0);
    const LineTime character = line_character_time(uart.setting());
    uart.write(UART_THR, 'a', 0);
    if (c.polled) {
      EXPECT_EQ(uart.read(UART_LSR, 1000) & UART_LSR_TEMT, 0) << c.name;
    }
    uart.finish_transmit();
    const LineTime put = character + c.late;
    EXPECT_EQ(uart.read(UART_LSR, put) & 0x60, 0x60) << c.name;
    uart.write(UART_THR, 'b', put);
    EXPECT_EQ(uart.tx_end(), (c.starts_at_empty ? character : put) + character) << c.name;
  }
  EXPECT_GT(VirtualPc(ClockMode::real).uart(0).put_latency, 0);
  EXPECT_EQ(VirtualPc(ClockMode::virtual_).uart(0).put_latency, 0);
}

int handled = 0;
void counting_handler() {
  ++handled;
  virtual_pc().out(PIC_COMMAND, PIC_EOI);
}

class Sender final : public LinePeer {
 public:
  void receive(uint8_t, LineSetting, LineTime) override {}
};

TEST(VirtualPcTest, InterruptsArriveOnlyWhenUnmaskedAndEnabled) {
  VirtualPc pc;
  ScopedVirtualPc installed(pc);
  Sender sender;
  LinePeerPort& port = pc.attach_peer(0, sender);
  pc.set_vector(0x0C, counting_handler);
  pc.out(0x3FB, 0x03);
  pc.out(0x3FC, 0x08);
  pc.out(0x3F9, 0x01);
  handled = 0;
  port.send('x', pc.uart(0).setting(), 0);
  pc.idle();
  pc.idle();
  EXPECT_EQ(handled, 0);  // IRQ4 is masked as the BIOS leaves it
  pc.disable();
  pc.out(PIC_MASK, 0xA8);
  EXPECT_EQ(handled, 0);  // interrupts off
  pc.enable();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(pc.pic().isr, 0);
  pc.in(0x3F8);
  port.send('y', pc.uart(0).setting(), 0);
  for (int i = 0; i < 5 && handled < 2; ++i) pc.idle();
  EXPECT_EQ(handled, 2);
  // The idles before the unmasking wait for the clock's next step, a timer tick.
  EXPECT_LE(pc.clock().now(), 2 * line_character_time(pc.uart(0).setting()) + 2 * PC_TICK_NS);
}

// A host device that reports its modem lines and notes every change made to them.
class ModemDevice final : public Line {
 public:
  int claim(char*, int) override { return 1; }
  void release() override {}
  void set_setting(LineSetting) override {}
  void set_modem_control(bool dtr, bool rts) override {
    changes.push_back(std::string(dtr ? "DTR" : "dtr") + (rts ? "RTS" : "rts"));
  }
  void transmit(uint8_t, LineSetting, LineTime) override {}
  void poll(LineTime) override {}
  LineTime next_event() override { return LINE_NEVER; }
  int receive(LineTime, uint8_t*, LineSetting*) override { return 0; }
  int wait_handle() override { return -1; }
  int modem_lines(bool* dtr, bool* rts) override {
    *dtr = dtr_on;
    *rts = rts_on;
    return 1;
  }
  bool dtr_on = true, rts_on = true;
  std::vector<std::string> changes;
};

TEST(VirtualPcTest, ClaimLeavesTheDevicesModemLinesAsFound) {
  struct Case {
    bool dtr, rts;
    uint8_t mcr_after_claim;
    std::vector<std::string> changes_after_take_over;
  };
  for (const Case& c : {Case{true, true, 0x03, {}}, Case{false, true, 0x02, {"DTRRTS"}},
                        Case{false, false, 0x00, {"DTRRTS"}}}) {
    VirtualPc pc;
    ScopedVirtualPc installed(pc);
    ModemDevice device;
    device.dtr_on = c.dtr;
    device.rts_on = c.rts;
    pc.attach_line(0, device, "modem");
    ASSERT_EQ(pc.serial_claim(0x3F8), 1);
    EXPECT_EQ(pc.uart(0).mcr, c.mcr_after_claim);
    EXPECT_TRUE(device.changes.empty());  // no pulse: nothing was driven low
    // The driver's take-over then raises both, which changes the wire only
    // where they were low.
    pc.out(0x3FC, 0x0F);
    EXPECT_EQ(device.changes, c.changes_after_take_over);
    pc.serial_release(0x3F8);
  }
}

}  // namespace
