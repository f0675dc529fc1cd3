// The live table of radfleet on the curses kit: the table's lines on a
// full-screen window, the keys' line at the bottom.
#pragma once

#include <string>
#include <vector>

#include "platform/curses_kit.h"

constexpr int FLEET_SCREEN_ROWS = 25;
constexpr int FLEET_SCREEN_COLUMNS = 80;

// Opens the live table on `kit`: its full-screen window with keys read one by one,
// or NO_WINDOW, with `kit` set to null, when the terminal cannot be used (lines are
// written instead).
WindowId open_fleet_screen(CursesKit*& kit);

// Draws `lines` from the top of `window` (25 x 80; lines beyond row 23 are left
// out), blanks the rest, puts `footer` on the last row and refreshes.
void draw_fleet_table(CursesKit& kit, WindowId window, const std::vector<std::string>& lines,
                      const std::string& footer);
