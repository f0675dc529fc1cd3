// Drawing the fleet table on the curses kit.
#include "fleet/table_view.h"

namespace {

// Repaints the screen in full on each draw: a row is written out to its last column, with blanks
// past the end of its text, so nothing of an earlier draw shows through. The window that opening
// returns is the one to draw on, and the refresh comes after all rows are written.
constexpr uint8_t PLAIN_ATTR = 0x07;
constexpr uint8_t HEADING_ATTR = 0x0F;

void put_row(CursesKit& kit, WindowId window, int row, const std::string& text, uint8_t attr) {
  if (kit.move(window, row, 0) == 0) return;
  kit.set_attr(window, attr);
  for (int column = 0; column < FLEET_SCREEN_COLUMNS; ++column) {
    const size_t at = static_cast<size_t>(column);
    unsigned char c = at < text.size() ? static_cast<unsigned char>(text[at]) : ' ';
    // The kit shows code page 437: anything outside printable ASCII is shown as '?'.
    kit.put_char(window, c >= 0x20 && c < 0x7F ? c : '?');
  }
}

}  // namespace

WindowId open_fleet_screen(CursesKit*& kit) {
  if (kit == nullptr) return NO_WINDOW;
  if (kit->initialise() == 0) {
    // The caller's own pointer is cleared, so it can be tested later in place of the window.
    kit = nullptr;
    return NO_WINDOW;
  }
  kit->set_input_modes(false, true);
  return kit->create_window(FLEET_SCREEN_ROWS, FLEET_SCREEN_COLUMNS, 0, 0);
}

void draw_fleet_table(CursesKit& kit, WindowId window, const std::vector<std::string>& lines,
                      const std::string& footer) {
  const int body = FLEET_SCREEN_ROWS - 1;
  for (int row = 0; row < body; ++row) {
    const size_t at = static_cast<size_t>(row);
    put_row(kit, window, row, at < lines.size() ? lines[at] : std::string(),
            row == 0 ? HEADING_ATTR : PLAIN_ATTR);
  }
  put_row(kit, window, body, footer, HEADING_ATTR);
  kit.move(window, body, 0);
  kit.refresh(window);
}
