// The complaint about a refused argument as a string, for the programs that only
// Linux builds (radfleet, radsim).
#pragma once

#include <string>

#include "frame/command_line.h"

inline std::string bad_argument_text(const Arg& arg, const OptionSpec* options, uint8_t count) {
  const char* parts[BAD_ARGUMENT_PARTS];
  bad_argument_parts(arg, options, count, parts);
  std::string text;
  for (const char* part : parts) text += part;
  return text;
}
