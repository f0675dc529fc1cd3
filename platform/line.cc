// Timing of characters on a serial line and what a receiver set differently
// makes of them. Built only for the virtual PC.
#include "platform/line.h"

namespace {

constexpr uint32_t UART_CLOCK_RATE = 115200;  // 1.8432 MHz / 16

uint32_t effective_divisor(LineSetting s) { return s.divisor == 0 ? 65536u : s.divisor; }
int data_bits(LineSetting s) { return 5 + (s.line_control & 0x03); }
bool parity_on(LineSetting s) { return (s.line_control & 0x08) != 0; }

// The parity bit the setting sends with `data` (its data bits only).
int parity_bit(LineSetting s, uint8_t data) {
  int ones = 0;
  for (int i = 0; i < data_bits(s); ++i) ones += (data >> i) & 1;
  bool even = (s.line_control & 0x10) != 0;
  if (s.line_control & 0x20) return even ? 0 : 1;  // stick parity
  return even ? (ones & 1) : !(ones & 1);
}

// Level of bit `j` of the frame sent for `byte` (0 = start bit); 1 past its end.
int frame_level(uint8_t byte, LineSetting s, int64_t j) {
  if (s.line_control & 0x40) return 0;  // break holds the line at space
  if (j == 0) return 0;
  int n = data_bits(s);
  if (j <= n) return (byte >> (j - 1)) & 1;
  if (parity_on(s) && j == n + 1) return parity_bit(s, byte);
  return 1;
}

}  // namespace

bool line_setting_equal(LineSetting a, LineSetting b) {
  return effective_divisor(a) == effective_divisor(b) &&
         (a.line_control & 0x3F) == (b.line_control & 0x3F) &&
         (a.line_control & 0x40) == 0 && (b.line_control & 0x40) == 0;
}

uint32_t line_bit_rate(LineSetting setting) { return UART_CLOCK_RATE / effective_divisor(setting); }

LineTime line_character_time(LineSetting setting) {
  // In half bits, so that 1.5 stop bits count exactly.
  int64_t half_bits = 2 * (1 + data_bits(setting) + (parity_on(setting) ? 1 : 0));
  if (setting.line_control & 0x04) {
    half_bits += data_bits(setting) == 5 ? 3 : 4;
  } else {
    half_bits += 2;
  }
  int64_t numerator = half_bits * effective_divisor(setting) * 1000000000LL;
  int64_t denominator = 2 * static_cast<int64_t>(UART_CLOCK_RATE);
  return (numerator + denominator - 1) / denominator;
}

int line_receive_as(uint8_t byte, LineSetting sent, LineSetting receiver, ReceivedCharacter* out) {
  if (line_setting_equal(sent, receiver)) {
    *out = {byte, 0};
    return 1;
  }
  int64_t ds = effective_divisor(sent);
  int64_t dr = effective_divisor(receiver);
  // The middle of the receiver's bit k lies in the sender's bit (2k+1)*dr / (2*ds).
  auto sample = [&](int k) { return frame_level(byte, sent, (2 * k + 1) * dr / (2 * ds)); };
  if (sample(0) != 0) return 0;
  int n = data_bits(receiver);
  uint8_t data = 0;
  bool all_space = true;
  for (int k = 1; k <= n; ++k) {
    int level = sample(k);
    data = static_cast<uint8_t>(data | (level << (k - 1)));
    if (level) all_space = false;
  }
  uint8_t errors = 0;
  int next = n + 1;
  if (parity_on(receiver)) {
    int level = sample(next++);
    if (level) all_space = false;
    if (level != parity_bit(receiver, data)) errors |= LINE_PARITY_ERROR;
  }
  if (sample(next) == 0) {
    errors |= LINE_FRAMING_ERROR;
    if (all_space) errors |= LINE_BREAK;
  }
  *out = {data, errors};
  return 1;
}
