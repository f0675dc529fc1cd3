// The channel table carried out to CHIRP and back: perconv's export, read and
// saved again by the rules of CHIRP's generic CSV driver, imported into the
// personality it came from. What CHIRP can hold comes back unchanged (perconv
// --diff finds nothing); what it cannot is warned of on export.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "personality/personality.h"
#include "testing/program_file_system.h"
#include "testing/temp_dir.h"
#include "perconv/csv.h"
#include "perconv/perconv_main.h"

namespace {

// ---- CHIRP's generic CSV driver, by its published rules ---------------------
// Loading: lines whose first field starts with '#' are comments; the first other
// line is the header; a line with fewer fields than the header is dropped; each
// known column is converted (Frequency and Offset to whole hertz with at most six
// decimals, an empty one 0; tones as floats strictly between 50 and 300; codes as
// integers of three octal digits, an empty one refused; Power as digits with an
// optional W, an empty one refused; Tone, DtcsPolarity, CrossMode, Mode, Duplex
// and Skip from their lists), and any failure drops the line; a line with
// Frequency 0 is no memory; with only one of rToneFreq and cToneFreq in the
// header, that one is both. No memory at all is "No channels found". Saving:
// the header of 21 columns, then each memory in Location order with frequencies
// as %i.%06i, tones %.1f, codes %03i, TStep %.2f, Power as "50W", CRLF line ends
// and quotes only where a field needs them.

struct ChirpMemory {
  long number = 0;
  std::string name, duplex, tmode, cross_mode = "Tone->Tone", polarity = "NN", mode = "FM";
  std::string skip, power, comment;
  long long freq = 0, offset = 600000;
  double rtone = 88.5, ctone = 88.5, tstep = 5.0;
  int dtcs = 23, rx_dtcs = 23;
};

bool in(const std::string& v, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* x) { return v == x; });
}

std::optional<long long> chirp_freq(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.empty()) return 0;
  std::string mhz = s, khz;
  size_t dot = s.find('.');
  if (dot != std::string::npos) {
    mhz = s.substr(0, dot);
    khz = s.substr(dot + 1);
  }
  if (mhz.empty()) mhz = "0";
  if (khz.size() > 6) return std::nullopt;
  khz.resize(6, '0');
  for (char c : mhz + khz) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoll(mhz) * 1000000 + std::stoll(khz);
}

std::optional<double> chirp_float(const std::string& s) {
  char* end = nullptr;
  double v = strtod(s.c_str(), &end);
  if (s.empty() || *end != 0) return std::nullopt;
  return v;
}

std::optional<int> chirp_code(const std::string& s) {
  if (s.empty()) return std::nullopt;  // None is no code
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int v = std::stoi(s);
  if (v > 777 || v % 10 > 7 || v / 10 % 10 > 7) return std::nullopt;
  return v;
}

// The lines CHIRP dropped go to `errors`.
std::optional<std::string> chirp_load_and_save(const std::string& file, std::vector<std::string>& errors) {
  std::vector<CsvRecord> records = parse_csv(file);
  std::vector<std::string> header;
  bool have_header = false;
  std::map<long, ChirpMemory> memories;
  for (const CsvRecord& r : records) {
    if (!r.fields.empty() && !r.fields[0].empty() && r.fields[0][0] == '#') continue;
    if (!have_header) {
      header = r.fields;
      have_header = true;
      continue;
    }
    const std::string line = "line " + std::to_string(r.line);
    if (r.fields.size() < header.size()) {
      errors.push_back(line + ": column number mismatch");
      continue;
    }
    ChirpMemory m;
    bool number_set = false, ok = true;
    for (size_t k = 0; k < header.size() && ok; ++k) {
      const std::string& h = header[k];
      const std::string& v = r.fields[k];
      if (h == "Location") {
        std::optional<double> n = chirp_float(v);
        ok = !v.empty() && n && *n == static_cast<long>(*n);
        if (ok) m.number = static_cast<long>(*n);
        number_set = ok;
      } else if (h == "Name") {
        m.name = v;
      } else if (h == "Frequency" || h == "Offset") {
        std::optional<long long> f = chirp_freq(v);
        ok = f.has_value();
        if (ok) (h == "Frequency" ? m.freq : m.offset) = *f;
      } else if (h == "Duplex") {
        ok = in(v, {"", "+", "-", "split", "off"});
        m.duplex = v;
      } else if (h == "Tone") {
        ok = in(v, {"", "Tone", "TSQL", "DTCS", "DTCS-R", "TSQL-R", "Cross"});
        m.tmode = v;
      } else if (h == "rToneFreq" || h == "cToneFreq") {
        std::optional<double> t = chirp_float(v);
        ok = t && *t > 50 && *t < 300;
        if (ok) (h == "rToneFreq" ? m.rtone : m.ctone) = *t;
      } else if (h == "DtcsCode" || h == "RxDtcsCode") {
        std::optional<int> c = chirp_code(v);
        ok = c.has_value();
        if (ok) (h == "DtcsCode" ? m.dtcs : m.rx_dtcs) = *c;
      } else if (h == "DtcsPolarity") {
        ok = in(v, {"NN", "NR", "RN", "RR"});
        m.polarity = v;
      } else if (h == "CrossMode") {
        ok = in(v, {"Tone->Tone", "DTCS->", "->DTCS", "Tone->DTCS", "DTCS->Tone", "->Tone",
                    "DTCS->DTCS", "Tone->"});
        m.cross_mode = v;
      } else if (h == "Mode") {
        ok = in(v, {"WFM", "FM", "NFM", "AM", "NAM", "DV", "USB", "LSB", "CW", "RTTY", "DIG",
                    "PKT", "NCW", "NCWR", "CWR", "P25", "Auto", "RTTYR", "FSK", "FSKR", "DMR",
                    "DN"});
        m.mode = v;
      } else if (h == "TStep") {
        std::optional<double> t = chirp_float(v);
        ok = t.has_value();
        if (ok) m.tstep = *t;
      } else if (h == "Skip") {
        ok = in(v, {"", "S", "P"});
        m.skip = v;
      } else if (h == "Power") {
        std::string digits = v;
        if (!digits.empty() && (digits.back() == 'W' || digits.back() == 'w')) digits.pop_back();
        ok = chirp_float(digits).has_value() && digits.find_first_not_of("0123456789.") == std::string::npos;
        if (ok) {
          double watts = *chirp_float(digits);
          char label[32];
          snprintf(label, sizeof label, watts >= 10 ? "%.0fW" : "%.1fW", watts);
          m.power = label;
        }
      } else if (h == "Comment") {
        m.comment = v;
      }
    }
    if (!ok || !number_set) {
      errors.push_back(line + ": a value CHIRP refuses");
      continue;
    }
    bool has_r = std::find(header.begin(), header.end(), "rToneFreq") != header.end();
    bool has_c = std::find(header.begin(), header.end(), "cToneFreq") != header.end();
    if (has_r && !has_c) m.ctone = m.rtone;
    if (has_c && !has_r) m.rtone = m.ctone;
    if (m.power.empty()) m.power = "50W";
    if (m.freq == 0) continue;
    memories[m.number] = m;
  }
  if (memories.empty()) return std::nullopt;  // "No channels found"

  auto hz = [](long long f) {
    char text[32];
    snprintf(text, sizeof text, "%lld.%06lld", f / 1000000, f % 1000000);
    return std::string(text);
  };
  auto one_decimal = [](double v) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", v);
    return std::string(text);
  };
  auto two_decimals = [](double v) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", v);
    return std::string(text);
  };
  auto code = [](int c) {
    char text[8];
    snprintf(text, sizeof text, "%03d", c);
    return std::string(text);
  };
  std::string out = csv_record({"Location", "Name", "Frequency", "Duplex", "Offset", "Tone", "rToneFreq",
                                "cToneFreq", "DtcsCode", "DtcsPolarity", "RxDtcsCode", "CrossMode",
                                "Mode", "TStep", "Skip", "Power", "Comment", "URCALL", "RPT1CALL",
                                "RPT2CALL", "DVCODE"});
  for (const auto& [number, m] : memories) {
    out += csv_record({std::to_string(number), m.name, hz(m.freq), m.duplex, hz(m.offset), m.tmode,
                       one_decimal(m.rtone), one_decimal(m.ctone), code(m.dtcs), m.polarity,
                       code(m.rx_dtcs), m.cross_mode, m.mode, two_decimals(m.tstep), m.skip,
                       m.power, m.comment, "", "", "", ""});
  }
  return out;
}

// ---- perconv on files ---------------------------------------------------------

struct Outcome {
  int status;
  std::string out, err;
};

Outcome perconv(std::vector<std::string> args) {
  ProgramFileSystem fs;
  args.insert(args.begin(), "perconv");
  int status = run_program(perconv_main, fs, args);
  return {status, fs.out(), fs.err()};
}

std::string bytes_of(const Personality& p) {
  return std::string(reinterpret_cast<const char*>(p.bytes), PERSONALITY_SIZE);
}

std::string fixture(const char* name) {
  return read_file(std::string(SUITE_SOURCE_DIR "/perconv/testdata/") + name);
}

// The frequency that a decimal text reads as.
double mhz(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.6f", v);
  return strtod(text, nullptr);
}

// The model first shows the fault it is for: the files perconv wrote before
// Power was 50W, with an empty Power, are none that CHIRP loads; the tool's own
// files load row for row.
TEST(ChirpModel, TakesTheToolsFilesAndRefusesAnEmptyPower) {
  std::vector<std::string> errors;
  std::optional<std::string> saved = chirp_load_and_save(fixture("chirp_export.csv"), errors);
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(parse_csv(*saved).size(), 7u);

  std::string empty_power = fixture("chirp_saved_uhf.csv");
  for (size_t at = 0; (at = empty_power.find(",50W,", at)) != std::string::npos;) {
    empty_power.replace(at, 5, ",,");
  }
  errors.clear();
  EXPECT_FALSE(chirp_load_and_save(empty_power, errors).has_value());
  EXPECT_EQ(errors.size(), 4u);
}

// A UHF personality by hand, and the file CHIRP saves from perconv's export,
// written by hand: the receive codes with the polarity the report shows, 037
// as 031 inverted, no row for the empty and the transmit-only channels.
TEST(ChirpRoundTrip, TheFileChirpSavesOfAUhfRadio) {
  Personality p;
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(4);  // UHF 450 - 470
  p.set_channel_count_code(1);
  memcpy(p.radio_text(0), "Yard 3", 6);
  ChannelRecord c1 = p.channel(0);
  c1.set_rx_freq(460.0125);
  c1.set_tx_freq(465.0125);
  c1.set_tx_squelch_type(SQUELCH_CODE);
  c1.set_tx_squelch_value(023);
  c1.set_rx_squelch_type(SQUELCH_CODE);  // the report shows I023
  c1.set_rx_squelch_value(023);
  c1.set_tx_ste(1);
  c1.set_cct_enable(1);
  ChannelRecord c2 = p.channel(1);
  c2.set_rx_freq(461.0);
  c2.set_tx_freq(461.0);
  c2.set_tx_squelch_type(SQUELCH_TONE);
  c2.set_tx_squelch_value(1000);
  c2.set_rx_squelch_type(SQUELCH_TONE);
  c2.set_rx_squelch_value(1000);
  c2.set_rx_ste(1);
  ChannelRecord c4 = p.channel(3);
  c4.set_rx_freq(462.5);
  c4.set_rx_squelch_type(SQUELCH_CODE_INVERTED);  // 037 as stored
  c4.set_rx_squelch_value(037);
  ChannelRecord c5 = p.channel(4);
  c5.set_rx_freq(463.0);
  c5.set_tx_freq(468.0);
  c5.set_tx_squelch_type(SQUELCH_TONE);
  c5.set_tx_squelch_value(670);
  p.channel(5).set_tx_freq(464.0);  // transmit only

  TempDir dir;
  write_file(dir.file("YARD3"), bytes_of(p));
  Outcome out = perconv({dir.file("YARD3"), dir.file("plan.csv")});
  ASSERT_EQ(out.status, PERCONV_OK) << out.err;
  // Channel 4's receive code: the report shows 031, the radio and the CSV mean 037.
  EXPECT_EQ(out.err, "perconv: " + dir.file("YARD3") +
                         ": warning: channel 4: the report shows receive code 031, but the radio "
                         "receives 037 normal on the air (the report's 031 is 037 inverted)\n"
                         "perconv: " + dir.file("YARD3") +
                         ": warning: channel 6: transmits on 464.000000 MHz but has no receive "
                         "frequency, and CHIRP takes no channel without one: it is left out\n");
  std::vector<std::string> errors;
  std::optional<std::string> saved = chirp_load_and_save(read_file(dir.file("plan.csv")), errors);
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(*saved, fixture("chirp_saved_uhf.csv"));

  // Back into the personality: all but the transmit-only channel, as it was.
  write_file(dir.file("saved.csv"), *saved);
  Outcome back = perconv({dir.file("saved.csv"), "--into", dir.file("YARD3"), dir.file("BACK")});
  ASSERT_EQ(back.status, PERCONV_OK) << back.err;
  EXPECT_EQ(back.err, "perconv: " + dir.file("saved.csv") + ": warning: channel 6 of " +
                          dir.file("YARD3") + " has no row here and is empty in " +
                          dir.file("BACK") + "\n");
  Outcome diff = perconv({"--diff", dir.file("YARD3"), dir.file("BACK")});
  EXPECT_EQ(diff.out, "channel 6 tx_freq 464.0 -> 0.0\n");

  // Into a personality that knows nothing of these channels, the on-air meaning
  // still holds: channel 4 receives 031 normal, stored so.
  Personality blank;
  memset(blank.bytes, 0, sizeof blank.bytes);
  blank.set_band(4);
  blank.set_channel_count_code(1);
  write_file(dir.file("BLANK"), bytes_of(blank));
  ASSERT_EQ(perconv({dir.file("saved.csv"), "--into", dir.file("BLANK"), dir.file("NEW")}).status,
            PERCONV_OK);
  std::string fresh = read_file(dir.file("NEW"));
  Personality q;
  memcpy(q.bytes, fresh.data(), PERSONALITY_SIZE);
  EXPECT_EQ(q.channel(3).rx_squelch_type(), SQUELCH_CODE);
  EXPECT_EQ(q.channel(3).rx_squelch_value(), 031);
  EXPECT_EQ(q.channel(0).rx_squelch_type(), SQUELCH_CODE);
  EXPECT_EQ(q.channel(0).tx_ste(), 0);
}

// Every band, 16 channels: gaps, a transmit-only channel, each squelch type,
// both polarities on both sides, codes through their inverse, and what CHIRP
// does not hold (a tone off its list, a code in neither form, a tone it cannot
// read). The personality that comes back is the original with exactly the
// warned losses, and nothing else.
TEST(ChirpRoundTrip, EveryBandComesBackButForTheWarnedLosses) {
  const double lows[] = {29.7, 42.0, 150.0, 403.0, 450.0, 851.0};
  for (uint8_t band = 0; band < BAND_COUNT; ++band) {
    SCOPED_TRACE("band " + std::to_string(band));
    Personality p;
    memset(p.bytes, 0, sizeof p.bytes);
    p.set_band(band);
    p.set_channel_count_code(2);
    p.set_cct_timer(3);
    auto channel = [&](int n, double rx, double tx, uint16_t tx_type, uint16_t tx_value,
                       uint16_t rx_type, uint16_t rx_value) {
      ChannelRecord r = p.channel(static_cast<uint8_t>(n - 1));
      r.set_rx_freq(rx == 0 ? 0.0 : mhz(lows[band] + rx));
      // 800: the repeater pair, mobile transmit 45 MHz below its output.
      r.set_tx_freq(tx == 0 ? 0.0 : mhz(lows[band] + tx - (band == 5 && tx >= 1 ? 45.0 : 0.0)));
      r.set_tx_squelch_type(tx_type);
      r.set_tx_squelch_value(tx_value);
      r.set_rx_squelch_type(rx_type);
      r.set_rx_squelch_value(rx_value);
      r.set_tx_ste(n % 2);
      r.set_rx_ste(n % 3 == 0);
      r.set_cct_enable(n % 4 == 1);
    };
    channel(1, 0.1, 0.1, SQUELCH_TONE, 1000, SQUELCH_NONE, 0);
    channel(2, 0.5, 1.5, SQUELCH_CODE, 023, SQUELCH_CODE_INVERTED, 023);
    // 3: a gap
    channel(4, 0, 0.2, SQUELCH_TONE, 1035, SQUELCH_NONE, 0);  // transmit only
    channel(5, 0.25, 0, SQUELCH_NONE, 0, SQUELCH_TONE, 719);  // receive only
    channel(6, 0.3, 0.3, SQUELCH_TONE, 1862, SQUELCH_TONE, 1862);
    channel(7, 0.35, 0.35, SQUELCH_CODE, 037, SQUELCH_CODE, 037);  // through 031
    channel(8, 0.4, 0.4, SQUELCH_CODE_INVERTED, 031, SQUELCH_CODE_INVERTED, 031);
    channel(9, 0.45, 0.45, SQUELCH_TONE, 1005, SQUELCH_TONE, 1005);  // off the tone list
    channel(10, 0.55, 0.55, SQUELCH_CODE_INVERTED, 060, SQUELCH_CODE, 0163);  // neither form
    channel(11, 0.6, 0.6, SQUELCH_TONE, 1230, SQUELCH_TONE, 400);  // 40.0 Hz: unreadable
    channel(12, 0.65, 1.65, SQUELCH_TONE, 670, SQUELCH_CODE, 0114);
    channel(13, 0.7, 1.7, SQUELCH_CODE_INVERTED, 0172, SQUELCH_TONE, 2541);
    channel(14, 0.75, 0.75, SQUELCH_CODE, 036, SQUELCH_CODE_INVERTED, 0172);
    // 15: a gap
    channel(16, 0.8, 0.8, SQUELCH_NONE, 0, SQUELCH_CODE, 3);  // code 446

    // The losses, by hand: channel 4 comes back empty, channel 11 without its
    // receive tone.
    Personality expected = p;
    memset(expected.bytes + OFFSET_CHANNELS + 3 * CHANNEL_RECORD_SIZE, 0, CHANNEL_RECORD_SIZE);
    expected.channel(10).set_rx_squelch_type(SQUELCH_NONE);
    expected.channel(10).set_rx_squelch_value(0);

    TempDir dir;
    write_file(dir.file("P"), bytes_of(p));
    write_file(dir.file("EXPECTED"), bytes_of(expected));
    Outcome out = perconv({dir.file("P"), dir.file("plan.csv")});
    ASSERT_EQ(out.status, PERCONV_OK) << out.err;
    const std::string w = "perconv: " + dir.file("P") + ": warning: channel ";
    char tx4[16];
    snprintf(tx4, sizeof tx4, "%.6f", p.channel(3).tx_freq());
    // In the UHF bands the report names receive codes stored inverted by another code.
    const bool uhf = band == 3 || band == 4;
    auto shown = [&](const char* number, const char* report, const char* air) {
      return uhf ? w + number + ": the report shows receive code " + report +
                       ", but the radio receives " + air + " normal on the air (the report's " +
                       report + " is " + air + " inverted)\n"
                 : std::string();
    };
    EXPECT_EQ(out.err,
              shown("2", "047", "023") +
              w + "4: transmits on " + tx4 + " MHz but has no receive frequency, and CHIRP takes "
                  "no channel without one: it is left out\n" +
              shown("8", "037", "031") +
              w + "9: transmit tone 100.5 Hz is not one of CHIRP's 50 tones: a radio may refuse "
                  "it; receive tone 100.5 Hz is not one of CHIRP's 50 tones: a radio may refuse it\n" +
              w + "10: transmit code 060 inverted is not one of CHIRP's 104 codes in either "
                  "polarity: a radio may refuse it; receive code 163" +
                  (band == 3 || band == 4 ? " inverted" : "") +
                  " is not one of CHIRP's 104 codes in either polarity: a radio may refuse it\n" +
              w + "11: receive tone 40.0 Hz is not one of CHIRP's 50 tones, and CHIRP reads none "
                  "outside 50 - 300 Hz: the channel is written without it\n" +
              shown("14", "036", "172"));

    std::vector<std::string> errors;
    std::optional<std::string> saved = chirp_load_and_save(read_file(dir.file("plan.csv")), errors);
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(errors.empty()) << errors[0];
    write_file(dir.file("saved.csv"), *saved);
    Outcome back = perconv({dir.file("saved.csv"), "--into", dir.file("P"), dir.file("BACK")});
    ASSERT_EQ(back.status, PERCONV_OK) << back.err;
    // The transmit-only channel had no row: emptied, and said.
    EXPECT_EQ(back.err, "perconv: " + dir.file("saved.csv") + ": warning: channel 4 of " +
                            dir.file("P") + " has no row here and is empty in " +
                            dir.file("BACK") + "\n");
    Outcome diff = perconv({"--diff", dir.file("EXPECTED"), dir.file("BACK")});
    EXPECT_EQ(diff.status, PERCONV_OK) << diff.out;
    EXPECT_EQ(diff.out, "");
  }
}

}  // namespace
