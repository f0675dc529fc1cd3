// The channel table as the generic CSV of the common open-source radio
// programming tool: one row per channel, receive frequency, duplex and offset,
// tone mode with tones and digital codes.
#pragma once

#include <string>
#include <vector>

#include "personality/personality.h"

// The columns of the generic CSV, in the order that export writes them.
extern const char* const CHIRP_COLUMNS[21];

// The CSV text of channels 1 to the channel count of `p`, Location from 1,
// every channel a row (an empty one too, so that the rows keep their places).
// Squelch tail elimination and the carrier control timer flag have no column.
// Throws Refusal naming the channel for a value the CSV cannot hold (a channel
// count code out of range, an unknown squelch type or code key, a frequency that
// is not finite).
std::string channels_to_csv(const Personality& p);

// Where each channel of an import came from, for messages about it.
struct CsvChannelSource {
  int row;                 // the CSV row (the header is row 1)
  const char* tx_freq;     // the column each field was taken from
  const char* rx_freq;
  const char* tx_squelch;
  const char* rx_squelch;
};
struct CsvImport {
  std::vector<CsvChannelSource> channels;  // channels[i]: where channel i + 1 came from
};

// Replaces the channels of `p` by the CSV's: rows sorted by Location fill
// channels 1, 2, ...; channels without a row become empty. A channel keeps the
// squelch tail elimination and carrier control timer flags it had in `p` when it
// was in use there (a frequency not 0), else they are 0. The header of `p` is
// kept. Adds to `warnings` one line per ignored column that holds a value.
// Throws Refusal "row R, column C" for a value this radio cannot hold, with `p`
// unchanged.
CsvImport channels_from_csv(const std::string& text, Personality& p,
                            std::vector<std::string>& warnings);
