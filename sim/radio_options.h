// The simulated radio's options, shared by the radsim program and the in-process
// line: memory file, software version, faults to play, transcript file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Faults the radio can play. A count of 0 means the fault is off; counts start at 1.
struct RadioFaults {
  bool silent = false;          // never answers "PROG"
  uint32_t answer_prog = 0;     // answers only the N-th "PROG"
  bool echo = false;            // echoes every character it hears, before any answer
  bool short_ident = false;     // "G2" answered with its two own characters only
  bool no_ident = false;        // "G2" not answered
  bool trailing_byte = false;   // one more unmarked byte after the identification
  uint32_t drop_write = 0;      // loses the N-th "G1" character of the session
  uint32_t stop_read = 0;       // "G7" reply stops after N characters
  uint32_t flip_read = 0;       // bit 0 of the N-th "G7" reply character flipped
  bool lowercase = false;       // "G7" reply in lower-case hex
  bool no_final = false;        // no final byte after the 1024 characters
  uint32_t stall = 0;           // one second of silence before the N-th "G7" character
  uint32_t hangup = 0;          // closes its end of the line after N characters heard
  bool bad_checksum = false;    // byte 416 changed in what "G7" sends
};

// The most radios one radsim serves with --count.
constexpr uint16_t MAX_RADIO_COUNT = 64;

struct RadioOptions {
  std::string memory_path;       // empty: memory lives only as long as the radio
  char version[2] = {'1', '2'};  // the two version characters of the "G2" reply
  RadioFaults faults;
  std::string log_path;          // empty: no transcript
  uint16_t tcp_port = 0;         // radsim only: listen on 127.0.0.1:PORT instead of a terminal
  uint16_t count = 1;            // radsim only: this many radios, each on its own terminal
  uint16_t time_scale = 1;       // radsim only: its clock runs this many times as fast
  bool help = false;
  bool version_shown = false;    // --version: radsim tells the suite's version
  // The bench's own conditions, for the fault campaign (no option sets them):
  // the divisor the radio's 1200 bit/s comes from (96; 98 or 99 for a radio
  // whose clock is 2 or 3 percent slow; its 300 bit/s is four times it), and how
  // long after the start of its 'H' the radio begins to listen at 1200 bit/s.
  uint16_t clock_divisor = 96;
  int64_t switch_after_ns = 0;
};

// One line of --help text per option and per fault.
struct FaultHelp {
  const char* name;
  bool takes_count;  // given as NAME=N
  const char* text;
};
const std::vector<FaultHelp>& radio_fault_help();
// The whole --help text, ending in a newline.
std::string radio_help_text();

// Parses options from `args` (no program name). Returns true with `options` set,
// or false with a one-line reason in `error`.
bool parse_radio_options(const std::vector<std::string>& args, RadioOptions& options,
                         std::string& error);
// Splits a text such as "--memory radio.img --software 13" at blanks.
std::vector<std::string> split_radio_arguments(const std::string& text);
