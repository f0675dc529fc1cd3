// The fleet table on the curses kit.
#include "fleet/table_view.h"

#include <gtest/gtest.h>

#include "testing/headless_kit.h"

namespace {

TEST(FleetTableView, LinesFromTheTopFooterAtTheBottomRestBlank) {
  HeadlessKit kit;
  kit.fill_display_with_pattern();
  ASSERT_EQ(kit.initialise(), 1);
  WindowId w = kit.create_window(FLEET_SCREEN_ROWS, FLEET_SCREEN_COLUMNS, 0, 0);
  std::string wide(100, 'x');
  draw_fleet_table(kit, w, {"DEVICE  STATE", "/dev/pts/3  writing", wide, "caf\xc3\xa9"}, " q: stop");
  EXPECT_EQ(kit.text(0), std::string("DEVICE  STATE") + std::string(67, ' '));
  EXPECT_EQ(kit.display[0][0].attr, 0x0F);
  EXPECT_EQ(kit.text(1, 0, 19), "/dev/pts/3  writing");
  EXPECT_EQ(kit.display[1][0].attr, 0x07);
  // A line wider than the screen is cut, not wrapped onto the next row.
  EXPECT_EQ(kit.text(2), std::string(80, 'x'));
  EXPECT_EQ(kit.text(3, 0, 6), "caf?? ");
  // The user's screen underneath is gone: every other row is blank.
  for (int r = 4; r < 24; ++r) EXPECT_EQ(kit.text(r), std::string(80, ' ')) << r;
  EXPECT_EQ(kit.text(24, 0, 9), " q: stop ");
  ASSERT_FALSE(kit.refreshes.empty());
  EXPECT_EQ(kit.cursor.row, 24);
}

}  // namespace
