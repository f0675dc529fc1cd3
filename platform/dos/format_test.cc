// The DOS runtime's formatting against the C library's, for the conversions the
// programs use and the doubles a personality file can hold.
#include "platform/dos/format.h"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>

namespace {

// Also checks the returned length against the text, which holds only while the result fits the
// buffer. The longest %f here is a little over 300 characters.
std::string ours(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  int n = format_text(buffer, sizeof buffer, format, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(strlen(buffer)));
  return buffer;
}

std::string theirs(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Covers exact ties (0.5, 1.5, 2.5, 0.125), negative zero, values that carry into a new digit such
// as 9.999995, a subnormal, the largest magnitude, infinities and NaN.
const double INTERESTING[] = {0.0,       -0.0,         0.5,        1.5,       2.5,
                              0.125,     0.0000049999, 0.000005,   151.625,   154.1,
                              159.0125,  806.0125,     469.99999,  29.7,      1e-310,
                              1e300,     -1.7976931348623157e308, 123456789.987654321,
                              0.995,     9.999995,     1.0 / 3.0,  6.7,       250.3,
                              __builtin_inf(), -__builtin_inf(), __builtin_nan("")};

TEST(DosFormat, FixedFormsOfTheReportEqualTheCLibrary) {
  // The random part below uses just the first four forms, so their order matters.
  const char* forms[] = {"%f", "%.2f", "%3.1f", "%-9.5f", "%.0f", "%#.0f", "%012.3f",
                         "%+.4f", "% f", "%.20f", "%-12.1F"};
  for (const char* form : forms) {
    for (double v : INTERESTING) {
      EXPECT_EQ(ours(form, v), theirs(form, v)) << form << " of " << v;
    }
  }
  // Random bit patterns cover exponents and mantissas the table does not.
  std::mt19937_64 random(42);
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = random();
    double v;
    // Copying the bits also yields infinities, NaNs and subnormals. The fixed seed makes a failure
    // repeatable.
    memcpy(&v, &bits, sizeof v);
    const char* form = forms[i % 4];
    ASSERT_EQ(ours(form, v), theirs(form, v)) << form << " of bits " << bits;
    // Random bits are mostly huge or tiny numbers, so this adds values from 0 to 999.99999 in
    // steps of 0.00001.
    double near = static_cast<double>(random() % 100000000) / 100000.0;
    ASSERT_EQ(ours("%-9.5f|%.2f", near, near), theirs("%-9.5f|%.2f", near, near)) << near;
  }
}

TEST(DosFormat, IntegersStringsAndCharacters) {
  EXPECT_EQ(ours("%d %i %u %2d %03u %02u", -42, 7, 4000000000u, 5, 7u, 123u),
            theirs("%d %i %u %2d %03u %02u", -42, 7, 4000000000u, 5, 7u, 123u));
  // The long values stay within 32 bits because format_text cuts to that, while the C library here
  // may have a wider long.
  EXPECT_EQ(ours("%ld %lu %8lu %5lu", -2147483647L - 1, 4294967295UL, 12UL, 123456UL),
            theirs("%ld %lu %8lu %5lu", -2147483647L - 1, 4294967295UL, 12UL, 123456UL));
  EXPECT_EQ(ours("G1%.2X%.4X%.2X %X %x %#x %#o %o", 16u, 0x1F0u, 0xABu, 0u, 255u, 255u, 8u, 0u),
            theirs("G1%.2X%.4X%.2X %X %x %#x %#o %o", 16u, 0x1F0u, 0xABu, 0u, 255u, 255u, 8u, 0u));
  // Covers precision 0 with the value 0, which prints nothing, and the order of sign, blanks and
  // zeros.
  EXPECT_EQ(ours("[%.0d] [%.0u] [%5.3d] [%-5d] [%+d] [% d] [%05d]", 0, 0u, -7, 3, 4, 5, -6),
            theirs("[%.0d] [%.0u] [%5.3d] [%-5d] [%+d] [% d] [%05d]", 0, 0u, -7, 3, 4, 5, -6));
  EXPECT_EQ(ours("[%s] [%-7s] [%.*s] [%-5.5s] [%-3.3s] [%*s] [%c] [%3c] [%-2c]%%", "pc", "radio",
                 3, "abcdef", "I023  ", "On", 4, "x", 'A', 'b', 'c'),
            theirs("[%s] [%-7s] [%.*s] [%-5.5s] [%-3.3s] [%*s] [%c] [%3c] [%-2c]%%", "pc", "radio",
                   3, "abcdef", "I023  ", "On", 4, "x", 'A', 'b', 'c'));
  // Both values are too big for their length and must wrap, to 44 and 4464.
  EXPECT_EQ(ours("%hhu %hd", 300u, 70000), theirs("%hhu %hd", 300u, 70000));
}

TEST(DosFormat, CutsToTheBufferAndCountsTheWholeText) {
  char small[6];
  memset(small, 'x', sizeof small);
  int n = snprintf(small, sizeof small, "%s", "");  // the C library's, for the NUL rule
  ASSERT_EQ(n, 0);
  // Unlike ours, this lets the test choose the buffer and its size and does not expect the whole
  // text to fit.
  auto cut = [](char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = format_text(out, size, format, args);
    va_end(args);
    return result;
  };
  // The whole text "radio-12" has 8 characters, of which 5 and the NUL fit.
  EXPECT_EQ(cut(small, sizeof small, "%s-%d", "radio", 12), 8);
  EXPECT_STREQ(small, "radio");
  small[0] = 'x';
  // With size 0 not even the NUL may be written, yet the length is still counted.
  EXPECT_EQ(cut(small, 0, "%d", 12345), 5);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(cut(small, sizeof small, "%q"), -1);
}

}  // namespace
