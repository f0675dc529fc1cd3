// The RFC 4180 reader and writer of perconv's channel tables.
#include "perconv/csv.h"

#include "perconv/refusal.h"

namespace {

std::string line_place(int line) { return "line " + std::to_string(line); }

}  // namespace

// One index walks the text: the outer loop takes a record per pass, the inner loop a field per
// pass, and `line` moves with each line end so that refusals and records can name their place.
std::vector<CsvRecord> parse_csv(const std::string& text) {
  std::vector<CsvRecord> records;
  size_t i = 0;
  const size_t n = text.size();
  // On a text shorter than three bytes, compare looks only at what is there, so an empty text
  // simply doesn't match.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  int line = 1;

  auto at_line_end = [&](size_t k) { return k < n && (text[k] == '\n' || text[k] == '\r'); };
  // Consumes one line end at i (CRLF counts as one).
  auto skip_line_end = [&]() {
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    ++i;
    ++line;
  };

  while (i < n) {
    if (at_line_end(i)) {
      skip_line_end();
      continue;
    }
    CsvRecord record{{}, line};
    // A comma always leads to another pass, even at a line end or the end of the text, so "a,,"
    // gives three fields, the last two empty.
    for (;;) {
      std::string field;
      if (i < n && text[i] == '"') {
        // Kept apart because `line` advances inside the field; the refusal names where the quote
        // opened, not where the text ran out.
        int opened = line;
        ++i;
        for (;;) {
          if (i >= n) throw Refusal(line_place(opened), "a quoted field is not closed");
          char c = text[i];
          if (c == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          // The CR of a CRLF isn't counted, as its LF will be on the next pass; a lone CR counts
          // by itself.
          if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++line;
          field += c;
          ++i;
        }
        if (i < n && text[i] != ',' && !at_line_end(i)) {
          throw Refusal(line_place(line), "text after the closing quote of a field");
        }
      } else {
        while (i < n && text[i] != ',' && !at_line_end(i)) {
          if (text[i] == '"') {
            throw Refusal(line_place(line),
                          "a quote inside a field that does not start with a quote");
          }
          field += text[i++];
        }
      }
      record.fields.push_back(std::move(field));
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    records.push_back(std::move(record));
    // The field loop stops short of the end only at a line end, so this consumes exactly the one
    // that closes the record.
    if (i < n) skip_line_end();
  }
  return records;
}

std::string csv_record(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) out += ',';
    const std::string& f = fields[k];
    if (f.find_first_of(",\"\r\n") == std::string::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
  return out;
}
