/*
 * Pins the exact output of the escaping functions and of the Html builder, mostly as input and
 * expected bytes side by side. The cases need no shared fixture or order.
 */
#include "web/html.h"

#include <gtest/gtest.h>

TEST(HtmlEscape, MarkupCharactersBecomeReferences) {
  EXPECT_EQ(html_escape("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(html_escape("a&b \"q\" 'r'"), "a&amp;b &quot;q&quot; &#39;r&#39;");
  // Input that is already escaped is escaped again; html_escape does not look for existing
  // references.
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(html_escape(""), "");
}

TEST(HtmlEscape, OutputIsAlwaysWellFormedUtf8) {
  // Some literals are split, as in "a\xFF" "b", because a hex escape would otherwise take the b as
  // another digit. The NUL case passes its length, since conversion from a plain literal would
  // stop at the NUL.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x93\xBB", "K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x93\xBB"},  // kept
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},              // not UTF-8 at all
      {"\xC3", "\xEF\xBF\xBD"},                        // cut short at the end
      {"\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong '<' stays no '<'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},    // NUL
      {"tab\there\nline\x1B[0m", "tab\there\nline\xEF\xBF\xBD[0m"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

TEST(UrlEncode, OnlyUnreservedCharactersStayAsTheyAre) {
  EXPECT_EQ(url_encode("T-1_a.b~"), "T-1_a.b~");
  EXPECT_EQ(url_encode("a b&c=d/e?#%+'\""), "a%20b%26c%3Dd%2Fe%3F%23%25%2B%27%22");
  EXPECT_EQ(url_encode("\xC3\xB6"), "%C3%B6");
}

TEST(Html, TextAndAttributesAreEscapedLiteralsAreNot) {
  Html h;
  h << "<a" ;
  h.attr("href", "/unit?tag=\"><script>");
  h << ">";
  h.text("<b>").number(-42);
  h << "</a>";
  EXPECT_EQ(h.str(), "<a href=\"/unit?tag=&quot;&gt;&lt;script&gt;\">&lt;b&gt;-42</a>");
}
