// The RFC 4180 reader and writer.
#include "perconv/csv.h"

#include <gtest/gtest.h>

#include "perconv/refusal.h"

namespace {

using Fields = std::vector<std::string>;

// Drops the line numbers, so the cases below compare field contents alone.
std::vector<Fields> fields_of(const std::string& text) {
  std::vector<Fields> out;
  for (const CsvRecord& r : parse_csv(text)) out.push_back(r.fields);
  return out;
}

TEST(Csv, ReadsQuotedFieldsAndEveryLineEnd) {
  struct Case {
    std::string text;
    std::vector<Fields> records;
  };
  // Between them the cases cover a last record without a line end, a byte order mark, blank lines
  // in two styles, doubled quotes, a line end kept inside quotes, and a trailing comma that makes
  // an empty last field.
  const Case cases[] = {
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
      {"\xEF\xBB\xBF" "a\n\n\r\nb\n", {{"a"}, {"b"}}},
      {"\"x, y\",\"say \"\"hi\"\"\",\"\"\n", {{"x, y", "say \"hi\"", ""}}},
      {"\"two\r\nlines\",z\n", {{"two\r\nlines", "z"}}},
      {"a,,\n", {{"a", "", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(fields_of(c.text), c.records) << c.text;
}

TEST(Csv, RecordsKnowTheLineTheyStartOn) {
  std::vector<CsvRecord> r = parse_csv("h\n\"a\nb\"\n\nc\n");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].line, 2);
  EXPECT_EQ(r[2].line, 5);
}

TEST(Csv, RefusalsNameTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"a\n\"open,b\nc\n", "line 2: a quoted field is not closed"},
      {"a\n\"x\"y,b\n", "line 2: text after the closing quote of a field"},
      {"a\nb\"c\n", "line 2: a quote inside a field that does not start with a quote"},
  };
  for (const Case& c : cases) {
    try {
      parse_csv(c.text);
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const Refusal& r) {
      EXPECT_STREQ(r.what(), c.message);
    }
  }
}

TEST(Csv, WrittenRecordsReadBack) {
  Fields f = {"plain", "with,comma", "with \"quote\"", "two\nlines", "", "cr\r"};
  std::string text = csv_record(f);
  // The empty field is written bare, while a lone CR is enough to bring quotes.
  EXPECT_EQ(text, "plain,\"with,comma\",\"with \"\"quote\"\"\",\"two\nlines\",,\"cr\r\"\r\n");
  EXPECT_EQ(fields_of(text), std::vector<Fields>{f});
}

}  // namespace
