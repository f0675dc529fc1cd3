// Numbers as perconv writes and reads them: doubles in their shortest text that
// reads back to the same double, and strict decimal parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The shortest text that reads back as exactly `value`; a whole number keeps a
// ".0" so that it reads as a frequency ("155.0"). Not finite: "nan", "inf", "-inf".
std::string shortest_double(double value);

// `text` as a decimal number ("155.00625", "-3", "1e2"); nothing when any of
// the text is not part of the number, or the number is not finite.
std::optional<double> parse_decimal(std::string_view text);

// `text` as a decimal integer of at most 9 digits with an optional sign; nothing otherwise.
std::optional<long> parse_integer(std::string_view text);

// `text` with spaces and tabs removed from both ends.
std::string_view trim(std::string_view text);
