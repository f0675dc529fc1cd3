// The virtual PC behind platform/pc.h on Linux: the wiring of an 8259 and two
// UARTs (pic8259.h, uart8250.h) on host serial devices or in-process peers, the
// BIOS data area words of the serial ports, an interrupt vector table, one clock
// and the delivery of interrupts.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vpc/line.h"
#include "platform/pc.h"
#include "platform/vpc/pc_clock.h"
#include "platform/vpc/pic8259.h"
#include "platform/vpc/uart8250.h"

// Interrupts are delivered at every step of the main line that the PC can see:
// each call of platform/pc.h (a port access, cli and sti, a look at the clock or
// the BIOS data area, an idle pass), so a handler runs as it would between two
// instructions of the main line; nothing needs a thread. At a cli, what is
// pending is delivered before the flag is cleared, as the CPU takes an
// interrupt before the instruction. A test or the campaign can make something
// happen at any step (at_step: a byte arriving, an interrupt raised), so a
// change of shared state outside a guard shows wherever it is. A handler runs
// with interrupts off and is not itself interrupted: events that fall due
// meanwhile are taken when it returns.
class VirtualPc {
 public:
  // `time_scale` speeds a real clock up (PcClock).
  explicit VirtualPc(ClockMode mode = ClockMode::virtual_, uint32_t time_scale = 1);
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
  uint16_t bios_word(uint16_t offset);
  void set_bios_word(uint16_t offset, uint16_t value);
  uint32_t ticks();
  DosDateTime date_time();
  // Sleeps until the next event; `centiseconds` as in pc_idle_for.
  void idle(int32_t centiseconds = 0);
  // Reads the host devices now and delivers what they raise (pc_poll, the look
  // before a time-out). With a clock sped up, a device with nothing waiting is
  // first given up to last_look_grace of real time (see there).
  void poll();
  int serial_claim(uint16_t base);
  void serial_release(uint16_t base);
  const char* serial_error() const { return serial_error_; }
  // What to tell about port index `index` when it has no port (its device is
  // missing) and when its radio does not answer; the wiring sets them.
  void set_port_notes(int index, std::string absence, std::string no_answer) {
    absence_[index & 1] = std::move(absence);
    no_answer_[index & 1] = std::move(no_answer);
  }
  const char* absence(int index) const { return absence_[index & 1].c_str(); }
  const char* no_answer(int index) const { return no_answer_[index & 1].c_str(); }
  int serial_gone(uint16_t base);
  uint32_t serial_dropped(uint16_t base);
  const char* serial_name(uint16_t base) const;

  PcClock& clock() { return clock_; }
  Pic8259& pic() { return pic_; }
  Uart8250& uart(int index) { return uarts_[index & 1]; }
  bool interrupts_enabled() const { return interrupt_flag_; }
  // The line of port index `index`, or null.
  Line* line(int index);
  // Each hardware access costs this much virtual time (the ISA bus: about 1 us).
  static constexpr LineTime ACCESS_TIME = 1000;
  // In real time: the host's lateness in waking the PC that a UART absorbs
  // (Uart8250::put_latency): well above a loaded host's usual wake-up latency,
  // an eighth of a character at 1200 bit/s (the host's lateness is real time: a
  // clock sped up sees it that many times longer).
  static constexpr LineTime REAL_TIME_PUT_LATENCY = 1000000;
  // In real time with a clock sped up, the far end is a process on this host
  // (radsim --time-scale), and the characters it sends on time can still reach
  // the PC late by the host's wake-ups of it, of the terminal's kernel worker and
  // of the PC: on a loaded host tens of milliseconds, which the sped-up clock sees
  // that many times longer (at 10 times, a read's 20 cs time-out is 20 ms).
  // Before a time-out (poll) the PC therefore waits up to this much real time
  // (not sped up) for a device with nothing waiting to become readable; a device
  // that answers meanwhile ends the wait at once. At normal speed nothing waits:
  // a real radio's line is not made slower by the host.
  static constexpr LineTime REAL_TIME_LAST_LOOK = 100000000;  // 0.1 s
  LineTime last_look_grace = REAL_TIME_LAST_LOOK;  // tests may lengthen it

  // For tests: when on, every access is noted as "in 3fd 60", "out 21 ef",
  // "cli", "sti", "getvec 0c", "setvec 0c" (hex, lower case).
  bool tracing = false;
  std::vector<std::string> trace;
  // For tests: called with each entry as it is noted, so that a test can look at
  // what the main line shares with a handler at that point (at "cli", at "sti").
  std::function<void(const std::string& entry)> on_trace;
  int deliveries = 0;  // interrupts delivered
  long idle_calls = 0;  // passes of busy waits (a spinning wait shows here)

  // For tests and the campaign: the main line's steps, numbered from 1 as they
  // come (the calls of platform/pc.h outside a handler). At step `n`, `event`
  // runs (puts a byte on a line, raises an interrupt) and what it raises is
  // delivered there, before the step itself. Several may wait, in any order.
  uint64_t main_steps() const { return main_steps_; }
  void at_step(uint64_t n, std::function<void()> event);
  // A byte sent with `sent` that has just arrived at port index `index`'s
  // receiver, as at_step's event would put it.
  void inject_byte(int index, uint8_t byte, LineSetting sent);
  // A request on interrupt line `irq` (an edge): a spurious request, or one whose
  // cause the device has already withdrawn.
  void inject_request(int irq);

  // Interrupts held off, as a PC holds them while it does other work with them
  // off: a disk call in the BIOS, a resident program in the timer's hook, INT 8
  // itself, which runs INT 1Ch before its EOI. From `at` for `length` the main
  // line does not run and nothing is delivered; the UARTs go on receiving, so
  // without a FIFO a second character overruns the first. Virtual time only.
  void hold_interrupts(LineTime at, LineTime length);
  // The same after every timer tick, for `length` (0: none).
  void hold_after_each_tick(LineTime length) { tick_hold_ = length; }

 private:
  struct Port;
  // A step of the main line: counts it, runs the events due at it, and
  // delivers what is due.
  void main_step();
  void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void settle();  // processes due events and delivers interrupts
  // Under a time scale: waits (last_look_grace of real time at most) until a host
  // device becomes readable, unless one already has input waiting.
  void await_late_device();
  // Serves the holds that have begun by `now`: the events before each as
  // usual, those within it without delivery; the clock goes on to its end.
  void serve_holds(LineTime now);
  // The first hold that ends after `after`: 1 with its start and end, else 0.
  int next_hold(LineTime after, LineTime* start, LineTime* end) const;
  // Host devices are read for the ports whose bit (1 << index) is set.
  bool step(LineTime now, unsigned poll_devices);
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
  uint64_t main_steps_ = 0;
  std::vector<std::pair<LineTime, LineTime>> holds_;  // start and end, in time order
  LineTime tick_hold_ = 0;
  LineTime held_until_ = 0;  // holds up to here are served
  std::vector<std::pair<uint64_t, std::function<void()>>> step_events_;
  char serial_error_[192] = "";
  std::string absence_[2];
  std::string no_answer_[2];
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
