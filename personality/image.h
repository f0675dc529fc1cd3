// The radio image: the 512-byte block a radio of this family holds as its
// programming, its byte layout, the 16-bit checksum that seals it, and the
// radio band code that its header carries.
#pragma once

#include <stdint.h>

constexpr uint16_t IMAGE_SIZE = 512;
// The programs keep the image in a buffer of this size, of which this radio
// family uses the first IMAGE_SIZE bytes.
constexpr uint16_t IMAGE_BUFFER_SIZE = 2048;

// Header bytes.
constexpr uint16_t IMAGE_FORMAT = 0;        // always IMAGE_FORMAT_VALUE
constexpr uint16_t IMAGE_BAND_TIMER = 1;    // bits 7-4 radio band code, bits 3-0 timer code
constexpr uint16_t IMAGE_LIGHT_FLAGS = 2;   // bit 0 flash display lights, bit 1 flash channel lights
constexpr uint16_t IMAGE_CHANNEL_COUNT = 4; // 2, 8 or 16; 0 for no valid count
constexpr uint16_t IMAGE_FIXED_6 = 6;       // always IMAGE_FIXED_6_VALUE, not checksummed
constexpr uint16_t IMAGE_FIXED_7 = 7;       // always IMAGE_FIXED_7_VALUE, not checksummed
constexpr uint8_t IMAGE_FORMAT_VALUE = 0x34;
constexpr uint8_t IMAGE_FIXED_6_VALUE = 7;
constexpr uint8_t IMAGE_FIXED_7_VALUE = 1;
constexpr uint8_t IMAGE_TIMER_DISABLED = 0x0F;  // timer code of a cct_timer of 0
constexpr uint8_t IMAGE_FLASH_DISPLAY = 0x01;
constexpr uint8_t IMAGE_FLASH_CHANNEL = 0x02;

// Channel slots: slot i (0 to 15) begins at IMAGE_SLOTS + IMAGE_SLOT_SIZE * i.
constexpr uint16_t IMAGE_SLOTS = 256;
constexpr uint8_t IMAGE_SLOT_SIZE = 10;
constexpr uint8_t IMAGE_SLOT_COUNT = 16;
// Offsets within a slot.
constexpr uint8_t SLOT_RX_SYNTH = 0;    // 3 bytes, receive synthesizer word
constexpr uint8_t SLOT_RX_SQUELCH = 3;  // 2 bytes, receive squelch word, low byte first
constexpr uint8_t SLOT_TX_SYNTH = 5;    // 3 bytes, transmit synthesizer word
constexpr uint8_t SLOT_TX_SQUELCH = 8;  // 2 bytes, transmit squelch word, low byte first

// Synthesizer word, byte 0.
constexpr uint8_t SYNTH_Q_BIT9 = 0x80;      // bit 9 of the divider quotient
constexpr uint8_t SYNTH_TX_HIGH = 0x10;     // transmit word: frequency of 851.0 MHz or more
constexpr uint8_t SYNTH_TX_LOW_TONE = 0x08; // transmit word: transmit tone below 118.0 Hz
constexpr uint8_t SYNTH_REFERENCE = 0x07;   // reference code: 5 (5 kHz) or 6 (6.25 kHz)
constexpr uint8_t REFERENCE_5_KHZ = 5;
constexpr uint8_t REFERENCE_6_25_KHZ = 6;
// Synthesizer word, byte 2: bit 7 is bit 0 of the quotient, bits 6-0 the remainder.
constexpr uint8_t SYNTH_Q_BIT0 = 0x80;
constexpr uint8_t SYNTH_REMAINDER = 0x7F;
// The quotient keeps 10 bits.
constexpr uint16_t SYNTH_Q_MAX = 0x3FF;

// Squelch word, high byte.
constexpr uint8_t SQUELCH_MARK = 0xC0;          // type mark, bits 7-6
constexpr uint8_t SQUELCH_MARK_CODE = 0x40;     // digital code, normal polarity
constexpr uint8_t SQUELCH_MARK_INVERTED = 0xC0; // digital code, inverted polarity
constexpr uint8_t SQUELCH_STE = 0x20;           // squelch tail elimination of that direction
constexpr uint8_t SQUELCH_CCT = 0x10;           // transmit word only: carrier control timer
constexpr uint8_t SQUELCH_VALUE_HIGH = 0x0F;    // bits 11-8 of the squelch value
constexpr uint16_t SQUELCH_VALUE_LIMIT = 4096;  // squelch values are 12 bits

// The checksum: low byte at IMAGE_CRC, high byte at IMAGE_CRC + 1. It covers
// bytes 0 to IMAGE_CRC - 1 except 6, 7, 9 and 15 to 19.
constexpr uint16_t IMAGE_CRC = 416;
constexpr uint16_t CHECKSUM_POLYNOMIAL = 0x1021;

// Radio band codes that the images of this family carry: 0, 1, 3, 4, 5, 7.
// `band` 0 to 5 gives these; a `band` of 6 also gives 7, and every larger
// `band` gives 8 or more (7 to 15 give 8 to 16, all larger ones 16).
uint8_t radio_band_code(uint8_t band);

// Feeds `size` bytes, most significant bit first, into checksum register
// `reg` and returns the new register. No bits are appended, no final XOR.
uint16_t checksum_update(uint16_t reg, const uint8_t* data, uint16_t size);

// The 16-bit checksum of `image` (at least IMAGE_SIZE bytes, not changed).
uint16_t image_checksum(const uint8_t* image);
// Stores image_checksum of `image` in bytes 416 (low) and 417 (high).
void image_seal(uint8_t* image);
// 1 when bytes 416 and 417 of `image` hold its checksum, low byte first; else 0.
int image_checksum_ok(const uint8_t* image);
