// The simulated radio's options.
#include "sim/radio_options.h"

#include <gtest/gtest.h>

namespace {

// Feeds command lines to the option parser and checks the fields it fills, the reasons it gives
// for refusing, and that the help table and the parser know the same faults. Accepted command
// lines go through parse_ok, which splits the text, expects success and returns the options;
// refused ones call the parser directly because they need its error text. parse_ok uses EXPECT
// because a gtest ASSERT cannot stand in a function that returns a value, so after a failed parse
// the caller's checks still run.
RadioOptions parse_ok(const std::string& text) {
  RadioOptions options;
  std::string error;
  EXPECT_TRUE(parse_radio_options(split_radio_arguments(text), options, error)) << error;
  return options;
}

TEST(RadioOptions, ParsesEverything) {
  // The leading blanks and the tab exercise the splitting as well. The counts 2 to 7 all differ,
  // so a count stored in the wrong field shows. no-ident is absent because it excludes
  // short-ident; it has its own parse below.
  RadioOptions o = parse_ok(
      "  --memory radio.img\t--software 13 --log t.log --fault silent --fault answer-prog=2 "
      "--fault echo --fault short-ident --fault trailing-byte --fault drop-write=3 "
      "--fault stop-read=4 --fault flip-read=5 --fault lowercase --fault no-final "
      "--fault stall=6 --fault hangup=7 --fault bad-checksum --tcp 5731");
  EXPECT_EQ(o.memory_path, "radio.img");
  EXPECT_EQ(o.log_path, "t.log");
  EXPECT_EQ(o.tcp_port, 5731u);
  EXPECT_EQ(o.version[0], '1');
  EXPECT_EQ(o.version[1], '3');
  const RadioFaults& f = o.faults;
  EXPECT_TRUE(f.silent && f.echo && f.short_ident && f.trailing_byte && f.lowercase &&
              f.no_final && f.bad_checksum);
  EXPECT_FALSE(f.no_ident);
  EXPECT_EQ(f.answer_prog, 2u);
  EXPECT_EQ(f.drop_write, 3u);
  EXPECT_EQ(f.stop_read, 4u);
  EXPECT_EQ(f.flip_read, 5u);
  EXPECT_EQ(f.stall, 6u);
  EXPECT_EQ(f.hangup, 7u);
  EXPECT_TRUE(parse_ok("--fault no-ident").faults.no_ident);

  RadioOptions defaults = parse_ok("");
  EXPECT_EQ(defaults.version[0], '1');
  EXPECT_EQ(defaults.version[1], '2');
  EXPECT_TRUE(defaults.memory_path.empty());
  EXPECT_EQ(defaults.tcp_port, 0u);
  EXPECT_EQ(defaults.time_scale, 1u);
  EXPECT_EQ(parse_ok("--count 4 --time-scale 10").time_scale, 10u);
  EXPECT_TRUE(parse_ok("--help").help);
}

TEST(RadioOptions, RejectsBadOptions) {
  struct Case {
    const char* args;
    const char* reason;
  };
  // Some cases sit just past a limit: 65536 is one more than a 16-bit port holds, 101 one above
  // the highest time scale. In the last case each option is valid alone and only the pair is
  // refused.
  for (Case c : {
           Case{"--fault nosuch", "unknown fault"},
           Case{"--fault stall", "needs a count"},
           Case{"--fault stall=0", "needs a count"},
           Case{"--fault stall=x", "needs a count"},
           Case{"--fault echo=2", "takes no count"},
           Case{"--fault echo --fault echo", "given twice"},
           Case{"--fault short-ident --fault no-ident", "exclude"},
           Case{"--software 1", "two printable"},
           Case{"--software 123", "two printable"},
           Case{"--memory", "needs a value"},
           Case{"--speed 9600", "unknown option"},
           Case{"--cuont 3", "unknown option --cuont (did you mean --count?)"},
           Case{"--tcp 0", "port number"},
           Case{"--tcp 65536", "port number"},
           Case{"--tcp 80x", "port number"},
           Case{"--time-scale 0", "--time-scale takes a number from 1 to 100"},
           Case{"--time-scale 101", "--time-scale takes a number from 1 to 100"},
           Case{"--time-scale 2.5", "--time-scale takes a number from 1 to 100"},
           Case{"--tcp 5731 --time-scale 10", "a PC at the far end of --tcp keeps real time"},
       }) {
    RadioOptions options;
    std::string error;
    EXPECT_FALSE(parse_radio_options(split_radio_arguments(c.args), options, error)) << c.args;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.args << ": " << error;
  }
}

TEST(RadioOptions, HelpExplainsEveryFault) {
  std::string help = radio_help_text();
  for (const FaultHelp& f : radio_fault_help()) {
    std::string line = std::string("  ") + f.name + (f.takes_count ? "=N" : "");
    EXPECT_NE(help.find(line), std::string::npos) << f.name;
    RadioOptions options;
    std::string error;
    std::string fault = std::string(f.name) + (f.takes_count ? "=1" : "");
    // A count of 1 is the smallest accepted, since 0 means off and is refused.
    EXPECT_TRUE(parse_radio_options({"--fault", fault}, options, error)) << error;
  }
  // One entry for each member of RadioFaults, so a new fault must raise this number too.
  EXPECT_EQ(radio_fault_help().size(), 14u);
}

}  // namespace
