// The virtual PC: interrupt controller, UARTs, BIOS data area, vectors and clock.
#include "platform/vpc/virtual_pc.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/vpc/peer_line.h"
#include "platform/posix/termios_line.h"

// ---- the PC ----

namespace {

constexpr uint16_t BASES[2] = {0x3F8, 0x2F8};
constexpr int IRQS[2] = {4, 3};

VirtualPc* installed = nullptr;

// What the BIOS leaves on the hardware interrupt vectors: acknowledge and return.
void bios_irq_handler() { virtual_pc().out(PIC_COMMAND, PIC_EOI); }

}  // namespace

struct VirtualPc::Port {
  std::unique_ptr<Line> owned;
  Line* line = nullptr;
  std::string name;
  bool present = false;
  bool claimed = false;
};

VirtualPc::VirtualPc(ClockMode mode, uint32_t time_scale) : clock_(mode, time_scale) {
  for (int v = PIC_VECTOR_BASE; v < PIC_VECTOR_BASE + 8; ++v) vectors_[v] = bios_irq_handler;
  // In real time the host wakes this PC late; a byte the program puts as soon as
  // it is woken starts when the transmitter emptied, as on a PC polling LSR.
  if (mode == ClockMode::real) {
    for (Uart8250& u : uarts_) u.put_latency = REAL_TIME_PUT_LATENCY * clock_.time_scale();
  }
}

VirtualPc::~VirtualPc() {
  for (int i = 0; i < 2; ++i) detach(i);
  if (installed == this) installed = nullptr;
}

void VirtualPc::detach(int index) {
  index &= 1;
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
  ports_[index]->owned = std::move(line);
}

LinePeerPort& VirtualPc::attach_peer(int index, LinePeer& peer) {
  index &= 1;
  auto line = std::make_unique<PeerLine>(clock_, peer);
  PeerLine& port = *line;
  attach_line(index, port, "sim");
  ports_[index]->owned = std::move(line);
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
  if (on_trace) on_trace(trace.back());
}

int VirtualPc::port_of_base(uint16_t base) const {
  for (int i = 0; i < 2; ++i) {
    if (base >= BASES[i] && base < BASES[i] + 8 && ports_[i] && ports_[i]->present) return i;
  }
  return -1;
}

void VirtualPc::main_step() {
  if (in_handler_) return;
  ++main_steps_;
  for (size_t i = 0; i < step_events_.size();) {
    if (step_events_[i].first != main_steps_) {
      ++i;
      continue;
    }
    std::function<void()> event = std::move(step_events_[i].second);
    step_events_.erase(step_events_.begin() + static_cast<long>(i));
    event();
    update_pic();
  }
  settle();
}

void VirtualPc::at_step(uint64_t n, std::function<void()> event) {
  step_events_.emplace_back(n, std::move(event));
}

void VirtualPc::inject_byte(int index, uint8_t byte, LineSetting sent) {
  Uart8250& u = uarts_[index & 1];
  u.arrive(byte, sent, clock_.now());
  update_pic();
}

void VirtualPc::inject_request(int irq) {
  pic_.set_input(irq, false);
  pic_.set_input(irq, true);
  pic_.set_input(irq, false);
  update_pic();
}

uint8_t VirtualPc::in(uint16_t port) {
  clock_.pass(ACCESS_TIME);
  main_step();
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
  main_step();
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

void VirtualPc::io_delay() {
  clock_.pass(ACCESS_TIME);
  main_step();
}

void VirtualPc::disable() {
  // An interrupt pending at the cli is taken before it.
  main_step();
  interrupt_flag_ = false;
  note("cli");
}

void VirtualPc::enable() {
  interrupt_flag_ = true;
  note("sti");
  main_step();
  deliver();
}

InterruptHandler VirtualPc::get_vector(uint8_t number) {
  main_step();
  note("getvec %02x", number);
  return vectors_[number];
}

void VirtualPc::set_vector(uint8_t number, InterruptHandler handler) {
  main_step();
  note("setvec %02x", number);
  vectors_[number] = handler;
}

uint16_t VirtualPc::bios_word(uint16_t offset) {
  main_step();
  if (offset % 2 != 0 || offset >= sizeof bios_) return 0;
  return bios_[offset / 2];
}

uint32_t VirtualPc::ticks() {
  main_step();
  return clock_.ticks();
}

DosDateTime VirtualPc::date_time() {
  main_step();
  return clock_.date_time();
}

void VirtualPc::set_bios_word(uint16_t offset, uint16_t value) {
  if (offset % 2 == 0 && offset < sizeof bios_) bios_[offset / 2] = value;
}

void VirtualPc::update_pic() {
  for (int i = 0; i < 2; ++i) pic_.set_input(IRQS[i], uarts_[i].irq_line());
}

bool VirtualPc::step(LineTime now, unsigned poll_devices) {
  enum class Event { none, transmit, time_out, sample, arrival };
  int best = -1;
  Event kind = Event::none;
  LineTime best_time = LINE_NEVER;
  auto consider = [&](int i, Event k, LineTime t) {
    if (t <= now && t < best_time) {
      best = i;
      kind = k;
      best_time = t;
    }
  };
  for (int i = 0; i < 2; ++i) {
    const Uart8250& u = uarts_[i];
    if (u.tx_busy()) consider(i, Event::transmit, u.tx_end());
    consider(i, Event::time_out, u.time_out_at());
    consider(i, Event::sample, u.rx_sample_at());
    Line* line = ports_[i] ? ports_[i]->line : nullptr;
    if (line == nullptr) continue;
    // A host device is read only when its descriptor woke the idle wait (or might
    // have: a wait that did not sleep); an in-process line costs nothing to look at.
    if ((poll_devices & (1u << i)) != 0 || line->wait_handle() < 0) line->poll(now);
    consider(i, Event::arrival, line->next_event());
  }
  if (best < 0) return false;
  if (kind == Event::transmit) {
    uarts_[best].finish_transmit();
  } else if (kind == Event::time_out) {
    uarts_[best].time_out();
  } else if (kind == Event::sample) {
    uarts_[best].receive_idle(best_time);
  } else {
    uint8_t byte;
    LineSetting sent;
    if (!ports_[best]->line->receive(now, &byte, &sent)) return false;
    uarts_[best].arrive(byte, sent, best_time);
  }
  update_pic();
  return true;
}

void VirtualPc::hold_interrupts(LineTime at, LineTime length) {
  auto where = holds_.begin();
  while (where != holds_.end() && where->first <= at) ++where;
  holds_.insert(where, {at, at + length});
}

int VirtualPc::next_hold(LineTime after, LineTime* start, LineTime* end) const {
  int found = 0;
  for (const auto& hold : holds_) {
    if (hold.second > after) {
      *start = hold.first;
      *end = hold.second;
      found = 1;
      break;
    }
  }
  if (tick_hold_ > 0) {
    // The first tick whose hold ends after `after`.
    LineTime tick = clock_.tick_after(after - tick_hold_, 1);
    if (!found || tick < *start) {
      *start = tick;
      *end = tick + tick_hold_;
      found = 1;
    }
  }
  return found;
}

void VirtualPc::serve_holds(LineTime now) {
  if ((holds_.empty() && tick_hold_ == 0) || clock_.mode() != ClockMode::virtual_) return;
  LineTime start, end;
  while (next_hold(held_until_, &start, &end) && start <= now) {
    if (start < held_until_) start = held_until_;
    while (step(start, 0)) deliver();
    deliver();
    // The PC is busy elsewhere with interrupts off: what comes meanwhile waits.
    while (step(end, 0)) {
    }
    held_until_ = end;
    if (clock_.now() < end) clock_.wait_until(end, nullptr, 0);
    if (now < clock_.now()) now = clock_.now();
  }
}

void VirtualPc::settle() {
  if (in_handler_) return;
  serve_holds(clock_.now());
  LineTime now = clock_.now();
  // One event at a time, each followed by the interrupts it raises, as the
  // hardware would have served them while they happened.
  while (step(now, 0)) deliver();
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
    pic_.acknowledge(irq);
    ++deliveries;
    InterruptHandler handler = vectors_[PIC_VECTOR_BASE + irq];
    in_handler_ = true;
    interrupt_flag_ = false;
    if (handler) handler();
    interrupt_flag_ = true;
    in_handler_ = false;
    update_pic();
  }
}

Line* VirtualPc::line(int index) { return ports_[index & 1] ? ports_[index & 1]->line : nullptr; }

void VirtualPc::idle(int32_t centiseconds) {
  ++idle_calls;
  if (in_handler_) {
    clock_.pass(ACCESS_TIME);
    return;
  }
  main_step();
  LineTime now = clock_.now();
  // A timer tick moves the time of day by 5 or 6 centiseconds: a wait whose
  // limit is n away cannot end before the (n / 6)-th tick from now.
  LineTime deadline = clock_.tick_after(now, centiseconds > 6 ? centiseconds / 6 : 1);
  struct pollfd fds[2];
  int fd_port[2];
  int fd_count = 0;
  for (int i = 0; i < 2; ++i) {
    if (uarts_[i].tx_busy() && uarts_[i].tx_end() < deadline) deadline = uarts_[i].tx_end();
    if (uarts_[i].time_out_at() < deadline) deadline = uarts_[i].time_out_at();
    if (uarts_[i].rx_sample_at() < deadline) deadline = uarts_[i].rx_sample_at();
    Line* line = ports_[i] ? ports_[i]->line : nullptr;
    if (line == nullptr) continue;
    LineTime next = line->next_event();
    if (next < deadline) deadline = next;
    int fd = line->wait_handle();
    if (fd < 0) continue;
    // Taken as readable unless the wait says otherwise: a wait that does not
    // sleep (a deadline already past, virtual time) leaves it so.
    fds[fd_count] = {fd, POLLIN, POLLIN};
    fd_port[fd_count++] = i;
  }
  clock_.wait_until(deadline, fds, fd_count);
  serve_holds(clock_.now());
  // Most wakes are the clock's (a character sent, a timer tick, a character
  // read earlier falling due): only a device whose descriptor woke is read.
  unsigned ready = 0;
  for (int k = 0; k < fd_count; ++k) {
    if (fds[k].revents != 0) ready |= 1u << fd_port[k];
  }
  now = clock_.now();
  while (step(now, ready)) {
    ready = 0;
    deliver();
  }
  deliver();
}

void VirtualPc::await_late_device() {
  if (clock_.mode() != ClockMode::real || clock_.time_scale() <= 1 || last_look_grace <= 0) return;
  struct pollfd fds[2];
  int fd_count = 0;
  for (int i = 0; i < 2; ++i) {
    Line* line = ports_[i] ? ports_[i]->line : nullptr;
    if (line == nullptr) continue;
    // Characters already read and falling due soon: nothing is late.
    if (line->next_event() != LINE_NEVER) return;
    const int fd = line->wait_handle();
    if (fd >= 0) fds[fd_count++] = {fd, POLLIN, 0};
  }
  if (fd_count == 0) return;
  // wait_until takes the PC's time: the grace is real time, so it is scaled up.
  clock_.wait_until(clock_.now() + last_look_grace * static_cast<LineTime>(clock_.time_scale()), fds, fd_count);
}

void VirtualPc::poll() {
  if (in_handler_) return;
  main_step();
  await_late_device();
  LineTime now = clock_.now();
  unsigned all = 3;
  while (step(now, all)) {
    all = 0;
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
    uart.mcr = static_cast<uint8_t>((uart.mcr & ~(UART_MCR_DTR | UART_MCR_RTS)) |
                                    (dtr ? UART_MCR_DTR : 0) | (rts ? UART_MCR_RTS : 0));
  } else {
    port.line->set_modem_control((uart.mcr & UART_MCR_DTR) != 0, (uart.mcr & UART_MCR_RTS) != 0);
  }
  return 1;
}

void VirtualPc::serial_release(uint16_t base) {
  int index = port_of_base(base);
  if (index < 0) return;
  Port& port = *ports_[index];
  // The last character the program wrote (the radio's "G9") reaches the wire
  // before the line is given back, as it does from a real UART that a program
  // leaves: it takes at most two character times.
  Uart8250& uart = uarts_[index];
  while (port.claimed && port.line && (uart.tx_busy() || uart.tx_count() > 0)) idle();
  if (port.claimed && port.line) port.line->release();
  port.claimed = false;
}

int VirtualPc::serial_gone(uint16_t base) {
  main_step();
  int index = port_of_base(base);
  if (index < 0) return 0;
  Port& port = *ports_[index];
  return port.claimed && port.line != nullptr && port.line->gone() ? 1 : 0;
}

uint32_t VirtualPc::serial_dropped(uint16_t base) {
  int index = port_of_base(base);
  if (index < 0) return 0;
  Port& port = *ports_[index];
  return port.claimed && port.line != nullptr ? port.line->dropped() : 0;
}

const char* VirtualPc::serial_name(uint16_t base) const {
  int index = port_of_base(base);
  if (index < 0) return base == BASES[1] ? "COM2" : "COM1";
  return ports_[index]->name.c_str();
}

void install_virtual_pc(VirtualPc* pc) { installed = pc; }

VirtualPc& virtual_pc() {
  if (installed == nullptr) {
    static VirtualPc fallback;
    return fallback;
  }
  return *installed;
}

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
void pc_idle_for(int32_t centiseconds) { virtual_pc().idle(centiseconds); }
void pc_poll() { virtual_pc().poll(); }
int pc_serial_claim(uint16_t base) { return virtual_pc().serial_claim(base); }
void pc_serial_release(uint16_t base) { virtual_pc().serial_release(base); }
const char* pc_serial_error() { return virtual_pc().serial_error(); }
int pc_serial_port_named(const char*) { return 0; }
const char* pc_serial_absence(int index) { return virtual_pc().absence(index); }
const char* pc_serial_no_answer(int index) { return virtual_pc().no_answer(index); }
int pc_serial_gone(uint16_t base) { return virtual_pc().serial_gone(base); }
uint32_t pc_serial_dropped(uint16_t base) { return virtual_pc().serial_dropped(base); }
const char* pc_serial_name(uint16_t base) { return virtual_pc().serial_name(base); }
