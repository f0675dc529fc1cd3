// Byte-level serial services: clock, waits, transmit, receive, line setting.
#include "serial/byte_io.h"

#include "platform/pc.h"
#include "platform/takeover.h"
#include "serial/trace.h"
#include "serial/uart.h"

namespace {

constexpr int32_t TX_READY_LIMIT = 100;  // centiseconds
constexpr uint8_t LSR_IDLE_MASK = 0xE0;
constexpr uint8_t LSR_IDLE = 0x60;  // holding register and transmitter empty
constexpr int32_t TICKS_PER_SECOND_WAIT = 19;
constexpr int16_t SETTLE_AFTER_SENDING = 6;  // centiseconds: two readings, over a tick
// A timer tick moves the DOS time by 5 or 6 centiseconds. Each pass of a wait
// idles at most that long (on a PC the next tick's interrupt ends a hlt), so two
// readings of one wait lie a tick apart, a few more when the PC was held off
// (a loaded host in real time): anything over a second is a step of the clock.
constexpr int32_t TICK_CS = 6;
constexpr int32_t PASS_LONGEST = 100;  // centiseconds
constexpr uint32_t PASS_LONGEST_TICKS = 18;

// One pass of a wait whose limit is `left` centiseconds away.
void idle_pass(int32_t left) { pc_idle_for(left < TICK_CS ? left : TICK_CS); }

bool leap_year(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t leap_years_before(uint32_t year) {
  uint32_t y = year - 1;
  return y / 4 - y / 100 + y / 400;
}

// Days from 1970-01-01 to the given date.
uint32_t days_since_1970(uint32_t year, uint32_t month, uint32_t day) {
  static const uint16_t DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  uint32_t days = (year - 1970) * 365 + leap_years_before(year) - leap_years_before(1970);
  if (month >= 1 && month <= 12) days += DAYS_BEFORE_MONTH[month - 1];
  if (month > 2 && leap_year(year)) days += 1;
  return days + day - 1;
}

}  // namespace

void stopwatch_start(Stopwatch* watch) {
  watch->last = now_centiseconds();
  watch->passed = 0;
}

int32_t stopwatch_read(Stopwatch* watch, int32_t longest) {
  const uint32_t now = now_centiseconds();
  int32_t step = static_cast<int32_t>(now - watch->last);
  watch->last = now;
  if (step < 0 || step > longest) step = TICK_CS;  // the clock was set, not time passed
  if (watch->passed < 0x7FFFFFFF - step) watch->passed += step;
  return watch->passed;
}

uint32_t now_centiseconds() {
  DosDateTime t;
  pc_date_time(&t);
  uint32_t seconds = days_since_1970(t.year, t.month, t.day) * static_cast<uint32_t>(86400) +
                     static_cast<uint32_t>(t.hour) * 3600 + static_cast<uint32_t>(t.minute) * 60 +
                     t.second;
  return seconds * 100 + t.hundredths;
}

void wait_centiseconds(int16_t n) {
  Stopwatch watch;
  stopwatch_start(&watch);
  for (int32_t passed; (passed = stopwatch_read(&watch, PASS_LONGEST)) < n &&
                       takeover_stop_requested() == 0;) {
    idle_pass(n - passed);
  }
}

namespace {

// wait_tx_ready, telling in `waited` whether the transmitter was still busy.
int wait_tx_idle(int port_index, bool* waited) {
  *waited = false;
  if (!uart_present(port_index)) return 0;
  Stopwatch watch;
  stopwatch_start(&watch);
  for (;;) {
    if ((uart_line_status(port_index) & LSR_IDLE_MASK) == LSR_IDLE) return 1;
    *waited = true;
    int32_t passed = stopwatch_read(&watch, PASS_LONGEST);
    if (passed >= TX_READY_LIMIT) return 0;
    idle_pass(TX_READY_LIMIT - passed);
  }
}

}  // namespace

int wait_tx_ready(int port_index) {
  bool waited;
  return wait_tx_idle(port_index, &waited);
}

int send_byte(uint8_t byte, int port_index) {
  if (!wait_tx_ready(port_index)) return 0;
  uart_put(port_index, byte);
  trace_sent(port_index, byte);
  return 1;
}

int send_string(const char* text, int port_index) {
  int sent = 0;
  while (text[sent] != '\0') {
    if (!send_byte(static_cast<uint8_t>(text[sent]), port_index)) break;
    ++sent;
  }
  return sent;
}

int receive_byte(int port_index, int16_t timeout) {
  Stopwatch watch;
  stopwatch_start(&watch);
  for (;;) {
    if (ring_count(port_index) > 0) {
      int byte = ring_get(port_index);
      trace_overruns(port_index, ring_overruns(port_index));
      trace_received(port_index, static_cast<uint8_t>(byte));
      return byte;
    }
    // A stop does not cut an exchange short: the answer to what was sent is still
    // awaited, so the radio's state stays known. The callers stop between exchanges.
    // A device that is gone sends nothing more.
    int32_t passed = stopwatch_read(&watch, PASS_LONGEST);
    if (passed >= timeout || serial_line_gone(port_index)) {
      // One last look: a byte may have come while this program was not running
      // (a process preempted past its deadline), and it is no time-out.
      pc_poll();
      if (ring_count(port_index) > 0) continue;
      trace_overruns(port_index, ring_overruns(port_index));
      trace_timeout(port_index, timeout);
      return -1;
    }
    idle_pass(timeout - passed);
  }
}

int receive_marked(char* buffer, int16_t length, int port_index, int16_t timeout) {
  int16_t i = 0;
  while (i < length) {
    int r = receive_byte(port_index, timeout);
    // A time-out (-1) is stored as 0xFF and ends the reply like a marked byte.
    buffer[i] = static_cast<char>(static_cast<uint8_t>(r & 0xFF));
    if (static_cast<uint8_t>(buffer[i]) & 0x80) break;
    ++i;
  }
  buffer[i] = '\0';
  return i;
}

void set_line(int port_index, uint16_t divisor, int data_bits, int parity, int stop_bits) {
  uint8_t line_control =
      static_cast<uint8_t>((data_bits & 3) | ((stop_bits & 1) << 2) | ((parity & 3) << 3));
  // The UART's baud generator changes at once: a character still in the shift
  // register (the last of a "PROG" when its 'H' came early) would finish at the
  // new speed as garbage. It leaves first (bounded, as every transmitter wait).
  bool waited;
  wait_tx_idle(port_index, &waited);
  uart_set_line(port_index, divisor, line_control);
  // A far end already at the new speed may be inside a frame it made of that
  // character's last bits; the line stays idle until it has certainly ended
  // (more than a timer tick, longer than a character at 300 bit/s), so that
  // the first character at the new speed finds it hunting for a start bit.
  if (waited) wait_centiseconds(SETTLE_AFTER_SENDING);
  trace_line_set(port_index, divisor);
}

void wait_seconds(int32_t n) {
  // Clamped so that a huge n waits "forever" rather than overflowing.
  int32_t limit = n > 0x7FFFFFFF / TICKS_PER_SECOND_WAIT ? 0x7FFFFFFF : n * TICKS_PER_SECOND_WAIT;
  uint32_t last = pc_ticks();
  int32_t elapsed = 0;
  for (;;) {
    uint32_t now = pc_ticks();
    // The BIOS count starts again from 0 at midnight.
    uint32_t step = now >= last ? now - last : (PC_TICKS_PER_DAY - last) + now;
    last = now;
    if (step > PASS_LONGEST_TICKS) step = 1;  // the count was set, not time passed
    if (elapsed < 0x7FFFFFFF - static_cast<int32_t>(step)) elapsed += static_cast<int32_t>(step);
    if (elapsed > limit || takeover_stop_requested() != 0) return;
    idle_pass(TICK_CS);
  }
}
