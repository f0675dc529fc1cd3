// The virtual PC behind platform/pc.h on Linux: an 8259, two 8250 UARTs on host
// serial devices or in-process peers, the BIOS data area words of the serial ports,
// an interrupt vector table and one clock.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/line.h"
#include "platform/pc.h"
#include "platform/posix/pc_clock.h"

// 8259 programmable interrupt controller (master only: IRQ0-7 on vectors 8-15),
// edge triggered, fully nested, as the PC BIOS programs it.
constexpr uint16_t PIC_COMMAND = 0x20;  // write: OCW2/OCW3; read: IRR or ISR (OCW3)
constexpr uint16_t PIC_MASK = 0x21;     // interrupt mask register (1 = masked)
constexpr uint8_t PIC_EOI = 0x20;       // OCW2: non-specific end of interrupt
constexpr uint8_t PIC_READ_IRR = 0x0A;  // OCW3: port 0x20 reads IRR
constexpr uint8_t PIC_READ_ISR = 0x0B;  // OCW3: port 0x20 reads ISR
constexpr uint8_t PIC_VECTOR_BASE = 0x08;

class Pic8259 {
 public:
  uint8_t read(uint16_t port);
  void write(uint16_t port, uint8_t value);
  // The level of input `irq` (0..7); a rising edge latches a request.
  void set_input(int irq, bool level);
  // The request that would be delivered now (unmasked, and no request of equal
  // or higher priority in service), or -1.
  int pending() const;
  // The CPU acknowledges `irq`: its request becomes in service.
  void acknowledge(int irq);

  uint8_t imr = 0xB8;  // as the BIOS leaves it: timer, keyboard, cascade, disk on
  uint8_t irr = 0;
  uint8_t isr = 0;
  uint8_t inputs = 0;
  bool read_isr = false;
  // Fault injection for tests: mask bits that never read back as set.
  uint8_t mask_stuck_clear = 0;
};

// 8250/16450 UART register offsets and bits, as in the data sheet.
constexpr uint8_t UART_RBR = 0;  // receive buffer (read), DLAB = 0
constexpr uint8_t UART_THR = 0;  // transmit holding (write), DLAB = 0
constexpr uint8_t UART_DLL = 0;  // divisor latch low, DLAB = 1
constexpr uint8_t UART_IER = 1;  // interrupt enable, DLAB = 0
constexpr uint8_t UART_DLM = 1;  // divisor latch high, DLAB = 1
constexpr uint8_t UART_IIR = 2;  // interrupt identification (read)
constexpr uint8_t UART_FCR = 2;  // FIFO control (write; no FIFO on an 8250: ignored)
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
constexpr uint8_t UART_LSR_ERRORS = UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI;

// One 8250. Registers are public so that tests can look at them. Not modelled:
// loopback (MCR bit 4 is stored only), modem status inputs (MSR reads 0), break
// output. A received character that finds the receive buffer still full overwrites
// it and sets the overrun error, as on the chip.
class Uart8250 {
 public:
  uint8_t read(uint8_t offset, LineTime now);
  void write(uint8_t offset, uint8_t value, LineTime now);
  // The shift register finishes the character on the wire at tx_end.
  bool tx_busy() const { return tsr_busy; }
  LineTime tx_end() const { return tsr_end; }
  void finish_transmit();
  // A character from the line has completely arrived.
  void arrive(uint8_t byte, LineSetting sent);
  // The interrupt output as the bus sees it (an interrupt pending and OUT2 on).
  bool irq_line() const;
  LineSetting setting() const { return {divisor, static_cast<uint8_t>(lcr & 0x7F)}; }

  Line* line = nullptr;
  uint8_t rbr = 0;
  uint8_t thr = 0;
  uint8_t tsr = 0;
  uint8_t ier = 0;
  uint8_t iir = UART_IIR_NO_INT;
  uint8_t lcr = 0;
  uint8_t mcr = 0;
  uint8_t lsr = UART_LSR_THRE | UART_LSR_TEMT;
  uint8_t msr = 0;
  uint8_t scr = 0;
  uint16_t divisor = 12;  // 9600 bit/s until the program sets the line
  bool thr_ipending = false;
  bool tsr_busy = false;
  LineTime tsr_end = 0;
  // Characters received: all of them, and those lost by overrun.
  uint32_t received = 0;
  uint32_t overruns = 0;

 private:
  void update_irq();
  void start_transmit(LineTime start);
  void line_setting_changed();
};

// Interrupts are delivered only where the program touches the hardware (each
// port access, pc_enable) or idles, so a handler runs as it would between two
// instructions of the main line; nothing needs a thread. A handler runs with
// interrupts off and is not itself interrupted: events that fall due meanwhile
// are taken when it returns.
class VirtualPc {
 public:
  explicit VirtualPc(ClockMode mode = ClockMode::virtual_);
  ~VirtualPc();
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  // Wiring of port index 0 (COM1, 0x3F8, IRQ4) and 1 (COM2, 0x2F8, IRQ3).
  // A host device that does not exist leaves the port absent (BIOS word 0).
  void attach_device(int index, const std::string& path);
  // An in-process peer (the simulated radio) on the port; the PC does not own it.
  // Returns the port through which the peer sends, valid as long as the PC.
  LinePeerPort& attach_peer(int index, LinePeer& peer);
  // Any line object (a test's own); the PC does not own it.
  void attach_line(int index, Line& line, const std::string& name);
  // Removes the port: BIOS word 0, no line.
  void detach(int index);

  // The hardware layer of platform/pc.h.
  uint8_t in(uint16_t port);
  void out(uint16_t port, uint8_t value);
  void io_delay();
  void disable();
  void enable();
  InterruptHandler get_vector(uint8_t number);
  void set_vector(uint8_t number, InterruptHandler handler);
  uint16_t bios_word(uint16_t offset) const;
  void set_bios_word(uint16_t offset, uint16_t value);
  uint32_t ticks() const { return clock_.ticks(); }
  DosDateTime date_time() const { return clock_.date_time(); }
  void idle();
  void poll();
  int serial_claim(uint16_t base);
  void serial_release(uint16_t base);
  const char* serial_error() const { return serial_error_; }
  int serial_gone(uint16_t base);
  const char* serial_name(uint16_t base) const;

  PcClock& clock() { return clock_; }
  Pic8259& pic() { return pic_; }
  Uart8250& uart(int index) { return uarts_[index & 1]; }
  bool interrupts_enabled() const { return interrupt_flag_; }
  // The line of port index `index`, or null.
  Line* line(int index);
  // Each hardware access costs this much virtual time (the ISA bus: about 1 us).
  static constexpr LineTime ACCESS_TIME = 1000;

  // For tests: when on, every access is noted as "in 3fd 60", "out 21 ef",
  // "cli", "sti", "getvec 0c", "setvec 0c" (hex, lower case).
  bool tracing = false;
  std::vector<std::string> trace;
  int deliveries = 0;  // interrupts delivered
  long idle_calls = 0;  // passes of busy waits (a spinning wait shows here)

 private:
  struct Port;
  void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void settle();  // processes due events and delivers interrupts
  bool step(LineTime now, bool poll_devices);
  void deliver();
  void update_pic();
  int port_of_base(uint16_t base) const;

  PcClock clock_;
  Pic8259 pic_;
  Uart8250 uarts_[2];
  std::unique_ptr<Port> ports_[2];
  InterruptHandler vectors_[256] = {};
  uint16_t bios_[8] = {};
  uint8_t port61_ = 0;
  bool interrupt_flag_ = true;
  bool in_handler_ = false;
  char serial_error_[48] = "";
};

// The virtual PC that platform/pc.h's functions drive. Without one installed
// they drive a default PC in virtual time with no serial ports.
void install_virtual_pc(VirtualPc* pc);
VirtualPc& virtual_pc();

// Installs a PC for a scope and puts the previous one back.
class ScopedVirtualPc {
 public:
  explicit ScopedVirtualPc(VirtualPc& pc);
  ~ScopedVirtualPc();
  ScopedVirtualPc(const ScopedVirtualPc&) = delete;
  ScopedVirtualPc& operator=(const ScopedVirtualPc&) = delete;

 private:
  VirtualPc* previous_;
};
