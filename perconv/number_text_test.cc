// Doubles in their shortest round-trip text, and strict number parsing.
#include "perconv/number_text.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>

namespace {

// Checks that a double survives the trip to text and back, and that the parsers refuse text with
// anything left over. Ten thousand random bit patterns make the trip, after a few fixed values
// whose text is known.
TEST(NumberText, ShortestTextReadsBackToTheSameDouble) {
  EXPECT_EQ(shortest_double(155.0), "155.0");
  EXPECT_EQ(shortest_double(155.00625), "155.00625");
  EXPECT_EQ(shortest_double(-0.0), "-0.0");
  EXPECT_EQ(shortest_double(NAN), "nan");
  std::mt19937_64 rng(1);
  for (int n = 0; n < 10000; ++n) {
    uint64_t bits = rng();
    double v;
    memcpy(&v, &bits, sizeof v);
    // Random bits can form a NaN or an infinity, which parse_decimal refuses by contract.
    if (!isfinite(v)) continue;
    std::optional<double> back = parse_decimal(shortest_double(v));
    ASSERT_TRUE(back.has_value()) << shortest_double(v);
    // Compared as bytes, because == takes 0.0 and -0.0 for equal.
    ASSERT_EQ(memcmp(&v, &*back, sizeof v), 0) << shortest_double(v);
  }
}

TEST(NumberText, ParsingTakesWholeNumbersOnly) {
  EXPECT_EQ(parse_decimal("155.006250"), 155.00625);
  EXPECT_EQ(parse_decimal("+88.5"), 88.5);
  for (const char* bad : {"", "+", "++1", "1.2.3", "12x", " 1", "nan", "inf", "1e999", "0x10"}) {
    EXPECT_FALSE(parse_decimal(bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_integer("-3"), -3);
  EXPECT_EQ(parse_integer("+7"), 7);
  for (const char* bad : {"", "-", "4.5", "1e2", "1234567890", "7 "}) {
    EXPECT_FALSE(parse_integer(bad).has_value()) << bad;
  }
  EXPECT_EQ(trim(" \t 1 2\t "), "1 2");
}

}  // namespace
