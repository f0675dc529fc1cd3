// The command line reader: what a sequence of arguments comes out as.
#include "frame/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum : uint8_t { HELP, TRACE, FAULT, QUIET };

const OptionSpec OPTIONS[] = {
    {"--help", 'h', HELP, 0},
    {"--trace", 0, TRACE, OPTION_VALUE},
    {"--fault", 0, FAULT, OPTION_VALUE | OPTION_REPEATABLE},
    {"--quiet", 'q', QUIET, 0},
};

// Every item the reader gives for `args`, one word each.
std::string items(std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ArgReader reader(static_cast<int>(argv.size()), argv.data(), OPTIONS, 4);
  std::string out;
  for (int guard = 0; guard < 20; ++guard) {
    Arg a = reader.next();
    std::string text = a.text != nullptr ? a.text : "";
    std::string value = a.text != nullptr ? "=" + text : "";
    switch (a.kind) {
      case ArgKind::end: return out + "end";
      case ArgKind::option: out += "opt" + std::to_string(a.id) + value; break;
      case ArgKind::operand: out += "file:" + text; break;
      case ArgKind::unknown: out += "unknown:" + text; break;
      case ArgKind::no_value: out += "novalue:" + text; break;
      case ArgKind::repeated: out += "twice:" + text; break;
      case ArgKind::stray_value: out += "stray:" + text; break;
    }
    out += " ";
  }
  return out + "no end";
}

TEST(CommandLine, OptionsAndOperandsInAnyOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string items;
  };
  const Case cases[] = {
      {{}, "end"},
      {{"T.per", "--trace", "t.log"}, "file:T.per opt1=t.log end"},
      {{"--trace=t.log", "T.per"}, "opt1=t.log file:T.per end"},
      {{"--trace", "--", "T.per"}, "opt1=-- file:T.per end"},  // a value is taken as it is
      {{"-h"}, "opt0 end"},
      {{"-q", "A", "B"}, "opt3 file:A file:B end"},
      {{"--", "-h", "--trace", "-"}, "file:-h file:--trace file:- end"},
      {{"A", "--", "--", "B"}, "file:A file:-- file:B end"},
      {{"--fault", "x", "--fault=y"}, "opt2=x opt2=y end"},
      {{"--trace=", "A"}, "opt1= file:A end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(items(c.args), c.items) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST(CommandLine, RefusalsNameTheArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string items;
  };
  const Case cases[] = {
      {{"--verbose", "A"}, "unknown:--verbose "},
      {{"-x"}, "unknown:-x "},
      {{"-hq"}, "unknown:-hq "},
      {{"-"}, "unknown:- "},
      {{"--tr"}, "unknown:--tr "},        // no abbreviations
      {{"--help=yes"}, "stray:--help "},
      {{"A", "--trace"}, "file:A novalue:--trace "},
      {{"--trace", "a", "--trace", "b"}, "opt1=a twice:--trace "},
      {{"-h", "--help"}, "opt0 twice:--help "},
  };
  for (const Case& c : cases) {
    // After a refusal the program stops; what follows is not asked for here.
    std::string got = items(c.args);
    EXPECT_EQ(got.substr(0, c.items.size()), c.items) << c.args[0];
  }
}

}  // namespace

TEST(CommandLine, NearestOptionToATypo) {
  const OptionSpec options[] = {
      {"--help", 'h', 0, 0},          {"--trace", 0, 1, OPTION_VALUE},
      {"--backup", 0, 2, OPTION_VALUE}, {"--any-frequency", 0, 3, 0},
      {"--ports", 0, 4, 0},           {"--force", 0, 5, 0},
  };
  struct Case {
    const char* typed;
    const char* nearest;  // null: none
  };
  const Case cases[] = {
      {"--bakup", "--backup"},          // a letter left out
      {"--backpu", "--backup"},         // two neighbours swapped
      {"--bockup", "--backup"},         // one changed
      {"--backupp=x", "--backup"},      // one added, the value after '='
      {"--any-freq", "--any-frequency"},  // the only one it begins
      {"--tarce", "--trace"},
      {"--port", "--ports"},
      {"--forse", "--force"},
      {"--hlep", "--help"},
      {"--verbose", nullptr},           // nothing near
      {"--bxxxup", nullptr},            // three away
      {"--hxlq", nullptr},              // two away from a short name
      {"--fo", nullptr},                // too short to begin one
      {"-x", nullptr},                  // short options are not guessed
      {"--", nullptr},
  };
  for (const Case& c : cases) {
    const char* got = nearest_option(options, 6, c.typed);
    EXPECT_STREQ(got, c.nearest) << c.typed;
  }
}
