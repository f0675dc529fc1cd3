// The personality file: the complete programming of one radio, 4104 bytes with
// every value at a fixed offset. A Personality keeps the bytes exactly as read;
// the accessors read and write the documented fields in little-endian order, so
// a file written back differs only in the bytes that were set.
#pragma once

#include <stdint.h>

#include "platform/file.h"

constexpr uint16_t PERSONALITY_SIZE = 4104;
constexpr uint16_t PERSONALITY_HEADER_SIZE = 264;
constexpr uint16_t CHANNEL_RECORD_SIZE = 30;
constexpr uint8_t CHANNEL_RECORDS = 128;
constexpr uint8_t RADIO_TEXT_LINES = 7;
constexpr uint8_t RADIO_TEXT_LINE_SIZE = 35;  // 34 characters and a NUL
constexpr uint8_t LAST_PROGRAMMED_SIZE = 11;
constexpr uint8_t RADIO_SOFTWARE_SIZE = 3;

// Header field offsets.
constexpr uint16_t OFFSET_CCT_TIMER = 0;
constexpr uint16_t OFFSET_BAND = 1;
constexpr uint16_t OFFSET_CHANNEL_COUNT_CODE = 2;
constexpr uint16_t OFFSET_FLASH_DISPLAY_LIGHTS = 3;
constexpr uint16_t OFFSET_FLASH_CHANNEL_LIGHTS = 4;
constexpr uint16_t OFFSET_LAST_PROGRAMMED = 5;
constexpr uint16_t OFFSET_RADIO_SOFTWARE = 16;
constexpr uint16_t OFFSET_RADIO_TEXT = 19;
constexpr uint16_t OFFSET_CHANNELS = 264;

// Field offsets within a channel record.
constexpr uint8_t RECORD_TX_FREQ = 0;
constexpr uint8_t RECORD_RX_FREQ = 8;
constexpr uint8_t RECORD_TX_SQUELCH_VALUE = 16;
constexpr uint8_t RECORD_TX_STE = 18;
constexpr uint8_t RECORD_TX_SQUELCH_TYPE = 20;
constexpr uint8_t RECORD_RX_SQUELCH_VALUE = 22;
constexpr uint8_t RECORD_RX_STE = 24;
constexpr uint8_t RECORD_RX_SQUELCH_TYPE = 26;
constexpr uint8_t RECORD_CCT_ENABLE = 28;

// Squelch types of tx_squelch_type and rx_squelch_type.
constexpr uint16_t SQUELCH_NONE = 0;
constexpr uint16_t SQUELCH_CODE = 1;           // value: code key, normal polarity
constexpr uint16_t SQUELCH_CODE_INVERTED = 2;  // value: code key of the normal code
constexpr uint16_t SQUELCH_TONE = 3;           // value: tone in tenths of a hertz

constexpr uint8_t BAND_COUNT = 6;
constexpr uint8_t CHANNEL_COUNT_CODES = 3;

// Little-endian and IEEE-754 access to a byte buffer, independent of the host.
uint16_t get_u16(const uint8_t* at);
void put_u16(uint8_t* at, uint16_t value);
double get_double(const uint8_t* at);
void put_double(uint8_t* at, double value);

// One 30-byte channel record, seen through the bytes of its Personality.
class ChannelRecord {
 public:
  explicit ChannelRecord(uint8_t* bytes) : bytes_(bytes) {}

  double tx_freq() const { return get_double(bytes_ + RECORD_TX_FREQ); }
  double rx_freq() const { return get_double(bytes_ + RECORD_RX_FREQ); }
  uint16_t tx_squelch_value() const { return get_u16(bytes_ + RECORD_TX_SQUELCH_VALUE); }
  uint16_t tx_ste() const { return get_u16(bytes_ + RECORD_TX_STE); }
  uint16_t tx_squelch_type() const { return get_u16(bytes_ + RECORD_TX_SQUELCH_TYPE); }
  uint16_t rx_squelch_value() const { return get_u16(bytes_ + RECORD_RX_SQUELCH_VALUE); }
  uint16_t rx_ste() const { return get_u16(bytes_ + RECORD_RX_STE); }
  uint16_t rx_squelch_type() const { return get_u16(bytes_ + RECORD_RX_SQUELCH_TYPE); }
  uint16_t cct_enable() const { return get_u16(bytes_ + RECORD_CCT_ENABLE); }

  void set_tx_freq(double v) { put_double(bytes_ + RECORD_TX_FREQ, v); }
  void set_rx_freq(double v) { put_double(bytes_ + RECORD_RX_FREQ, v); }
  void set_tx_squelch_value(uint16_t v) { put_u16(bytes_ + RECORD_TX_SQUELCH_VALUE, v); }
  void set_tx_ste(uint16_t v) { put_u16(bytes_ + RECORD_TX_STE, v); }
  void set_tx_squelch_type(uint16_t v) { put_u16(bytes_ + RECORD_TX_SQUELCH_TYPE, v); }
  void set_rx_squelch_value(uint16_t v) { put_u16(bytes_ + RECORD_RX_SQUELCH_VALUE, v); }
  void set_rx_ste(uint16_t v) { put_u16(bytes_ + RECORD_RX_STE, v); }
  void set_rx_squelch_type(uint16_t v) { put_u16(bytes_ + RECORD_RX_SQUELCH_TYPE, v); }
  void set_cct_enable(uint16_t v) { put_u16(bytes_ + RECORD_CCT_ENABLE, v); }

 private:
  uint8_t* bytes_;
};

// A read-only view of a channel record.
class ConstChannelRecord {
 public:
  explicit ConstChannelRecord(const uint8_t* bytes) : bytes_(bytes) {}
  double tx_freq() const { return get_double(bytes_ + RECORD_TX_FREQ); }
  double rx_freq() const { return get_double(bytes_ + RECORD_RX_FREQ); }
  uint16_t tx_squelch_value() const { return get_u16(bytes_ + RECORD_TX_SQUELCH_VALUE); }
  uint16_t tx_ste() const { return get_u16(bytes_ + RECORD_TX_STE); }
  uint16_t tx_squelch_type() const { return get_u16(bytes_ + RECORD_TX_SQUELCH_TYPE); }
  uint16_t rx_squelch_value() const { return get_u16(bytes_ + RECORD_RX_SQUELCH_VALUE); }
  uint16_t rx_ste() const { return get_u16(bytes_ + RECORD_RX_STE); }
  uint16_t rx_squelch_type() const { return get_u16(bytes_ + RECORD_RX_SQUELCH_TYPE); }
  uint16_t cct_enable() const { return get_u16(bytes_ + RECORD_CCT_ENABLE); }

 private:
  const uint8_t* bytes_;
};

struct Personality {
  uint8_t bytes[PERSONALITY_SIZE];

  uint8_t cct_timer() const { return bytes[OFFSET_CCT_TIMER]; }
  uint8_t band() const { return bytes[OFFSET_BAND]; }
  uint8_t channel_count_code() const { return bytes[OFFSET_CHANNEL_COUNT_CODE]; }
  uint8_t flash_display_lights() const { return bytes[OFFSET_FLASH_DISPLAY_LIGHTS]; }
  uint8_t flash_channel_lights() const { return bytes[OFFSET_FLASH_CHANNEL_LIGHTS]; }
  void set_cct_timer(uint8_t v) { bytes[OFFSET_CCT_TIMER] = v; }
  void set_band(uint8_t v) { bytes[OFFSET_BAND] = v; }
  void set_channel_count_code(uint8_t v) { bytes[OFFSET_CHANNEL_COUNT_CODE] = v; }
  void set_flash_display_lights(uint8_t v) { bytes[OFFSET_FLASH_DISPLAY_LIGHTS] = v; }
  void set_flash_channel_lights(uint8_t v) { bytes[OFFSET_FLASH_CHANNEL_LIGHTS] = v; }

  // The 11 bytes of last_programmed; the text need not hold a NUL.
  const uint8_t* last_programmed() const { return bytes + OFFSET_LAST_PROGRAMMED; }
  uint8_t* last_programmed() { return bytes + OFFSET_LAST_PROGRAMMED; }
  // The 3 bytes of radio_software (digit, '.', digit), never terminated.
  const uint8_t* radio_software() const { return bytes + OFFSET_RADIO_SOFTWARE; }
  uint8_t* radio_software() { return bytes + OFFSET_RADIO_SOFTWARE; }
  // The 35 bytes of radio text line `line` (0 to 6); the text need not hold a NUL.
  const uint8_t* radio_text(uint8_t line) const {
    return bytes + OFFSET_RADIO_TEXT + RADIO_TEXT_LINE_SIZE * line;
  }
  uint8_t* radio_text(uint8_t line) { return bytes + OFFSET_RADIO_TEXT + RADIO_TEXT_LINE_SIZE * line; }

  // Channel record `index` (0 to 127); channel number n is record n - 1.
  ChannelRecord channel(uint8_t index) {
    return ChannelRecord(bytes + OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * index);
  }
  ConstChannelRecord channel(uint8_t index) const {
    return ConstChannelRecord(bytes + OFFSET_CHANNELS + CHANNEL_RECORD_SIZE * index);
  }
};

static_assert(sizeof(Personality) == PERSONALITY_SIZE);

// Zero-fills `p`, then reads up to PERSONALITY_SIZE bytes of `name` into it.
// `mode` is FileMode::read or FileMode::update. When `length` is given, the
// file's length is stored there. Returns 1 when the file was opened and read,
// 0 when it cannot be opened or read (the reason: fs.last_error()).
int load_personality(FileSystem& fs, const char* name, FileMode mode, Personality& p,
                     int32_t* length = nullptr);

// Replaces file `name` with the 4104 bytes of `p`, atomically: on failure the
// old file is untouched. Returns 1, or 0 when the file cannot be written.
// 1 when file `name` still holds exactly the bytes of `p` (its 4104 bytes, each
// the same), so that saving `p` over it loses nothing another program wrote
// there meanwhile; 0 when it differs or cannot be read.
int personality_file_holds(FileSystem& fs, const char* name, const Personality& p);
int save_personality(FileSystem& fs, const char* name, const Personality& p);

// Band names, "LB 29.7 - 42" to "800 806 - 825", for band codes 0 to 5; null beyond.
const char* band_name(uint8_t band);
// Channel count names, " 2 Channel Radio" to "16 Channel Radio", for codes 0 to 2; null beyond.
const char* channel_count_name(uint8_t code);
// Channels in use: 2, 8 or 16 for codes 0, 1 and 2; 0 for any other code.
uint8_t channel_count(uint8_t code);

// One digital squelch code: its number and inverse number as the decimal
// integers that print as their octal digits (023 is held as 23), and its key.
struct DigitalCode {
  uint16_t number;
  uint16_t inverse;
  uint16_t key;
};
constexpr uint8_t DIGITAL_CODE_COUNT = 104;
extern const DigitalCode DIGITAL_CODES[DIGITAL_CODE_COUNT];

// The code number of code key `key` (flag 0), or its inverse code number (flag
// not 0). A key that is not in the table yields 0.
uint16_t code_number(uint16_t key, int inverse);
// 1 when `key` is the key of a code of the table, else 0.
int code_key_known(uint16_t key);

// A digital code as it goes over the air: the code of the table with key `key`, sent
// or received with normal (inverted 0) or inverted (inverted 1) polarity.
struct AirCode {
  uint16_t key;
  uint8_t inverted;
};
// 1 in the two UHF bands (band codes 3 and 4), whose radios receive a stored receive
// code with its polarity reversed; 0 in every other band.
int receive_polarity_reversed(uint8_t band);
// The code on the air of a stored squelch of type `type` and value `value`, sent
// (receive 0) or received (receive 1) by a radio of band `band`. Returns 1 with *air
// set when the type is SQUELCH_CODE or SQUELCH_CODE_INVERTED, else 0.
int code_on_air(uint16_t type, uint16_t value, int receive, uint8_t band, AirCode* air);
// The squelch type that stores `air` (with value air.key) for that direction and band.
uint16_t stored_code_type(AirCode air, int receive, uint8_t band);
// 1 when a and b are one signal on the air: the same code with the same polarity, or
// a code and the code it becomes with the other polarity (023 inverted is 047 normal).
// A key that is not in the table is the same only as itself.
int same_on_air(AirCode a, AirCode b);
