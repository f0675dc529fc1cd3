// Export and import of the channel table in the generic CSV format.
#include "perconv/chirp_csv.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <optional>

#include "perconv/csv.h"
#include "perconv/number_text.h"
#include "perconv/refusal.h"

const char* const CHIRP_COLUMNS[21] = {
    "Location", "Name",       "Frequency", "Duplex",    "Offset", "Tone",     "rToneFreq",
    "cToneFreq", "DtcsCode",  "DtcsPolarity", "RxDtcsCode", "CrossMode", "Mode", "TStep",
    "Skip",     "Power",      "Comment",   "URCALL",    "RPT1CALL", "RPT2CALL", "DVCODE",
};

const uint16_t CHIRP_TONES[50] = {
    670,  693,  719,  744,  770,  797,  825,  854,  885,  915,  948,  974,  1000,
    1035, 1072, 1109, 1148, 1188, 1230, 1273, 1318, 1365, 1413, 1462, 1514, 1567,
    1598, 1622, 1655, 1679, 1713, 1738, 1773, 1799, 1835, 1862, 1899, 1928, 1966,
    1995, 2035, 2065, 2107, 2181, 2257, 2291, 2336, 2418, 2503, 2541,
};

const uint16_t CHIRP_CODES[104] = {
    23,  25,  26,  31,  32,  36,  43,  47,  51,  53,  54,  65,  71,  72,  73,  74,  114, 115,
    116, 122, 125, 131, 132, 134, 143, 145, 152, 155, 156, 162, 165, 172, 174, 205, 212, 223,
    225, 226, 243, 244, 245, 246, 251, 252, 255, 261, 263, 265, 266, 271, 274, 306, 311, 315,
    325, 331, 332, 343, 346, 351, 356, 364, 365, 371, 411, 412, 413, 423, 431, 432, 445, 446,
    452, 454, 455, 462, 464, 465, 466, 503, 506, 516, 523, 526, 532, 546, 565, 606, 612, 624,
    627, 631, 632, 654, 662, 664, 703, 712, 723, 731, 732, 734, 743, 754,
};

const char CHIRP_DEFAULT_POWER[] = "50W";

namespace {

// Columns this radio has no place for; their values are dropped with a warning.
// TStep is not among them: a tuning step means nothing to a channel of fixed
// frequencies, so nothing is lost with it.
const char* const IGNORED_COLUMNS[] = {"Name",   "Skip",     "Power",    "Comment",
                                       "URCALL", "RPT1CALL", "RPT2CALL", "DVCODE"};

// A value of an ignored column that loses nothing: the tool's own default power,
// which export writes because the personality holds none.
bool neutral(const std::string& column, std::string_view value) {
  return value.empty() || (column == "Power" && value == CHIRP_DEFAULT_POWER);
}

// What the tool writes in a tone or code column that the row's mode does not use.
const char DEFAULT_TONE[] = "88.5";
const char DEFAULT_CODE[] = "023";

// The tool takes no tone at or outside these (Hz, exclusive).
const double CHIRP_TONE_LOW = 50.0;
const double CHIRP_TONE_HIGH = 300.0;

bool chirp_tone(uint16_t tenths) {
  return std::find(std::begin(CHIRP_TONES), std::end(CHIRP_TONES), tenths) != std::end(CHIRP_TONES);
}
bool chirp_code(uint16_t number) {
  return std::find(std::begin(CHIRP_CODES), std::end(CHIRP_CODES), number) != std::end(CHIRP_CODES);
}

std::string mhz(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.6f", v);
  return text;
}

std::string tone_text(uint16_t tenths) {
  char text[16];
  snprintf(text, sizeof text, "%u.%u", tenths / 10u, tenths % 10u);
  return text;
}

std::string code_text(uint16_t number) {
  char text[8];
  snprintf(text, sizeof text, "%03u", static_cast<unsigned>(number));
  return text;
}

const DigitalCode* code_by_key(uint16_t key) {
  for (const DigitalCode& c : DIGITAL_CODES) {
    if (c.key == key) return &c;
  }
  return nullptr;
}
const DigitalCode* code_by_number(uint16_t number) {
  for (const DigitalCode& c : DIGITAL_CODES) {
    if (c.number == number) return &c;
  }
  return nullptr;
}
const DigitalCode* code_by_inverse(uint16_t number) {
  for (const DigitalCode& c : DIGITAL_CODES) {
    if (c.inverse == number) return &c;
  }
  return nullptr;
}

// One direction of a channel as the CSV sees it: a tone, or a code by its number
// with the polarity it is sent or received with.
struct Side {
  enum Kind { NONE, TONE, CODE } kind;
  uint16_t value;  // tone in tenths of a hertz, or code number (023 held as 23)
  bool reversed;   // code with inverted polarity
};

// The side of stored squelch `type` and `value`, sent (receive 0) or received
// (receive 1) in `band`: codes by number with their polarity on the air.
Side side_of(uint16_t type, uint16_t value, int receive, uint8_t band, const std::string& place) {
  switch (type) {
    case SQUELCH_NONE: return {Side::NONE, 0, false};
    case SQUELCH_TONE: return {Side::TONE, value, false};
    case SQUELCH_CODE:
    case SQUELCH_CODE_INVERTED: {
      const DigitalCode* c = code_by_key(value);
      if (c == nullptr) {
        throw Refusal(place, "code key " + std::to_string(value) + " is not in the code table");
      }
      AirCode air = {};
      code_on_air(type, value, receive, band, &air);
      return {Side::CODE, c->number, air.inverted != 0};
    }
    default:
      throw Refusal(place, "squelch type " + std::to_string(type) + " is not a squelch type");
  }
}

// `s` in a form the tool holds where there is one: a code it does not offer is
// on the air its inverse code with the other polarity. Adds a warning for what
// the tool does not offer to `reasons`; a tone it cannot read at all becomes no squelch.
Side chirp_side(Side s, const std::string& what, std::vector<std::string>& warnings) {
  if (s.kind == Side::TONE && !chirp_tone(s.value)) {
    double hz = s.value / 10.0;
    if (hz > CHIRP_TONE_LOW && hz < CHIRP_TONE_HIGH) {
      warnings.push_back(what + " tone " + tone_text(s.value) +
                         " Hz is not one of CHIRP's 50 tones: a radio may refuse it");
      return s;
    }
    warnings.push_back(what + " tone " + tone_text(s.value) +
                       " Hz is not one of CHIRP's 50 tones, and CHIRP reads none outside 50 - "
                       "300 Hz: the channel is written without it");
    return {Side::NONE, 0, false};
  }
  if (s.kind == Side::CODE && !chirp_code(s.value)) {
    const DigitalCode* c = code_by_number(s.value);
    if (c != nullptr && chirp_code(c->inverse)) return {Side::CODE, c->inverse, !s.reversed};
    warnings.push_back(what + " code " + code_text(s.value) + (s.reversed ? " inverted" : "") +
                       " is not one of CHIRP's 104 codes in either polarity: a radio may refuse it");
  }
  return s;
}

const char* cross_name(Side::Kind k) {
  return k == Side::TONE ? "Tone" : k == Side::CODE ? "DTCS" : "";
}

// ---- import ----------------------------------------------------------------

class Row {
 public:
  Row(const CsvRecord& r, const std::map<std::string, size_t>& columns)
      : record_(r), columns_(columns) {}

  int number() const { return record_.line; }
  bool has(const char* column) const { return columns_.count(column) != 0; }
  // The field under `column`; "" when the file or the row has none.
  std::string value(const char* column) const {
    auto it = columns_.find(column);
    if (it == columns_.end() || it->second >= record_.fields.size()) return "";
    return std::string(trim(record_.fields[it->second]));
  }
  [[noreturn]] void refuse(const char* column, const std::string& reason) const {
    throw Refusal("row " + std::to_string(number()) + ", column " + column, reason);
  }
  double frequency(const char* column) const {
    std::string text = value(column);
    std::optional<double> v = parse_decimal(text);
    if (!v || *v < 0) refuse(column, "\"" + text + "\" is not a frequency in MHz");
    return *v;
  }
  uint16_t tone(const char* column) const {
    std::string text = value(column);
    std::optional<double> hz = parse_decimal(text);
    double tenths = hz ? round(*hz * 10) : 0;
    if (!hz || fabs(*hz * 10 - tenths) > 1e-6 || tenths <= 0 || tenths > 65535) {
      refuse(column, "\"" + text + "\" is not a tone this radio knows (whole tenths of a hertz)");
    }
    return static_cast<uint16_t>(tenths);
  }
  // A code number whose code, or whose inverse, is a code of the code table.
  uint16_t code(const char* column) const {
    std::string text = value(column);
    bool digits = !text.empty() && text.size() <= 3;
    for (char c : text) digits = digits && c >= '0' && c <= '7';
    if (digits) {
      auto n = static_cast<uint16_t>(atoi(text.c_str()));
      if (code_by_number(n) != nullptr || code_by_inverse(n) != nullptr) return n;
    }
    refuse(column, "\"" + text + "\" is not a code of the code table");
  }
  // The polarity letter of one direction (0 transmit, 1 receive): true for R.
  bool reversed(int direction) const {
    std::string text = value("DtcsPolarity");
    if (text.empty()) return false;  // files that predate polarity
    if (text.size() != 2 || (text[0] != 'N' && text[0] != 'R') || (text[1] != 'N' && text[1] != 'R')) {
      refuse("DtcsPolarity", "\"" + text + "\" is not two letters N or R");
    }
    return text[static_cast<size_t>(direction)] == 'R';
  }

 private:
  const CsvRecord& record_;
  const std::map<std::string, size_t>& columns_;
};

struct ImportedChannel {
  long location;
  CsvChannelSource source;
  double rx_freq;
  double tx_freq;
  Side tx;
  Side rx;
};

ImportedChannel import_row(const Row& row, long location, double rx_freq) {
  ImportedChannel c{location, {row.number(), "Frequency", "Frequency", "Tone", "Tone"}, rx_freq, 0, {}, {}};

  std::string mode = row.value("Mode");
  if (!mode.empty() && mode != "FM" && mode != "NFM") {
    row.refuse("Mode", "\"" + mode + "\" is not FM or NFM: this radio would transmit FM on it");
  }

  std::string duplex = row.value("Duplex");
  if (duplex.empty()) {
    c.tx_freq = c.rx_freq;
  } else if (duplex == "+" || duplex == "-") {
    c.source.tx_freq = "Offset";
    // The tool reads an empty Offset as 0.
    double offset = row.value("Offset").empty() ? 0.0 : row.frequency("Offset");
    double tx = duplex == "+" ? c.rx_freq + offset : c.rx_freq - offset;
    // The sum of two decimal texts lands next to the decimal it means; take that
    // decimal (to the hertz), as if it had been written.
    c.tx_freq = round(tx * 1e6) / 1e6;
    if (c.tx_freq < 0) row.refuse("Offset", "the transmit frequency would be below 0");
  } else if (duplex == "split") {
    c.source.tx_freq = "Offset";
    c.tx_freq = row.frequency("Offset");
  } else if (duplex == "off") {
    c.source.tx_freq = "Duplex";
    c.tx_freq = 0.0;
  } else {
    row.refuse("Duplex", "\"" + duplex + "\" is not empty, +, -, split or off");
  }

  // The tool takes one tone column for both when the file has only one of them.
  const char* r_tone = row.has("rToneFreq") || !row.has("cToneFreq") ? "rToneFreq" : "cToneFreq";
  const char* c_tone = row.has("cToneFreq") || !row.has("rToneFreq") ? "cToneFreq" : "rToneFreq";
  // The receive code: the RxDtcsCode column of newer files, else the one code.
  const char* rx_code_column = row.has("RxDtcsCode") ? "RxDtcsCode" : "DtcsCode";
  auto code_side = [&](const char* column, int direction) {
    return Side{Side::CODE, row.code(column), row.reversed(direction)};
  };
  auto tone_side = [&](const char* column) { return Side{Side::TONE, row.tone(column), false}; };
  Side none{Side::NONE, 0, false};
  std::string tone_mode = row.value("Tone");
  if (tone_mode.empty()) {
    c.tx = c.rx = none;
  } else if (tone_mode == "Tone") {
    c.tx = tone_side(r_tone);
    c.rx = none;
    c.source.tx_squelch = r_tone;
  } else if (tone_mode == "TSQL") {
    c.tx = c.rx = tone_side(c_tone);
    c.source.tx_squelch = c.source.rx_squelch = c_tone;
  } else if (tone_mode == "DTCS") {
    c.tx = code_side("DtcsCode", 0);
    c.rx = code_side("DtcsCode", 1);
    c.source.tx_squelch = c.source.rx_squelch = "DtcsCode";
  } else if (tone_mode == "Cross") {
    std::string cross = row.value("CrossMode");
    size_t arrow = cross.find("->");
    std::string from = arrow == std::string::npos ? "?" : cross.substr(0, arrow);
    std::string to = arrow == std::string::npos ? "?" : cross.substr(arrow + 2);
    if ((from != "" && from != "Tone" && from != "DTCS") || (to != "" && to != "Tone" && to != "DTCS") ||
        (from.empty() && to.empty())) {
      row.refuse("CrossMode", "\"" + cross + "\" is not a cross mode this radio can hold");
    }
    if (from == "Tone") c.source.tx_squelch = r_tone;
    if (from == "DTCS") c.source.tx_squelch = "DtcsCode";
    if (to == "Tone") c.source.rx_squelch = c_tone;
    if (to == "DTCS") c.source.rx_squelch = rx_code_column;
    c.tx = from == "Tone" ? tone_side(r_tone) : from == "DTCS" ? code_side("DtcsCode", 0) : none;
    c.rx = to == "Tone" ? tone_side(c_tone) : to == "DTCS" ? code_side(rx_code_column, 1) : none;
  } else {
    row.refuse("Tone", "\"" + tone_mode + "\" is not a tone mode this radio can hold");
  }
  return c;
}

// The stored squelch of side `s`. A code is stored in the form `base_type` and
// `base_value` hold when those are the same code on the air, else by its own
// number where the table has it, else as its inverse with the other polarity.
// `receive` and `band` tell how the stored polarity relates to the meaning.
void stored_squelch(const Side& s, int receive, uint8_t band, uint16_t base_type,
                    uint16_t base_value, uint16_t& type, uint16_t& value) {
  if (s.kind == Side::NONE) {
    type = SQUELCH_NONE;
    value = 0;
    return;
  }
  if (s.kind == Side::TONE) {
    type = SQUELCH_TONE;
    value = s.value;
    return;
  }
  AirCode air = {0, static_cast<uint8_t>(s.reversed ? 1 : 0)};
  bool inverted = stored_code_type(air, receive, band) == SQUELCH_CODE_INVERTED;
  if (base_type == SQUELCH_CODE || base_type == SQUELCH_CODE_INVERTED) {
    if (const DigitalCode* b = code_by_key(base_value)) {
      bool base_inverted = base_type == SQUELCH_CODE_INVERTED;
      if ((b->number == s.value && base_inverted == inverted) ||
          (b->inverse == s.value && base_inverted != inverted)) {
        type = base_type;
        value = base_value;
        return;
      }
    }
  }
  if (const DigitalCode* c = code_by_number(s.value)) {
    type = inverted ? SQUELCH_CODE_INVERTED : SQUELCH_CODE;
    value = c->key;
    return;
  }
  const DigitalCode* c = code_by_inverse(s.value);  // Row::code found one or the other
  type = inverted ? SQUELCH_CODE : SQUELCH_CODE_INVERTED;
  value = c->key;
}

}  // namespace

std::string channels_to_csv(const Personality& p, std::vector<std::string>& warnings) {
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
    if (!isfinite(r.tx_freq()) || !isfinite(r.rx_freq())) {
      throw Refusal(place, "a frequency is not a finite number");
    }
    if (r.rx_freq() == 0) {
      // The tool never writes an empty memory and skips a row without a Frequency.
      if (r.tx_freq() != 0) {
        warnings.push_back(place + ": transmits on " + mhz(r.tx_freq()) +
                           " MHz but has no receive frequency, and CHIRP takes no channel "
                           "without one: it is left out");
      }
      continue;
    }
    Side tx = side_of(r.tx_squelch_type(), r.tx_squelch_value(), 0, p.band(), place + " tx");
    Side rx = side_of(r.rx_squelch_type(), r.rx_squelch_value(), 1, p.band(), place + " rx");
    // One warning for the channel, with every reason in it.
    std::vector<std::string> reasons;
    // The report names a UHF receive code stored inverted by its inverse number,
    // without "I": another code than the one the radio receives on the air.
    if (receive_polarity_reversed(p.band()) && r.rx_squelch_type() == SQUELCH_CODE_INVERTED) {
      const DigitalCode* c = code_by_key(r.rx_squelch_value());
      reasons.push_back("the report shows receive code " + code_text(c->inverse) +
                        ", but the radio receives " + code_text(c->number) +
                        " normal on the air (the report's " + code_text(c->inverse) + " is " +
                        code_text(c->number) + " inverted)");
    }
    tx = chirp_side(tx, "transmit", reasons);
    rx = chirp_side(rx, "receive", reasons);
    if (!reasons.empty()) {
      std::string line = place + ": " + reasons[0];
      for (size_t k = 1; k < reasons.size(); ++k) line += "; " + reasons[k];
      warnings.push_back(line);
    }

    std::string duplex, offset = mhz(0);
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

    out += csv_record({std::to_string(i + 1), "", mhz(r.rx_freq()), duplex, offset, mode, rtone,
                       ctone, code, polarity, rx_code, cross, "FM", "5.00", "",
                       CHIRP_DEFAULT_POWER, "", "", "", "", ""});
  }
  return out;
}

CsvImport channels_from_csv(const std::string& text, Personality& p,
                            std::vector<std::string>& warnings, bool renumber) {
  std::vector<CsvRecord> records = parse_csv(text);
  // The tool skips every line whose first field starts with '#', the header's too.
  records.erase(std::remove_if(records.begin(), records.end(),
                               [](const CsvRecord& r) {
                                 return !r.fields.empty() && !trim(r.fields[0]).empty() &&
                                        trim(r.fields[0])[0] == '#';
                               }),
                records.end());
  if (records.empty()) throw Refusal("", "the file holds no header");

  std::map<std::string, size_t> columns;
  const CsvRecord& header = records[0];
  const std::string header_row = "row " + std::to_string(header.line);
  for (size_t k = 0; k < header.fields.size(); ++k) {
    std::string name(trim(header.fields[k]));
    if (!columns.emplace(name, k).second) {
      throw Refusal(header_row + ", column " + name, "the column is given twice");
    }
  }
  for (const char* needed : {"Location", "Frequency"}) {
    if (columns.count(needed) == 0) throw Refusal(header_row, std::string("no column ") + needed);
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
    const CsvRecord& record = records[k];
    // Spreadsheets leave rows of empty cells below a table; they hold no channel.
    if (std::all_of(record.fields.begin(), record.fields.end(),
                    [](const std::string& f) { return trim(f).empty(); })) {
      continue;
    }
    Row row(record, columns);
    std::string location_text = row.value("Location");
    std::optional<long> location = parse_integer(location_text);
    if (!location) row.refuse("Location", "\"" + location_text + "\" is not a whole number");
    // The tool takes a row without a frequency for no channel at all.
    double rx_freq = row.value("Frequency").empty() ? 0.0 : row.frequency("Frequency");
    if (rx_freq == 0) {
      warnings.push_back("row " + std::to_string(row.number()) +
                         " has no Frequency: it is no channel, as CHIRP reads it");
      continue;
    }
    if (!locations.emplace(*location, row.number()).second) {
      row.refuse("Location", "location " + location_text + " is also in row " +
                                 std::to_string(locations[*location]));
    }
    if (renumber && channels.size() >= count) {
      row.refuse("Location", "more rows than the " + std::to_string(count) +
                                 " channels of this radio");
    }
    channels.push_back(import_row(row, *location, rx_freq));
  }

  // Which channel each row goes to: its Location, counted from 0 when the file
  // counts so, or with --renumber its place in Location order.
  long first = 0;
  if (!channels.empty()) {
    first = std::min_element(channels.begin(), channels.end(),
                             [](const ImportedChannel& a, const ImportedChannel& b) {
                               return a.location < b.location;
                             })->location;
  }
  std::vector<const ImportedChannel*> at(count, nullptr);
  if (renumber) {
    std::vector<const ImportedChannel*> sorted;
    for (const ImportedChannel& c : channels) sorted.push_back(&c);
    std::sort(sorted.begin(), sorted.end(), [](const ImportedChannel* a, const ImportedChannel* b) {
      return a->location < b->location;
    });
    std::copy(sorted.begin(), sorted.end(), at.begin());
  } else {
    const long shift = first == 0 ? 1 : 0;
    for (const ImportedChannel& c : channels) {
      long n = c.location + shift;
      std::string place = "row " + std::to_string(c.source.row) + ", column Location";
      if (n < 1) {
        throw Refusal(place, "location " + std::to_string(c.location) + " is not a channel number");
      }
      if (n > count) {
        throw Refusal(place, "location " + std::to_string(c.location) + " is channel " +
                                 std::to_string(n) + ", beyond the " + std::to_string(count) +
                                 " channels of this radio (--renumber fills the channels in "
                                 "the order of Location)");
      }
      at[static_cast<size_t>(n - 1)] = &c;
    }
  }

  for (const std::string& name : ignored) {
    size_t index = columns[name];
    bool used = std::any_of(records.begin() + 1, records.end(), [&](const CsvRecord& r) {
      return index < r.fields.size() && !neutral(name, trim(r.fields[index]));
    });
    if (used) warnings.push_back("column " + name + " is ignored: this radio cannot hold it");
  }

  const Personality base = p;
  CsvImport result;
  for (uint8_t i = 0; i < count; ++i) {
    ConstChannelRecord b = base.channel(i);
    ChannelRecord r = p.channel(i);
    memset(p.bytes + OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * i, 0, CHANNEL_RECORD_SIZE);
    const ImportedChannel* c = at[i];
    if (c == nullptr) {
      result.channels.push_back({0, "", "", "", ""});
      continue;
    }
    bool in_use = b.tx_freq() != 0 || b.rx_freq() != 0;
    r.set_rx_freq(c->rx_freq);
    r.set_tx_freq(c->tx_freq);
    uint16_t type, value;
    stored_squelch(c->tx, 0, p.band(), b.tx_squelch_type(), b.tx_squelch_value(), type, value);
    r.set_tx_squelch_type(type);
    r.set_tx_squelch_value(value);
    stored_squelch(c->rx, 1, p.band(), b.rx_squelch_type(), b.rx_squelch_value(), type, value);
    r.set_rx_squelch_type(type);
    r.set_rx_squelch_value(value);
    r.set_tx_ste(in_use ? b.tx_ste() : 0);
    r.set_rx_ste(in_use ? b.rx_ste() : 0);
    r.set_cct_enable(in_use ? b.cct_enable() : 0);
    result.channels.push_back(c->source);
  }
  return result;
}
