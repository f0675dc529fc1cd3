// The radio programming protocol: the handshake into programming mode, the
// identification, and the commands that write ("G1"), read and verify ("G7")
// the radio image and end the link ("G9").
#pragma once

#include <stdint.h>

// The radio family this system programs; the programs pass it as radio type.
constexpr int16_t RADIO_TYPE = 17;

// Results of the entry operations when the handshake or a read failed.
constexpr int RADIO_LINK_FAILED = -3;

// Commands the PC sends; none has a terminator on the wire.
extern const char CMD_PROG[];   // "PROG": enter programming mode, answered by 'H'
extern const char CMD_IDENT[];  // "G2": software version, a marked reply of 4 bytes
extern const char CMD_WRITE[];  // "G1": prefix of each image line
extern const char CMD_READ[];   // "G7": the image as 1024 hex characters and one more byte
extern const char CMD_END[];    // "G9": leave programming mode

// The radio's software version as the identification left it: up to two
// characters and a NUL; empty until a radio has answered "G2".
extern char radio_version[3];
// The "G1" lines that the last write_image put on the line (0 to 16): above 0 the
// radio may hold part of the new image.
extern uint8_t radio_lines_sent;

// Handshake and identification. Port index: 1 = COM2, any other value = COM1.
int set_initial_line(int port, int16_t radio_type);
int radio_handshake(int port, int16_t radio_type);
int radio_identify(int port, int16_t radio_type);

// Write: link start, then 16 "G1" lines of 32 bytes. 1 when transferred,
// RADIO_LINK_FAILED when the handshake failed.
int radio_write(const uint8_t* image, uint16_t length, int16_t radio_type, int port);
// Backup before a write: link start, then the radio's image as it is into
// `buffer` ("Saving the radio's personality.", with `where` as the box's second
// line, or none when null): after a pause of a second the ring is cleared (a byte
// the radio sent behind its identification would shift the image) and "G7" is
// read. Returns `length`, or RADIO_LINK_FAILED when the handshake or the read
// failed. The link stays open for radio_write_linked.
int radio_backup(uint8_t* buffer, uint16_t length, int16_t radio_type, int port,
                 const char* where);
// The write within the link that radio_backup opened: "Writing radio
// personality." and the 16 "G1" lines. Returns 1.
int radio_write_linked(const uint8_t* image, uint16_t length, int16_t radio_type, int port);
int write_image(const uint8_t* image, uint16_t length, int port, int16_t radio_type);
// Formats one line: "G1", size and address in hex, two hex digits per byte.
// `line` must hold 2 * size + 20 bytes.
void format_g1_line(const uint8_t* block, char* line, uint8_t size, uint16_t address);

// Read: link start, then "G7". Returns `length`, or RADIO_LINK_FAILED.
int radio_read(uint8_t* buffer, uint16_t length, int16_t radio_type, int port);
// Reads the image back within the open link and compares it with `image`.
// What a failure adds when the UART lost characters in the run (its handler saw
// overrun errors: the PC answered its interrupt too late, held up by another
// program or a disk call): "characters were lost: the PC answered too late";
// null when none were lost.
const char* radio_lost_note(int port);

// 1 when the radio holds the image, 0 when it differs or the read failed.
int radio_verify(const uint8_t* image, uint8_t* readback, uint16_t length, int port,
                 int16_t radio_type);
int read_image(uint8_t* buffer, uint16_t length, int port, int16_t radio_type);
int read_g7(uint8_t* buffer, uint16_t length, int port, int16_t timeout);

// Ends the link: "G9", then waits until the line has been quiet for a moment,
// so that the next run finds a quiet radio out of programming mode. A radio
// stopped in the middle of its "G7" reply finishes the reply first (up to about
// 9 s; a stand-by box says so) and only then leaves; one that was still sending
// after "G9" gets "G9" again once it is quiet, in case it did not take the first.
// The line is cleared at the end. After a second stop (takeover_hurry_requested)
// or with the device gone only "G9" goes out.
void radio_end(int port);

// The value of a hex pair as the radio sends it (upper-case digits).
uint8_t hex_pair(uint8_t high, uint8_t low);
