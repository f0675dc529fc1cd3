// One direction of a serial line, sampled by the receiving UART.
#include "sim/line_receiver.h"

#include <algorithm>

namespace {

constexpr uint64_t MICROS = 1000000;

// Time of the middle of bit k of a frame whose start edge is at `edge`.
uint64_t sample_time(uint64_t edge, int k, uint32_t rate) {
  // Each sample is computed from the edge itself, multiplying before dividing, so rounding never
  // adds up from bit to bit. At 1200 bit/s from edge 0, bit 0 is sampled at 416 and bit 9 at 7916.
  return edge + (static_cast<uint64_t>(2 * k + 1) * MICROS) / (2ull * rate);
}

// First microsecond of bit i of a frame starting at `start`.
uint64_t bit_start(uint64_t start, int i, uint32_t rate) {
  // Rounds up where sample_time rounds down: bit 1 at 1200 bit/s starts at 834, not 833. Bit 10
  // would start at 8334, which equals character_time_us for 8N1.
  return start + (static_cast<uint64_t>(i) * MICROS + rate - 1) / rate;
}

int bit_of(uint16_t bits, int i) { return (bits >> i) & 1; }

}  // namespace

LineFormat line_format_from_uart(uint16_t divisor, uint8_t line_control) {
  LineFormat format;
  // Even the largest divisor, 65536, gives 1 bit/s, so the rate never becomes 0, which the
  // divisions by it depend on.
  format.bit_rate = 115200u / (divisor == 0 ? 65536u : divisor);
  format.data_bits = static_cast<uint8_t>(5 + (line_control & 0x03));
  format.stop_bits = (line_control & 0x04) ? 2 : 1;
  if (!(line_control & 0x08)) {
    format.parity = Parity::none;
  } else if (line_control & 0x20) {
    // With stick parity on, bit 4 selects the opposite level: 0x28 sends a parity bit of 1, 0x38 a
    // 0.
    format.parity = (line_control & 0x10) ? Parity::space : Parity::mark;
  } else {
    format.parity = (line_control & 0x10) ? Parity::even : Parity::odd;
  }
  return format;
}

void uart_setting_from_format(const LineFormat& format, uint16_t& divisor, uint8_t& line_control) {
  // Adding half the rate rounds to the nearest divisor: 70000 bit/s gives 150200 / 70000 = 2. A
  // rate of 0 would divide by zero.
  uint32_t d = (115200u + format.bit_rate / 2) / format.bit_rate;
  // Rates above 230400 come out as 0 and are raised to 1. Results of 65536 or more do not fit the
  // latch and become 0, which line_format_from_uart reads as 65536.
  divisor = static_cast<uint16_t>(d == 0 ? 1 : (d >= 65536u ? 0 : d));
  uint8_t lcr = static_cast<uint8_t>((format.data_bits - 5) & 0x03);
  if (format.stop_bits == 2) lcr |= 0x04;
  switch (format.parity) {
    case Parity::none: break;
    case Parity::odd: lcr |= 0x08; break;
    case Parity::even: lcr |= 0x18; break;
    case Parity::mark: lcr |= 0x28; break;
    case Parity::space: lcr |= 0x38; break;
  }
  line_control = lcr;
}

int frame_bits(const LineFormat& format) {
  return 1 + format.data_bits + (format.parity == Parity::none ? 0 : 1) + format.stop_bits;
}

uint64_t character_time_us(const LineFormat& format) {
  return (static_cast<uint64_t>(frame_bits(format)) * MICROS + format.bit_rate - 1) /
         format.bit_rate;
}

void LineReceiver::set_format(const LineFormat& format, uint64_t from_us) {
  // A new change replaces those set for the same or a later time, which keeps the list ascending.
  // One entry must remain, because format_at reads the front without a test.
  while (formats_.size() > 1 && formats_.back().from_us >= from_us) {
    formats_.pop_back();
  }
  if (formats_.size() == 1 && formats_.back().from_us >= from_us) {
    formats_.back() = {from_us, format};
  } else {
    formats_.push_back({from_us, format});
  }
  run();
}

LineFormat LineReceiver::format_at(uint64_t time_us) const {
  // The last change not later than the time wins; a time before the first change gets the oldest
  // format.
  LineFormat format = formats_.front().format;
  for (const FormatChange& change : formats_) {
    if (change.from_us <= time_us) format = change.format;
  }
  return format;
}

// Builds the levels with the start bit in bit 0. For 0x41 in 8N1 the data gives 0x082 and the stop
// bit 0x200, together 0x282. The longest frame has 12 bits, the size of bit_end.
uint16_t LineReceiver::frame_levels(const LineFormat& format, uint8_t value) {
  uint16_t bits = 0;  // start bit 0
  int n = 1;
  int ones = 0;
  for (int i = 0; i < format.data_bits; ++i, ++n) {
    int bit = (value >> i) & 1;
    ones += bit;
    bits = static_cast<uint16_t>(bits | (bit << n));
  }
  if (format.parity != Parity::none) {
    int bit = 0;
    switch (format.parity) {
      case Parity::odd: bit = (ones & 1) ? 0 : 1; break;
      case Parity::even: bit = ones & 1; break;
      case Parity::mark: bit = 1; break;
      case Parity::space:
      case Parity::none: bit = 0; break;
    }
    bits = static_cast<uint16_t>(bits | (bit << n));
    ++n;
  }
  for (int i = 0; i < format.stop_bits; ++i, ++n) {
    bits = static_cast<uint16_t>(bits | (1 << n));
  }
  return bits;
}

void LineReceiver::add(const Frame& frame) {
  frames_.push_back(frame);
  wire_end_ = std::max(wire_end_, frame.end_us);
  known_until_ = std::max(known_until_, frame.end_us);
  run();
}

uint64_t LineReceiver::send(uint64_t start_us, const LineFormat& format, uint8_t value) {
  // Starting no earlier than known_until_ keeps a new character out of time that run() may already
  // have judged idle.
  uint64_t start = std::max({start_us, known_until_, wire_end_});
  Frame f{start, start + character_time_us(format), format, frame_levels(format, value), {}};
  int n = frame_bits(format);
  for (int i = 0; i < n; ++i) f.bit_end[i] = bit_start(start, i + 1, format.bit_rate);
  f.bit_end[n - 1] = f.end_us;
  add(f);
  return start;
}

void LineReceiver::send_timed(uint64_t start_us, const LineFormat& format, uint8_t value,
                              const uint64_t* bit_end_us) {
  int n = frame_bits(format);
  uint64_t start = std::max({start_us, wire_end_});
  Frame f{start, std::max(start, bit_end_us[n - 1]), format, frame_levels(format, value), {}};
  // Bits that would end before the start shrink to zero length, and level_at steps over them.
  for (int i = 0; i < n; ++i) f.bit_end[i] = std::max(start, bit_end_us[i]);
  add(f);
}

void LineReceiver::advance(uint64_t now_us) {
  // Known time only moves forward; an earlier time is ignored.
  if (now_us > known_until_) {
    known_until_ = now_us;
    run();
  }
}

std::vector<ReceivedChar> LineReceiver::take(uint64_t until_us) {
  std::vector<ReceivedChar> out;
  while (!delivered_.empty() && delivered_.front().time_us <= until_us) {
    out.push_back(delivered_.front());
    delivered_.pop_front();
  }
  return out;
}

uint64_t LineReceiver::next_event_us() const {
  // The extra microsecond is needed because run() wants the sample strictly before known_until_: a
  // sample at 7916 is taken only after advance(7917).
  uint64_t next = waiting_for_ == NO_EVENT ? NO_EVENT : waiting_for_ + 1;
  if (!delivered_.empty()) next = std::min(next, delivered_.front().time_us);
  return next;
}

int LineReceiver::level_at(uint64_t t) const {
  for (const Frame& f : frames_) {
    // Frames are kept in wire order, so the first one starting after t proves that t lies in an
    // idle gap.
    if (t < f.start_us) break;
    if (t < f.end_us) {
      int n = frame_bits(f.format);
      int i = 0;
      while (i < n - 1 && t >= f.bit_end[i]) ++i;
      return bit_of(f.bits, i);
    }
  }
  return 1;  // an idle line is high
}

uint64_t LineReceiver::next_edge(uint64_t t) const {
  for (const Frame& f : frames_) {
    if (f.end_us <= t) continue;
    int n = frame_bits(f.format);
    for (int i = 0; i < n; ++i) {
      // Bit 0 follows idle or a stop bit, so the line is high before it.
      if (bit_of(f.bits, i) == 0 && (i == 0 || bit_of(f.bits, i - 1) == 1)) {
        uint64_t edge = i == 0 ? f.start_us : f.bit_end[i - 1];
        if (edge >= t) return edge;
      }
    }
  }
  return NO_EVENT;
}

void LineReceiver::run() {
  // Safe to repeat: an unfinished frame leaves hunt_from_ alone, so the next call finds the same
  // edge and samples it again from the start.
  waiting_for_ = NO_EVENT;
  for (;;) {
    uint64_t edge = next_edge(hunt_from_);
    if (edge == NO_EVENT) break;
    // The format in force at the edge serves the whole frame, even if a later change falls inside
    // it.
    LineFormat format = format_at(edge);
    uint32_t rate = format.bit_rate;
    uint64_t start_sample = sample_time(edge, 0, rate);
    if (start_sample >= known_until_) {
      waiting_for_ = start_sample;
      break;
    }
    // A speed mismatch can end here: 0xFF sent at 1200 bit/s is low for only 834 microseconds, so
    // a 300 bit/s receiver sampling at 1666 sees high and delivers nothing.
    if (level_at(start_sample) == 1) {
      hunt_from_ = start_sample;  // a glitch, not a start bit
      continue;
    }
    int stop_index = 1 + format.data_bits + (format.parity == Parity::none ? 0 : 1);
    uint64_t stop_sample = sample_time(edge, stop_index, rate);
    if (stop_sample >= known_until_) {
      waiting_for_ = stop_sample;
      break;
    }
    ReceivedChar c;
    c.format = format;
    c.time_us = stop_sample;
    int ones = 0;
    for (int i = 0; i < format.data_bits; ++i) {
      int bit = level_at(sample_time(edge, 1 + i, rate));
      ones += bit;
      c.value = static_cast<uint8_t>(c.value | (bit << i));
    }
    if (format.parity != Parity::none) {
      int bit = level_at(sample_time(edge, 1 + format.data_bits, rate));
      int expected = 0;
      switch (format.parity) {
        case Parity::odd: expected = (ones & 1) ? 0 : 1; break;
        case Parity::even: expected = ones & 1; break;
        case Parity::mark: expected = 1; break;
        case Parity::space:
        case Parity::none: expected = 0; break;
      }
      c.parity_error = bit != expected;
    }
    c.framing_error = level_at(stop_sample) == 0;
    delivered_.push_back(c);
    // Hunting resumes in the middle of the first stop bit, so a following start edge that comes
    // slightly early is still found.
    hunt_from_ = stop_sample;
  }
  // Frames wholly before the hunt point can no longer matter.
  while (!frames_.empty() && frames_.front().end_us <= hunt_from_) frames_.pop_front();
  // The front format goes only once its successor applies at the hunt point. With changes at 0,
  // 5000 and 9000 and the hunt at 7916, only the first is dropped.
  while (formats_.size() > 1 && formats_[1].from_us <= hunt_from_) {
    formats_.erase(formats_.begin());
  }
}
