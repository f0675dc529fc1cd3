// The channel table as generic CSV: the hand-written export fixture imports,
// refusals name row and column, columns come in any order, export reads back.
#include "perconv/chirp_csv.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "testing/temp_dir.h"
#include "perconv/csv.h"
#include "perconv/refusal.h"
#include "perconv/test_personalities.h"

namespace {

// Reads the file anew on each call through the source directory macro, so the working directory
// does not matter and callers can edit their copy. The tests lean on its layout: seven lines, with
// Locations 0, 1, 2, 5, 3, 4 in rows 2 to 7. Moving or adding a row shifts the row numbers they
// expect.
std::string fixture() { return read_file(SUITE_SOURCE_DIR "/perconv/testdata/chirp_export.csv"); }

// An 8-channel VHF personality with a header worth keeping and flags in its channels.
Personality base() {
  Personality p;
  // Whole personalities are compared byte for byte, so every byte needs a known value before the
  // fields are set.
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(2);
  // Code 1 gives 8 channels; code 0, which another test sets, gives 2.
  p.set_channel_count_code(1);
  p.set_cct_timer(5);
  memcpy(p.radio_text(0), "Fleet 12", 8);
  memcpy(p.radio_software(), "1.3", 3);
  // The record writes through to the bytes of `p`, so nothing has to be stored back. Channel 1 has
  // a frequency and so counts as in use: an import that fills it must keep these two flags.
  ChannelRecord c0 = p.channel(0);
  c0.set_rx_freq(150.0);
  c0.set_tx_ste(1);
  c0.set_cct_enable(1);
  p.channel(5).set_rx_ste(1);  // an unused channel: its flag does not carry over
  // The fixture has no row for channel 8, so these frequencies must be gone after an import.
  ChannelRecord c7 = p.channel(7);
  c7.set_rx_freq(160.0);
  c7.set_tx_freq(160.0);
  return p;
}

// Code keys are written as octal literals: a code below 400 has its octal value as key.
struct Expected {
  // Frequencies are in MHz, with 0 for none. Tone values are in tenths of a hertz, so 1035 is
  // 103.5 Hz.
  double rx, tx;
  uint16_t tx_type, tx_value, rx_type, rx_value, tx_ste, rx_ste, cct;
};

TEST(ChirpCsv, HandWrittenExportImports) {
  Personality p = base();
  std::vector<std::string> warnings;
  CsvImport import = channels_from_csv(fixture(), p, warnings);

  // Channel 1 shows the flags kept from base(): tx_ste and cct are 1 though the CSV has no column
  // for them. Channel 6 has rx_ste 0 although base() set it, because that channel had no frequency
  // there. The last two rows are all zero, which for channel 8 means that the old 160.0 was
  // cleared.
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
    // The cast selects the const overload of channel(), which returns the read-only record.
    ConstChannelRecord r = static_cast<const Personality&>(p).channel(i);
    const Expected& e = expected[i];
    // The doubles are compared exactly, so a frequency that differs from the decimal literal in
    // its last bit fails.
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
  // The bytes before OFFSET_CHANNELS are the header; a fresh base() serves as the reference.
  EXPECT_EQ(memcmp(p.bytes, b.bytes, OFFSET_CHANNELS), 0);
  std::vector<int> rows;
  for (const CsvChannelSource& c : import.channels) rows.push_back(c.row);
  // The smallest Location in the fixture is 0, so Location n lands on channel n + 1. Row 5 holds
  // Location 5 and becomes channel 6, while rows 6 and 7 hold Locations 3 and 4 and become
  // channels 4 and 5. The 0s mark channels without a row.
  EXPECT_EQ(rows, (std::vector<int>{2, 3, 4, 6, 7, 5, 0, 0}));
  // Channel 4 sends a tone and receives a code, so its two sides must name different source
  // columns.
  EXPECT_STREQ(import.channels[3].tx_squelch, "rToneFreq");
  EXPECT_STREQ(import.channels[3].rx_squelch, "RxDtcsCode");
  EXPECT_STREQ(import.channels[1].tx_freq, "Offset");

  std::vector<std::string> once = {
      "column Name is ignored: this radio cannot hold it",
      "column Skip is ignored: this radio cannot hold it",
      "column Power is ignored: this radio cannot hold it",
      "column Comment is ignored: this radio cannot hold it",
  };
  // Comparing the whole vector fixes the number and order of the warnings: one for a column,
  // however many rows have a value in it.
  EXPECT_EQ(warnings, once);
}

// The fixture with one cell changed; row from 1 as a spreadsheet counts (header 1).
std::string with_cell(const std::string& text, size_t row, const char* column, const std::string& value) {
  // Parses the text and writes it out again, so quoting may change but no other field does. The
  // header is records[0], hence row - 1 below; a row of 0 would wrap around.
  std::vector<CsvRecord> records = parse_csv(text);
  auto& header = records[0].fields;
  // For a name that is not in the header this is the header's length, and at() below then throws
  // on a row no longer than the header instead of writing past its end.
  size_t col = static_cast<size_t>(std::find(header.begin(), header.end(), column) - header.begin());
  records[row - 1].fields.at(col) = value;
  std::string out;
  for (const CsvRecord& r : records) out += csv_record(r.fields);
  return out;
}

TEST(ChirpCsv, RefusalsNameRowAndColumn) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::string f = fixture();
  std::string twice = f;
  // The first "Skip" in the text is the header's, so only the column name changes and Tone appears
  // twice. The edit of "Frequency" below relies on the same thing.
  twice.replace(twice.find("Skip"), 4, "Tone");
  std::string no_frequency = f;
  no_frequency.replace(no_frequency.find("Frequency"), 9, "Freq");
  const Case cases[] = {
      {with_cell(f, 2, "Frequency", "151.625.0"),
       "row 2, column Frequency: \"151.625.0\" is not a frequency in MHz"},
      {with_cell(f, 3, "Frequency", "-1"), "row 3, column Frequency: \"-1\" is not a frequency in MHz"},
      {with_cell(f, 3, "Duplex", "minus"),
       "row 3, column Duplex: \"minus\" is not empty, +, -, split or off"},
      {with_cell(f, 3, "Offset", ""), "row 3, column Offset: \"\" is not a frequency in MHz"},
      {with_cell(f, 2, "Mode", "AM"),
       "row 2, column Mode: \"AM\" is not FM or NFM: this radio would transmit FM on it"},
      {with_cell(f, 6, "Mode", "DMR"),
       "row 6, column Mode: \"DMR\" is not FM or NFM: this radio would transmit FM on it"},
      {with_cell(f, 2, "Tone", "TSQL-R"),
       "row 2, column Tone: \"TSQL-R\" is not a tone mode this radio can hold"},
      {with_cell(f, 5, "CrossMode", "Tone->DV"),
       "row 5, column CrossMode: \"Tone->DV\" is not a cross mode this radio can hold"},
      {with_cell(f, 3, "rToneFreq", "103.55"),
       "row 3, column rToneFreq: \"103.55\" is not a tone this radio knows"},
      {with_cell(f, 2, "cToneFreq", "0"), "row 2, column cToneFreq: \"0\" is not a tone this radio knows"},
      {with_cell(f, 4, "DtcsCode", "205"), "row 4, column DtcsCode: \"205\" is not a code of the code table"},
      {with_cell(f, 4, "DtcsCode", "999"), "row 4, column DtcsCode: \"999\" is not a code of the code table"},
      {with_cell(f, 6, "RxDtcsCode", "058"),
       "row 6, column RxDtcsCode: \"058\" is not a code of the code table"},
      {with_cell(f, 4, "DtcsPolarity", "NX"),
       "row 4, column DtcsPolarity: \"NX\" is not two letters N or R"},
      {with_cell(f, 7, "Location", "4.5"), "row 7, column Location: \"4.5\" is not a whole number"},
      {with_cell(f, 7, "Location", "2"), "row 7, column Location: location 2 is also in row 4"},
      {with_cell(f, 5, "Location", "9"),
       "row 5, column Location: location 9 is channel 10, beyond the 8 channels of this radio "
       "(--renumber fills the channels in the order of Location)"},
      {with_cell(f, 2, "Location", "-1"), "row 2, column Location: location -1 is not a channel number"},
      {twice, "row 1, column Tone: the column is given twice"},
      {no_frequency, "row 1: no column Frequency"},
      {f + "6,\"open", "line 8: a quoted field is not closed"},
      {"", "the file holds no header"},
  };
  for (const Case& c : cases) {
    // A fresh personality for each case keeps one case from affecting the next.
    Personality p = base();
    std::vector<std::string> warnings;
    try {
      channels_from_csv(c.text, p, warnings);
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const Refusal& r) {
      // rfind with position 0 can match only at the start, so this is a prefix test: a refusal may
      // say more after the expected text.
      EXPECT_EQ(std::string(r.what()).rfind(c.message, 0), 0u) << r.what();
      // A refusal must leave no partial import behind, even when earlier rows were valid.
      EXPECT_TRUE(same_bytes(p, base())) << c.message;
    }
  }
}

TEST(ChirpCsv, MoreRowsThanChannelsAreRefusedAtTheFirstRowTooMany) {
  Personality p = base();
  // With 2 channels, Locations 0 and 1 fit and Location 2 in row 4 is the first too many. Both
  // modes stop at that row, but for different reasons: without renumbering the Location maps to
  // channel 3, with it the row is the third in Location order.
  p.set_channel_count_code(0);
  std::vector<std::string> warnings;
  for (bool renumber : {false, true}) {
    try {
      channels_from_csv(fixture(), p, warnings, renumber);
      ADD_FAILURE() << "not refused";
    } catch (const Refusal& r) {
      EXPECT_STREQ(r.what(), renumber ? "row 4, column Location: more rows than the 2 channels of "
                                        "this radio"
                                      : "row 4, column Location: location 2 is channel 3, beyond "
                                        "the 2 channels of this radio (--renumber fills the "
                                        "channels in the order of Location)");
    }
  }
}

TEST(ChirpCsv, ColumnsMayComeInAnyOrder) {
  std::vector<CsvRecord> records = parse_csv(fixture());
  // Reverse the columns and move the last to the front: every column moves.
  std::string shuffled;
  // The header goes through the same permutation as the rows, so each value stays under its column
  // name. This holds only while every record has as many fields as the header.
  for (CsvRecord& r : records) {
    std::reverse(r.fields.begin(), r.fields.end());
    std::rotate(r.fields.begin(), r.fields.end() - 1, r.fields.end());
    shuffled += csv_record(r.fields);
  }
  Personality a = base(), b = base();
  std::vector<std::string> wa, wb;
  channels_from_csv(fixture(), a, wa);
  channels_from_csv(shuffled, b, wb);
  // Compares all bytes, so a column found by position instead of by name would show up here.
  EXPECT_TRUE(same_bytes(a, b));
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
  channels_from_csv(text, p, warnings);
  ConstChannelRecord c = static_cast<const Personality&>(p).channel(0);
  // There is no Duplex or Offset column, so the channel transmits on its receive frequency.
  EXPECT_EQ(c.tx_freq(), 155.0);
  EXPECT_EQ(c.tx_squelch_type(), SQUELCH_CODE);
  EXPECT_EQ(c.tx_squelch_value(), 025);
  // The R in NR is the second letter and belongs to the receive side; the N leaves the transmit
  // code normal.
  EXPECT_EQ(c.rx_squelch_type(), SQUELCH_CODE_INVERTED);
  EXPECT_EQ(c.rx_squelch_value(), 025);
  EXPECT_EQ(static_cast<const Personality&>(p).channel(1).tx_freq(), 155.5);
  // The row of empty cells brings no warning, unlike a row that has a Location but no Frequency,
  // which the next test covers.
  EXPECT_EQ(warnings, std::vector<std::string>{"column Colour is ignored: this radio cannot hold it"});
}

// Lines the tool writes or reads in its own way.
TEST(ChirpCsv, RowsAsTheToolReadsThem) {
  // Rows are counted by line with comment lines included: the header is row 2 here, Location 1 is
  // row 3, Location 2 is row 5 and Location 3 is row 6. The quoted comment shows that the # is
  // looked for in the parsed field, not in the raw line.
  const std::string text =
      "# Exported for the north site\r\n"
      "Location,Frequency,Duplex,Offset,Tone,rToneFreq,Mode\r\n"
      "1,151.625000,+,,TSQL,100.0,NFM,old,layout,fields\r\n"
      "\"# a comment, quoted\",,,,,,\r\n"
      "2,,,,,,FM\r\n"
      "3,152.000000,-,0.600000,Tone,67.0,\r\n";
  Personality p = base();
  std::vector<std::string> warnings;
  CsvImport import = channels_from_csv(text, p, warnings);
  const Personality& q = p;
  // Duplex + with no Offset transmits on the receive frequency; TSQL takes the
  // one tone column there is; the fields past the header's are not read.
  EXPECT_EQ(q.channel(0).rx_freq(), 151.625);
  EXPECT_EQ(q.channel(0).tx_freq(), 151.625);
  EXPECT_EQ(q.channel(0).tx_squelch_type(), SQUELCH_TONE);
  EXPECT_EQ(q.channel(0).tx_squelch_value(), 1000);
  EXPECT_EQ(q.channel(0).rx_squelch_type(), SQUELCH_TONE);
  EXPECT_EQ(q.channel(0).rx_squelch_value(), 1000);
  // The std::string makes this compare text; two const char pointers would be compared by address.
  EXPECT_EQ(import.channels[0].rx_squelch, std::string("rToneFreq"));
  // Location 2 has no frequency: no channel, as the tool reads it.
  EXPECT_EQ(q.channel(1).rx_freq(), 0.0);
  EXPECT_EQ(import.channels[1].row, 0);
  // 152.0 less the offset of 0.6 gives 151.4. The row's Mode is empty, which is accepted.
  EXPECT_EQ(q.channel(2).tx_freq(), 151.4);
  EXPECT_EQ(import.channels[2].row, 6);
  // Nothing is said of the three fields beyond the header or of the two comment lines.
  EXPECT_EQ(warnings, std::vector<std::string>{"row 5 has no Frequency: it is no channel, as CHIRP reads it"});
}

// Location n is channel n; a file counting from 0 is shifted by one; gaps stay
// empty; --renumber packs the rows in Location order.
TEST(ChirpCsv, LocationsNameTheChannels) {
  struct Case {
    std::vector<int> locations;  // in file order, each row on 150.0 + location MHz
    bool renumber;
    std::vector<int> channels;   // 8 channels: the location in each, -1 for empty
  };
  // In {0, 3, 7} the 0 shifts every row by one, so Location 7 just fits as channel 8. {3, 4} has
  // no 0, so nothing shifts and channels 1 and 2 stay empty. Locations 9 and 20 lie beyond the 8
  // channels and are possible only because renumbering sorts them into channels 2 and 3.
  const Case cases[] = {
      {{1, 2, 5}, false, {1, 2, -1, -1, 5, -1, -1, -1}},
      {{5, 1, 8}, false, {1, -1, -1, -1, 5, -1, -1, 8}},
      {{0, 3, 7}, false, {0, -1, -1, 3, -1, -1, -1, 7}},
      {{3, 4}, false, {-1, -1, 3, 4, -1, -1, -1, -1}},
      {{9, 3, 20}, true, {3, 9, 20, -1, -1, -1, -1, -1}},
      {{0, 7}, true, {0, 7, -1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    std::string text = "Location,Frequency\r\n";
    // The frequency encodes the Location, so reading a channel back tells which row filled it:
    // Location 5 is on 155.0.
    for (int l : c.locations) text += std::to_string(l) + "," + std::to_string(150 + l) + ".0\r\n";
    Personality p = base();
    std::vector<std::string> warnings;
    channels_from_csv(text, p, warnings, c.renumber);
    for (uint8_t i = 0; i < 8; ++i) {
      const Personality& q = p;
      double expected = c.channels[i] < 0 ? 0.0 : 150.0 + c.channels[i];
      EXPECT_EQ(q.channel(i).rx_freq(), expected) << text << "channel " << i + 1;
      if (c.channels[i] < 0) {
        // A gap is empty through and through, whatever BASE had there.
        EXPECT_TRUE(std::all_of(q.bytes + OFFSET_CHANNELS + 30 * i, q.bytes + OFFSET_CHANNELS + 30 * (i + 1),
                                [](uint8_t b) { return b == 0; }))
            << text << "channel " << i + 1;
      }
    }
  }
}

// The codes of the code table of which neither form, the code or its inverse,
// is one the tool offers: the 26 that export warns of.
TEST(ChirpCsv, TwentySixCodesTheToolHoldsInNeitherForm) {
  auto offered = [](uint16_t n) {
    return std::find(std::begin(CHIRP_CODES), std::end(CHIRP_CODES), n) != std::end(CHIRP_CODES);
  };
  std::vector<uint16_t> neither;
  for (const DigitalCode& c : DIGITAL_CODES) {
    // Export can write a code as its inverse with the other polarity, so a code is out of reach
    // only when both numbers are missing from CHIRP_CODES.
    if (!offered(c.number) && !offered(c.inverse)) neither.push_back(c.number);
  }
  // These are decimal integers that print as the octal digits: 60 here is the code whose stored
  // key is 060. The order is that of DIGITAL_CODES, so reordering that table breaks the
  // comparison.
  EXPECT_EQ(neither, (std::vector<uint16_t>{60,  66,  67,  75,  76,  104, 117, 123, 135,
                                            144, 150, 153, 161, 163, 164, 213, 217, 227,
                                            231, 235, 262, 276, 307, 312, 324, 363}));
}

// One channel exported: the columns that carry its squelch, and the warning.
TEST(ChirpCsv, ExportWritesWhatTheToolHoldsAndWarnsOfTheRest) {
  struct Case {
    const char* name;
    uint8_t band;
    uint16_t tx_type, tx_value, rx_type, rx_value;
    const char* columns;  // Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,RxDtcsCode,CrossMode
    const char* warning;  // "" for none
  };
  // The polarity letters are transmit, then receive. For 037 stored as a normal receive code in
  // band 4, the UHF reversal makes it 037 inverted on the air, which is the same as 031 normal:
  // the two reversals cancel and the result is NN with 031. Columns that carry nothing for the
  // channel hold the fillers 88.5, 023 and Tone->Tone. A tone of 400 is 40.0 Hz, below the
  // readable range, so that channel falls back from two tones to Tone.
  const Case cases[] = {
      {"code the tool has", 2, SQUELCH_CODE, 023, SQUELCH_CODE_INVERTED, 023,
       "DTCS,88.5,88.5,023,NR,023,Tone->Tone", ""},
      {"037 is 031 inverted on the air", 2, SQUELCH_CODE, 037, SQUELCH_NONE, 0,
       "Cross,88.5,88.5,031,RN,023,DTCS->", ""},
      {"both sides through the inverse", 2, SQUELCH_CODE, 037, SQUELCH_CODE_INVERTED, 037,
       "DTCS,88.5,88.5,031,RN,031,Tone->Tone", ""},
      {"UHF receive normal is inverted", 3, SQUELCH_NONE, 0, SQUELCH_CODE, 023,
       "Cross,88.5,88.5,023,NR,023,->DTCS", ""},
      // The report shows 047 for this receive code: the export says what it means.
      {"UHF receive inverted is normal", 4, SQUELCH_CODE_INVERTED, 023, SQUELCH_CODE_INVERTED, 023,
       "DTCS,88.5,88.5,023,RN,023,Tone->Tone",
       "channel 1: the report shows receive code 047, but the radio receives 023 normal on the "
       "air (the report's 047 is 023 inverted)"},
      {"UHF receive through the inverse", 4, SQUELCH_NONE, 0, SQUELCH_CODE, 037,
       "Cross,88.5,88.5,031,NN,031,->DTCS", ""},
      {"800 receive as stored", 5, SQUELCH_NONE, 0, SQUELCH_CODE, 023,
       "Cross,88.5,88.5,023,NN,023,->DTCS", ""},
      {"code in neither form", 2, SQUELCH_CODE_INVERTED, 060, SQUELCH_NONE, 0,
       "Cross,88.5,88.5,060,RN,023,DTCS->",
       "channel 1: transmit code 060 inverted is not one of CHIRP's 104 codes in either "
       "polarity: a radio may refuse it"},
      {"tone the tool does not offer", 1, SQUELCH_TONE, 1005, SQUELCH_TONE, 1005,
       "TSQL,100.5,100.5,023,NN,023,Tone->Tone",
       "channel 1: transmit tone 100.5 Hz is not one of CHIRP's 50 tones: a radio may refuse it; "
       "receive tone 100.5 Hz is not one of CHIRP's 50 tones: a radio may refuse it"},
      {"tone the tool cannot read", 0, SQUELCH_TONE, 1000, SQUELCH_TONE, 400,
       "Tone,100.0,88.5,023,NN,023,Tone->Tone",
       "channel 1: receive tone 40.0 Hz is not one of CHIRP's 50 tones, and CHIRP reads none "
       "outside 50 - 300 Hz: the channel is written without it"},
  };
  for (const Case& c : cases) {
    Personality p;
    // Zeroing also sets the channel count code to 0, so there are two channels and the second is
    // empty.
    memset(p.bytes, 0, sizeof p.bytes);
    p.set_band(c.band);
    ChannelRecord r = p.channel(0);
    // Bands 3 and 5 both get 460.0 yet treat receive code 023 differently, so the reversal must
    // follow the band number and not the frequency.
    r.set_rx_freq(c.band == 2 ? 155.0 : 460.0);
    r.set_tx_freq(r.rx_freq());
    r.set_tx_squelch_type(c.tx_type);
    r.set_tx_squelch_value(c.tx_value);
    r.set_rx_squelch_type(c.rx_type);
    r.set_rx_squelch_value(c.rx_value);
    std::vector<std::string> warnings;
    std::vector<CsvRecord> rows = parse_csv(channels_to_csv(p, warnings));
    // One header and one channel. ASSERT leaves the test on a mismatch, before rows[1] is indexed
    // below.
    ASSERT_EQ(rows.size(), 2u) << c.name;
    std::string columns;
    // Fields 5 to 11 run from Tone to CrossMode in the order of CHIRP_COLUMNS; a column inserted
    // before them would move this window.
    for (size_t k = 5; k <= 11; ++k) columns += (k > 5 ? "," : "") + rows[1].fields[k];
    EXPECT_EQ(columns, c.columns) << c.name;
    // An empty warning string stands for an empty list, so an unexpected warning fails too.
    EXPECT_EQ(warnings, *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{})
        << c.name;
  }

  // A channel that only transmits is no row, with its warning; an empty one is
  // no row either, silently.
  Personality p;
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(2);
  p.channel(0).set_tx_freq(155.0);
  std::vector<std::string> warnings;
  // Only the header is left. Channel 2, which has no frequency at all, must not add a warning to
  // the one expected below.
  EXPECT_EQ(parse_csv(channels_to_csv(p, warnings)).size(), 1u);
  EXPECT_EQ(warnings, std::vector<std::string>{"channel 1: transmits on 155.000000 MHz but has no "
                                               "receive frequency, and CHIRP takes no channel "
                                               "without one: it is left out"});
}

TEST(ChirpCsv, ExportWritesEveryChannelInTheToolsForm) {
  Personality p = base();
  std::vector<std::string> warnings;
  channels_from_csv(fixture(), p, warnings);
  // The transmit side is written in one of three ways: an empty Duplex with offset 0 when it
  // equals the receive frequency, split with the full transmit frequency in Offset when it
  // differs, and off when there is none, as for channel 6. Channels 7 and 8 are empty and have no
  // row.
  std::string expected =
      "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,"
      "RxDtcsCode,CrossMode,Mode,TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE\r\n"
      "1,,151.625000,,0.000000,TSQL,100.0,100.0,023,NN,023,Tone->Tone,FM,5.00,,50W,,,,,\r\n"
      "2,,159.012500,split,154.100000,Tone,103.5,88.5,023,NN,023,Tone->Tone,FM,5.00,,50W,,,,,\r\n"
      "3,,155.005000,split,155.605000,DTCS,88.5,88.5,047,RN,047,Tone->Tone,FM,5.00,,50W,,,,,\r\n"
      "4,,155.006250,split,154.406250,Cross,67.0,88.5,114,NR,114,Tone->DTCS,FM,5.00,,50W,,,,,\r\n"
      "5,,153.200000,,0.000000,Cross,88.5,88.5,131,RN,023,DTCS->,FM,5.00,,50W,,,,,\r\n"
      "6,,156.800000,off,0.000000,Cross,88.5,71.9,023,NN,023,->Tone,FM,5.00,,50W,,,,,\r\n";
  // The import left its warnings about ignored columns here; without this the check for none would
  // fail.
  warnings.clear();
  EXPECT_EQ(channels_to_csv(p, warnings), expected);
  // The message is evaluated only when the assertion fails, so warnings[0] is not read from an
  // empty vector.
  EXPECT_TRUE(warnings.empty()) << warnings[0];
}

TEST(ChirpCsv, ExportThenImportKeepsTheChannelPlan) {
  RandomPersonalities random(99);
  for (int n = 0; n < 500; ++n) {
    Personality p = random.make(n % 2 == 0);
    // The import goes into a copy, not a blank personality. The CSV has no column for the flags,
    // and a code such as 037 is written as 031 inverted; the import can restore the flags and the
    // stored form only from what the target already holds.
    Personality q = p;
    std::vector<std::string> warnings;
    // Export and import add to the same list, so the loop below checks both. An import warning
    // about a column that export itself fills, such as the 50W in Power, would fail the test.
    channels_from_csv(channels_to_csv(p, warnings), q, warnings);
    // Random tones and codes include some the tool does not offer; they are
    // still written, so the plan comes back whole.
    for (const std::string& w : warnings) {
      if (w.find("the report shows receive code") != std::string::npos) continue;
      EXPECT_NE(w.find("is not one of CHIRP's"), std::string::npos) << w;
      EXPECT_NE(w.find("a radio may refuse it"), std::string::npos) << w;
    }
    for (uint8_t i = 0; i < CHANNEL_RECORDS; ++i) {
      ConstChannelRecord a = static_cast<const Personality&>(p).channel(i);
      ConstChannelRecord b = static_cast<const Personality&>(q).channel(i);
      // Frequencies pass through six decimals, so a hertz is all that can move.
      ASSERT_NEAR(a.tx_freq(), b.tx_freq(), 1e-6) << n << " channel " << int(i + 1);
      ASSERT_NEAR(a.rx_freq(), b.rx_freq(), 1e-6) << n << " channel " << int(i + 1);
      // Compares the rest of the record byte for byte, from the transmit squelch value to its end:
      // squelch as stored and flags, with no tolerance.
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
  // Channel 1 has a receive frequency from base(), so export reaches its squelch, and key 1 is in
  // no entry of the code table.
  p.channel(0).set_rx_squelch_type(SQUELCH_CODE);
  p.channel(0).set_rx_squelch_value(1);
  std::vector<std::string> warnings;
  try {
    channels_to_csv(p, warnings);
    ADD_FAILURE() << "not refused";
  } catch (const Refusal& r) {
    EXPECT_STREQ(r.what(), "channel 1 rx: code key 1 is not in the code table");
  }
  // An empty channel is not written, so what its squelch fields hold does not matter.
  p.channel(0).set_rx_squelch_type(SQUELCH_NONE);
  // Type 9 is unknown and would be refused in a channel with a receive frequency, but channel 3
  // has none.
  p.channel(2).set_rx_squelch_type(9);
  EXPECT_NO_THROW(channels_to_csv(p, warnings));
}

}  // namespace
