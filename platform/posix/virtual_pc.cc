// The virtual PC: interrupt controller, UARTs, BIOS data area, vectors and clock.
#include "platform/posix/virtual_pc.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/posix/peer_line.h"
#include "platform/posix/termios_line.h"

// ---- 8259 ----

uint8_t Pic8259::read(uint16_t port) {
  if (port == PIC_MASK) return imr;
  return read_isr ? isr : irr;
}

void Pic8259::write(uint16_t port, uint8_t value) {
  if (port == PIC_MASK) {
    // Bits set in mask_stuck_clear cannot be set in the mask, so those interrupt lines stay
    // unmasked whatever the program writes.
    imr = static_cast<uint8_t>(value & ~mask_stuck_clear);
    return;
  }
  if (value & 0x10) return;  // ICW1: the BIOS has initialised the controller; kept as is
  if (value & 0x08) {        // OCW3
    // Bit 1 says whether bit 0 counts: 0x0B selects the in-service register for later reads, 0x0A
    // the request register, and 0x08 leaves the choice as it was.
    if (value & 0x02) read_isr = (value & 0x01) != 0;
    return;
  }
  // OCW2
  uint8_t command = value & 0xE0;
  if (command == 0x20) {  // non-specific EOI: the highest-priority request in service
    // The scan starts at 0 because the lowest number has the highest priority: with isr at 0x18
    // this clears 0x08 and leaves 0x10 in service.
    for (int i = 0; i < 8; ++i) {
      if (isr & (1 << i)) {
        isr = static_cast<uint8_t>(isr & ~(1 << i));
        break;
      }
    }
  } else if (command == 0x60) {  // specific EOI
    isr = static_cast<uint8_t>(isr & ~(1 << (value & 7)));
  }
}

void Pic8259::set_input(int irq, bool level) {
  uint8_t bit = static_cast<uint8_t>(1 << irq);
  // Edge triggered: only a rising edge makes a request, which stays latched
  // until acknowledged even if the line falls again.
  if (level && !(inputs & bit)) irr |= bit;
  // The level is remembered so that repeated calls with an unchanged level make no second request;
  // the line has to fall before it can request again.
  inputs = level ? static_cast<uint8_t>(inputs | bit) : static_cast<uint8_t>(inputs & ~bit);
}

// Returns the interrupt to serve next, or -1. With IRQ 4 in service a request on IRQ 3 is still
// found first, but with IRQ 3 in service the scan stops there and IRQ 4 waits for the EOI.
int Pic8259::pending() const {
  for (int i = 0; i < 8; ++i) {
    uint8_t bit = static_cast<uint8_t>(1 << i);
    if (isr & bit) return -1;  // fully nested: this and every lower priority wait
    if ((irr & bit) && !(imr & bit)) return i;
  }
  return -1;
}

void Pic8259::acknowledge(int irq) {
  irr = static_cast<uint8_t>(irr & ~(1 << irq));
  isr = static_cast<uint8_t>(isr | (1 << irq));
}

// ---- 8250 ----

uint8_t Uart8250::read(uint8_t offset, LineTime now) {
  (void)now;
  uint8_t value = 0xFF;
  switch (offset & 7) {
    case UART_RBR:
      if (lcr & UART_LCR_DLAB) {
        value = static_cast<uint8_t>(divisor & 0xFF);
      } else {
        // Only the data-ready flag clears; the byte stays, so a second read returns it again. A
        // byte left unread makes the next arrival count as an overrun.
        value = rbr;
        lsr &= static_cast<uint8_t>(~UART_LSR_DR);
      }
      break;
    case UART_IER:
      value = (lcr & UART_LCR_DLAB) ? static_cast<uint8_t>(divisor >> 8) : ier;
      break;
    case UART_IIR:
      value = iir;
      // Reading IIR while it reports an empty transmitter clears that interrupt.
      if ((iir & 0x0F) == UART_IIR_THRI) thr_ipending = false;
      break;
    case UART_LCR:
      value = lcr;
      break;
    case UART_MCR:
      value = mcr;
      break;
    case UART_LSR:
      value = lsr;
      // Error bits last until this read, which also ends the line-status interrupt they cause;
      // `value` was taken before they are cleared.
      lsr &= static_cast<uint8_t>(~UART_LSR_ERRORS);
      break;
    case UART_MSR:
      value = msr;
      msr &= 0xF0;  // the delta bits clear on reading
      break;
    case UART_SCR:
      value = scr;
      break;
  }
  // Reads have side effects, so the interrupt cause is worked out anew, after `value` was taken: a
  // read of IIR returns the cause that stood before it.
  update_irq();
  return value;
}

void Uart8250::write(uint8_t offset, uint8_t value, LineTime now) {
  switch (offset & 7) {
    case UART_THR:
      if (lcr & UART_LCR_DLAB) {
        // Each half of the divisor reaches the line as soon as it is written, combined with the
        // other half as it stands. Going from 12 to 384 (0x0180), low byte first, passes through
        // 0x0080, or 128.
        divisor = static_cast<uint16_t>((divisor & 0xFF00) | value);
        line_setting_changed();
      } else {
        thr = value;
        lsr &= static_cast<uint8_t>(~(UART_LSR_THRE | UART_LSR_TEMT));
        thr_ipending = false;
        if (!tsr_busy) {
          // The holding register moves to the idle shift register at once.
          tsr = thr;
          // With the shifter idle the holding register is free again at once, so a program can
          // write two bytes in a row: the first is on its way and the second waits in `thr` until
          // finish_transmit().
          lsr |= UART_LSR_THRE;
          thr_ipending = true;
          start_transmit(now);
        }
      }
      break;
    case UART_IER:
      if (lcr & UART_LCR_DLAB) {
        divisor = static_cast<uint16_t>((divisor & 0x00FF) | (value << 8));
        line_setting_changed();
      } else {
        bool thri_was_on = (ier & UART_IER_THRI) != 0;
        ier = value & 0x0F;
        // Enabling the transmit interrupt with the holding register empty raises
        // it at once (as the data sheet has it; drivers rely on it).
        if (!thri_was_on && (ier & UART_IER_THRI) && (lsr & UART_LSR_THRE)) thr_ipending = true;
      }
      break;
    case UART_FCR:
      break;  // an 8250 has no FIFO
    case UART_LCR: {
      // The DLAB bit is left out of the comparison: switching it to reach the divisor changes no
      // framing and must not disturb the line.
      uint8_t before = lcr & 0x7F;
      lcr = value;
      if ((lcr & 0x7F) != before) line_setting_changed();
      break;
    }
    case UART_MCR: {
      uint8_t before = mcr;
      mcr = value & 0x1F;
      // The line hears only of a change in DTR or RTS. OUT2 matters to irq_line() alone, which
      // picks it up without the line.
      if (line && ((before ^ mcr) & (UART_MCR_DTR | UART_MCR_RTS))) {
        line->set_modem_control((mcr & UART_MCR_DTR) != 0, (mcr & UART_MCR_RTS) != 0);
      }
      break;
    }
    case UART_LSR:
    case UART_MSR:
      break;  // read only
    case UART_SCR:
      scr = value;
      break;
  }
  update_irq();
}

// The line gets the byte at the start of the character, while the UART stays busy until `tsr_end`,
// one character time later at the present speed and framing.
void Uart8250::start_transmit(LineTime start) {
  tsr_busy = true;
  tsr_end = start + line_character_time(setting());
  if (line) line->transmit(tsr, setting(), start);
}

void Uart8250::finish_transmit() {
  tsr_busy = false;
  if (!(lsr & UART_LSR_THRE)) {
    tsr = thr;
    lsr |= UART_LSR_THRE;
    thr_ipending = true;
    // The next character starts when the last one ended, not when the PC got round to noticing, so
    // back-to-back characters keep the line's pace even if step() runs late.
    start_transmit(tsr_end);
  } else {
    // TEMT is set only when both registers are empty; THRE alone means that a character may still
    // be shifting out.
    lsr |= UART_LSR_TEMT;
  }
  update_irq();
}

void Uart8250::arrive(uint8_t byte, LineSetting sent) {
  ReceivedCharacter c;
  // A character that cannot be received under the UART's present setting vanishes here: it is not
  // counted and raises no interrupt.
  if (!line_receive_as(byte, sent, setting(), &c)) return;
  ++received;
  // The previous byte was never read. The new one replaces it, and OE records the loss until LSR
  // is read.
  if (lsr & UART_LSR_DR) {
    lsr |= UART_LSR_OE;
    ++overruns;
  }
  rbr = c.byte;
  lsr |= static_cast<uint8_t>(UART_LSR_DR | c.errors);
  update_irq();
}

void Uart8250::line_setting_changed() {
  if (line) line->set_setting(setting());
}

// Recomputes IIR from the enabled causes, highest priority first, and reports just one. When that
// one is cleared, the next call shows the next: a received byte hides an empty transmitter until
// RBR is read.
void Uart8250::update_irq() {
  uint8_t pending = UART_IIR_NO_INT;
  if ((ier & UART_IER_RLSI) && (lsr & UART_LSR_ERRORS)) {
    pending = UART_IIR_RLSI;
  } else if ((ier & UART_IER_RDI) && (lsr & UART_LSR_DR)) {
    pending = UART_IIR_RDI;
  } else if ((ier & UART_IER_THRI) && thr_ipending) {
    pending = UART_IIR_THRI;
  } else if ((ier & UART_IER_MSI) && (msr & 0x0F)) {
    pending = UART_IIR_MSI;
  }
  iir = pending;
}

// OUT2 gates the UART's interrupt output, as on a PC's serial card: with it clear, IIR still shows
// a cause but the interrupt controller sees no request.
bool Uart8250::irq_line() const { return !(iir & UART_IIR_NO_INT) && (mcr & UART_MCR_OUT2); }

// ---- the PC ----

namespace {

// BASES and IRQS share one index with the ports and UARTs: index 0 is 0x3F8 on IRQ 4, index 1 is
// 0x2F8 on IRQ 3.
constexpr uint16_t BASES[2] = {0x3F8, 0x2F8};
constexpr int IRQS[2] = {4, 3};

VirtualPc* installed = nullptr;

// What the BIOS leaves on the hardware interrupt vectors: acknowledge and return.
void bios_irq_handler() { virtual_pc().out(PIC_COMMAND, PIC_EOI); }

}  // namespace

// `line` is the pointer in use; `owned` is filled only when the PC created the line itself. A line
// passed to attach_line() belongs to the caller and must outlive the attachment.
struct VirtualPc::Port {
  std::unique_ptr<Line> owned;
  Line* line = nullptr;
  std::string name;
  bool present = false;
  bool claimed = false;
};

VirtualPc::VirtualPc(ClockMode mode) : clock_(mode) {
  // Without a default handler that sends the EOI, an interrupt nobody hooked would stay in service
  // and block its own and all lower priorities.
  for (int v = PIC_VECTOR_BASE; v < PIC_VECTOR_BASE + 8; ++v) vectors_[v] = bios_irq_handler;
}

VirtualPc::~VirtualPc() {
  for (int i = 0; i < 2; ++i) detach(i);
  if (installed == this) installed = nullptr;
}

void VirtualPc::detach(int index) {
  index &= 1;
  // The release must come before the reset, which destroys a line the port owns. The UART's own
  // pointer is cleared below so that it does not dangle.
  if (ports_[index] && ports_[index]->claimed && ports_[index]->line) ports_[index]->line->release();
  ports_[index].reset();
  uarts_[index].line = nullptr;
  bios_[index] = 0;
}

void VirtualPc::attach_line(int index, Line& line, const std::string& name) {
  index &= 1;
  detach(index);
  ports_[index] = std::make_unique<Port>();
  ports_[index]->line = &line;
  ports_[index]->name = name;
  ports_[index]->present = true;
  uarts_[index].line = &line;
  // The BIOS data area lists the base address of each installed port, so a program that looks
  // there finds this one; detach() sets the word back to 0.
  bios_[index] = BASES[index];
  line.set_setting(uarts_[index].setting());
}

void VirtualPc::attach_device(int index, const std::string& path) {
  index &= 1;
  detach(index);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;  // no such device: the port is not installed
  auto line = std::make_unique<TermiosLine>(path);
  attach_line(index, *line, path);
  // Ownership moves in only after attach_line(), which replaces the Port object; set earlier, it
  // would be destroyed with the old one. The move does not change the line's address, so the
  // pointers already handed out stay valid.
  ports_[index]->owned = std::move(line);
}

LinePeerPort& VirtualPc::attach_peer(int index, LinePeer& peer) {
  index &= 1;
  auto line = std::make_unique<PeerLine>(clock_, peer);
  PeerLine& port = *line;
  attach_line(index, port, "sim");
  ports_[index]->owned = std::move(line);
  // The reference stays valid until this index is detached or attached again, because the port
  // owns the line.
  return port;
}

void VirtualPc::note(const char* format, ...) {
  if (!tracing) return;
  char text[32];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  trace.emplace_back(text);
}

int VirtualPc::port_of_base(uint16_t base) const {
  // Any of a port's eight register addresses matches: 0x3FD gives index 0. An absent port gives
  // -1, and in() then reads 0xFF, like an empty bus.
  for (int i = 0; i < 2; ++i) {
    if (base >= BASES[i] && base < BASES[i] + 8 && ports_[i] && ports_[i]->present) return i;
  }
  return -1;
}

uint8_t VirtualPc::in(uint16_t port) {
  clock_.pass(ACCESS_TIME);
  // Whatever fell due up to now is applied before the register is read, so the program sees
  // current status. Interrupts caused by the read itself follow in deliver(), after `value` is
  // fixed.
  settle();
  uint8_t value = 0xFF;
  int index = port_of_base(port);
  if (index >= 0) {
    value = uarts_[index].read(static_cast<uint8_t>(port - BASES[index]), clock_.now());
  } else if (port == PIC_COMMAND || port == PIC_MASK) {
    value = pic_.read(port);
  } else if (port == 0x61) {
    value = port61_;
  }
  note("in %x %02x", static_cast<unsigned>(port), static_cast<unsigned>(value));
  deliver();
  return value;
}

void VirtualPc::out(uint16_t port, uint8_t value) {
  clock_.pass(ACCESS_TIME);
  settle();
  int index = port_of_base(port);
  if (index >= 0) {
    uarts_[index].write(static_cast<uint8_t>(port - BASES[index]), value, clock_.now());
  } else if (port == PIC_COMMAND || port == PIC_MASK) {
    pic_.write(port, value);
  } else if (port == 0x61) {
    port61_ = value;
  }
  note("out %x %02x", static_cast<unsigned>(port), static_cast<unsigned>(value));
  deliver();
}

void VirtualPc::io_delay() { clock_.pass(ACCESS_TIME); }

void VirtualPc::disable() {
  interrupt_flag_ = false;
  note("cli");
}

void VirtualPc::enable() {
  interrupt_flag_ = true;
  note("sti");
  // Requests latched while interrupts were off are served here, before the call returns. Inside a
  // handler deliver() does nothing, so enabling there does not nest interrupts.
  deliver();
}

InterruptHandler VirtualPc::get_vector(uint8_t number) {
  note("getvec %02x", number);
  return vectors_[number];
}

void VirtualPc::set_vector(uint8_t number, InterruptHandler handler) {
  note("setvec %02x", number);
  vectors_[number] = handler;
}

uint16_t VirtualPc::bios_word(uint16_t offset) const {
  // Offsets count bytes, with 0 and 2 holding the two ports' base addresses. An odd offset or one
  // past the table reads as 0, and set_bios_word() ignores it.
  if (offset % 2 != 0 || offset >= sizeof bios_) return 0;
  return bios_[offset / 2];
}

void VirtualPc::set_bios_word(uint16_t offset, uint16_t value) {
  if (offset % 2 == 0 && offset < sizeof bios_) bios_[offset / 2] = value;
}

void VirtualPc::update_pic() {
  for (int i = 0; i < 2; ++i) pic_.set_input(IRQS[i], uarts_[i].irq_line());
}

// Applies the single earliest event due by `now`, either the end of a transmission or an arrival,
// and returns whether there was one. The strict comparisons settle ties: port 0 goes before port
// 1, and a port's transmission before its arrival.
bool VirtualPc::step(LineTime now, bool poll_devices) {
  int best = -1;
  bool best_is_transmit = false;
  LineTime best_time = LINE_NEVER;
  for (int i = 0; i < 2; ++i) {
    const Uart8250& u = uarts_[i];
    if (u.tx_busy() && u.tx_end() <= now && u.tx_end() < best_time) {
      best = i;
      best_is_transmit = true;
      best_time = u.tx_end();
    }
    Line* line = ports_[i] ? ports_[i]->line : nullptr;
    if (line == nullptr) continue;
    // A host device is read only when the program idles (its descriptor wakes the
    // wait); an in-process line costs nothing to look at.
    if (poll_devices || line->wait_handle() < 0) line->poll(now);
    LineTime next = line->next_event();
    if (next <= now && next < best_time) {
      best = i;
      best_is_transmit = false;
      best_time = next;
    }
  }
  if (best < 0) return false;
  if (best_is_transmit) {
    uarts_[best].finish_transmit();
  } else {
    uint8_t byte;
    LineSetting sent;
    if (!ports_[best]->line->receive(now, &byte, &sent)) return false;
    uarts_[best].arrive(byte, sent);
  }
  update_pic();
  return true;
}

void VirtualPc::settle() {
  // A handler sees the UARTs frozen, apart from its own accesses: no character finishes or arrives
  // until it has returned.
  if (in_handler_) return;
  LineTime now = clock_.now();
  // One event at a time, each followed by the interrupts it raises, as the
  // hardware would have served them while they happened.
  while (step(now, false)) deliver();
  deliver();
}

void VirtualPc::deliver() {
  if (in_handler_) return;
  update_pic();
  // Bounded so that a handler that keeps raising its own interrupt cannot keep
  // the main line from ever running again.
  for (int n = 0; n < 64 && interrupt_flag_; ++n) {
    int irq = pic_.pending();
    if (irq < 0) return;
    // The acknowledgement comes first because the handler's EOI clears the in-service bit; set
    // afterwards, the bit would remain and block later interrupts.
    pic_.acknowledge(irq);
    ++deliveries;
    InterruptHandler handler = vectors_[PIC_VECTOR_BASE + irq];
    in_handler_ = true;
    interrupt_flag_ = false;
    if (handler) handler();
    // Interrupts were on when this handler was chosen, so they are turned on again, as a return
    // from interrupt would do, whatever the handler did to the flag.
    interrupt_flag_ = true;
    in_handler_ = false;
    // The inputs are sampled again only now, after the handler. If the UART's line is still high
    // there is no new edge and no new request, so a handler has to serve causes until IIR shows
    // none.
    update_pic();
  }
}

Line* VirtualPc::line(int index) { return ports_[index & 1] ? ports_[index & 1]->line : nullptr; }

void VirtualPc::idle() {
  ++idle_calls;
  if (in_handler_) {
    // Nothing can be delivered during a handler, so time just moves on a little; otherwise a
    // handler that waits for the clock would never see it change.
    clock_.pass(ACCESS_TIME);
    return;
  }
  settle();
  LineTime now = clock_.now();
  // The wait ends at the earliest of the next change in the clock's reading, the end of a
  // transmission and a line's next event, or sooner when a host device has input.
  LineTime deadline = clock_.next_reading_change(now);
  struct pollfd fds[2];
  int fd_count = 0;
  for (int i = 0; i < 2; ++i) {
    if (uarts_[i].tx_busy() && uarts_[i].tx_end() < deadline) deadline = uarts_[i].tx_end();
    Line* line = ports_[i] ? ports_[i]->line : nullptr;
    if (line == nullptr) continue;
    LineTime next = line->next_event();
    if (next < deadline) deadline = next;
    int fd = line->wait_handle();
    if (fd >= 0) fds[fd_count++] = {fd, POLLIN, 0};
  }
  clock_.wait_until(deadline, fds, fd_count);
  now = clock_.now();
  bool first = true;
  // Host devices are read once per idle, on the first step; later steps work through what that
  // read brought in, each followed by its interrupts.
  while (step(now, first)) {
    first = false;
    deliver();
  }
  deliver();
}

void VirtualPc::poll() {
  if (in_handler_) return;
  LineTime now = clock_.now();
  bool first = true;
  while (step(now, first)) {
    first = false;
    deliver();
  }
  deliver();
}

int VirtualPc::serial_claim(uint16_t base) {
  serial_error_[0] = '\0';
  int index = port_of_base(base);
  if (index < 0) {
    snprintf(serial_error_, sizeof serial_error_, "no serial port at %x", base);
    return 0;
  }
  Port& port = *ports_[index];
  // Claiming again succeeds and changes nothing, so the line is claimed once and its settings are
  // not applied a second time.
  if (port.claimed || port.line == nullptr) {
    port.claimed = true;
    return 1;
  }
  if (!port.line->claim(serial_error_, sizeof serial_error_)) return 0;
  port.claimed = true;
  // The device takes the UART's present setting. Its modem lines stay as they
  // are: the UART's MCR starts from them, so opening it pulses neither DTR nor
  // RTS (a radio may take a dropped DTR for the end of a session).
  Uart8250& uart = uarts_[index];
  port.line->set_setting(uart.setting());
  bool dtr = false, rts = false;
  if (port.line->modem_lines(&dtr, &rts)) {
    // The register is set directly, since write() would pass the change back to the device. The
    // other bits, OUT2 among them, keep the program's values.
    uart.mcr = static_cast<uint8_t>((uart.mcr & ~(UART_MCR_DTR | UART_MCR_RTS)) |
                                    (dtr ? UART_MCR_DTR : 0) | (rts ? UART_MCR_RTS : 0));
  } else {
    port.line->set_modem_control((uart.mcr & UART_MCR_DTR) != 0, (uart.mcr & UART_MCR_RTS) != 0);
  }
  return 1;
}

// Call this from the main line, not from a handler: there idle() completes no transmission, so the
// wait below could not end while a character is being sent.
void VirtualPc::serial_release(uint16_t base) {
  int index = port_of_base(base);
  if (index < 0) return;
  Port& port = *ports_[index];
  // The last character the program wrote (the radio's "G9") reaches the wire
  // before the line is given back, as it does from a real UART that a program
  // leaves: it takes at most two character times.
  Uart8250& uart = uarts_[index];
  while (port.claimed && port.line && (uart.tx_busy() || (uart.lsr & UART_LSR_THRE) == 0)) idle();
  if (port.claimed && port.line) port.line->release();
  port.claimed = false;
}

int VirtualPc::serial_gone(uint16_t base) {
  int index = port_of_base(base);
  if (index < 0) return 0;
  Port& port = *ports_[index];
  return port.claimed && port.line != nullptr && port.line->gone() ? 1 : 0;
}

const char* VirtualPc::serial_name(uint16_t base) const {
  int index = port_of_base(base);
  if (index < 0) return base == BASES[1] ? "COM2" : "COM1";
  // The pointer refers to the port's own string and is valid only until the port is detached or
  // attached again.
  return ports_[index]->name.c_str();
}

// Handlers take no argument and reach the PC through virtual_pc(), so the PC that is running must
// be the installed one, or their EOI goes to another controller. Null returns to the fallback.
void install_virtual_pc(VirtualPc* pc) { installed = pc; }

VirtualPc& virtual_pc() {
  if (installed == nullptr) {
    // Created on first use and kept for the rest of the program, so calls made with no PC
    // installed share one state.
    static VirtualPc fallback;
    return fallback;
  }
  return *installed;
}

// Scopes may nest if they end in reverse order, as local objects do: each puts back the PC it
// found.
ScopedVirtualPc::ScopedVirtualPc(VirtualPc& pc) : previous_(installed) { installed = &pc; }
ScopedVirtualPc::~ScopedVirtualPc() { installed = previous_; }

// ---- platform/pc.h on the virtual PC ----

uint8_t pc_in(uint16_t port) { return virtual_pc().in(port); }
void pc_out(uint16_t port, uint8_t value) { virtual_pc().out(port, value); }
void pc_io_delay() { virtual_pc().io_delay(); }
void pc_disable() { virtual_pc().disable(); }
void pc_enable() { virtual_pc().enable(); }
InterruptHandler pc_get_vector(uint8_t number) { return virtual_pc().get_vector(number); }
void pc_set_vector(uint8_t number, InterruptHandler handler) { virtual_pc().set_vector(number, handler); }
uint16_t pc_bios_word(uint16_t offset) { return virtual_pc().bios_word(offset); }
uint32_t pc_ticks() { return virtual_pc().ticks(); }
void pc_date_time(DosDateTime* out) { *out = virtual_pc().date_time(); }
void pc_idle() { virtual_pc().idle(); }
void pc_poll() { virtual_pc().poll(); }
int pc_serial_claim(uint16_t base) { return virtual_pc().serial_claim(base); }
void pc_serial_release(uint16_t base) { virtual_pc().serial_release(base); }
const char* pc_serial_error() { return virtual_pc().serial_error(); }
int pc_serial_gone(uint16_t base) { return virtual_pc().serial_gone(base); }
const char* pc_serial_name(uint16_t base) { return virtual_pc().serial_name(base); }
