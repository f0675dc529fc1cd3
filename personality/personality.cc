// The personality file, its band and channel count tables and the digital code table.
#include "personality/personality.h"

#include <string.h>

// Builds the value by shifts, so neither the host's byte order nor the alignment of at matters:
// bytes 02 01 give 0x0102.
uint16_t get_u16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

void put_u16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

double get_double(const uint8_t* at) {
  uint64_t bits = 0;
  // Starts at at[7], the most significant byte, so that after eight shifts at[0] stands in the
  // lowest bits. The value is then copied with memcpy, because reading the integer through a
  // double pointer would break the aliasing rules.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | at[i];
  double value;
  static_assert(sizeof value == sizeof bits);
  memcpy(&value, &bits, sizeof value);
  return value;
}

void put_double(uint8_t* at, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) {
    at[i] = static_cast<uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
}

int load_personality(FileSystem& fs, const char* name, FileMode mode, Personality& p,
                     int32_t* length) {
  memset(p.bytes, 0, sizeof p.bytes);
  FileHandle file = fs.open(name, mode);
  if (file == NO_FILE) return 0;
  // A file shorter than PERSONALITY_SIZE is no error: the bytes it does not reach keep the zeros
  // set above.
  int32_t got = fs.read(file, p.bytes, PERSONALITY_SIZE);
  // The length is asked for only after a good read, and the result is judged after the close, so a
  // failure here still closes the file.
  int32_t len = got < 0 ? -1 : fs.length(file);
  fs.close(file);
  if (got < 0 || len < 0) {
    // A failed read may have left some bytes behind; clearing again means that every return of 0
    // leaves p all zero.
    memset(p.bytes, 0, sizeof p.bytes);
    return 0;
  }
  // Set only on success; when the load fails the caller's variable keeps its old value.
  if (length != nullptr) *length = len;
  return 1;
}

int personality_file_holds(FileSystem& fs, const char* name, const Personality& p) {
  FileHandle file = fs.open(name, FileMode::read);
  if (file == NO_FILE) return 0;
  // The length is compared first, since a longer file that begins with the same 4104 bytes would
  // pass the piecewise comparison below.
  int same = fs.length(file) == PERSONALITY_SIZE ? 1 : 0;
  uint8_t piece[128];
  for (uint16_t at = 0; same != 0 && at < PERSONALITY_SIZE; at = static_cast<uint16_t>(at + sizeof piece)) {
    const uint16_t left = static_cast<uint16_t>(PERSONALITY_SIZE - at);
    // 4104 is 32 pieces of 128 and 8 bytes more, so the last round, at 4096, asks for 8.
    const uint16_t want = left < sizeof piece ? left : static_cast<uint16_t>(sizeof piece);
    // A short or failed read counts as a difference, and it is tested before memcmp so that stale
    // bytes in piece are not compared.
    if (fs.read(file, piece, want) != want || memcmp(piece, p.bytes + at, want) != 0) same = 0;
  }
  fs.close(file);
  return same;
}

int save_personality(FileSystem& fs, const char* name, const Personality& p) {
  return fs.replace(name, p.bytes, PERSONALITY_SIZE);
}

namespace {

const char* const BAND_NAMES[BAND_COUNT] = {
    "LB 29.7 - 42", "LB 42.0 - 50", "VHF 150 - 174", "UHF 403 - 420", "UHF 450 - 470", "800 806 - 825",
};

const char* const CHANNEL_COUNT_NAMES[CHANNEL_COUNT_CODES] = {
    " 2 Channel Radio", " 8 Channel Radio", "16 Channel Radio",
};

// Codes from 400 up have keys of their own; the rest are keyed by their octal value.
constexpr uint16_t key_of(uint16_t number) {
  constexpr uint16_t high[8] = {446, 447, 452, 454, 455, 462, 523, 526};
  for (uint16_t i = 0; i < 8; ++i) {
    // The position in the list gives the key, 446 giving 3 and 526 giving 10, so reordering high
    // would change the meaning of stored keys.
    if (high[i] == number) return static_cast<uint16_t>(3 + i);
  }
  // Each decimal digit is taken as an octal one: 23 gives 2 * 8 + 3 = 19, and 356 gives 3 * 64 + 5
  // * 8 + 6 = 238.
  return static_cast<uint16_t>((number / 100) * 64 + (number / 10 % 10) * 8 + number % 10);
}

// The key is derived from the number here, so a table row cannot hold a key that disagrees with
// it.
constexpr DigitalCode code(uint16_t number, uint16_t inverse) {
  return DigitalCode{number, inverse, key_of(number)};
}

}  // namespace

const char* band_name(uint8_t band) { return band < BAND_COUNT ? BAND_NAMES[band] : nullptr; }

const char* channel_count_name(uint8_t code) {
  return code < CHANNEL_COUNT_CODES ? CHANNEL_COUNT_NAMES[code] : nullptr;
}

uint8_t channel_count(uint8_t code) {
  switch (code) {
    case 0: return 2;
    case 1: return 8;
    case 2: return 16;
    default: return 0;
  }
}

// Rows are in order of number, not of key: the eight high codes have the keys 3 to 10 but mostly
// stand last. Lookups by key therefore search the whole table.
const DigitalCode DIGITAL_CODES[DIGITAL_CODE_COUNT] = {
    code(23, 47),   code(25, 176),  code(26, 237),  code(31, 37),   code(32, 51),   code(36, 57),
    code(37, 31),   code(43, 222),  code(47, 23),   code(51, 32),   code(53, 452),  code(54, 133),
    code(56, 331),  code(60, 76),   code(65, 271),  code(66, 217),  code(67, 276),  code(71, 147),
    code(72, 245),  code(73, 224),  code(74, 142),  code(75, 123),  code(76, 60),   code(104, 117),
    code(107, 125), code(114, 136), code(115, 152), code(117, 104), code(122, 225), code(123, 75),
    code(125, 107), code(127, 143), code(130, 131), code(131, 130), code(132, 317), code(133, 54),
    code(134, 223), code(135, 213), code(136, 114), code(142, 74),  code(143, 127), code(144, 363),
    code(145, 274), code(147, 71),  code(150, 307), code(152, 115), code(153, 231), code(155, 447),
    code(156, 171), code(157, 162), code(161, 324), code(162, 157), code(163, 312), code(164, 227),
    code(165, 236), code(171, 156), code(172, 36),  code(176, 25),  code(212, 356), code(213, 135),
    code(217, 66),  code(222, 43),  code(223, 134), code(224, 73),  code(225, 122), code(227, 164),
    code(231, 153), code(234, 315), code(235, 262), code(236, 165), code(237, 26),  code(243, 351),
    code(245, 72),  code(246, 523), code(252, 462), code(254, 346), code(255, 446), code(262, 235),
    code(266, 454), code(271, 65),  code(274, 145), code(276, 67),  code(307, 150), code(311, 344),
    code(312, 163), code(315, 234), code(317, 132), code(324, 161), code(325, 526), code(331, 56),
    code(332, 455), code(344, 311), code(346, 254), code(351, 243), code(356, 212), code(363, 144),
    code(446, 255), code(447, 155), code(452, 53),  code(454, 266), code(455, 332), code(462, 252),
    code(523, 246), code(526, 325),
};

uint16_t code_number(uint16_t key, int inverse) {
  // Returning 0 for "not found" is unambiguous because no code or inverse in the table has the
  // number 0.
  if (key == 0) return 0;
  for (const DigitalCode& c : DIGITAL_CODES) {
    if (c.key == key) return inverse != 0 ? c.inverse : c.number;
  }
  return 0;
}

int code_key_known(uint16_t key) {
  return key != 0 && code_number(key, 0) != 0 ? 1 : 0;
}

int receive_polarity_reversed(uint8_t band) { return band == 3 || band == 4 ? 1 : 0; }

int code_on_air(uint16_t type, uint16_t value, int receive, uint8_t band, AirCode* air) {
  if (type != SQUELCH_CODE && type != SQUELCH_CODE_INVERTED) return 0;
  const bool reversed = receive != 0 && receive_polarity_reversed(band) != 0;
  air->key = value;
  // The comparison acts as an exclusive or: an inverted type received in band 3 is reversed twice
  // and ends up normal. The key is passed on without a look in the table.
  air->inverted = (type == SQUELCH_CODE_INVERTED) != reversed ? 1 : 0;
  return 1;
}

uint16_t stored_code_type(AirCode air, int receive, uint8_t band) {
  const bool reversed = receive != 0 && receive_polarity_reversed(band) != 0;
  // The same exclusive or as in code_on_air; applying it twice restores the type, so storing
  // undoes that conversion for the same direction and band.
  return (air.inverted != 0) != reversed ? SQUELCH_CODE_INVERTED : SQUELCH_CODE;
}

int same_on_air(AirCode a, AirCode b) {
  // With equal polarity the keys alone decide, so a key outside the table still matches itself.
  if ((a.inverted != 0) == (b.inverted != 0)) return a.key == b.key ? 1 : 0;
  // The inverse relation is one-sided for 036: its inverse is 057, which is not in the
  // table, while 172's inverse is 036.
  uint16_t a_number = code_number(a.key, 0), b_number = code_number(b.key, 0);
  // Without this test two unknown keys of opposite polarity would both give 0 and count as equal.
  if (a_number == 0 || b_number == 0) return 0;
  // Both directions are tried because of 036: for 036 inverted and 172 normal the first test
  // compares 57 with 172 and fails, the second compares 36 with 36 and holds.
  return code_number(a.key, 1) == b_number || code_number(b.key, 1) == a_number ? 1 : 0;
}
