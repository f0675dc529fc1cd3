// KITCHECK.EXE, a test program for DOSBox: shows a message box through the text kit
// and the screen code, reads the video memory back, gives the screen back and checks
// that the display is as it was, and that the memory DOS gave the program holds its
// far segment. Writes one line per finding to standard output and ends with 0 when
// everything is as expected, 1 otherwise.
#include <stdio.h>

#include "platform/dos/dos.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/text_kit.h"
#include "screen/screen.h"

namespace {

DosFileSystem fs;
TextKit kit;
uint16_t before[TextKit::MAX_ROWS * TextKit::MAX_COLUMNS];
int failures = 0;

void say(const char* text) { file_write_text(fs, 1, text); }

void expect_cell(uint16_t segment, int row, int column, uint8_t c, uint8_t attr) {
  uint16_t cell = far_read16(segment, static_cast<uint16_t>((row * 80 + column) * 2));
  uint16_t want = static_cast<uint16_t>((attr << 8) | c);
  if (cell != want) {
    char line[80];
    snprintf(line, sizeof line, "cell %d,%d is %04X, expected %04X\n", row, column, cell, want);
    say(line);
    ++failures;
  }
}

void expect_text(uint16_t segment, int row, int column, const char* text, uint8_t attr) {
  for (int i = 0; text[i] != '\0'; ++i) {
    expect_cell(segment, row, column + i, static_cast<uint8_t>(text[i]), attr);
  }
}

}  // namespace

int main(int, char**) {
  DosRegisters r = {};
  r.ax = 0x0F00;
  bios_video(r);
  uint8_t mode = static_cast<uint8_t>(r.ax & 0x7F);
  uint16_t segment = mode == 7 ? 0xB000 : 0xB800;
  for (int i = 0; i < 25 * 80; ++i) before[i] = far_read16(segment, static_cast<uint16_t>(i * 2));

  screen_open(&kit, fs, "kitcheck");
  uint8_t frame = kit.video_mode() == VIDEO_MODE_MONOCHROME ? MONOCHROME_ATTR : BORDER_ATTR;
  message_box(MESSAGE_ATTR, "Kit check.", MSG_STAND_BY, "second line");
  // The box of 8 rows at screen row 10, column 10: frame, texts, prompt.
  expect_cell(segment, 10, 10, 0xDA, frame);
  expect_cell(segment, 10, 11, 0xC4, frame);
  expect_cell(segment, 10, 70, 0xBF, frame);
  expect_cell(segment, 13, 10, 0xB3, frame);
  expect_cell(segment, 13, 70, 0xB3, frame);
  expect_cell(segment, 17, 10, 0xC0, frame);
  expect_cell(segment, 17, 70, 0xD9, frame);
  expect_cell(segment, 12, 11, ' ', 7);
  expect_text(segment, 12, 10 + 30 - 5, "Kit check.", MESSAGE_ATTR);
  expect_text(segment, 13, 10 + 30 - 5, "second line", MESSAGE_ATTR);
  expect_text(segment, 15, 10 + 22, "Please Stand By.", MESSAGE_ATTR);
  // A second box alone: the first one's second line is gone under it.
  message_box(MESSAGE_ATTR, "Short.", MSG_STAND_BY);
  expect_cell(segment, 16, 10, 0xC0, frame);
  expect_cell(segment, 17, 10, static_cast<uint8_t>(before[17 * 80 + 10]),
              static_cast<uint8_t>(before[17 * 80 + 10] >> 8));
  screen_close();

  int changed = 0;
  for (int i = 0; i < 25 * 80; ++i) {
    if (far_read16(segment, static_cast<uint16_t>(i * 2)) != before[i]) ++changed;
  }
  if (changed != 0) {
    char line[60];
    snprintf(line, sizeof line, "%d cells differ after screen_close\n", changed);
    say(line);
    ++failures;
  }
  // The kit's cells are in the far segment: DOS must have given the program the
  // memory up to its end (the PSP's word 2 is the segment just past that memory).
  const uint16_t memory_end = far_read16(dos_psp_segment, 2);
  if (memory_end < dos_far_end_segment()) {
    char text[80];
    snprintf(text, sizeof text, "memory ends at %04X, before the far segment's end %04X\n",
             memory_end, dos_far_end_segment());
    say(text);
    ++failures;
  }
  char line[60];
  snprintf(line, sizeof line, "video mode %u: %s\n", static_cast<unsigned>(mode),
           failures == 0 ? "kit check passed" : "kit check FAILED");
  say(line);
  return failures == 0 ? 0 : 1;
}
