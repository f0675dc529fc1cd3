// Field-by-field comparison of two personalities for `perconv --diff`.
#include "perconv/personality_diff.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "perconv/number_text.h"
#include "write/encode.h"

namespace {

// A text field as a quoted string, up to its NUL, with unprintable bytes as \xNN.
std::string quoted(const uint8_t* bytes, size_t size, bool stop_at_nul) {
  std::string out = "\"";
  for (size_t k = 0; k < size; ++k) {
    uint8_t c = bytes[k];
    // With stop_at_nul false a NUL is printed as \x00 like other unprintable bytes, so a
    // radio_software of three zero bytes shows as "\x00\x00\x00".
    if (c == 0 && stop_at_nul) break;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// What a squelch value means under its type, for the reader of the diff.
std::string squelch_value(uint16_t type, uint16_t value) {
  std::string text = std::to_string(value);
  char note[32];
  if (type == SQUELCH_CODE || type == SQUELCH_CODE_INVERTED) {
    // The key is looked up before code_number() is asked for it, so an unknown key still appears
    // in the diff, as its bare number with a remark.
    if (!code_key_known(value)) return text + " (not a code key)";
    snprintf(note, sizeof note, " (code %03u%s)", static_cast<unsigned>(code_number(value, 0)),
             type == SQUELCH_CODE_INVERTED ? " inverted" : "");
    return text + note;
  }
  // Tones are stored in tenths of a hertz: 670 becomes "670 (67.0 Hz)".
  if (type == SQUELCH_TONE) return text + " (" + shortest_double(value / 10.0) + " Hz)";
  return text;
}

const char* squelch_type(uint16_t type) {
  switch (type) {
    case SQUELCH_NONE: return " (none)";
    case SQUELCH_CODE: return " (code)";
    case SQUELCH_CODE_INVERTED: return " (inverted code)";
    case SQUELCH_TONE: return " (tone)";
    default: return "";
  }
}

// Collects the lines in the order they are added, which is the order of the result.
class Lines {
 public:
  // A line when the texts differ.
  void field(const std::string& name, const std::string& a, const std::string& b) {
    if (a != b) add(name, a, b);
  }
  void add(const std::string& name, const std::string& a, const std::string& b) {
    lines_.push_back(name + " " + a + " -> " + b);
  }
  // Moves the lines out, so it is meant as the last call on the object.
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

// A count of 0 marks a channel count code out of range. Comparing 16 channels then keeps
// differences in the records from going unreported.
uint8_t compared_channels(const Personality& p) {
  uint8_t n = channel_count(p.channel_count_code());
  return n == 0 ? 16 : n;
}

}  // namespace

std::vector<std::string> personality_diff(const Personality& a, const Personality& b) {
  Lines out;
  auto number = [](unsigned v) { return std::to_string(v); };
  out.field("cct_timer", number(a.cct_timer()), number(b.cct_timer()));
  out.field("band", number(a.band()), number(b.band()));
  out.field("channel_count_code", number(a.channel_count_code()), number(b.channel_count_code()));
  out.field("flash_display_lights", number(a.flash_display_lights()),
            number(b.flash_display_lights()));
  out.field("flash_channel_lights", number(a.flash_channel_lights()),
            number(b.flash_channel_lights()));
  out.field("last_programmed", quoted(a.last_programmed(), LAST_PROGRAMMED_SIZE, true),
            quoted(b.last_programmed(), LAST_PROGRAMMED_SIZE, true));
  out.field("radio_software", quoted(a.radio_software(), RADIO_SOFTWARE_SIZE, false),
            quoted(b.radio_software(), RADIO_SOFTWARE_SIZE, false));
  for (uint8_t line = 0; line < RADIO_TEXT_LINES; ++line) {
    out.field("radio_text line " + std::to_string(line + 1),
              quoted(a.radio_text(line), RADIO_TEXT_LINE_SIZE, true),
              quoted(b.radio_text(line), RADIO_TEXT_LINE_SIZE, true));
  }

  // With a smaller count on one side, its records beyond that count are still compared, since the
  // other side uses those channels. If both sides have them alike, no line results.
  uint8_t channels = std::max(compared_channels(a), compared_channels(b));
  for (uint8_t i = 0; i < channels; ++i) {
    ConstChannelRecord x = a.channel(i);
    ConstChannelRecord y = b.channel(i);
    std::string ch = "channel " + std::to_string(i + 1) + " ";
    // Used frequencies of one band are compared as the radio holds them, so the
    // last bit of a decimal read back from a radio is no difference; others by
    // their bits, so -0.0 is not taken for 0.0.
    auto freq = [&](const char* name, uint8_t offset, double va, double vb, int receive) {
      // Position of the frequency's eight bytes in the file image: start of the channel table,
      // plus whole records before channel i, plus the field's offset in its record.
      size_t at = OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * i + offset;
      if (memcmp(a.bytes + at, b.bytes + at, 8) == 0) return;
      // held_alike() is given one band for both values, so it is asked only when the bands agree.
      // Zero and negative values skip it and are reported whenever their bits differ. In band 4,
      // 458.025 against 458.02500000000003 gives no line, while 468.025 against 468.03125 does.
      if (a.band() == b.band() && va > 0.0 && vb > 0.0 && held_alike(a.band(), receive, va, vb)) {
        return;
      }
      out.add(ch + name, shortest_double(va), shortest_double(vb));
    };
    auto squelch = [&](const char* type_name, const char* value_name, uint16_t ta, uint16_t va,
                       uint16_t tb, uint16_t vb) {
      // Type and value are compared separately, and each value is explained under the type of its
      // own side. Code key 19 against tone 670 gives two lines, the second reading "19 (code 023)
      // -> 670 (67.0 Hz)"; a changed type with equal values gives the type line alone.
      if (ta != tb) out.add(ch + type_name, number(ta) + squelch_type(ta), number(tb) + squelch_type(tb));
      if (va != vb) out.add(ch + value_name, squelch_value(ta, va), squelch_value(tb, vb));
    };
    freq("tx_freq", RECORD_TX_FREQ, x.tx_freq(), y.tx_freq(), 0);
    freq("rx_freq", RECORD_RX_FREQ, x.rx_freq(), y.rx_freq(), 1);
    squelch("tx_squelch_type", "tx_squelch_value", x.tx_squelch_type(), x.tx_squelch_value(),
            y.tx_squelch_type(), y.tx_squelch_value());
    out.field(ch + "tx_ste", number(x.tx_ste()), number(y.tx_ste()));
    squelch("rx_squelch_type", "rx_squelch_value", x.rx_squelch_type(), x.rx_squelch_value(),
            y.rx_squelch_type(), y.rx_squelch_value());
    out.field(ch + "rx_ste", number(x.rx_ste()), number(y.rx_ste()));
    out.field(ch + "cct_enable", number(x.cct_enable()), number(y.cct_enable()));
  }
  return out.take();
}
