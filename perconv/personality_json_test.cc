// The JSON form: exact round trip, and every refusal naming its place.
#include "perconv/personality_json.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "personality/image.h"
#include "read/decode.h"
#include "perconv/refusal.h"
#include "perconv/test_personalities.h"
#include "write/encode.h"
#include "write/validate.h"

using Json = nlohmann::ordered_json;

namespace {

// Converts personalities to JSON and back and demands the same bytes, then holds the warnings and
// refusals to their wording. Data goes from a Personality through personality_to_json to text, and
// from_json brings it back for same_bytes to compare. Two round-trip tests draw from
// RandomPersonalities; the others start from sample(). For import refusals the good text is
// parsed, changed, dumped and read again, while a syntax error or a doubled field is put into the
// text itself. A Refusal thrown inside from_json passes through to the test's own catch.
Personality from_json(const std::string& text) {
  Personality p;
  // Nothing here clears p, so the byte comparisons rely on personality_from_json zero-filling it
  // before it sets fields.
  personality_from_json(text, p);
  return p;
}

// An 8-channel VHF personality with one channel of each squelch form.
Personality sample() {
  Personality p;
  // Channels 2 to 7 stay all zero, which is squelch type none, and so do the records beyond the
  // channel count. Stray data there would add a warning to the export.
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(2);
  p.set_channel_count_code(1);
  p.set_cct_timer(3);
  // Three bytes without a NUL: the version field is exactly three characters long.
  memcpy(p.radio_software(), "1.2", 3);
  ChannelRecord c0 = p.channel(0);
  c0.set_tx_freq(151.625);
  c0.set_rx_freq(151.625);
  c0.set_tx_squelch_type(SQUELCH_CODE);
  // The value is a key of the code table, not the code as printed. Key 19 is octal 023, and the
  // JSON shows it as "023".
  c0.set_tx_squelch_value(19);
  c0.set_rx_squelch_type(SQUELCH_CODE_INVERTED);
  c0.set_rx_squelch_value(19);
  ChannelRecord c1 = p.channel(1);
  c1.set_tx_freq(154.1);
  c1.set_rx_freq(159.0125);
  c1.set_tx_squelch_type(SQUELCH_TONE);
  // Tones are stored in tenths: 1000 is 100.0, and the 670 below is 67.0.
  c1.set_tx_squelch_value(1000);
  c1.set_rx_squelch_type(SQUELCH_TONE);
  c1.set_rx_squelch_value(670);
  c1.set_rx_ste(1);
  c1.set_cct_enable(1);
  return p;
}

TEST(PersonalityJson, RoundTripIsByteExactOverRandomPersonalities) {
  RandomPersonalities random(20261222);
  std::set<int> bands, types, counts;
  for (int n = 0; n < 3000; ++n) {
    // Odd n gives personalities with a date and radio text, even n leaves those bytes zero, so
    // both kinds pass through the same check.
    Personality p = random.make(n % 2 == 1);
    bands.insert(p.band());
    counts.insert(p.channel_count_code());
    for (uint8_t i = 0; i < channel_count(p.channel_count_code()); ++i) {
      types.insert(p.channel(i).tx_squelch_type());
      types.insert(p.channel(i).rx_squelch_type());
    }
    std::vector<std::string> warnings;
    std::string json = personality_to_json(p, warnings);
    // The streamed part is evaluated only when the expectation fails, so warnings[0] is not
    // touched while the vector is empty.
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    Personality back = from_json(json);
    // Stops at the first mismatch, so the log holds the JSON of one personality and not of
    // thousands.
    ASSERT_TRUE(same_bytes(p, back)) << "personality " << n << ":\n" << json;
  }
  // Guards the test itself: the round trips prove little unless the random draw really reached the
  // 6 bands, 4 squelch types and 3 channel counts.
  EXPECT_EQ(bands.size(), 6u);
  EXPECT_EQ(types.size(), 4u);
  EXPECT_EQ(counts.size(), 3u);
}

// The files the read program writes: a random personality encoded into a radio
// image as the write program sends it, then decoded as the read program does.
TEST(PersonalityJson, RoundTripIsByteExactForFilesTheReadProgramWrites) {
  RandomPersonalities random(1991);
  const char* versions[] = {"12", "3", ""};
  for (int n = 0; n < 1000; ++n) {
    Personality p = random.make(false);
    char message[VALIDATE_MESSAGE_SIZE];
    ASSERT_EQ(validate_personality(p, message, sizeof message), 1) << message;
    uint8_t image[IMAGE_SIZE] = {};
    // encode_options is an argument, so it has finished with the image before encode_channels
    // starts, and its result is what encode_channels takes third. Sealing follows both.
    encode_channels(p, image, encode_options(p, image));
    image_seal(image);
    Personality read;
    ASSERT_EQ(decode_image(image, versions[n % 3], read, message, sizeof message), 1) << message;

    std::vector<std::string> warnings;
    std::string json = personality_to_json(read, warnings);
    EXPECT_TRUE(warnings.empty());
    // Compared with what decode_image produced, not with p. A difference between p and read would
    // be a matter of encoding and decoding, not of the JSON.
    ASSERT_TRUE(same_bytes(from_json(json), read)) << json;
    ASSERT_EQ(validate_personality(read, message, sizeof message), 1) << message;
  }
}

TEST(PersonalityJson, AnyFiniteFrequencyComesBackToTheSameBits) {
  std::mt19937_64 rng(7);
  Personality p = sample();
  for (int n = 0; n < 2000; ++n) {
    // Raw 64-bit patterns reach tiny, huge and negative values far outside the bands, where
    // printing too few digits would change the last bits.
    uint64_t bits = rng();
    double v;
    memcpy(&v, &bits, sizeof v);
    // An exponent field of all ones, about one pattern in 2048, means infinity or NaN, which the
    // export refuses.
    if (!isfinite(v)) continue;
    p.channel(1).set_rx_freq(v);
    // Odd n stores -0.0, which equals 0.0 in a comparison of numbers; only comparing bytes shows a
    // lost sign.
    p.channel(1).set_tx_freq(n % 2 ? -0.0 : v / 3);
    std::vector<std::string> warnings;
    Personality back = from_json(personality_to_json(p, warnings));
    ASSERT_TRUE(same_bytes(p, back)) << v;
  }
}

TEST(PersonalityJson, FieldsReadAsTheReportNamesThem) {
  std::vector<std::string> warnings;
  Json j = Json::parse(personality_to_json(sample(), warnings));
  // Json is ordered_json, whose objects compare equal only with their fields in the same order, so
  // this also fixes the order. The stored 3 half minutes are 1.5 minutes.
  EXPECT_EQ(j["options"]["cct_timer"], Json::parse(R"({"half_minutes": 3, "minutes": 1.5})"));
  EXPECT_EQ(j["options"]["band"]["name"], "VHF 150 - 174");
  EXPECT_EQ(j["options"]["channel_count"]["channels"], 8);
  EXPECT_EQ(j["radio_software"], "1.2");
  // Channels left empty are exported too, up to the count. ASSERT ends the test here if the array
  // is short, before the lines below index into it.
  ASSERT_EQ(j["channels"].size(), 8u);
  EXPECT_EQ(j["channels"][0]["tx"],
            Json::parse(R"({"squelch": "code", "code": "023", "polarity": "normal", "ste": false})"));
  EXPECT_EQ(j["channels"][0]["rx"]["polarity"], "inverted");
  EXPECT_EQ(j["channels"][1]["rx"], Json::parse(R"({"squelch": "tone", "tone": 67.0, "ste": true})"));
  // Compares the printed digits instead of the number, so a form such as 159.01249999999999 would
  // fail.
  EXPECT_EQ(j["channels"][1]["rx_freq"].dump(), "159.0125");
  EXPECT_EQ(j["channels"][2]["tx"], Json::parse(R"({"squelch": "none", "ste": false})"));
}

TEST(PersonalityJson, RadioSoftwareForms) {
  // "" is what radread stores for a radio that reported no version.
  Personality p = sample();
  const uint8_t none[3] = {0, '.', 0};
  memcpy(p.radio_software(), none, 3);
  std::vector<std::string> warnings;
  std::string json = personality_to_json(p, warnings);
  // Searches the raw text, so the single space after the colon is part of what is checked.
  EXPECT_NE(json.find("\"radio_software\": \"\""), std::string::npos);
  EXPECT_TRUE(same_bytes(from_json(json), p));
  // Never stamped at all: three NULs, carried exactly.
  memset(p.radio_software(), 0, 3);
  // These bytes need a JSON form other than "", which already stands for NUL '.' NUL; sharing it
  // would lose the '.' or add one.
  EXPECT_TRUE(same_bytes(from_json(personality_to_json(p, warnings)), p));
}

TEST(PersonalityJson, DerivedFieldsMayBeLeftOut) {
  std::vector<std::string> warnings;
  Json j = Json::parse(personality_to_json(sample(), warnings));
  // Leaves minutes at 1.5, from which the import must work out 3 half minutes.
  j["options"]["cct_timer"].erase("half_minutes");
  j["options"]["band"].erase("name");
  // Leaves channels at 8, from which the import must find count code 1.
  j["options"]["channel_count"].erase("code");
  j["channels"][0].erase("channel");
  // The lines of radio text in sample() are all zero, so an empty array must give the same bytes
  // through the zero fill.
  j["radio_text"] = Json::array();
  EXPECT_TRUE(same_bytes(from_json(j.dump()), sample()));
}

TEST(PersonalityJson, ExportWarnsOfWhatItDoesNotCarry) {
  Personality p = sample();
  p.set_flash_display_lights(2);
  p.channel(1).set_cct_enable(5);
  p.channel(2).set_tx_squelch_value(9);   // type none
  // The date in sample() is empty, with its NUL at byte 0, so byte 9 lies outside the text.
  p.last_programmed()[9] = 'x';            // after the NUL
  p.channel(100).set_rx_freq(1.0);         // beyond the channel count
  std::vector<std::string> warnings;
  personality_to_json(p, warnings);
  // The whole vector is compared, so the order counts as well: options, texts, channels by index,
  // then the records beyond the count. Places index channels from 0, while the number in brackets
  // counts from 1.
  std::vector<std::string> expected = {
      "options.flash_display_lights: stored as 2, carried as true (1)",
      "last_programmed: bytes after the end of the text are not carried",
      "channels[1].cct_enable (channel 2): stored as 5, carried as true (1)",
      "channels[2].tx (channel 3): squelch value 9 of squelch type none is not carried",
      "channels: data in the records beyond channel 8 is not carried",
  };
  EXPECT_EQ(warnings, expected);
}

TEST(PersonalityJson, ExportRefusesWhatJsonCannotHold) {
  struct Case {
    std::function<void(Personality&)> change;
    const char* message;
  };
  // Several cases lean on sample(): channel 0 transmits with SQUELCH_CODE, so a value of 1 is
  // looked up as a code key. Filling a radio text line with 'a' overwrites the zero that ended it.
  // Character positions count from 1, so the byte after "abc" is character 4.
  const Case cases[] = {
      {[](Personality& p) { p.set_band(6); }, "options.band: band code 6 is not a band"},
      {[](Personality& p) { p.set_channel_count_code(3); },
       "options.channel_count: channel count code 3 is not a channel count"},
      {[](Personality& p) { p.channel(0).set_tx_squelch_value(1); },
       "channels[0].tx (channel 1): code key 1 is not in the code table"},
      {[](Personality& p) { p.channel(1).set_rx_squelch_type(4); },
       "channels[1].rx (channel 2): squelch type 4 is not a squelch type"},
      {[](Personality& p) { p.channel(1).set_tx_freq(NAN); },
       "channels[1].tx_freq (channel 2): the frequency is not a finite number"},
      {[](Personality& p) { memset(p.radio_text(2), 'a', RADIO_TEXT_LINE_SIZE); },
       "radio_text[2]: the text has no NUL within its 35 bytes"},
      {[](Personality& p) { memcpy(p.radio_text(0), "abc\xE9", 4); },
       "radio_text[0]: character 4 is not printable ASCII"},
      {[](Personality& p) { p.radio_software()[0] = 0xFF; },
       "radio_software: character 1 is not printable ASCII"},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case, so the refusal comes from that one change.
    Personality p = sample();
    c.change(p);
    std::vector<std::string> warnings;
    try {
      personality_to_json(p, warnings);
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const Refusal& r) {
      // The whole message must match here; the import tests below compare only its start.
      EXPECT_STREQ(r.what(), c.message);
    }
  }
}

TEST(PersonalityJson, ImportRefusalsNameThePlace) {
  std::vector<std::string> warnings;
  const std::string good = personality_to_json(sample(), warnings);
  struct Case {
    std::function<void(Json&)> change;
    const char* message;  // the start of the refusal
  };
  // Neighbouring cases separate similar faults. "057" is proper octal but not in the table, while
  // "089" is not octal at all. A tone of 67.05 would be 670.5 tenths, and 1.25 minutes would be
  // 2.5 half minutes. Count code 0 means 2 channels, fewer than the 8 still listed.
  const Case cases[] = {
      {[](Json& j) { j["colour"] = "red"; }, "colour: unknown field"},
      {[](Json& j) { j.erase("options"); }, "options: missing field"},
      {[](Json& j) { j["options"]["band"]["code"] = "2"; },
       "options.band.code: wrong type: a text where a number belongs"},
      {[](Json& j) { j["options"]["band"]["code"] = 6; },
       "options.band.code: not a whole number from 0 to 5"},
      {[](Json& j) { j["options"]["band"]["name"] = "VHF"; },
       "options.band.name: is not the name of band code 2"},
      {[](Json& j) { j["options"]["cct_timer"]["minutes"] = 2.0; },
       "options.cct_timer.minutes: does not match half_minutes"},
      {[](Json& j) { j["options"]["cct_timer"] = {{"minutes", 1.25}}; },
       "options.cct_timer.minutes: not a whole number of half minutes from 0 to 127.5"},
      {[](Json& j) { j["options"]["cct_timer"] = Json::object(); },
       "options.cct_timer.half_minutes: missing field"},
      {[](Json& j) { j["options"]["channel_count"]["channels"] = 4; },
       "options.channel_count.channels: radios have 2, 8 or 16 channels"},
      {[](Json& j) { j["options"]["flash_display_lights"] = 1; },
       "options.flash_display_lights: wrong type: a number where true or false belongs"},
      {[](Json& j) { j["options"]["speed"] = 1; }, "options.speed: unknown field"},
      {[](Json& j) { j["last_programmed"] = "06/14/1991x"; },
       "last_programmed: 11 characters; it holds at most 10"},
      {[](Json& j) { j["radio_text"][2] = std::string(35, 'a'); },
       "radio_text[2]: 35 characters; it holds at most 34"},
      {[](Json& j) { j["radio_text"][1] = "caf\xC3\xA9"; },
       "radio_text[1]: character 4 is not printable ASCII"},
      {[](Json& j) { j["radio_text"][0] = "a\tb"; },
       "radio_text[0]: character 2 is not printable ASCII"},
      {[](Json& j) { j["radio_text"][3] = 7; },
       "radio_text[3]: wrong type: a number where a text belongs"},
      {[](Json& j) { j["radio_text"].push_back("8"); }, "radio_text: 8 lines; there are at most 7"},
      {[](Json& j) { j["radio_software"] = "1.22"; }, "radio_software: three characters"},
      {[](Json& j) { j["options"]["channel_count"] = {{"code", 0}}; },
       "channels: 8 channels, more than the channel count of 2"},
      {[](Json& j) { j["channels"] = Json::object(); },
       "channels: wrong type: an object where an array of channels belongs"},
      {[](Json& j) { j["channels"][1]["rx"]["tone"] = "67"; },
       "channels[1].rx.tone (channel 2): wrong type: a text where a number belongs"},
      {[](Json& j) { j["channels"][1]["rx"]["tone"] = 67.05; },
       "channels[1].rx.tone (channel 2): not a tone in whole tenths"},
      {[](Json& j) { j["channels"][0]["tx"]["code"] = "057"; },
       "channels[0].tx.code (channel 1): code 057 is not in the code table"},
      {[](Json& j) { j["channels"][0]["tx"]["code"] = "23"; },
       "channels[0].tx.code (channel 1): not a code number of three octal digits"},
      {[](Json& j) { j["channels"][0]["tx"]["code"] = "089"; },
       "channels[0].tx.code (channel 1): not a code number of three octal digits"},
      {[](Json& j) { j["channels"][0]["rx"]["polarity"] = "reversed"; },
       "channels[0].rx.polarity (channel 1): is \"normal\" or \"inverted\""},
      {[](Json& j) { j["channels"][0]["rx"]["squelch"] = "dcs"; },
       "channels[0].rx.squelch (channel 1): is \"none\", \"code\" or \"tone\""},
      {[](Json& j) { j["channels"][0]["rx"]["tone"] = 67.0; },
       "channels[0].rx.tone (channel 1): unknown field"},
      {[](Json& j) { j["channels"][2]["tx"].erase("ste"); },
       "channels[2].tx.ste (channel 3): missing field"},
      {[](Json& j) { j["channels"][1].erase("tx_freq"); },
       "channels[1].tx_freq (channel 2): missing field"},
      {[](Json& j) { j["channels"][1]["rx_freq"] = nullptr; },
       "channels[1].rx_freq (channel 2): wrong type: null where a number belongs"},
      {[](Json& j) { j["channels"][0]["channel"] = 5; },
       "channels[0].channel (channel 1): channels are numbered in order from 1"},
      {[](Json& j) { j["channels"][7]["cct_enable"] = "yes"; },
       "channels[7].cct_enable (channel 8): wrong type: a text where true or false belongs"},
      {[](Json& j) { j = Json::array(); }, "wrong type: an array where an object belongs"},
  };
  for (const Case& c : cases) {
    // Parsed anew for each case, since the change alters the tree in place.
    Json j = Json::parse(good);
    c.change(j);
    try {
      from_json(j.dump());
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const Refusal& r) {
      // rfind with position 0 can match only at the very start, so this is a prefix test: 0 on a
      // match, npos otherwise. The refusal may go on after the expected part.
      EXPECT_EQ(std::string(r.what()).rfind(c.message, 0), 0u) << r.what();
    }
  }
}

TEST(PersonalityJson, TextThatIsNotJsonOrGivesAFieldTwice) {
  std::vector<std::string> warnings;
  std::string good = personality_to_json(sample(), warnings);
  struct Case {
    std::string text;
    const char* message;
  };
  std::string twice = good;
  // Replacing zero characters inserts. The extra value 4 goes before the real 3, so the object
  // names the field twice. Had find failed, replace would throw out_of_range and the test would
  // fail.
  twice.replace(twice.find("\"half_minutes\""), 0, "\"half_minutes\": 4, ");
  std::string twice_in_channel = good;
  // The first match is the number of the second channel, so the extra rx_freq lands in
  // channels[1].
  size_t ch = twice_in_channel.find("\"channel\": 2");
  twice_in_channel.replace(ch, 0, "\"rx_freq\": 1.0, ");
  const Case cases[] = {
      {"{\n", "not JSON: parse error at line 2, column 1: syntax error while parsing object key"},
      {"", "not JSON: parse error at line 1, column 1: syntax error while parsing value"},
      {twice, "options.cct_timer.half_minutes: the field is given twice"},
      {twice_in_channel, "channels[1].rx_freq: the field is given twice"},
  };
  for (const Case& c : cases) {
    try {
      from_json(c.text);
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const Refusal& r) {
      EXPECT_EQ(std::string(r.what()).rfind(c.message, 0), 0u) << r.what();
    }
  }
}

}  // namespace
