// Timing of characters on a serial line and what a receiver set differently
// makes of them. Built only for the virtual PC.
#include "platform/vpc/line.h"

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

LineTime line_bit_time(LineSetting setting) {
  return static_cast<LineTime>(effective_divisor(setting)) * 1000000000LL / UART_CLOCK_RATE;
}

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

LineFrame line_frame(uint8_t byte, LineSetting setting, LineTime start) {
  LineFrame f = {};
  f.byte = byte;
  f.setting = setting;
  f.start = start;
  int stop = (setting.line_control & 0x04) ? 2 : 1;
  f.bit_count = static_cast<uint8_t>(1 + data_bits(setting) + (parity_on(setting) ? 1 : 0) + stop);
  const int64_t d = effective_divisor(setting);
  for (int i = 0; i < f.bit_count; ++i) {
    int64_t numerator = (i + 1) * d * 1000000000LL;
    f.bit_end[i] = start + (numerator + UART_CLOCK_RATE - 1) / UART_CLOCK_RATE;
  }
  // The last bit ends where the character time says (1.5 stop bits included).
  f.bit_end[f.bit_count - 1] = start + line_character_time(setting);
  return f;
}

int line_frame_level(const LineFrame& frame, int i) {
  return frame_level(frame.byte, frame.setting, i);
}

void line_frame_retime(LineFrame* frame, LineTime at, LineSetting setting) {
  int j = 0;
  while (j < frame->bit_count && frame->bit_end[j] <= at) ++j;
  if (j == frame->bit_count) return;
  LineTime begin = j == 0 ? frame->start : frame->bit_end[j - 1];
  LineTime old_bit = frame->bit_end[j] - begin;
  LineTime new_bit = (effective_divisor(setting) * 1000000000LL + UART_CLOCK_RATE - 1) / UART_CLOCK_RATE;
  if (old_bit <= 0) return;
  LineTime left = frame->bit_end[j] - (at > begin ? at : begin);
  LineTime end = (at > begin ? at : begin) + left * new_bit / old_bit;
  for (int i = j; i < frame->bit_count; ++i) {
    frame->bit_end[i] = end;
    end += new_bit;
  }
  frame->retimed = true;
}

void LineSampler::add(const LineFrame& frame) {
  if (count_ == CAPACITY) {  // far more than a receiver ever waits on: the oldest goes
    first_ = (first_ + 1) % CAPACITY;
    --count_;
  }
  frames_[(first_ + count_) % CAPACITY] = frame;
  ++count_;
}

int LineSampler::level_at(LineTime t) const {
  for (int n = 0; n < count_; ++n) {
    const LineFrame& f = frames_[(first_ + n) % CAPACITY];
    if (t < f.start) break;
    if (t >= line_frame_end(f)) continue;
    int i = 0;
    while (i < f.bit_count - 1 && t >= f.bit_end[i]) ++i;
    return line_frame_level(f, i);
  }
  return 1;  // an idle line is high
}

LineTime LineSampler::next_edge(LineTime t) const {
  int before = 1;  // the level before the first frame: idle
  for (int n = 0; n < count_; ++n) {
    const LineFrame& f = frames_[(first_ + n) % CAPACITY];
    if (n > 0) {
      const LineFrame& p = frames_[(first_ + n - 1) % CAPACITY];
      // A gap between two frames is idle line.
      before = line_frame_end(p) < f.start ? 1 : line_frame_level(p, p.bit_count - 1);
    }
    for (int i = 0; i < f.bit_count; ++i) {
      int level = line_frame_level(f, i);
      LineTime begin = i == 0 ? f.start : f.bit_end[i - 1];
      if (level == 0 && before == 1 && begin >= t) return begin;
      before = level;
    }
  }
  return LINE_NEVER;
}

LineTime LineSampler::sample_time(LineTime from, int64_t half_bits) const {
  // A bit at divisor d lasts d / 115200 s: the receiver's clock counts half
  // bits at the divisor in force as it counts, so a change of speed takes
  // effect at once for the bits still to come.
  __extension__ typedef __int128 wide;
  wide work = static_cast<wide>(half_bits) * 1000000000LL;  // half bits, scaled
  LineTime t = from;
  int i = 0;
  while (i + 1 < setting_count_ && settings_[i + 1].from <= t) ++i;
  for (;; ++i) {
    const int64_t d = effective_divisor(settings_[i].setting);
    const LineTime left = static_cast<LineTime>(work * d / (2 * UART_CLOCK_RATE));
    if (i + 1 >= setting_count_ || t + left <= settings_[i + 1].from) return t + left;
    const LineTime next = settings_[i + 1].from;
    work -= static_cast<wide>(next - t) * (2 * UART_CLOCK_RATE) / d;
    t = next;
  }
}

int LineSampler::next_start(LineTime* origin, int* offset) const {
  if (resync_) {
    // After a framing error the receiver takes the low it sampled for the stop
    // bit as the next start bit: that sample is the start bit's middle.
    *origin = resync_at_;
    *offset = 0;
    return 1;
  }
  const LineTime edge = next_edge(hunt_from_);
  if (edge == LINE_NEVER) return 0;
  *origin = edge;
  *offset = 1;
  return 1;
}

LineTime LineSampler::waiting_for() const {
  LineTime origin;
  int offset;
  if (!next_start(&origin, &offset)) return LINE_NEVER;
  const LineSetting setting = setting_at(origin);
  const int stop_index = 1 + data_bits(setting) + (parity_on(setting) ? 1 : 0);
  return sample_time(origin, 2 * stop_index + offset);
}

void LineSampler::set_setting(LineSetting setting, LineTime from) {
  while (setting_count_ > 1 && settings_[setting_count_ - 1].from >= from) --setting_count_;
  if (settings_[setting_count_ - 1].from >= from) {
    settings_[setting_count_ - 1] = {from, setting};
    return;
  }
  if (setting_count_ == SETTING_CAPACITY) {
    // No frame lasts 10 s (12 bits at divisor 65536 take 6.8 s): of the changes
    // before that only the one in force then can still matter. Beyond that the
    // oldest goes.
    int drop = 0;
    while (drop + 1 < setting_count_ && settings_[drop + 1].from <= from - 10000000000LL) ++drop;
    if (drop == 0) drop = 1;
    for (int i = drop; i < setting_count_; ++i) settings_[i - drop] = settings_[i];
    setting_count_ -= drop;
  }
  settings_[setting_count_++] = {from, setting};
}

LineSetting LineSampler::setting_at(LineTime t) const {
  LineSetting setting = settings_[0].setting;
  for (int i = 0; i < setting_count_ && settings_[i].from <= t; ++i) setting = settings_[i].setting;
  return setting;
}

void LineSampler::forget_past() {
  while (count_ > 0 && line_frame_end(frames_[first_]) <= hunt_from_) {
    first_ = (first_ + 1) % CAPACITY;
    --count_;
  }
  // The settings before the hunt point matter no more, but the one in force there.
  int drop = 0;
  while (drop + 1 < setting_count_ && settings_[drop + 1].from <= hunt_from_) ++drop;
  if (drop > 0) {
    for (int i = drop; i < setting_count_; ++i) settings_[i - drop] = settings_[i];
    setting_count_ -= drop;
  }
}

int LineSampler::take(LineTime known, ReceivedCharacter* out, LineTime* at, LineSetting* used) {
  for (;;) {
    LineTime origin;
    int offset;
    if (!next_start(&origin, &offset)) return 0;
    const LineSetting setting = setting_at(origin);
    auto sample = [&](int k) { return sample_time(origin, 2 * k + offset); };
    LineTime start_sample = sample(0);
    if (start_sample > known) return 0;
    if (level_at(start_sample) == 1) {
      hunt_from_ = start_sample + 1;  // a glitch, not a start bit
      resync_ = false;
      continue;
    }
    int n = data_bits(setting);
    int stop_index = 1 + n + (parity_on(setting) ? 1 : 0);
    LineTime stop_sample = sample(stop_index);
    if (stop_sample > known) return 0;
    uint8_t data = 0;
    bool all_space = true;
    for (int k = 1; k <= n; ++k) {
      int level = level_at(sample(k));
      data = static_cast<uint8_t>(data | (level << (k - 1)));
      if (level) all_space = false;
    }
    uint8_t errors = 0;
    if (parity_on(setting)) {
      int level = level_at(sample(n + 1));
      if (level) all_space = false;
      if (level != parity_bit(setting, data)) errors |= LINE_PARITY_ERROR;
    }
    if (level_at(stop_sample) == 0) {
      errors |= LINE_FRAMING_ERROR;
      if (all_space) errors |= LINE_BREAK;
    }
    *out = {data, errors};
    *at = stop_sample;
    if (used != nullptr) *used = setting;
    hunt_from_ = stop_sample;
    // A break ends when the line goes high again: the hunt waits for that edge.
    resync_ = (errors & LINE_FRAMING_ERROR) != 0 && (errors & LINE_BREAK) == 0;
    resync_at_ = stop_sample;
    forget_past();
    return 1;
  }
}
