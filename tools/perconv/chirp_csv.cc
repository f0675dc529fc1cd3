// Export and import of the channel table in the generic CSV format.
#include "tools/perconv/chirp_csv.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <optional>

#include "tools/perconv/csv.h"
#include "tools/perconv/number_text.h"
#include "tools/perconv/refusal.h"

// Converts a radio's channel table to CSV text and back. Export turns each channel's stored
// squelch into a Side for each direction, then picks the tone mode and duplex text that express
// both. Import goes the other way in stages: it maps the header, parses the rows through Row into
// ImportedChannel values, adds the warnings, sorts by Location, and only then writes into the
// personality. Bad input leaves by throwing Refusal, and in import those throws come before the
// first write, so a refused file leaves the personality as it was.
const char* const CHIRP_COLUMNS[21] = {
    "Location", "Name",       "Frequency", "Duplex",    "Offset", "Tone",     "rToneFreq",
    "cToneFreq", "DtcsCode",  "DtcsPolarity", "RxDtcsCode", "CrossMode", "Mode", "TStep",
    "Skip",     "Power",      "Comment",   "URCALL",    "RPT1CALL", "RPT2CALL", "DVCODE",
};

namespace {

// Columns this radio has no place for; their values are dropped with a warning.
// TStep is not among them: a tuning step means nothing to a channel of fixed
// frequencies, so nothing is lost with it.
const char* const IGNORED_COLUMNS[] = {"Name",     "Mode",     "Skip",  "Power", "Comment",
                                       "URCALL", "RPT1CALL", "RPT2CALL", "DVCODE"};

// A value of an ignored column that loses nothing: this radio is an FM radio.
bool neutral(const std::string& column, std::string_view value) {
  // Export writes "FM" in Mode and leaves the other ignored columns empty, so a file made here
  // imports again without a warning. The match is exact: any other Mode text counts as a loss.
  return value.empty() || (column == "Mode" && value == "FM");
}

// What the tool writes in a tone or code column that the row's mode does not use.
const char DEFAULT_TONE[] = "88.5";
const char DEFAULT_CODE[] = "023";

// Six decimals of a megahertz are whole hertz, so 154.1 becomes "154.100000" and anything finer is
// rounded away.
std::string mhz(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.6f", v);
  return text;
}

// Integer arithmetic keeps the text exact: 1035 gives 103 and 5, so "103.5".
std::string tone_text(uint16_t tenths) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u", tenths / 10u, tenths % 10u);
  return text;
}

// Padded to three digits because code numbers can be below 100: key 39 (octal 047) has number 47
// and is written "047". side_of has already refused keys that are not in the table.
std::string code_text(uint16_t key) {
  char text[8];
  snprintf(text, sizeof text, "%03u", static_cast<unsigned>(code_number(key, 0)));
  return text;
}

// The squelch of one direction, shared by import and export. The meaning of value depends on kind,
// and for NONE it is 0, so put_side then stores a zero value. reversed has a meaning for CODE
// only.
struct Side {
  enum Kind { NONE, TONE, CODE } kind;
  uint16_t value;    // tone in tenths of a hertz, or code key
  bool reversed;     // code sent or received with inverted polarity
};

// Checks the stored type, and for the two code types the key as well, before anything is
// formatted. A value left beside SQUELCH_NONE is neither checked nor kept. place starts the
// message, as in "channel 3 rx".
Side side_of(uint16_t type, uint16_t value, const std::string& place) {
  switch (type) {
    case SQUELCH_NONE: return {Side::NONE, 0, false};
    case SQUELCH_TONE: return {Side::TONE, value, false};
    case SQUELCH_CODE:
    case SQUELCH_CODE_INVERTED:
      if (!code_key_known(value)) {
        throw Refusal(place, "code key " + std::to_string(value) + " is not in the code table");
      }
      return {Side::CODE, value, type == SQUELCH_CODE_INVERTED};
    default:
      throw Refusal(place, "squelch type " + std::to_string(type) + " is not a squelch type");
  }
}

// NONE gives an empty name, so a transmit code with open receive reads "DTCS->", the form
// import_row splits again.
const char* cross_name(Side::Kind k) {
  return k == Side::TONE ? "Tone" : k == Side::CODE ? "DTCS" : "";
}

// ---- import ----------------------------------------------------------------

class Row {
 public:
  // Keeps references only, so the record and the column map must outlive the Row and stay in place
  // while it is used.
  Row(const CsvRecord& r, int row, const std::map<std::string, size_t>& columns)
      : record_(r), row_(row), columns_(columns) {}

  // Asks about the header, not about this row's cell: a column that is present but empty here
  // still counts.
  bool has(const char* column) const { return columns_.count(column) != 0; }
  // A column missing from the header and a row that ends early both read as an empty string, so
  // callers need no separate check for either.
  std::string value(const char* column) const {
    auto it = columns_.find(column);
    if (it == columns_.end() || it->second >= record_.fields.size()) return "";
    return std::string(trim(record_.fields[it->second]));
  }
  // Being noreturn, it lets callers use a parsed value straight after the check, and lets code()
  // end without a return.
  [[noreturn]] void refuse(const char* column, const std::string& reason) const {
    throw Refusal("row " + std::to_string(row_) + ", column " + column, reason);
  }
  // Zero is accepted, since exported empty channels carry 0.000000. An empty cell is refused.
  double frequency(const char* column) const {
    std::string text = value(column);
    std::optional<double> v = parse_decimal(text);
    if (!v || *v < 0) refuse(column, "\"" + text + "\" is not a frequency in MHz");
    return *v;
  }
  // Compares in tenths with a small tolerance, because a decimal such as 103.5 times ten need not
  // be exact in binary. "103.55" gives 1035.5, which rounds to 1036, half a tenth away, and is
  // refused. The upper limit is what uint16_t can hold, 6553.5 Hz.
  uint16_t tone(const char* column) const {
    std::string text = value(column);
    std::optional<double> hz = parse_decimal(text);
    double tenths = hz ? round(*hz * 10) : 0;
    if (!hz || fabs(*hz * 10 - tenths) > 1e-6 || tenths <= 0 || tenths > 65535) {
      refuse(column, "\"" + text + "\" is not a tone this radio knows (whole tenths of a hertz)");
    }
    return static_cast<uint16_t>(tenths);
  }
  // Accepts one to three digits from 0 to 7, then looks the number up. atoi reads decimal,
  // matching how the table spells its numbers, so "023" and "23" both look for 23. "058" fails on
  // its digit, while "057" passes that test and is refused because the table has no such code.
  uint16_t code(const char* column) const {
    std::string text = value(column);
    bool digits = !text.empty() && text.size() <= 3;
    for (char c : text) digits = digits && c >= '0' && c <= '7';
    if (digits) {
      uint16_t n = static_cast<uint16_t>(atoi(text.c_str()));
      for (const DigitalCode& c : DIGITAL_CODES) {
        if (c.number == n) return c.key;
      }
    }
    refuse(column, "\"" + text + "\" is not a code of the code table");
  }
  // The polarity letter of one direction (0 transmit, 1 receive): true for R.
  bool reversed(int direction) const {
    // Both letters are checked whichever direction is asked for. "RN" means transmit reversed and
    // receive normal. Only code squelch calls this, so a bad polarity in a tone row is not
    // noticed.
    std::string text = value("DtcsPolarity");
    if (text.empty()) return false;  // files that predate polarity
    if (text.size() != 2 || (text[0] != 'N' && text[0] != 'R') || (text[1] != 'N' && text[1] != 'R')) {
      refuse("DtcsPolarity", "\"" + text + "\" is not two letters N or R");
    }
    return text[static_cast<size_t>(direction)] == 'R';
  }

 private:
  const CsvRecord& record_;
  int row_;
  const std::map<std::string, size_t>& columns_;
};

// One parsed row, held apart from the personality until the whole file has been accepted. location
// serves only to order the channels.
struct ImportedChannel {
  long location;
  CsvChannelSource source;
  double rx_freq;
  double tx_freq;
  Side tx;
  Side rx;
};

// Reads only the cells that the row's duplex and tone mode call for, so odd text in an unused tone
// or code cell does no harm. source starts with the general columns and is narrowed below to the
// column each value really came from.
ImportedChannel import_row(const Row& row, long location, int row_number) {
  ImportedChannel c{location, {row_number, "Frequency", "Frequency", "Tone", "Tone"},
                    row.frequency("Frequency"), 0, {}, {}};

  std::string duplex = row.value("Duplex");
  // An empty Duplex means one frequency for both directions, and Offset is not read.
  if (duplex.empty()) {
    c.tx_freq = c.rx_freq;
  } else if (duplex == "+" || duplex == "-") {
    c.source.tx_freq = "Offset";
    double offset = row.frequency("Offset");
    double tx = duplex == "+" ? c.rx_freq + offset : c.rx_freq - offset;
    // The sum of two decimal texts lands next to the decimal it means; take that
    // decimal (to the hertz), as if it had been written.
    c.tx_freq = round(tx * 1e6) / 1e6;
    if (c.tx_freq < 0) row.refuse("Offset", "the transmit frequency would be below 0");
  } else if (duplex == "split") {
    c.source.tx_freq = "Offset";
    // With split, Offset holds the transmit frequency itself, not a difference.
    c.tx_freq = row.frequency("Offset");
  } else if (duplex == "off") {
    c.source.tx_freq = "Duplex";
    // Transmit frequency 0 is the stored form of "off", and channels_to_csv turns it back into
    // that word.
    c.tx_freq = 0.0;
  } else {
    row.refuse("Duplex", "\"" + duplex + "\" is not empty, +, -, split or off");
  }

  // The receive code: the RxDtcsCode column of newer files, else the one code.
  const char* rx_code_column = row.has("RxDtcsCode") ? "RxDtcsCode" : "DtcsCode";
  // The braces evaluate from left to right, so a bad code is reported before a bad polarity.
  auto code_side = [&](const char* column, int direction) {
    return Side{Side::CODE, row.code(column), row.reversed(direction)};
  };
  Side none{Side::NONE, 0, false};
  std::string mode = row.value("Tone");
  if (mode.empty()) {
    c.tx = c.rx = none;
  } else if (mode == "Tone") {
    c.tx = Side{Side::TONE, row.tone("rToneFreq"), false};
    c.rx = none;
    c.source.tx_squelch = "rToneFreq";
  } else if (mode == "TSQL") {
    // Both directions take cToneFreq; rToneFreq is not looked at in this mode.
    c.tx = c.rx = Side{Side::TONE, row.tone("cToneFreq"), false};
    c.source.tx_squelch = c.source.rx_squelch = "cToneFreq";
  } else if (mode == "DTCS") {
    // One code serves both directions even when the file has an RxDtcsCode column; only the
    // polarity can differ.
    c.tx = code_side("DtcsCode", 0);
    c.rx = code_side("DtcsCode", 1);
    c.source.tx_squelch = c.source.rx_squelch = "DtcsCode";
  } else if (mode == "Cross") {
    std::string cross = row.value("CrossMode");
    size_t arrow = cross.find("->");
    // Without an arrow both halves become "?", which the test below refuses. "->Tone" splits into
    // an empty half, meaning no squelch, and "Tone". A bare "->" is refused as well.
    std::string from = arrow == std::string::npos ? "?" : cross.substr(0, arrow);
    std::string to = arrow == std::string::npos ? "?" : cross.substr(arrow + 2);
    if ((from != "" && from != "Tone" && from != "DTCS") || (to != "" && to != "Tone" && to != "DTCS") ||
        (from.empty() && to.empty())) {
      row.refuse("CrossMode", "\"" + cross + "\" is not a cross mode this radio can hold");
    }
    if (from == "Tone") c.source.tx_squelch = "rToneFreq";
    if (from == "DTCS") c.source.tx_squelch = "DtcsCode";
    if (to == "Tone") c.source.rx_squelch = "cToneFreq";
    if (to == "DTCS") c.source.rx_squelch = rx_code_column;
    c.tx = from == "Tone" ? Side{Side::TONE, row.tone("rToneFreq"), false}
           : from == "DTCS" ? code_side("DtcsCode", 0)
                            : none;
    c.rx = to == "Tone" ? Side{Side::TONE, row.tone("cToneFreq"), false}
           : to == "DTCS" ? code_side(rx_code_column, 1)
                          : none;
  } else {
    row.refuse("Tone", "\"" + mode + "\" is not a tone mode this radio can hold");
  }
  return c;
}

// Polarity is stored in the type, not in the value, so a reversed code keeps the same key.
void put_side(const Side& s, ChannelRecord& r, bool transmit) {
  uint16_t type = s.kind == Side::NONE   ? SQUELCH_NONE
                  : s.kind == Side::TONE ? SQUELCH_TONE
                  : s.reversed           ? SQUELCH_CODE_INVERTED
                                         : SQUELCH_CODE;
  if (transmit) {
    r.set_tx_squelch_type(type);
    r.set_tx_squelch_value(s.value);
  } else {
    r.set_rx_squelch_type(type);
    r.set_rx_squelch_value(s.value);
  }
}

}  // namespace

std::string channels_to_csv(const Personality& p) {
  // channel_count gives 0 for a code it does not know, so 0 means a bad header here, not an empty
  // radio.
  uint8_t count = channel_count(p.channel_count_code());
  if (count == 0) {
    throw Refusal("channel_count_code", std::to_string(p.channel_count_code()) +
                                            " is not a channel count code");
  }
  std::vector<std::string> header(std::begin(CHIRP_COLUMNS), std::end(CHIRP_COLUMNS));
  std::string out = csv_record(header);
  for (uint8_t i = 0; i < count; ++i) {
    ConstChannelRecord r = p.channel(i);
    std::string place = "channel " + std::to_string(i + 1);
    // Must precede the duplex choice: a NaN differs from everything, itself included, and would
    // end up as a split.
    if (!isfinite(r.tx_freq()) || !isfinite(r.rx_freq())) {
      throw Refusal(place, "a frequency is not a finite number");
    }
    Side tx = side_of(r.tx_squelch_type(), r.tx_squelch_value(), place + " tx");
    Side rx = side_of(r.rx_squelch_type(), r.rx_squelch_value(), place + " rx");

    std::string duplex, offset = mhz(0);
    // Tested before the zero transmit case, so an empty channel with 0 in both gets an empty
    // Duplex and not "off".
    if (r.tx_freq() == r.rx_freq()) {
    } else if (r.tx_freq() == 0) {
      duplex = "off";
    } else {
      // A split names the transmit frequency itself, so nothing is lost to a subtraction.
      duplex = "split";
      offset = mhz(r.tx_freq());
    }

    std::string mode, cross = "Tone->Tone";
    std::string rtone = DEFAULT_TONE, ctone = DEFAULT_TONE;
    std::string code = DEFAULT_CODE, rx_code = DEFAULT_CODE;
    if (tx.kind == Side::TONE) rtone = tone_text(tx.value);
    if (rx.kind == Side::TONE) ctone = tone_text(rx.value);
    if (tx.kind == Side::CODE) code = code_text(tx.value);
    if (rx.kind == Side::CODE) rx_code = code_text(rx.value);
    std::string polarity = std::string(tx.reversed ? "R" : "N") + (rx.reversed ? "R" : "N");
    // The simplest mode that expresses both sides wins. Equal codes with different polarity still
    // fit DTCS, as the polarity column has a letter for each direction. Two different tones, or a
    // tone against a code, need Cross: transmit tone 67.0 with receive code 114 becomes
    // "Tone->DTCS".
    if (tx.kind == Side::NONE && rx.kind == Side::NONE) {
    } else if (tx.kind == Side::TONE && rx.kind == Side::NONE) {
      mode = "Tone";
    } else if (tx.kind == Side::TONE && rx.kind == Side::TONE && tx.value == rx.value) {
      mode = "TSQL";
      rtone = ctone;
    } else if (tx.kind == Side::CODE && rx.kind == Side::CODE && tx.value == rx.value) {
      mode = "DTCS";
    } else {
      mode = "Cross";
      cross = std::string(cross_name(tx.kind)) + "->" + cross_name(rx.kind);
    }
    // Older readers take the receive code from DtcsCode; where only the receive side
    // has a code, it goes there too.
    if (tx.kind != Side::CODE && rx.kind == Side::CODE) code = rx_code;

    // The fields must stay in the order and number of CHIRP_COLUMNS, since the header is written
    // from that array.
    out += csv_record({std::to_string(i + 1), "", mhz(r.rx_freq()), duplex, offset, mode, rtone,
                       ctone, code, polarity, rx_code, cross, "FM", "5.00", "", "", "", "", "",
                       "", ""});
  }
  return out;
}

CsvImport channels_from_csv(const std::string& text, Personality& p,
                            std::vector<std::string>& warnings) {
  std::vector<CsvRecord> records = parse_csv(text);
  if (records.empty()) throw Refusal("", "the file holds no header");

  std::map<std::string, size_t> columns;
  const CsvRecord& header = records[0];
  for (size_t k = 0; k < header.fields.size(); ++k) {
    std::string name(trim(header.fields[k]));
    // emplace keeps the first entry and reports the second. Two blank header cells also count as
    // the same name twice.
    if (!columns.emplace(name, k).second) {
      throw Refusal("row 1, column " + name, "the column is given twice");
    }
  }
  for (const char* needed : {"Location", "Frequency"}) {
    if (columns.count(needed) == 0) throw Refusal("row 1", std::string("no column ") + needed);
  }

  // A column is ignored when this radio has no place for it, or when the tool
  // does not know it either.
  std::vector<std::string> ignored;
  for (const std::string& field : header.fields) {
    std::string name(trim(field));
    bool known = std::find_if(std::begin(CHIRP_COLUMNS), std::end(CHIRP_COLUMNS),
                              [&](const char* c) { return name == c; }) != std::end(CHIRP_COLUMNS);
    bool dropped = std::find_if(std::begin(IGNORED_COLUMNS), std::end(IGNORED_COLUMNS),
                                [&](const char* c) { return name == c; }) != std::end(IGNORED_COLUMNS);
    // TStep is known and not dropped, so it gives no warning whatever it holds.
    if (!known || dropped) ignored.push_back(name);
  }

  uint8_t count = channel_count(p.channel_count_code());
  if (count == 0) {
    throw Refusal("", "the personality's channel count code " +
                          std::to_string(p.channel_count_code()) + " is not a channel count");
  }
  std::vector<ImportedChannel> channels;
  std::map<long, int> locations;
  for (size_t k = 1; k < records.size(); ++k) {
    // Rows are counted as a spreadsheet shows them, so records[1] is row 2. Skipped empty rows
    // still count.
    int row_number = static_cast<int>(k + 1);
    const CsvRecord& record = records[k];
    // Spreadsheets leave rows of empty cells below a table; they hold no channel.
    if (std::all_of(record.fields.begin(), record.fields.end(),
                    [](const std::string& f) { return trim(f).empty(); })) {
      continue;
    }
    Row row(record, row_number, columns);
    // Shorter rows are accepted, their missing cells reading as empty. A longer one has a value
    // that belongs to no column.
    if (record.fields.size() > header.fields.size()) {
      throw Refusal("row " + std::to_string(row_number),
                    std::to_string(record.fields.size()) + " fields, more than the " +
                        std::to_string(header.fields.size()) + " columns of the header");
    }
    std::string location_text = row.value("Location");
    std::optional<long> location = parse_integer(location_text);
    if (!location) row.refuse("Location", "\"" + location_text + "\" is not a whole number");
    if (!locations.emplace(*location, row_number).second) {
      row.refuse("Location", "location " + location_text + " is also in row " +
                                 std::to_string(locations[*location]));
    }
    // Checked before adding, so the refusal names the first row that does not fit. Empty rows were
    // skipped above and take up no place.
    if (channels.size() >= count) {
      row.refuse("Location", "more rows than the " + std::to_string(count) +
                                 " channels of this radio");
    }
    channels.push_back(import_row(row, *location, row_number));
  }

  // Runs after all rows are accepted, so a refused file adds no warnings. Each column gives at
  // most one, however many rows fill it.
  for (const std::string& name : ignored) {
    size_t index = columns[name];
    bool used = std::any_of(records.begin() + 1, records.end(), [&](const CsvRecord& r) {
      return index < r.fields.size() && !neutral(name, trim(r.fields[index]));
    });
    if (used) warnings.push_back("column " + name + " is ignored: this radio cannot hold it");
  }

  // Locations are unique by now, so the order is fully determined. Only the order matters:
  // locations 1, 5 and 9 fill channels 1, 2 and 3.
  std::sort(channels.begin(), channels.end(),
            [](const ImportedChannel& a, const ImportedChannel& b) { return a.location < b.location; });

  CsvImport result;
  for (uint8_t i = 0; i < count; ++i) {
    ChannelRecord r = p.channel(i);
    // The flags have no column, so they must be read before the record is cleared. Either
    // frequency being nonzero is enough to keep them.
    bool in_use = r.tx_freq() != 0 || r.rx_freq() != 0;
    uint16_t tx_ste = in_use ? r.tx_ste() : 0;
    uint16_t rx_ste = in_use ? r.rx_ste() : 0;
    uint16_t cct = in_use ? r.cct_enable() : 0;
    memset(p.bytes + OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * i, 0, CHANNEL_RECORD_SIZE);
    // Channels beyond the last row stay cleared. Records past the channel count are outside the
    // loop and keep their bytes.
    if (i >= channels.size()) continue;
    const ImportedChannel& c = channels[i];
    r.set_rx_freq(c.rx_freq);
    r.set_tx_freq(c.tx_freq);
    put_side(c.tx, r, true);
    put_side(c.rx, r, false);
    r.set_tx_ste(tx_ste);
    r.set_rx_ste(rx_ste);
    r.set_cct_enable(cct);
    // Pushed in channel order, so the index in the result matches the channel, whatever the row
    // order was.
    result.channels.push_back(c.source);
  }
  return result;
}
