// Escaping for pages and URLs.
#include "web/html.h"

namespace {

// Turns arbitrary bytes into text that can stand in a page or in a URL query. html_escape walks
// its input, writes references for the markup characters, and asks utf8_length how many bytes to
// copy as one character. url_encode needs no such check, because it treats each byte alone. No
// state is kept between calls.
const char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when the
// bytes there are not one (overlong forms, surrogates and values past U+10FFFF
// are not).
size_t utf8_length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b = byte(i);
  if (b < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Two-byte overlong forms were already refused by the 0xC2 lower bound. Longer ones show only in
  // the value: E0 80 80 decodes to 0, below 0x800, so it is refused.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; i++; continue;
      case '<': out += "&lt;"; i++; continue;
      case '>': out += "&gt;"; i++; continue;
      case '"': out += "&quot;"; i++; continue;
      case '\'': out += "&#39;"; i++; continue;
      default: break;
    }
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) {
      if (c == '\t' || c == '\n' || c == '\r') out += c; else out += REPLACEMENT;
      i++;
      continue;
    }
    size_t n = utf8_length(text, i);
    if (n == 0) {
      out += REPLACEMENT;
      // Skip one byte, not a guessed length, so that a good character straight after a bad byte is
      // kept.
      i++;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string url_encode(std::string_view text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // char may be signed; without the cast, bytes from 0x80 up could give a negative index into
    // HEX.
    uint8_t b = static_cast<uint8_t>(c);
    bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    }
  }
  return out;
}
