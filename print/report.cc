// The personality report.
#include "print/report.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

// Lays out the report for one personality and sends it, piece by piece and in reading order,
// through a Report object. That object carries the handle, the terminal flag and a sticky success
// flag, so the printing functions need not test each write and ask ok() once at the end. Squelch
// cells are first formatted into 16-byte buffers and then cut to five characters by the row
// format.
constexpr uint16_t SQUELCH_TEXT_SIZE = 16;

// Accumulates the report's writes and remembers whether any of them failed.
class Report {
 public:
  Report(FileSystem& fs, FileHandle out, int terminal) : fs_(fs), out_(out), terminal_(terminal) {}

  // After the first failure ok_ stays false and later calls write nothing, so the output ends
  // where the error happened.
  void text(const char* s) {
    if (ok_ && (terminal_ ? file_write_shown(fs_, out_, s) : file_write_text(fs_, out_, s)) == 0) {
      ok_ = false;
    }
  }
  // The report's own form feed, which a terminal gets too.
  void form_feed() {
    // Bypasses text(), which on a terminal would pass the form feed to file_write_shown.
    if (ok_ && file_write_text(fs_, out_, "\f") == 0) ok_ = false;
  }

  // Formats into a buffer sized for the widest row: two doubles printed with
  // %f can be over 300 characters each, so nothing here is ever cut short.
  void format(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Shared by all calls, which works because text() writes it out before format returns. The
    // largest double takes 309 digits, a point and 5 decimals, so two of them need about 630 bytes
    // and the rest of a row well under 100.
    static char line[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    text(line);
  }

  bool ok() const { return ok_; }

 private:
  FileSystem& fs_;
  FileHandle out_;
  int terminal_;
  bool ok_ = true;
};

// Length of a text field that need not be terminated within its bytes.
int field_length(const uint8_t* field, int size) {
  // The bound is tested before the byte is read, so a full 11-byte field returns 11 without
  // touching the byte after it. Callers pass the result as the %.*s precision, which stops printf
  // at the same place.
  int n = 0;
  while (n < size && field[n] != 0) ++n;
  return n;
}

// The longest result, "?65535", fits the buffer; a report row cuts it to "?6553".
void unknown_type_text(char* out, uint16_t type) {
  snprintf(out, SQUELCH_TEXT_SIZE, "?%u", static_cast<unsigned>(type));
}

}  // namespace

// The second argument of code_number selects the normal or the inverse number: key 19 gives "023"
// as a plain code and "I047" as an inverted one. The trailing blanks vanish in the row's
// five-character cut.
void tx_squelch_text(char* out, uint16_t type, uint16_t value) {
  switch (type) {
    case SQUELCH_NONE: snprintf(out, SQUELCH_TEXT_SIZE, "-"); break;
    case SQUELCH_CODE:
      snprintf(out, SQUELCH_TEXT_SIZE, "%03u   ", static_cast<unsigned>(code_number(value, 0)));
      break;
    case SQUELCH_CODE_INVERTED:
      snprintf(out, SQUELCH_TEXT_SIZE, "I%03u", static_cast<unsigned>(code_number(value, 1)));
      break;
    // The value counts tenths, and dividing by 10.0 keeps the fraction: 1035 gives "103.50  ",
    // which the row shows as "103.5".
    case SQUELCH_TONE: snprintf(out, SQUELCH_TEXT_SIZE, "%.2f  ", value / 10.0); break;
    default: unknown_type_text(out, type); break;
  }
}

// Reversed polarity moves only the "I"; the number still follows the stored type. Key 19 as a
// plain code reads "023" on band 2 and "I023" on band 3; inverted, it reads "I047" and "047".
void rx_squelch_text(char* out, uint16_t type, uint16_t value, uint8_t band) {
  // The UHF radios decode receive codes with the opposite polarity, so the
  // report shows the polarity the radio really listens for.
  const bool uhf = receive_polarity_reversed(band) != 0;
  switch (type) {
    case SQUELCH_NONE: snprintf(out, SQUELCH_TEXT_SIZE, "-"); break;
    case SQUELCH_CODE:
      snprintf(out, SQUELCH_TEXT_SIZE, uhf ? "I%03u" : "%03u  ",
               static_cast<unsigned>(code_number(value, 0)));
      break;
    case SQUELCH_CODE_INVERTED:
      snprintf(out, SQUELCH_TEXT_SIZE, uhf ? "%03u" : "I%03u  ",
               static_cast<unsigned>(code_number(value, 1)));
      break;
    case SQUELCH_TONE: snprintf(out, SQUELCH_TEXT_SIZE, "%.2f  ", value / 10.0); break;
    default: unknown_type_text(out, type); break;
  }
}

// The text ends right after the second name, with no newline or form feed.
int print_invalid(FileSystem& fs, FileHandle out, const char* name, int terminal) {
  Report r(fs, out, terminal);
  r.text("\n***  Invalid Personality  *** ");
  r.text(name);
  r.text("\n***  File is not a correct Personality  *** ");
  r.text(name);
  return r.ok() ? 1 : 0;
}

int print_report(FileSystem& fs, FileHandle out, const char* name, const Personality& p,
                 int terminal) {
  Report r(fs, out, terminal);

  r.text("\nPersonality: ");
  r.text(name);
  const char* band = band_name(p.band());
  // A null name means an unlisted band, which prints its number instead: 9 gives "Band 9
  // (unknown)".
  if (band != nullptr) {
    r.format("      %s", band);
  } else {
    r.format("      Band %u (unknown)", static_cast<unsigned>(p.band()));
  }
  const char* count = channel_count_name(p.channel_count_code());
  if (count != nullptr) {
    r.format("\n\n                   %s", count);
  } else {
    r.format("\n\n                   Count code %u (unknown)",
             static_cast<unsigned>(p.channel_count_code()));
  }
  // A zero first byte leaves out the software version as well as the date.
  if (p.last_programmed()[0] != 0) {
    r.format("\n\nLast used:     %.*s", field_length(p.last_programmed(), LAST_PROGRAMMED_SIZE),
             reinterpret_cast<const char*>(p.last_programmed()));
    // The version bytes are never terminated, and a NUL among them ends the text.
    r.format("         Radio Software: %.*s", field_length(p.radio_software(), RADIO_SOFTWARE_SIZE),
             reinterpret_cast<const char*>(p.radio_software()));
  }
  r.text("\n");

  r.text("\nRadio Text");
  if (p.radio_text(0)[0] != 0) {
    for (uint8_t line = 0; line < RADIO_TEXT_LINES; ++line) {
      r.format("\n   %.*s", field_length(p.radio_text(line), RADIO_TEXT_LINE_SIZE),
               reinterpret_cast<const char*>(p.radio_text(line)));
    }
  } else {
    for (uint8_t line = 0; line < RADIO_TEXT_LINES; ++line) r.text("\n");
  }
  r.text("\n");

  r.text("\nRadio Options");
  // The timer counts half minutes: 3 prints as 1.5 and 255 as 127.5.
  if (p.cct_timer() > 0) {
    r.format("\n   Carrier Control Timer:     %3.1f mins", p.cct_timer() * 0.5);
  } else {
    r.text("\n   Carrier Control Timer:    disabled");
  }
  r.text("\n   Flash Display Lights:     ");
  r.text(p.flash_display_lights() != 0 ? "Yes" : " No");
  r.text("\n   Flash Channel Lights:     ");
  r.text(p.flash_channel_lights() != 0 ? "Yes" : " No");
  r.text("\n");

  r.text("\nChannel Data");
  r.text("\n      Tx        Rx        Tx     Rx    Tx  Rx");
  r.text("\n   Ch Freq      Freq      Tone   Tone  STE STE CCT");
  // Any code other than 0 or 1 gives 16 rows, including codes without a name.
  uint8_t rows = p.channel_count_code() == 0 ? 2 : (p.channel_count_code() == 1 ? 8 : 16);
  for (uint8_t i = 0; i < rows; ++i) {
    ConstChannelRecord c = p.channel(i);
    char tx[SQUELCH_TEXT_SIZE];
    char rx[SQUELCH_TEXT_SIZE];
    tx_squelch_text(tx, c.tx_squelch_type(), c.tx_squelch_value());
    rx_squelch_text(rx, c.rx_squelch_type(), c.rx_squelch_value(), p.band());
    // %-5.5s both pads and cuts, so the columns line up whatever the cell's length. Any nonzero
    // STE value shows "On", but CCT does so only for exactly 1.
    r.format("\n   %2d %-9.5f %-9.5f %-5.5s  %-5.5s %-3.3s %-3.3s %s", i + 1, c.tx_freq(),
             c.rx_freq(), tx, rx, c.tx_ste() != 0 ? "On" : "-", c.rx_ste() != 0 ? "On" : "-",
             c.cct_enable() == 1 ? "On " : "-  ");
  }
  r.text("\n\n\n  * * * End of Data * * *");
  r.form_feed();
  return r.ok() ? 1 : 0;
}
