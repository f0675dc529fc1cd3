// The one way text reaches a page: html_escape, and an Html builder whose only
// way to add markup is a string literal written in this program's source.
// Everything else (tags, notes, radio texts, file names, final lines) goes
// through text() or attr(), which escape it.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

// `text` with & < > " ' written as character references, so that it stands as
// text in an element or in a quoted attribute value. Bytes that are not UTF-8
// (a radio text may hold any byte) become U+FFFD, and control characters other
// than tab, line feed and carriage return become U+FFFD too, so a page is
// always well-formed UTF-8.
std::string html_escape(std::string_view text);

// `text` as one component of a URL query (percent-encoding everything but the
// unreserved characters A-Z a-z 0-9 - . _ ~).
std::string url_encode(std::string_view text);

// Markup from this program's own source: only a string literal converts to it
// (the constructor is consteval), so text from a request or the register can
// never be added to a page unescaped by mistake.
class Markup {
 public:
  template <size_t N>
  consteval Markup(const char (&literal)[N]) : text_(literal, N - 1) {}  // NOLINT: implicit on purpose
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Html {
 public:
  Html& operator<<(Markup m) {
    out_.append(m.text());
    return *this;
  }
  // Escaped text.
  Html& text(std::string_view s) {
    out_ += html_escape(s);
    return *this;
  }
  Html& number(int64_t n) {
    out_ += std::to_string(n);
    return *this;
  }
  // An escaped attribute value, quoted: attr("href", url) writes ` href="..."`.
  Html& attr(Markup name, std::string_view value) {
    out_ += ' ';
    out_.append(name.text());
    out_ += "=\"";
    out_ += html_escape(value);
    out_ += '"';
    return *this;
  }
  // Another builder's markup (already made of escaped text and literals).
  Html& append(const Html& other) {
    out_ += other.out_;
    return *this;
  }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};
