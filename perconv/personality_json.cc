// Converting a personality to and from its JSON form, with the JSON's own checks.
#include "perconv/personality_json.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <set>

#include "perconv/refusal.h"

using Json = nlohmann::ordered_json;

namespace {

// One byte of each field is held back for the NUL, which fixed_text() insists on finding when the
// personality is converted again.
constexpr size_t RADIO_TEXT_MAX = RADIO_TEXT_LINE_SIZE - 1;
constexpr size_t LAST_PROGRAMMED_MAX = LAST_PROGRAMMED_SIZE - 1;
// What radread stores for a radio that reported no version: NUL, '.', NUL.
constexpr uint8_t NO_VERSION[RADIO_SOFTWARE_SIZE] = {0, '.', 0};

bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// An empty place stands for the root object, whose fields are named without a leading dot.
std::string join(const std::string& place, const std::string& key) {
  return place.empty() ? key : place + "." + key;
}
std::string element(const std::string& place, size_t index) {
  return place + "[" + std::to_string(index) + "]";
}
std::string channel_place(size_t index) {
  return "channels[" + std::to_string(index) + "]";
}
// The channel number after a place inside channels[index], so that "channels[3]"
// is not taken for channel 3.
std::string channel_note(const std::string& place, size_t index) {
  // The index counts from 0 and channels from 1: "channels[3].tx" becomes "channels[3].tx (channel
  // 4)".
  return place + " (channel " + std::to_string(index + 1) + ")";
}

// ---- personality to JSON --------------------------------------------------

// A NUL-terminated text of a fixed-size field. Refuses what the JSON form could
// not give back; warns about bytes after the NUL, which it drops.
std::string fixed_text(const uint8_t* bytes, size_t size, const std::string& place,
                       std::vector<std::string>& warnings) {
  size_t length = 0;
  while (length < size && bytes[length] != 0) ++length;
  // The length reaches the field size only when no NUL was found. Such a text is one character
  // longer than put_text() accepts, so it could not be read back.
  if (length == size) {
    throw Refusal(place, "the text has no NUL within its " + std::to_string(size) + " bytes");
  }
  for (size_t k = 0; k < length; ++k) {
    if (!printable(bytes[k])) {
      throw Refusal(place, "character " + std::to_string(k + 1) + " is not printable ASCII");
    }
  }
  // Starts one past the NUL and stops at the first leftover byte, so a field gives at most one
  // such warning.
  for (size_t k = length + 1; k < size; ++k) {
    if (bytes[k] != 0) {
      warnings.push_back(place + ": bytes after the end of the text are not carried");
      break;
    }
  }
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Any nonzero value counts as true. A stored 2 becomes true with a warning, because reading the
// JSON back stores 1.
bool flag(unsigned value, const std::string& place, std::vector<std::string>& warnings) {
  if (value > 1) {
    warnings.push_back(place + ": stored as " + std::to_string(value) + ", carried as true (1)");
  }
  return value != 0;
}

// JSON has no notation for NaN or infinity; the library would write null, which as_number()
// refuses on the way back.
double frequency(double value, const std::string& place) {
  if (!isfinite(value)) throw Refusal(place, "the frequency is not a finite number");
  return value;
}

// Builds the "tx" or "rx" object that read_direction() takes apart again. The fields present
// depend on the squelch type: "code" and "polarity" for codes, "tone" for tones, neither for none.
Json direction_json(uint16_t type, uint16_t value, uint16_t ste, const std::string& place,
                    std::vector<std::string>& warnings) {
  Json d;
  switch (type) {
    case SQUELCH_NONE:
      d["squelch"] = "none";
      // read_direction() gives type none the value 0, so a nonzero value here would be lost
      // without a word.
      if (value != 0) {
        warnings.push_back(place + ": squelch value " + std::to_string(value) +
                           " of squelch type none is not carried");
      }
      break;
    case SQUELCH_CODE:
    case SQUELCH_CODE_INVERTED: {
      if (!code_key_known(value)) {
        throw Refusal(place, "code key " + std::to_string(value) + " is not in the code table");
      }
      char number[8];
      // The code is written as text of three digits to keep its leading zeros: number 23 becomes
      // "023", the form read_direction() requires.
      snprintf(number, sizeof number, "%03u", static_cast<unsigned>(code_number(value, 0)));
      d["squelch"] = "code";
      d["code"] = number;
      d["polarity"] = type == SQUELCH_CODE ? "normal" : "inverted";
      break;
    }
    case SQUELCH_TONE:
      d["squelch"] = "tone";
      // Stored tenths become hertz: 670 is written as 67.0.
      d["tone"] = value / 10.0;
      break;
    default:
      throw Refusal(place, "squelch type " + std::to_string(type) + " is not a squelch type");
  }
  d["ste"] = flag(ste, join(place, "ste"), warnings);
  return d;
}

// ---- JSON to personality --------------------------------------------------

const char* type_name(const Json& j) {
  if (j.is_object()) return "an object";
  if (j.is_array()) return "an array";
  if (j.is_string()) return "a text";
  if (j.is_boolean()) return "true or false";
  if (j.is_number()) return "a number";
  return "null";
}

// Throws in every case, so callers go on after it as if the type were right.
[[noreturn]] void wrong_type(const Json& j, const std::string& place, const char* wanted) {
  throw Refusal(place, std::string("wrong type: ") + type_name(j) + " where " + wanted +
                           " belongs");
}

// An object whose fields are taken one by one; finish() refuses the ones left over.
class Fields {
 public:
  // The check uses place_ and not place, which has already been moved from. The object keeps a
  // reference to j, so j must outlive it.
  Fields(const Json& j, std::string place) : j_(j), place_(std::move(place)) {
    if (!j.is_object()) wrong_type(j, place_, "an object");
  }
  const std::string& place() const { return place_; }
  std::string place_of(const char* key) const { return join(place_, key); }

  // Looking a field up is what marks it as known to finish(). The pointer leads into the JSON tree
  // and holds as long as the tree does; null means the field is absent.
  const Json* optional(const char* key) {
    auto it = j_.find(key);
    if (it == j_.end()) return nullptr;
    taken_.insert(key);
    return &*it;
  }
  const Json& required(const char* key) {
    const Json* v = optional(key);
    if (v == nullptr) throw Refusal(place_of(key), "missing field");
    return *v;
  }
  // Call it after the last lookup, since a field not yet asked for counts as unknown. This also
  // catches fields that do not suit the case: a "code" beside squelch "tone" is never asked for,
  // so it is refused here.
  void finish() const {
    for (auto it = j_.begin(); it != j_.end(); ++it) {
      if (taken_.count(it.key()) == 0) throw Refusal(join(place_, it.key()), "unknown field");
    }
  }

 private:
  const Json& j_;
  std::string place_;
  std::set<std::string> taken_;
};

bool as_bool(const Json& j, const std::string& place) {
  if (!j.is_boolean()) wrong_type(j, place, "true or false");
  return j.get<bool>();
}

// Integers are accepted as well as decimals, so 155 and 155.0 give the same value.
double as_number(const Json& j, const std::string& place) {
  if (!j.is_number()) wrong_type(j, place, "a number");
  return j.get<double>();
}

// The value is checked as a double before the cast, so fractions, negatives and numbers above max
// never reach the unsigned type. 4.0 passes as 4; 2.5 is refused.
unsigned as_whole(const Json& j, const std::string& place, unsigned max) {
  double v = as_number(j, place);
  if (v != floor(v) || v < 0 || v > max) {
    throw Refusal(place, "not a whole number from 0 to " + std::to_string(max));
  }
  return static_cast<unsigned>(v);
}

// The reference points into j, so the text is not copied and must not outlive the tree.
const std::string& as_text(const Json& j, const std::string& place) {
  if (!j.is_string()) wrong_type(j, place, "a text");
  return j.get_ref<const std::string&>();
}

// Writes the characters without a NUL. It relies on personality_from_json() having zeroed the
// bytes, and on max being one less than the field size, for the text to end properly.
void put_text(uint8_t* at, size_t max, const Json& j, const std::string& place) {
  const std::string& s = as_text(j, place);
  for (size_t k = 0; k < s.size(); ++k) {
    // The check goes byte by byte, and each byte of a non-ASCII UTF-8 character lies above 0x7E.
    // The bytes before the first bad one are ASCII, so k + 1 is also its position in characters.
    if (!printable(static_cast<uint8_t>(s[k]))) {
      throw Refusal(place, "character " + std::to_string(k + 1) + " is not printable ASCII");
    }
  }
  if (s.size() > max) {
    throw Refusal(place, std::to_string(s.size()) + " characters; it holds at most " +
                             std::to_string(max));
  }
  memcpy(at, s.data(), s.size());
}

// Reads the header settings into p. The channel count code set here is what
// personality_from_json() later measures the channels array against.
void read_options(const Json& j, Personality& p) {
  Fields o(j, "options");

  Fields timer(o.required("cct_timer"), o.place_of("cct_timer"));
  // The timer may be given in half minutes, in minutes or in both, but both must agree: 9 half
  // minutes go with 4.5 minutes.
  const Json* half = timer.optional("half_minutes");
  const Json* minutes = timer.optional("minutes");
  timer.finish();
  if (half == nullptr && minutes == nullptr) {
    throw Refusal(timer.place_of("half_minutes"), "missing field");
  }
  unsigned steps = 0;
  if (half != nullptr) steps = as_whole(*half, timer.place_of("half_minutes"), 255);
  if (minutes != nullptr) {
    double m = as_number(*minutes, timer.place_of("minutes"));
    if (half == nullptr) {
      // Doubling must give a whole number: 4.5 minutes become 9 steps, while 2.25 would be 4.5
      // steps and is refused. The limit of 127.5 minutes is 255 steps, the most a byte holds.
      if (m * 2 != floor(m * 2) || m < 0 || m > 127.5) {
        throw Refusal(timer.place_of("minutes"), "not a whole number of half minutes from 0 to 127.5");
      }
      steps = static_cast<unsigned>(m * 2);
    } else if (m != steps / 2.0) {
      // Halves are exact in a double, so the comparison with steps / 2.0 needs no tolerance.
      throw Refusal(timer.place_of("minutes"), "does not match half_minutes");
    }
  }
  p.set_cct_timer(static_cast<uint8_t>(steps));

  Fields band(o.required("band"), o.place_of("band"));
  // The range is enforced before the code is used to look up a band name.
  unsigned code = as_whole(band.required("code"), band.place_of("code"), BAND_COUNT - 1);
  // The name is optional and never chooses the band; it is only checked against the code, so an
  // edit to one without the other is noticed.
  if (const Json* name = band.optional("name")) {
    if (as_text(*name, band.place_of("name")) != band_name(static_cast<uint8_t>(code))) {
      throw Refusal(band.place_of("name"), "is not the name of band code " + std::to_string(code));
    }
  }
  band.finish();
  p.set_band(static_cast<uint8_t>(code));

  Fields count(o.required("channel_count"), o.place_of("channel_count"));
  const Json* count_code = count.optional("code");
  const Json* channels = count.optional("channels");
  count.finish();
  if (count_code == nullptr && channels == nullptr) {
    throw Refusal(count.place_of("code"), "missing field");
  }
  unsigned cc = 0;
  if (count_code != nullptr) {
    cc = as_whole(*count_code, count.place_of("code"), CHANNEL_COUNT_CODES - 1);
  }
  if (channels != nullptr) {
    unsigned n = as_whole(*channels, count.place_of("channels"), 255);
    // CHANNEL_COUNT_CODES is one past the last valid code and so serves as "not found".
    unsigned found = CHANNEL_COUNT_CODES;
    for (uint8_t k = 0; k < CHANNEL_COUNT_CODES; ++k) {
      if (channel_count(k) == n) found = k;
    }
    if (found == CHANNEL_COUNT_CODES) {
      throw Refusal(count.place_of("channels"), "radios have 2, 8 or 16 channels");
    }
    // When both forms are given they must name the same code; with "channels" alone, the code
    // found by the search is used.
    if (count_code != nullptr && found != cc) {
      throw Refusal(count.place_of("channels"), "does not match the channel count code");
    }
    cc = found;
  }
  p.set_channel_count_code(static_cast<uint8_t>(cc));

  p.set_flash_display_lights(
      as_bool(o.required("flash_display_lights"), o.place_of("flash_display_lights")));
  p.set_flash_channel_lights(
      as_bool(o.required("flash_channel_lights"), o.place_of("flash_channel_lights")));
  // Comes after both flash flags have been looked up, or they would be refused as unknown.
  o.finish();
}

// One direction's squelch settings in stored form: a code's table key rather than its number, a
// tone in tenths of a hertz, ste as 0 or 1.
struct Squelch {
  uint16_t type;
  uint16_t value;
  uint16_t ste;
};

// The inverse of direction_json(). It returns the settings instead of writing them, so one
// function serves both tx and rx.
Squelch read_direction(const Json& j, const std::string& place) {
  Fields d(j, place);
  // Squelch "none" keeps these starting values; the other kinds replace type and value below.
  Squelch s{SQUELCH_NONE, 0, 0};
  const std::string& kind = as_text(d.required("squelch"), d.place_of("squelch"));
  if (kind == "code") {
    const std::string& number = as_text(d.required("code"), d.place_of("code"));
    // Exactly three characters, each from 0 to 7: "023" passes, while "23" and "028" are refused.
    bool digits = number.size() == 3;
    for (char c : number) digits = digits && c >= '0' && c <= '7';
    if (!digits) throw Refusal(d.place_of("code"), "not a code number of three octal digits");
    // The digits are read in base ten, so "023" becomes 23. This mirrors the %03u in
    // direction_json(), which prints the number the same way; reading it as octal would miss the
    // table entry.
    uint16_t n = static_cast<uint16_t>(atoi(number.c_str()));
    const DigitalCode* found = nullptr;
    for (const DigitalCode& c : DIGITAL_CODES) {
      if (c.number == n) found = &c;
    }
    if (found == nullptr) throw Refusal(d.place_of("code"), "code " + number + " is not in the code table");
    const std::string& polarity = as_text(d.required("polarity"), d.place_of("polarity"));
    if (polarity == "normal") {
      s.type = SQUELCH_CODE;
    } else if (polarity == "inverted") {
      s.type = SQUELCH_CODE_INVERTED;
    } else {
      throw Refusal(d.place_of("polarity"), "is \"normal\" or \"inverted\"");
    }
    // The record holds the table key, not the code number.
    s.value = found->key;
  } else if (kind == "tone") {
    double hz = as_number(d.required("tone"), d.place_of("tone"));
    // A decimal times ten may miss the whole number by a rounding error, so the nearest whole is
    // taken and a gap up to 1e-6 is allowed. 67.0 gives 670; 67.05 gives about 670.5 and is
    // refused. The upper limit is the largest 16-bit value.
    double tenths = round(hz * 10);
    if (fabs(hz * 10 - tenths) > 1e-6 || tenths < 0 || tenths > 65535) {
      throw Refusal(d.place_of("tone"), "not a tone in whole tenths of a hertz from 0 to 6553.5");
    }
    s.type = SQUELCH_TONE;
    s.value = static_cast<uint16_t>(tenths);
  } else if (kind != "none") {
    throw Refusal(d.place_of("squelch"), "is \"none\", \"code\" or \"tone\"");
  }
  s.ste = as_bool(d.required("ste"), d.place_of("ste"));
  d.finish();
  return s;
}

// Fills one record from one element of the channels array. Places in its refusals lack the channel
// number, which the caller adds.
void read_channel(const Json& j, size_t index, ChannelRecord record) {
  Fields c(j, channel_place(index));
  if (const Json* number = c.optional("channel")) {
    // The number is optional and does not choose the record; the position in the array does. The
    // element at index 0 may say 1 and nothing else.
    if (as_whole(*number, c.place_of("channel"), 255) != index + 1) {
      throw Refusal(c.place_of("channel"), "channels are numbered in order from 1");
    }
  }
  // JsonCheck has already refused numbers too large for a double, so the stored frequencies are
  // finite, as frequency() demands when converting back.
  record.set_tx_freq(as_number(c.required("tx_freq"), c.place_of("tx_freq")));
  record.set_rx_freq(as_number(c.required("rx_freq"), c.place_of("rx_freq")));
  // Both directions are read and checked before any squelch field of the record is set.
  Squelch tx = read_direction(c.required("tx"), c.place_of("tx"));
  Squelch rx = read_direction(c.required("rx"), c.place_of("rx"));
  record.set_tx_squelch_type(tx.type);
  record.set_tx_squelch_value(tx.value);
  record.set_tx_ste(tx.ste);
  record.set_rx_squelch_type(rx.type);
  record.set_rx_squelch_value(rx.value);
  record.set_rx_ste(rx.ste);
  record.set_cct_enable(as_bool(c.required("cct_enable"), c.place_of("cct_enable")));
  c.finish();
}

// A first pass over the text, in one linear walk (the library's parser with a
// callback rescans an array at the end of each object in it): a field given
// twice is refused instead of the last one silently winning, and a number
// beyond what a double holds is refused with its place.
class JsonCheck final : public nlohmann::json_sax<Json> {
 public:
  // Scalars matter here only as elements to count, so that path() can give the index within an
  // array; their types are checked later by the as_ functions.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // A key belongs to the innermost open object, the last frame. It is stored before the
    // duplicate check so that path() names the repeated field.
    Frame& f = frames_.back();
    f.key = name;
    if (!f.keys.insert(f.key).second) throw Refusal(path(), "the field is given twice");
    return true;
  }
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) override {
    // 406 is the library's error number for a number that overflows.
    if (e.id == 406) {
      // The value that did not fit is the next one of the open object or array.
      if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
      // Tokens longer than 24 characters are cut to their first 20, with the full length given, so
      // that a number of hundreds of digits does not flood the message.
      const std::string shown = token.size() > 24 ? token.substr(0, 20) + "... (" +
                                                        std::to_string(token.size()) + " characters)"
                                                  : token;
      throw Refusal(path(), "the number " + shown + " is beyond what a double holds");
    }
    // The library's text starts with its own error number in brackets.
    std::string what = e.what();
    // Dropping everything through the first "] " leaves the readable part of the message. If the
    // mark is absent, the whole text is shown.
    size_t cut = what.find("] ");
    throw Refusal("", "not JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2)));
  }

 private:
  // One open object or array. Arrays use index, which is -1 until the first element arrives;
  // objects use key, the latest field name, and keys, the names seen so far.
  struct Frame {
    bool array;
    int index;
    std::string key;
    std::set<std::string> keys;
  };
  bool value() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }
  bool open(bool array) {
    // The new object or array is itself an element of the one around it, so it is counted before
    // its own frame is pushed. Counted afterwards, an array would take itself for its first
    // element.
    value();
    frames_.push_back(Frame{array, -1, "", {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  // Joins the frames from the outermost inwards: key "channels", index 1, key "tx", key "tone"
  // give "channels[1].tx.tone". An index is no longer -1 by then, because an element is counted
  // before anything inside it is reported.
  std::string path() const {
    std::string p;
    for (const Frame& f : frames_) {
      p = f.array ? element(p, static_cast<size_t>(f.index)) : join(p, f.key);
    }
    return p;
  }
  std::vector<Frame> frames_;
};

}  // namespace

// Throws a Refusal for content the JSON form cannot express, and adds a warning for content it
// drops or changes. Warnings already in the vector are kept.
std::string personality_to_json(const Personality& p, std::vector<std::string>& warnings) {
  Json root;
  Json options;
  // Both forms are written, for example 9 half minutes and 4.5 minutes. Whoever edits one must
  // edit or remove the other, as read_options() refuses a mismatch.
  options["cct_timer"] = {{"half_minutes", p.cct_timer()}, {"minutes", p.cct_timer() / 2.0}};
  // Checked before band_name() is called with the code.
  if (p.band() >= BAND_COUNT) {
    throw Refusal("options.band", "band code " + std::to_string(p.band()) + " is not a band");
  }
  options["band"] = {{"code", p.band()}, {"name", band_name(p.band())}};
  uint8_t count = channel_count(p.channel_count_code());
  if (count == 0) {
    throw Refusal("options.channel_count", "channel count code " +
                                               std::to_string(p.channel_count_code()) +
                                               " is not a channel count");
  }
  options["channel_count"] = {{"code", p.channel_count_code()}, {"channels", count}};
  options["flash_display_lights"] =
      flag(p.flash_display_lights(), "options.flash_display_lights", warnings);
  options["flash_channel_lights"] =
      flag(p.flash_channel_lights(), "options.flash_channel_lights", warnings);
  root["options"] = options;

  root["last_programmed"] =
      fixed_text(p.last_programmed(), LAST_PROGRAMMED_SIZE, "last_programmed", warnings);

  const uint8_t* sw = p.radio_software();
  // The stored form of "no version" becomes an empty text, which personality_from_json() turns
  // back into the same three bytes.
  if (memcmp(sw, NO_VERSION, RADIO_SOFTWARE_SIZE) == 0) {
    root["radio_software"] = "";
  } else {
    // Unlike the other texts, this field has no terminator: its three bytes are all content, and
    // NUL is allowed among them.
    for (size_t k = 0; k < RADIO_SOFTWARE_SIZE; ++k) {
      if (sw[k] != 0 && !printable(sw[k])) {
        throw Refusal("radio_software",
                      "character " + std::to_string(k + 1) + " is not printable ASCII");
      }
    }
    // The explicit length keeps NUL bytes in the text; without it the string would end at the
    // first NUL or run past the field.
    root["radio_software"] = std::string(reinterpret_cast<const char*>(sw), RADIO_SOFTWARE_SIZE);
  }

  Json text = Json::array();
  for (uint8_t line = 0; line < RADIO_TEXT_LINES; ++line) {
    text.push_back(fixed_text(p.radio_text(line), RADIO_TEXT_LINE_SIZE,
                              element("radio_text", line), warnings));
  }
  root["radio_text"] = text;

  Json channels = Json::array();
  for (uint8_t i = 0; i < count; ++i) {
    ConstChannelRecord r = p.channel(i);
    std::string place = channel_place(i);
    // Warnings of one channel are held back here so that the channel number can be added to their
    // places below.
    std::vector<std::string> notes;
    Json c;
    try {
      c["channel"] = i + 1;
      c["tx_freq"] = frequency(r.tx_freq(), join(place, "tx_freq"));
      c["rx_freq"] = frequency(r.rx_freq(), join(place, "rx_freq"));
      c["tx"] = direction_json(r.tx_squelch_type(), r.tx_squelch_value(), r.tx_ste(),
                               join(place, "tx"), notes);
      c["rx"] = direction_json(r.rx_squelch_type(), r.rx_squelch_value(), r.rx_ste(),
                               join(place, "rx"), notes);
      c["cct_enable"] = flag(r.cct_enable(), join(place, "cct_enable"), notes);
    } catch (const Refusal& refusal) {
      throw Refusal(channel_note(refusal.place(), i), refusal.reason());
    }
    // Each warning starts with its place; the channel number goes after the place.
    for (const std::string& note : notes) {
      // The first ": " ends the place, since places are built from field names and indexes without
      // colons. "channels[0].tx.ste: stored as 2" becomes "channels[0].tx.ste (channel 1): stored
      // as 2".
      size_t colon = note.find(": ");
      warnings.push_back(channel_note(note.substr(0, colon), i) + note.substr(colon));
    }
    channels.push_back(c);
  }
  root["channels"] = channels;

  // First byte after the last carried record. Anything nonzero from here to the end of the image
  // is lost in the JSON, which is reported once, not per byte.
  const uint8_t* beyond = p.bytes + OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * count;
  for (const uint8_t* b = beyond; b < p.bytes + PERSONALITY_SIZE; ++b) {
    if (*b != 0) {
      warnings.push_back("channels: data in the records beyond channel " + std::to_string(count) +
                         " is not carried");
      break;
    }
  }
  // The library refuses to dump text that is not valid UTF-8; the character checks above have left
  // only ASCII in the texts.
  return root.dump(2) + "\n";
}

// The inverse of personality_to_json(). On a Refusal p may be partly filled, so its content counts
// only after a normal return.
void personality_from_json(const std::string& text, Personality& p) {
  // Zeroing comes first because later steps depend on it: put_text() writes no NUL, and text lines
  // or channels left out of the JSON are never written.
  memset(p.bytes, 0, sizeof p.bytes);
  Json root;
  JsonCheck check;
  // The result needs no test, because parse_error() throws on bad input. The parse that follows
  // therefore sees only text already accepted, without repeated fields.
  Json::sax_parse(text, &check);
  root = Json::parse(text);

  Fields top(root, "");
  // The options must be read before the channels, whose number is limited by the channel count
  // code stored here.
  read_options(top.required("options"), p);
  put_text(p.last_programmed(), LAST_PROGRAMMED_MAX, top.required("last_programmed"),
           "last_programmed");

  const std::string& sw = as_text(top.required("radio_software"), "radio_software");
  if (sw.empty()) {
    memcpy(p.radio_software(), NO_VERSION, RADIO_SOFTWARE_SIZE);
  } else {
    // The size is in bytes and must match the field exactly, as there is no terminator to mark a
    // shorter version.
    if (sw.size() != RADIO_SOFTWARE_SIZE) {
      throw Refusal("radio_software", "three characters (such as \"1.2\"), or \"\" for none");
    }
    for (size_t k = 0; k < sw.size(); ++k) {
      uint8_t c = static_cast<uint8_t>(sw[k]);
      if (c != 0 && !printable(c)) {
        throw Refusal("radio_software",
                      "character " + std::to_string(k + 1) + " is not printable ASCII");
      }
    }
    memcpy(p.radio_software(), sw.data(), RADIO_SOFTWARE_SIZE);
  }

  const Json& lines = top.required("radio_text");
  if (!lines.is_array()) wrong_type(lines, "radio_text", "an array of texts");
  if (lines.size() > RADIO_TEXT_LINES) {
    throw Refusal("radio_text", std::to_string(lines.size()) + " lines; there are at most 7");
  }
  // Fewer lines than the radio holds are accepted; the rest stay empty.
  for (size_t k = 0; k < lines.size(); ++k) {
    put_text(p.radio_text(static_cast<uint8_t>(k)), RADIO_TEXT_MAX, lines[k],
             element("radio_text", k));
  }

  const Json& channels = top.required("channels");
  if (!channels.is_array()) wrong_type(channels, "channels", "an array of channels");
  uint8_t count = channel_count(p.channel_count_code());
  // Fewer channels than the count are accepted, and their records stay zero. More are refused,
  // which also keeps the index passed to p.channel() below the count.
  if (channels.size() > count) {
    throw Refusal("channels", std::to_string(channels.size()) +
                                  " channels, more than the channel count of " +
                                  std::to_string(count));
  }
  for (size_t i = 0; i < channels.size(); ++i) {
    try {
      read_channel(channels[i], i, p.channel(static_cast<uint8_t>(i)));
    } catch (const Refusal& r) {
      // Adds the channel number to the place, as personality_to_json() does, so that refusals read
      // alike in both directions.
      throw Refusal(channel_note(r.place(), i), r.reason());
    }
  }
  // Runs last, once the five top-level fields have been asked for; anything else at the top level
  // is refused.
  top.finish();
}
