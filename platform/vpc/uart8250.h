// The virtual PC's UART: an 8250, 16450 or 16550A (chosen by `type`), with
// the registers and interrupt logic of the data sheets, driving a serial line.
#pragma once

#include <stdint.h>

#include "platform/vpc/line.h"

// 8250/16450/16550A UART register offsets and bits, as in the data sheets.
constexpr uint8_t UART_RBR = 0;  // receive buffer (read), DLAB = 0
constexpr uint8_t UART_THR = 0;  // transmit holding (write), DLAB = 0
constexpr uint8_t UART_DLL = 0;  // divisor latch low, DLAB = 1
constexpr uint8_t UART_IER = 1;  // interrupt enable, DLAB = 0
constexpr uint8_t UART_DLM = 1;  // divisor latch high, DLAB = 1
constexpr uint8_t UART_IIR = 2;  // interrupt identification (read)
constexpr uint8_t UART_FCR = 2;  // FIFO control (write; 16550A only, else ignored)
constexpr uint8_t UART_LCR = 3;  // line control
constexpr uint8_t UART_MCR = 4;  // modem control
constexpr uint8_t UART_LSR = 5;  // line status
constexpr uint8_t UART_MSR = 6;  // modem status
constexpr uint8_t UART_SCR = 7;  // scratch

constexpr uint8_t UART_IER_RDI = 0x01;   // received data available
constexpr uint8_t UART_IER_THRI = 0x02;  // transmit holding register empty
constexpr uint8_t UART_IER_RLSI = 0x04;  // receiver line status
constexpr uint8_t UART_IER_MSI = 0x08;   // modem status

constexpr uint8_t UART_IIR_NO_INT = 0x01;  // no interrupt pending
constexpr uint8_t UART_IIR_RLSI = 0x06;    // receiver line status (highest)
constexpr uint8_t UART_IIR_RDI = 0x04;     // received data available
constexpr uint8_t UART_IIR_THRI = 0x02;    // transmit holding register empty
constexpr uint8_t UART_IIR_MSI = 0x00;     // modem status (lowest)
constexpr uint8_t UART_IIR_CTI = 0x0C;     // character time-out (16550A FIFO mode)
constexpr uint8_t UART_IIR_FIFO = 0xC0;    // bits 6-7: the FIFOs are on (16550A)

constexpr uint8_t UART_FCR_ENABLE = 0x01;    // FIFOs on
constexpr uint8_t UART_FCR_CLEAR_RX = 0x02;  // empties the receive FIFO (self-clearing)
constexpr uint8_t UART_FCR_CLEAR_TX = 0x04;  // empties the transmit FIFO (self-clearing)
constexpr uint8_t UART_FCR_TRIGGER = 0xC0;   // receive trigger level: 1, 4, 8, 14 bytes

constexpr uint8_t UART_LCR_DLAB = 0x80;  // divisor latch access bit

constexpr uint8_t UART_MCR_DTR = 0x01;
constexpr uint8_t UART_MCR_RTS = 0x02;
constexpr uint8_t UART_MCR_OUT1 = 0x04;
constexpr uint8_t UART_MCR_OUT2 = 0x08;  // on a PC: gates the interrupt line to the bus
constexpr uint8_t UART_MCR_LOOP = 0x10;

constexpr uint8_t UART_LSR_DR = 0x01;    // receiver data ready
constexpr uint8_t UART_LSR_OE = 0x02;    // overrun error
constexpr uint8_t UART_LSR_PE = 0x04;    // parity error
constexpr uint8_t UART_LSR_FE = 0x08;    // framing error
constexpr uint8_t UART_LSR_BI = 0x10;    // break interrupt
constexpr uint8_t UART_LSR_THRE = 0x20;  // transmit holding register empty
constexpr uint8_t UART_LSR_TEMT = 0x40;  // transmitter empty
constexpr uint8_t UART_LSR_FIFO_ERROR = 0x80;  // a character in the receive FIFO has an error
constexpr uint8_t UART_LSR_ERRORS = UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI;

enum class UartType : uint8_t {
  u8250,    // no scratch register, no FIFO
  u16450,   // scratch register, no FIFO
  u16550a,  // scratch register, 16-byte FIFOs behind FCR (off after reset)
};
const char* uart_type_name(UartType type);  // "8250", "16450", "16550A"

constexpr int UART_FIFO_SIZE = 16;

// One UART of the 8250 family; `type` chooses the chip. Registers are public so
// that tests can look at them. Not modelled: loopback (MCR bit 4 is stored only),
// modem status inputs (MSR reads 0), break output, DMA mode (FCR bit 3).
//
// Without FIFOs (an 8250 or 16450, or a 16550A with FCR bit 0 clear) the receive
// buffer holds one character: one that arrives while it is full overwrites it and
// sets the overrun error. With the 16550A's FIFOs on (as the 16550A data sheet
// and QEMU's hw/char/serial.c have them):
// - the receiver holds 16 characters, each with its error bits; a 17th is lost and
//   sets the overrun error; LSR bit 7 is set while a character with an error is in
//   the FIFO; data ready stays set while the FIFO holds anything;
// - the received-data interrupt is pending while the FIFO holds at least the
//   trigger level, and the character time-out interrupt (IIR 0x0C) when it holds
//   fewer and nothing has arrived or been read for four character times; reading
//   the receive buffer clears the time-out and starts its timer again;
// - the transmitter queues 16 characters; THRE is set when the queue is empty;
// - IIR bits 6-7 read as set. Changing FCR bit 0 empties both FIFOs.
// On an edge-triggered 8259 the interrupt line must fall before another request
// is seen: a handler that leaves bytes in the FIFO gets no further interrupt.
class Uart8250 {
 public:
  uint8_t read(uint8_t offset, LineTime now);
  void write(uint8_t offset, uint8_t value, LineTime now);
  // The shift register finishes the character on the wire at tx_end.
  bool tx_busy() const { return tsr_busy; }
  LineTime tx_end() const { return tsr_end; }
  void finish_transmit();
  // A character from the line, sent with `sent`, has completely arrived at `now`.
  // The receiver samples it bit by bit at its own setting (LineSampler): at
  // another speed it gives what a UART would make of it.
  void arrive(uint8_t byte, LineSetting sent, LineTime now = 0);
  // When the receiver can finish a frame that waits on the line staying idle, or
  // LINE_NEVER; receive_idle() lets it finish at that time.
  LineTime rx_sample_at() const;
  void receive_idle(LineTime now);
  // When the character time-out falls due, or LINE_NEVER; time_out() makes it so.
  LineTime time_out_at() const;
  void time_out();
  // The interrupt output as the bus sees it (an interrupt pending and OUT2 on).
  bool irq_line() const;
  LineSetting setting() const { return {divisor, static_cast<uint8_t>(lcr & 0x7F)}; }
  bool fifo_on() const { return type == UartType::u16550a && (fcr & UART_FCR_ENABLE) != 0; }
  // Characters in the receive buffer or FIFO, and waiting in the transmit queue.
  int rx_count() const { return rx_count_; }
  int tx_count() const { return tx_count_; }

  UartType type = UartType::u16550a;
  Line* line = nullptr;
  uint8_t tsr = 0;
  uint8_t ier = 0;
  uint8_t iir = UART_IIR_NO_INT;
  uint8_t fcr = 0;  // the last value written (bits 1 and 2 do not stay)
  uint8_t lcr = 0;
  uint8_t mcr = 0;
  uint8_t lsr = UART_LSR_THRE | UART_LSR_TEMT;
  uint8_t msr = 0;
  uint8_t scr = 0;
  uint16_t divisor = 12;  // 9600 bit/s until the program sets the line
  bool thr_ipending = false;
  bool timeout_ipending = false;
  bool tsr_busy = false;
  LineTime tsr_end = 0;
  // Characters received: all of them, and those lost by overrun.
  uint32_t received = 0;
  uint32_t overruns = 0;
  // Changes of speed or framing while the shift register was sending: the bits
  // still to go leave at the new bit rate (the line is told with retime()), and
  // the far end hears garbage.
  uint32_t changes_while_sending = 0;
  // How late a byte may be written to THR after the transmitter emptied and
  // still start at that moment, when the program was polling LSR for it (it
  // read LSR with TEMT clear since its last byte). A PC that polls puts the next
  // byte within microseconds; a virtual PC in real time is woken late by the
  // host (scheduling, timer slack), and without this each character of a line
  // would start that much later than the one before. 0: every byte starts when
  // it is written (virtual time, where nothing is late).
  LineTime put_latency = 0;

 private:
  int rx_capacity() const { return fifo_on() ? UART_FIFO_SIZE : 1; }
  int trigger_level() const;
  void clear_rx();
  void clear_tx();
  void rx_errors_changed();
  void store(ReceivedCharacter c, LineTime at);
  void sample(LineTime known);
  LineTime longest_character() const;
  void update_irq();
  void start_transmit(LineTime start);
  void line_setting_changed(LineTime now);
  void sync_rx_setting(LineTime at);

  ReceivedCharacter rx_[UART_FIFO_SIZE] = {};
  int rx_head_ = 0;  // the oldest character
  int rx_count_ = 0;
  uint8_t tx_[UART_FIFO_SIZE] = {};
  int tx_head_ = 0;
  int tx_count_ = 0;
  LineTime rx_timer_ = LINE_NEVER;  // the character time-out falls due (FIFO mode)
  LineFrame tx_frame_ = {};         // the character in the shift register, bit by bit
  LineSampler rx_wire_;             // the receive wire, as the receiver samples it
  LineTime rx_known_ = INT64_MIN;   // the receive wire is known up to here
  LineSetting rx_sent_ = {12, 0x03};  // the setting of the last character that came
  uint16_t tx_divisor_ = 0;         // the divisor its bits go at now
  LineTime tx_empty_at_ = LINE_NEVER;  // when the transmitter last became empty
  bool tx_awaited_ = false;         // LSR was read with TEMT clear since the last byte
};
