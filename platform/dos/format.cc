// Formatted output for the DOS runtime: the conversions the programs use, with %f
// giving the exact decimal value rounded as the C library of the Linux build does.
#include "platform/dos/format.h"

#include <stdint.h>
#include <string.h>


namespace {

// Collects the output, cutting it to the buffer and counting the whole length.
struct Sink {
  char* out;
  size_t size;
  // Counts characters that were cut off too, so it can pass size. format_text returns it and
  // places the NUL by it.
  size_t length;

  void put(char c) {
    // The test for size 0 comes first because size - 1 would wrap to a huge number. The last byte
    // stays free for the NUL: with size 6 only indexes 0 to 4 are written.
    if (size > 0 && length < size - 1) out[length] = c;
    ++length;
  }
  // A count of zero or less writes nothing.
  void repeat(char c, int n) {
    for (; n > 0; --n) put(c);
  }
};

struct Conversion {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  int width = 0;
  // -1 means no precision was given, which differs from an explicit 0: %f then takes 6 digits, and
  // %d of 0 still prints its digit.
  int precision = -1;
};

// Writes prefix (sign, 0x) and the digits, padded to the width.
void emit_number(Sink& sink, const Conversion& conv, const char* prefix, const char* digits,
                 int digit_count, int zeros) {
  int prefix_length = static_cast<int>(strlen(prefix));
  int total = prefix_length + zeros + digit_count;
  int pad = conv.width > total ? conv.width - total : 0;
  // Blanks go before the sign but padding zeros after it, so -6 comes out as "   -6" with %5d and
  // as "-0006" with %05d.
  if (!conv.left && !conv.zero) sink.repeat(' ', pad);
  for (int i = 0; i < prefix_length; ++i) sink.put(prefix[i]);
  if (!conv.left && conv.zero) sink.repeat('0', pad);
  sink.repeat('0', zeros);
  for (int i = 0; i < digit_count; ++i) sink.put(digits[i]);
  if (conv.left) sink.repeat(' ', pad);
}

// Takes its own copy of the conversion because a precision switches the zero flag off. Digits come
// out lowest first and are then reversed.
void format_integer(Sink& sink, Conversion conv, uint32_t magnitude, bool negative, unsigned base,
                    bool upper) {
  // The longest case is octal: 4294967295 is 37777777777, 11 digits.
  char digits[12];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Precision 0 with the value 0 gives no digits at all.
  if (!(magnitude == 0 && conv.precision == 0)) {
    char reversed[12];
    int r = 0;
    do {
      reversed[r++] = set[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
    while (r > 0) digits[n++] = reversed[--r];
  }
  int zeros = conv.precision > n ? conv.precision - n : 0;
  // A precision overrides the 0 flag, so %05.3d of 7 gives "  007" and not "00007".
  if (conv.precision >= 0) conv.zero = false;
  char prefix[3] = {};
  if (negative) {
    prefix[0] = '-';
  } else if (conv.plus && base == 10) {
    prefix[0] = '+';
  } else if (conv.space && base == 10) {
    prefix[0] = ' ';
  }
  // A value of zero gets no 0x. For octal the # flag asks for a leading zero, which is added only
  // when the precision has not supplied one: %#o of 8 gives "010".
  if (conv.alternate && n > 0 && !(n == 1 && digits[0] == '0')) {
    if (base == 16) {
      prefix[0] = '0';
      prefix[1] = upper ? 'X' : 'x';
    } else if (base == 8 && zeros == 0) {
      zeros = 1;
    }
  }
  emit_number(sink, conv, prefix, digits, n, zeros);
}

// An unsigned integer of up to BIG_LIMBS 16-bit limbs, least significant first. 16-bit
// limbs keep every step within 32-bit arithmetic (there is no 64-bit division here).
constexpr int BIG_LIMBS = 100;
// Limbs from used upwards are not initialised, so every helper must stay below used. Zero is used
// == 0. The largest double times 10^60 needs about 1224 bits, well inside the 1600 available.
struct Big {
  uint16_t limb[BIG_LIMBS];
  int used;
};

void big_multiply(Big& b, uint16_t factor) {
  uint32_t carry = 0;
  for (int i = 0; i < b.used; ++i) {
    // Cannot overflow: 0xFFFF * 0xFFFF + 0xFFFF is still below 2^32.
    uint32_t v = static_cast<uint32_t>(b.limb[i]) * factor + carry;
    b.limb[i] = static_cast<uint16_t>(v);
    carry = v >> 16;
  }
  if (carry != 0 && b.used < BIG_LIMBS) b.limb[b.used++] = static_cast<uint16_t>(carry);
}

// Moves whole limbs first, then the remaining bits: a shift of 35 is two limbs and 3 bits.
void big_shift_left(Big& b, int bits) {
  int limbs = bits / 16;
  int rest = bits % 16;
  if (limbs > 0) {
    // Runs from the top down so that no limb is overwritten before it has been moved.
    for (int i = b.used - 1; i >= 0; --i) {
      if (i + limbs < BIG_LIMBS) b.limb[i + limbs] = b.limb[i];
    }
    for (int i = 0; i < limbs && i < BIG_LIMBS; ++i) b.limb[i] = 0;
    b.used = b.used + limbs > BIG_LIMBS ? BIG_LIMBS : b.used + limbs;
  }
  if (rest > 0) {
    uint16_t carry = 0;
    for (int i = 0; i < b.used; ++i) {
      uint32_t v = (static_cast<uint32_t>(b.limb[i]) << rest) | carry;
      b.limb[i] = static_cast<uint16_t>(v);
      carry = static_cast<uint16_t>(v >> 16);
    }
    if (carry != 0 && b.used < BIG_LIMBS) b.limb[b.used++] = carry;
  }
}

// Bits above the stored limbs read as 0, so a shift longer than the number itself needs no special
// case. The bit number must not be negative.
bool big_bit(const Big& b, int bit) {
  int i = bit / 16;
  return i < b.used && ((b.limb[i] >> (bit % 16)) & 1) != 0;
}

// Tells whether the part below the rounding bit is nonzero, that is, whether a value is above an
// exact tie.
bool big_any_below(const Big& b, int bit) {
  for (int i = 0; i < bit; ++i) {
    if (big_bit(b, i)) return true;
  }
  return false;
}

// The bits shifted out are lost, so the caller must look at them for rounding beforehand.
void big_shift_right(Big& b, int bits) {
  int limbs = bits / 16;
  int rest = bits % 16;
  if (limbs >= b.used) {
    b.used = 0;
    return;
  }
  for (int i = 0; i + limbs < b.used; ++i) b.limb[i] = b.limb[i + limbs];
  b.used -= limbs;
  if (rest > 0) {
    for (int i = 0; i < b.used; ++i) {
      // The next limb up is still unshifted here because the loop goes upwards; its low bits fill
      // the top of this one.
      uint32_t high = i + 1 < b.used ? b.limb[i + 1] : 0;
      b.limb[i] = static_cast<uint16_t>(((high << 16) | b.limb[i]) >> rest);
    }
  }
  while (b.used > 0 && b.limb[b.used - 1] == 0) --b.used;
}

void big_add_one(Big& b) {
  for (int i = 0; i < b.used; ++i) {
    // A limb that wraps from 0xFFFF to 0 carries into the next. If all of them wrap, or the number
    // is zero and has none, a new top limb of 1 is added.
    if (++b.limb[i] != 0) return;
  }
  if (b.used < BIG_LIMBS) b.limb[b.used++] = 1;
}

// Divides by `divisor` (at most 0xFFFF) and returns the remainder.
uint16_t big_divide(Big& b, uint16_t divisor) {
  uint32_t rest = 0;
  for (int i = b.used - 1; i >= 0; --i) {
    // Long division from the top limb. The rest is always below the divisor, so v fits 32 bits and
    // each quotient fits one limb.
    uint32_t v = (rest << 16) | b.limb[i];
    b.limb[i] = static_cast<uint16_t>(v / divisor);
    rest = v % divisor;
  }
  while (b.used > 0 && b.limb[b.used - 1] == 0) --b.used;
  return static_cast<uint16_t>(rest);
}

// Most fraction digits computed exactly; more are written as zeros.
constexpr int EXACT_PRECISION = 60;
// The widest integer part of a double (1.8e308) and EXACT_PRECISION digits.
constexpr int FIXED_DIGITS = 320 + EXACT_PRECISION;

// %f and %F: the exact decimal value of the double rounded to the precision, ties to
// even, as the C library of the Linux programs prints it, so reports are equal.
void format_fixed(Sink& sink, Conversion conv, double value, bool upper) {
  // The low half comes first in memory. word[1] holds the sign, 11 exponent bits and the top 20
  // mantissa bits.
  uint32_t word[2];
  memcpy(word, &value, sizeof word);
  bool negative = (word[1] & 0x80000000u) != 0;
  uint32_t exponent = (word[1] >> 20) & 0x7FF;
  uint32_t high = word[1] & 0xFFFFF;
  // The sign comes from the sign bit and not from a comparison, so -0.0 prints with its minus.
  const char* sign = negative ? "-" : (conv.plus ? "+" : (conv.space ? " " : ""));
  if (exponent == 0x7FF) {
    const char* text = (high | word[0]) != 0 ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    // Infinity and NaN are padded with blanks even under the 0 flag.
    conv.zero = false;
    emit_number(sink, conv, sign, text, 3, 0);
    return;
  }
  int precision = conv.precision < 0 ? 6 : conv.precision;
  int exact = precision > EXACT_PRECISION ? EXACT_PRECISION : precision;

  // value = mantissa * 2^power
  Big b;
  b.limb[0] = static_cast<uint16_t>(word[0]);
  b.limb[1] = static_cast<uint16_t>(word[0] >> 16);
  b.limb[2] = static_cast<uint16_t>(high);
  b.limb[3] = static_cast<uint16_t>(high >> 16);
  int power;
  if (exponent == 0) {
    // Subnormal numbers have no hidden leading bit and share the scale of exponent 1: 1 - 1075 =
    // -1074.
    power = -1074;
  } else {
    // Adds the hidden bit, bit 52 of the mantissa. The 1075 is the exponent bias 1023 plus those
    // 52 fraction bits.
    b.limb[3] = static_cast<uint16_t>(b.limb[3] | 0x10);
    power = static_cast<int>(exponent) - 1075;
  }
  b.used = 4;
  while (b.used > 0 && b.limb[b.used - 1] == 0) --b.used;

  // Scaling by 10^exact first makes every wanted digit part of an integer, so one rounding at the
  // binary shift is enough.
  for (int i = 0; i < exact; ++i) big_multiply(b, 10);
  if (power >= 0) {
    big_shift_left(b, power);
  } else {
    int shift = -power;
    // Both rounding facts are read before the shift discards them. With %.2f, 0.125 becomes 12.5:
    // half is set, nothing lies below and 12 is even, so it stays 12 and prints 0.12. With %.0f,
    // 1.5 leaves an odd 1 and goes up to 2.
    bool half = big_bit(b, shift - 1);
    bool below = big_any_below(b, shift - 1);
    big_shift_right(b, shift);
    bool odd = big_bit(b, 0);
    if (half && (below || odd)) big_add_one(b);
  }

  // Lowest digit first. It is filled up to exact + 1 digits so that there is a digit before the
  // point: 12 at precision 2 becomes 012, printed as 0.12.
  char reversed[FIXED_DIGITS];
  int n = 0;
  while (b.used > 0 && n < FIXED_DIGITS) reversed[n++] = static_cast<char>('0' + big_divide(b, 10));
  while (n < exact + 1) reversed[n++] = '0';

  char digits[FIXED_DIGITS + 2];
  int d = 0;
  for (int i = n - 1; i >= 0; --i) {
    digits[d++] = reversed[i];
    // Exactly `exact` digits remain after this one, so the point belongs here. Precision 0 shows
    // it only with the # flag.
    if (i == exact && (precision > 0 || conv.alternate)) digits[d++] = '.';
  }
  // Digits beyond the exact precision are the zeros of a wide precision; they count in
  // the width as the rest do.
  int zeros_after = precision - exact;
  int total = static_cast<int>(strlen(sign)) + d + zeros_after;
  int pad = conv.width > total ? conv.width - total : 0;
  if (!conv.left && !conv.zero) sink.repeat(' ', pad);
  for (const char* s = sign; *s != '\0'; ++s) sink.put(*s);
  if (!conv.left && conv.zero) sink.repeat('0', pad);
  for (int i = 0; i < d; ++i) sink.put(digits[i]);
  sink.repeat('0', zeros_after);
  if (conv.left) sink.repeat(' ', pad);
}

void format_string(Sink& sink, const Conversion& conv, const char* s) {
  if (s == nullptr) s = "(null)";
  // With a precision no more than that many characters are read, so the string then needs no NUL.
  int n = conv.precision >= 0 ? static_cast<int>(strnlen(s, static_cast<size_t>(conv.precision)))
                              : static_cast<int>(strlen(s));
  int pad = conv.width > n ? conv.width - n : 0;
  if (!conv.left) sink.repeat(' ', pad);
  for (int i = 0; i < n; ++i) sink.put(s[i]);
  if (conv.left) sink.repeat(' ', pad);
}

}  // namespace

// Arguments are taken in the order the format names them: a * width, a * precision, then the
// value.
int format_text(char* out, size_t size, const char* format, va_list args) {
  Sink sink{out, size, 0};
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      sink.put(*f);
      continue;
    }
    ++f;
    Conversion conv;
    for (;; ++f) {
      if (*f == '-') {
        conv.left = true;
      } else if (*f == '0') {
        conv.zero = true;
      } else if (*f == '+') {
        conv.plus = true;
      } else if (*f == ' ') {
        conv.space = true;
      } else if (*f == '#') {
        conv.alternate = true;
      } else {
        break;
      }
    }
    if (*f == '*') {
      conv.width = va_arg(args, int);
      // A negative * width means left-justified with the positive width: -5 acts like the flag -
      // and width 5.
      if (conv.width < 0) {
        conv.left = true;
        conv.width = -conv.width;
      }
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') conv.width = conv.width * 10 + (*f++ - '0');
    }
    if (*f == '.') {
      ++f;
      // A point with no number after it means precision 0.
      conv.precision = 0;
      if (*f == '*') {
        conv.precision = va_arg(args, int);
        // A negative * precision counts as none given.
        if (conv.precision < 0) conv.precision = -1;
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') conv.precision = conv.precision * 10 + (*f++ - '0');
      }
    }
    if (conv.left) conv.zero = false;
    // Values are formatted in 32 bits (long and size_t are 32 bits on DOS); hh and h
    // narrow them.
    int narrow = 0;
    // Holds the last length letter. h and hh arrive as int, so they take the plain int branch
    // below and are narrowed afterwards.
    char length = 0;
    while (*f == 'l' || *f == 'h' || *f == 'z') {
      if (*f == 'h') ++narrow;
      length = *f;
      ++f;
    }
    switch (*f) {
      case 'd':
      case 'i': {
        // The argument must be read with the type the caller passed, which can be wider than 32
        // bits on Linux; only then is it cut to 32 bits.
        int32_t v = length == 'l'   ? static_cast<int32_t>(va_arg(args, long))
                    : length == 'z' ? static_cast<int32_t>(va_arg(args, size_t))
                                    : static_cast<int32_t>(va_arg(args, int));
        // %hd of 70000 gives 4464, which is 70000 - 65536.
        if (narrow == 1) v = static_cast<int16_t>(v);
        if (narrow >= 2) v = static_cast<int8_t>(v);
        // Negating as unsigned also works for -2147483648, whose positive value does not fit
        // int32_t.
        uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        format_integer(sink, conv, magnitude, v < 0, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint32_t v = length == 'l'   ? static_cast<uint32_t>(va_arg(args, unsigned long))
                     : length == 'z' ? static_cast<uint32_t>(va_arg(args, size_t))
                                     : static_cast<uint32_t>(va_arg(args, unsigned));
        if (narrow == 1) v = static_cast<uint16_t>(v);
        if (narrow >= 2) v = static_cast<uint8_t>(v);
        unsigned base = *f == 'u' ? 10 : (*f == 'o' ? 8 : 16);
        format_integer(sink, conv, v, false, base, *f == 'X');
        break;
      }
      case 'p': {
        // Pointers are offsets within their segment on DOS.
        conv.alternate = true;
        uintptr_t p = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        format_integer(sink, conv, static_cast<uint32_t>(p), false, 16, false);
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        int pad = conv.width > 1 ? conv.width - 1 : 0;
        if (!conv.left) sink.repeat(' ', pad);
        sink.put(c);
        if (conv.left) sink.repeat(' ', pad);
        break;
      }
      case 's': format_string(sink, conv, va_arg(args, const char*)); break;
      case 'f':
      case 'F': format_fixed(sink, conv, va_arg(args, double), *f == 'F'); break;
      case '%': sink.put('%'); break;
      // Also reached when the format ends inside a conversion, since *f is then the NUL. What was
      // written so far is still terminated before returning.
      default:
        if (size > 0) out[sink.length < size ? sink.length : size - 1] = '\0';
        return -1;
    }
  }
  if (size > 0) out[sink.length < size ? sink.length : size - 1] = '\0';
  return static_cast<int>(sink.length);
}

