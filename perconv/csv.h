// Comma-separated values as RFC 4180 defines them: fields separated by commas,
// records by line ends, fields with commas, quotes or line ends in double quotes
// with each quote inside doubled.
#pragma once

#include <string>
#include <vector>

struct CsvRecord {
  std::vector<std::string> fields;
  int line;  // the line of the text where the record starts, from 1
};

// Splits `text` into records. Line ends may be CRLF, LF or CR; a UTF-8 byte order
// mark at the start and empty lines are skipped. Throws Refusal naming the line
// for a quote that is not closed, text after a closing quote, or a quote inside
// an unquoted field.
std::vector<CsvRecord> parse_csv(const std::string& text);

// One record as text, each field quoted when it holds a comma, quote, CR or LF,
// ended with CRLF.
std::string csv_record(const std::vector<std::string>& fields);
