// The channel table as the generic CSV of the common open-source radio
// programming tool: one row per channel, receive frequency, duplex and offset,
// tone mode with tones and digital codes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "personality/personality.h"

// The columns of the generic CSV, in the order that export writes them.
extern const char* const CHIRP_COLUMNS[21];

// The tones and digital codes the tool offers (tones in tenths of a hertz, codes
// as the decimal integers that print as their octal digits, as in DIGITAL_CODES).
extern const uint16_t CHIRP_TONES[50];
extern const uint16_t CHIRP_CODES[104];

// The Power the tool writes for a radio that says nothing of its power; this
// radio's power is not in the personality.
extern const char CHIRP_DEFAULT_POWER[];

// The CSV text of channels 1 to the channel count of `p`: one row for each channel
// with a receive frequency, Location its channel number, Power 50W. Squelch tail
// elimination and the carrier control timer flag have no column. Codes carry
// their meaning on the air: in the two UHF bands a receive code's polarity is
// written reversed from the stored one, as the report shows it; a code that is
// not among the tool's codes is written as its inverse with the other polarity
// when that one is. Adds to `warnings` one line for each channel the tool cannot
// hold as it is ("channel 3: ..."): a transmit-only channel (no row), a tone or
// code the tool does not offer (written; a tone it cannot read is left out).
// Throws Refusal naming the channel for a value the CSV cannot carry at all (a
// channel count code out of range, an unknown squelch type or code key, a
// frequency that is not finite).
std::string channels_to_csv(const Personality& p, std::vector<std::string>& warnings);

// Where each channel of an import came from, for messages about it.
struct CsvChannelSource {
  int row;                 // the CSV row (the file's line; the header is row 1); 0: no row
  const char* tx_freq;     // the column each field was taken from
  const char* rx_freq;
  const char* tx_squelch;
  const char* rx_squelch;
};
struct CsvImport {
  std::vector<CsvChannelSource> channels;  // channels[i]: where channel i + 1 came from
};

// Replaces the channels of `p` by the CSV's, read as the tool reads its files:
// comment lines (first field starting with '#') are skipped, a row's fields
// beyond the header's columns are not read, a row without a Frequency (or 0) is
// no channel, Mode FM and NFM are taken. Location n goes to channel n, or to
// channel n + 1 in a file whose smallest Location is 0; a channel without a row
// becomes empty. With `renumber` the rows fill channels 1, 2, ... in Location
// order instead. A channel keeps the squelch tail elimination and carrier control
// timer flags it had in `p` when it was in use there (a frequency not 0), else
// they are 0; a code that is on the air the one `p` had there keeps its stored
// form. The header of `p` is kept. Adds to `warnings` one line per ignored column
// that holds a value and per row skipped. Throws Refusal "row R, column C" for a
// value this radio cannot hold, with `p` unchanged.
CsvImport channels_from_csv(const std::string& text, Personality& p,
                            std::vector<std::string>& warnings, bool renumber = false);
