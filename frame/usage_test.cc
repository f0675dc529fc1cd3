// The Usage lines of radwrite's and radread's --help against the programs
// themselves: every option of the option list is in a form, and every form,
// with each of its optional parts given, is a command line the program takes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fixtures.h"
#include "testing/temp_dir.h"

namespace {

// The forms of the Usage lines of `help`: "Usage: PROGRAM ..." and each
// "       PROGRAM ..." below it, with the lines that continue a form (indented
// further) joined to it; the words after the program's name.
std::vector<std::vector<std::string>> usage_forms(const std::string& help, const std::string& program) {
  std::vector<std::vector<std::string>> forms;
  const std::string first = "Usage: " + program + " ";
  const std::string next = "       " + program + " ";
  const std::string more = std::string(first.size(), ' ');
  std::istringstream lines(help);
  std::string line;
  bool in_usage = false;
  while (std::getline(lines, line)) {
    std::string words;
    if (line.rfind(first, 0) == 0 || (in_usage && line.rfind(next, 0) == 0)) {
      forms.emplace_back();
      words = line.substr(first.size());
    } else if (in_usage && line.rfind(more, 0) == 0) {
      words = line.substr(more.size());
    } else if (in_usage) {
      break;
    } else {
      continue;
    }
    in_usage = true;
    std::istringstream split(words);
    for (std::string w; split >> w;) forms.back().push_back(w);
  }
  return forms;
}

// The options of the program's option list in `help` (up to the blank line
// after it: the register's options below it are a section of their own): the
// first word of each line "  --NAME ..." or "  -X, --NAME ...".
std::vector<std::string> listed_options(const std::string& help) {
  std::vector<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() && !options.empty()) break;
    if (line.rfind("  -", 0) != 0) continue;
    std::istringstream split(line);
    std::string name;
    split >> name;
    if (name.size() == 3 && name.back() == ',') split >> name;  // "-h, --help"
    options.push_back(name);
  }
  return options;
}

bool form_has(const std::vector<std::string>& form, const std::string& option) {
  for (std::string w : form) {
    if (w.front() == '[') w.erase(0, 1);
    if (!w.empty() && w.back() == ']') w.pop_back();
    if (w == option) return true;
  }
  return false;
}

TEST(UsageLines, NameEveryOptionAndEachFormIsTaken) {
  for (const std::string program : {"radwrite", "radread"}) {
    SCOPED_TRACE(program);
    const ChildRun help = run_child({program, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const std::vector<std::vector<std::string>> forms = usage_forms(help.out, program);
    ASSERT_GE(forms.size(), 3u) << help.out;

    // --help and --version have a line of their own in the list; every other
    // option of the list is in a form.
    const std::vector<std::string> options = listed_options(help.out);
    ASSERT_GE(options.size(), 8u) << help.out;
    for (const std::string& option : options) {
      if (option == "--help" || option == "--version") continue;
      bool found = false;
      for (const auto& form : forms) found = found || form_has(form, option);
      EXPECT_TRUE(found) << option << " is in no Usage line of\n" << help.out;
    }

    // Each form with all its optional parts, on files of a folder of its own and
    // a device that does not exist: not refused as a command line (2), though
    // a run fails on the missing device (3). COM1 and COM2 are missing devices
    // too, so that no form reaches a serial port of this machine.
    for (const auto& form : forms) {
      TempDir dir;
      const std::string personality = copy_fixture(dir, "RADIO1");
      ASSERT_EQ(run_child({"radwrite", "--image", dir.file("radio.img"), personality}).status, 0);
      std::vector<std::string> args = {program};
      std::string shown;
      for (std::string w : form) {
        shown += " " + w;
        if (w.front() == '[') w.erase(0, 1);
        if (!w.empty() && w.back() == ']') w.pop_back();
        if (w == "LOG") w = dir.file("t.log");
        if (w == "DEVICE") w = dir.file("no-such-device");
        if (w == "FILE") w = dir.file("kept.img");
        if (w == "IMAGE-FILE") w = dir.file("radio.img");
        if (w == "PERSONALITY-FILE") w = personality;
        ASSERT_TRUE(w.front() == '-' || w.front() == '/') << "a word of" << shown << ": " << w;
        args.push_back(w);
      }
      const std::string none = dir.file("no-such-device");
      const ChildRun run = run_child(args, {dir.path(), {"RADIO_COM1=" + none, "RADIO_COM2=" + none}, "n\n"});
      EXPECT_NE(run.status, 2) << shown << "\n" << run.err;
      EXPECT_EQ(run.err.find("--help"), std::string::npos) << shown << "\n" << run.err;
    }
  }
}

}  // namespace
