// The channel table as generic CSV: the hand-written export fixture imports,
// refusals name row and column, columns come in any order, export reads back.
#include "tools/perconv/chirp_csv.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "testing/temp_dir.h"
#include "tools/perconv/csv.h"
#include "tools/perconv/refusal.h"
#include "tools/perconv/test_personalities.h"

namespace {

// Runs the channel table through CSV import and export and compares the result with literal
// values, message texts or the starting bytes. Most tests begin with base(), a personality built
// in memory, and import the fixture file into it; the refusal cases change the fixture's text
// first. Since base() gives the same bytes on every call, a fresh one serves as the reference for
// what an import must leave alone. The last tests send random personalities out and back, and
// check that export refuses an unknown code key.
std::string fixture() { return read_file(SUITE_SOURCE_DIR "/tools/perconv/testdata/chirp_export.csv"); }

// An 8-channel VHF personality with a header worth keeping and flags in its channels.
Personality base() {
  Personality p;
  // Zeroing first makes two results of base() equal byte for byte, which the comparisons below
  // depend on.
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(2);
  // Code 1 stands for 8 channels; the test of too many rows uses code 0, which stands for 2.
  p.set_channel_count_code(1);
  p.set_cct_timer(5);
  memcpy(p.radio_text(0), "Fleet 12", 8);
  memcpy(p.radio_software(), "1.3", 3);
  ChannelRecord c0 = p.channel(0);
  // A receive frequency alone makes channel 1 count as in use, so its two flags must survive an
  // import.
  c0.set_rx_freq(150.0);
  c0.set_tx_ste(1);
  c0.set_cct_enable(1);
  p.channel(5).set_rx_ste(1);  // an unused channel: its flag does not carry over
  // Channel 8 is in use before the import, but the fixture has no row for it, so this shows that
  // leftover channels are cleared.
  ChannelRecord c7 = p.channel(7);
  c7.set_rx_freq(160.0);
  c7.set_tx_freq(160.0);
  return p;
}

// Code keys are written as octal literals: a code below 400 has its octal value as key.
struct Expected {
  // Frequencies are in MHz. A squelch value is tenths of a hertz for a tone, so 1035 is 103.5 Hz,
  // and a key for a code.
  double rx, tx;
  uint16_t tx_type, tx_value, rx_type, rx_value, tx_ste, rx_ste, cct;
};

TEST(ChirpCsv, HandWrittenExportImports) {
  Personality p = base();
  std::vector<std::string> warnings;
  CsvImport import = channels_from_csv(fixture(), p, warnings);

  // Channel 1 keeps the flags from base(). Channel 6 does not get its rx_ste, because it had no
  // frequency there. Channels 7 and 8 have no row and must be all zero.
  const Expected expected[8] = {
      {151.625, 151.625, SQUELCH_TONE, 1000, SQUELCH_TONE, 1000, 1, 0, 1},
      {159.0125, 154.1, SQUELCH_TONE, 1035, SQUELCH_NONE, 0, 0, 0, 0},
      {155.005, 155.605, SQUELCH_CODE_INVERTED, 047, SQUELCH_CODE, 047, 0, 0, 0},
      {155.00625, 154.40625, SQUELCH_TONE, 670, SQUELCH_CODE_INVERTED, 0114, 0, 0, 0},
      {153.2, 153.2, SQUELCH_CODE_INVERTED, 0131, SQUELCH_NONE, 0, 0, 0, 0},
      {156.8, 0.0, SQUELCH_NONE, 0, SQUELCH_TONE, 719, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (uint8_t i = 0; i < 8; ++i) {
    SCOPED_TRACE("channel " + std::to_string(i + 1));
    // The cast selects the const overload of channel(), which returns the read-only view.
    ConstChannelRecord r = static_cast<const Personality&>(p).channel(i);
    const Expected& e = expected[i];
    // Compared exactly, not within a tolerance: a transmit frequency worked out from an offset has
    // to land on the same double as the literal, which is what the rounding in the import is for.
    EXPECT_EQ(r.rx_freq(), e.rx);
    EXPECT_EQ(r.tx_freq(), e.tx);
    EXPECT_EQ(r.tx_squelch_type(), e.tx_type);
    EXPECT_EQ(r.tx_squelch_value(), e.tx_value);
    EXPECT_EQ(r.rx_squelch_type(), e.rx_type);
    EXPECT_EQ(r.rx_squelch_value(), e.rx_value);
    EXPECT_EQ(r.tx_ste(), e.tx_ste);
    EXPECT_EQ(r.rx_ste(), e.rx_ste);
    EXPECT_EQ(r.cct_enable(), e.cct);
  }
  // The header stays as it was.
  Personality b = base();
  EXPECT_EQ(memcmp(p.bytes, b.bytes, OFFSET_CHANNELS), 0);
  std::vector<int> rows;
  for (const CsvChannelSource& c : import.channels) rows.push_back(c.row);
  // The sources follow the channels, not the file: row 5 has the highest Location of the six and
  // so comes last.
  EXPECT_EQ(rows, (std::vector<int>{2, 3, 4, 6, 7, 5}));
  EXPECT_STREQ(import.channels[3].tx_squelch, "rToneFreq");
  EXPECT_STREQ(import.channels[3].rx_squelch, "RxDtcsCode");
  EXPECT_STREQ(import.channels[1].tx_freq, "Offset");

  // One line per column in header order, however many rows hold a value. TStep is missing because
  // it is not among the ignored columns.
  std::vector<std::string> once = {
      "column Name is ignored: this radio cannot hold it",
      "column Mode is ignored: this radio cannot hold it",
      "column Skip is ignored: this radio cannot hold it",
      "column Power is ignored: this radio cannot hold it",
      "column Comment is ignored: this radio cannot hold it",
  };
  EXPECT_EQ(warnings, once);
}

// The fixture with one cell changed; row from 1 as a spreadsheet counts (header 1).
std::string with_cell(const std::string& text, size_t row, const char* column, const std::string& value) {
  std::vector<CsvRecord> records = parse_csv(text);
  auto& header = records[0].fields;
  size_t col = static_cast<size_t>(std::find(header.begin(), header.end(), column) - header.begin());
  // at() throws when the column name is not in the header, so a misspelt name stops the test
  // instead of changing nothing.
  records[row - 1].fields.at(col) = value;
  std::string out;
  for (const CsvRecord& r : records) out += csv_record(r.fields);
  return out;
}

TEST(ChirpCsv, RefusalsNameRowAndColumn) {
  // message is only the start of the expected text; what follows it in the refusal is not
  // compared.
  struct Case {
    std::string text;
    const char* message;
  };
  const std::string f = fixture();
  std::string extra_field = f;
  // Adds the field at the end of the line that contains DISPATCH, giving that row 22 fields
  // against 21 columns.
  extra_field.insert(extra_field.find("\r\n", extra_field.find("DISPATCH")), ",x");
  std::string twice = f;
  // The first "Skip" in the text is the header cell, so the header then names Tone twice.
  twice.replace(twice.find("Skip"), 4, "Tone");
  std::string no_frequency = f;
  no_frequency.replace(no_frequency.find("Frequency"), 9, "Freq");
  // "057" and "999" fail for different reasons: the first has valid digits but no table entry, the
  // second has digits above 7.
  const Case cases[] = {
      {with_cell(f, 2, "Frequency", "151.625.0"),
       "row 2, column Frequency: \"151.625.0\" is not a frequency in MHz"},
      {with_cell(f, 3, "Frequency", "-1"), "row 3, column Frequency: \"-1\" is not a frequency in MHz"},
      {with_cell(f, 3, "Duplex", "minus"),
       "row 3, column Duplex: \"minus\" is not empty, +, -, split or off"},
      {with_cell(f, 4, "Offset", ""), "row 4, column Offset: \"\" is not a frequency in MHz"},
      {with_cell(f, 2, "Tone", "TSQL-R"),
       "row 2, column Tone: \"TSQL-R\" is not a tone mode this radio can hold"},
      {with_cell(f, 5, "CrossMode", "Tone->DV"),
       "row 5, column CrossMode: \"Tone->DV\" is not a cross mode this radio can hold"},
      {with_cell(f, 3, "rToneFreq", "103.55"),
       "row 3, column rToneFreq: \"103.55\" is not a tone this radio knows"},
      {with_cell(f, 2, "cToneFreq", "0"), "row 2, column cToneFreq: \"0\" is not a tone this radio knows"},
      {with_cell(f, 4, "DtcsCode", "057"), "row 4, column DtcsCode: \"057\" is not a code of the code table"},
      {with_cell(f, 4, "DtcsCode", "999"), "row 4, column DtcsCode: \"999\" is not a code of the code table"},
      {with_cell(f, 6, "RxDtcsCode", "058"),
       "row 6, column RxDtcsCode: \"058\" is not a code of the code table"},
      {with_cell(f, 4, "DtcsPolarity", "NX"),
       "row 4, column DtcsPolarity: \"NX\" is not two letters N or R"},
      {with_cell(f, 7, "Location", "4.5"), "row 7, column Location: \"4.5\" is not a whole number"},
      {with_cell(f, 7, "Location", "2"), "row 7, column Location: location 2 is also in row 4"},
      {extra_field, "row 2: 22 fields, more than the 21 columns of the header"},
      {twice, "row 1, column Tone: the column is given twice"},
      {no_frequency, "row 1: no column Frequency"},
      {f + "6,\"open", "line 8: a quoted field is not closed"},
      {"", "the file holds no header"},
  };
  for (const Case& c : cases) {
    // A fresh personality for each case, so that one refusal cannot hide bytes changed by another.
    Personality p = base();
    std::vector<std::string> warnings;
    try {
      channels_from_csv(c.text, p, warnings);
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const Refusal& r) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(std::string(r.what()).rfind(c.message, 0), 0u) << r.what();
      // A refusal must come before any write, even when the bad row follows good ones.
      EXPECT_TRUE(same_bytes(p, base())) << c.message;
    }
  }
}

TEST(ChirpCsv, MoreRowsThanChannelsAreRefusedAtTheFirstRowTooMany) {
  Personality p = base();
  // With room for 2 channels, rows 2 and 3 fit and row 4 is the first that does not.
  p.set_channel_count_code(0);
  std::vector<std::string> warnings;
  try {
    channels_from_csv(fixture(), p, warnings);
    ADD_FAILURE() << "not refused";
  } catch (const Refusal& r) {
    EXPECT_STREQ(r.what(), "row 4, column Location: more rows than the 2 channels of this radio");
  }
}

TEST(ChirpCsv, ColumnsMayComeInAnyOrder) {
  std::vector<CsvRecord> records = parse_csv(fixture());
  // Reverse the columns and move the last to the front: every column moves.
  std::string shuffled;
  for (CsvRecord& r : records) {
    std::reverse(r.fields.begin(), r.fields.end());
    std::rotate(r.fields.begin(), r.fields.end() - 1, r.fields.end());
    shuffled += csv_record(r.fields);
  }
  Personality a = base(), b = base();
  std::vector<std::string> wa, wb;
  channels_from_csv(fixture(), a, wa);
  channels_from_csv(shuffled, b, wb);
  EXPECT_TRUE(same_bytes(a, b));
  // Only the number of warnings is compared, because their order follows the header and so differs
  // here.
  EXPECT_EQ(wa.size(), wb.size());
}

TEST(ChirpCsv, OlderFilesAndOnlyTheColumnsThatMatter) {
  // No RxDtcsCode column: the receive code is DtcsCode. Missing columns read as
  // empty; an unknown column with values is ignored with a warning; a row of
  // empty cells is no channel.
  std::string text =
      "Frequency,Location,Tone,DtcsCode,DtcsPolarity,CrossMode,Colour\n"
      "155.000000,1,Cross,025,NR,DTCS->DTCS,red\n"
      "155.500000,2,,,,,\n"
      ",,,,,,\n";
  Personality p = base();
  std::vector<std::string> warnings;
  // With polarity NR the one code 025 is normal on transmit and reversed on receive. The second
  // row has no Duplex column to read, so its transmit frequency equals the receive one.
  channels_from_csv(text, p, warnings);
  ConstChannelRecord c = static_cast<const Personality&>(p).channel(0);
  EXPECT_EQ(c.tx_freq(), 155.0);
  EXPECT_EQ(c.tx_squelch_type(), SQUELCH_CODE);
  EXPECT_EQ(c.tx_squelch_value(), 025);
  EXPECT_EQ(c.rx_squelch_type(), SQUELCH_CODE_INVERTED);
  EXPECT_EQ(c.rx_squelch_value(), 025);
  EXPECT_EQ(static_cast<const Personality&>(p).channel(1).tx_freq(), 155.5);
  EXPECT_EQ(warnings, std::vector<std::string>{"column Colour is ignored: this radio cannot hold it"});
}

TEST(ChirpCsv, ExportWritesEveryChannelInTheToolsForm) {
  Personality p = base();
  std::vector<std::string> warnings;
  channels_from_csv(fixture(), p, warnings);
  // Channel 4 shows the receive code 114 copied into DtcsCode, as only its receive side has a
  // code. Channel 5 is the opposite case, where RxDtcsCode stays at the default 023. Channel 6 has
  // transmit frequency 0 and so becomes "off". Channels 7 and 8 are empty yet still get rows.
  std::string expected =
      "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,"
      "RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE\r\n"
      "1,,151.625000,,0.000000,TSQL,100.0,100.0,023,NN,023,Tone->Tone,FM,5.00,,,,,,,\r\n"
      "2,,159.012500,split,154.100000,Tone,103.5,88.5,023,NN,023,Tone->Tone,FM,5.00,,,,,,,\r\n"
      "3,,155.005000,split,155.605000,DTCS,88.5,88.5,047,RN,047,Tone->Tone,FM,5.00,,,,,,,\r\n"
      "4,,155.006250,split,154.406250,Cross,67.0,88.5,114,NR,114,Tone->DTCS,FM,5.00,,,,,,,\r\n"
      "5,,153.200000,,0.000000,Cross,88.5,88.5,131,RN,023,DTCS->,FM,5.00,,,,,,,\r\n"
      "6,,156.800000,off,0.000000,Cross,88.5,71.9,023,NN,023,->Tone,FM,5.00,,,,,,,\r\n"
      "7,,0.000000,,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,FM,5.00,,,,,,,\r\n"
      "8,,0.000000,,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,FM,5.00,,,,,,,\r\n";
  EXPECT_EQ(channels_to_csv(p), expected);
}

TEST(ChirpCsv, ExportThenImportKeepsTheChannelPlan) {
  // The fixed seed is meant to give the same run each time, and n in the messages tells which
  // personality failed.
  RandomPersonalities random(99);
  for (int n = 0; n < 500; ++n) {
    Personality p = random.make(n % 2 == 0);
    // The import goes into a copy, not a blank, because the CSV does not carry the header or the
    // flags and the import keeps them from its target.
    Personality q = p;
    std::vector<std::string> warnings;
    channels_from_csv(channels_to_csv(p), q, warnings);
    EXPECT_TRUE(warnings.empty());
    // Covers every record, including those past the channel count, which the import must leave
    // alone.
    for (uint8_t i = 0; i < CHANNEL_RECORDS; ++i) {
      ConstChannelRecord a = static_cast<const Personality&>(p).channel(i);
      ConstChannelRecord b = static_cast<const Personality&>(q).channel(i);
      // Frequencies pass through six decimals, so a hertz is all that can move.
      ASSERT_NEAR(a.tx_freq(), b.tx_freq(), 1e-6) << n << " channel " << int(i + 1);
      ASSERT_NEAR(a.rx_freq(), b.rx_freq(), 1e-6) << n << " channel " << int(i + 1);
      // From the transmit squelch value to the end of the record the bytes must match exactly;
      // only the frequencies above are given a tolerance.
      ASSERT_EQ(memcmp(p.bytes + OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * i + RECORD_TX_SQUELCH_VALUE,
                       q.bytes + OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * i + RECORD_TX_SQUELCH_VALUE,
                       CHANNEL_RECORD_SIZE - RECORD_TX_SQUELCH_VALUE),
                0)
          << n << " channel " << int(i + 1);
    }
    ASSERT_EQ(memcmp(p.bytes, q.bytes, OFFSET_CHANNELS), 0);
  }
}

TEST(ChirpCsv, ExportRefusesWhatTheCsvCannotHold) {
  Personality p = base();
  // Channel 3 has no frequency in base(), yet its squelch is still checked: export refuses a bad
  // key in an unused channel too.
  p.channel(2).set_rx_squelch_type(SQUELCH_CODE);
  p.channel(2).set_rx_squelch_value(1);
  try {
    channels_to_csv(p);
    ADD_FAILURE() << "not refused";
  } catch (const Refusal& r) {
    EXPECT_STREQ(r.what(), "channel 3 rx: code key 1 is not in the code table");
  }
}

}  // namespace
