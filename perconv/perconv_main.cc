// perconv: reads its command line, chooses the conversion from the names of the
// files, and writes the result atomically, or nothing when the input is refused.
#include "perconv/perconv_main.h"

#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "personality/personality.h"
#include "frame/command_line.h"
#include "perconv/chirp_csv.h"
#include "perconv/personality_diff.h"
#include "perconv/personality_json.h"
#include "perconv/refusal.h"
#include "perconv/validation.h"

namespace {

// Turns a command line into one conversion or comparison and an exit status. perconv_main sorts
// the arguments into options and file names, settles help, version and --diff first, and then
// picks an import or export by the endings of the two names. An import or export converts in
// memory and writes as its last step, so a refusal on the way leaves the output untouched. Program
// carries the file system and the messages these functions share; a Refusal thrown by a converter
// is caught here and printed with the name of the file at fault.
const char USAGE[] =
    "Usage: perconv [--] PERSONALITY OUT.json     the personality as JSON\n"
    "       perconv [OPTIONS] [--] IN.json PERSONALITY\n"
    "                                             a personality from JSON\n"
    "       perconv [--] PERSONALITY OUT.csv      the channel table as CSV\n"
    "       perconv [OPTIONS] IN.csv --into BASE OUT\n"
    "                                             BASE with the channels of IN.csv, into OUT\n"
    "       perconv --diff A B                    the fields in which A and B differ\n"
    "\n"
    "A name ending in .json or .csv (in any case) is JSON or CSV; the other file is the\n"
    "personality file (4104 bytes), whatever its name. Output files are created or\n"
    "replaced as a whole; when the input is refused, nothing is written. A\n"
    "personality is checked before it is written; a refusal names the place (a JSON\n"
    "field such as channels[3].rx.tone, or a CSV row and column). A frequency outside\n"
    "the operating range of the personality's band is refused (\"channel 3 transmit\n"
    "140.00000 MHz is outside VHF 150 - 174\") unless --any-frequency is given.\n"
    "\n"
    "The CSV is the generic CSV of CHIRP, the radio programming software: Location,\n"
    "Frequency, Duplex, Offset, Tone, rToneFreq, cToneFreq, DtcsCode, DtcsPolarity,\n"
    "RxDtcsCode, CrossMode and Mode (FM or NFM) are used, in any order; other columns\n"
    "are ignored, with one warning for each that holds a value (TStep, and the Power\n"
    "50W that export writes, lose nothing and are passed over). Export writes a row\n"
    "for each channel with a receive frequency, Location its channel number, and\n"
    "warns of each channel CHIRP cannot hold as it is. Import puts Location n into\n"
    "channel n (counted from 0 in a file whose smallest Location is 0); channels\n"
    "without a row are empty. Codes carry their polarity on the air, which in the UHF\n"
    "bands is the receive polarity the report shows. Squelch tail elimination and the\n"
    "carrier control timer flag have no column: an import keeps them from BASE for\n"
    "each channel that BASE uses.\n"
    "\n"
    "  --renumber       CSV rows fill channels 1, 2, ... in the order of Location\n"
    "  --any-frequency  take frequencies outside the band (the radio's own limits\n"
    "                   still hold); said on standard error\n"
    "  -h, --help       show this text\n"
    "  --version        show the suite's version\n"
    "  --               the arguments after it are file names, even if they start\n"
    "                   with -\n"
    "Options may come before or after the file names, but not after --.\n"
    "\n"
    "Exit status: 0 done (for --diff: the files are equal); 1 the input was refused or\n"
    "the output could not be written (for --diff: the files differ); 2 the command\n"
    "line was not understood; 3 for --diff: a file could not be read or is not a\n"
    "personality file.\n";

// These ids come back in Arg::id. A new one needs a row in OPTIONS and a case in the second switch
// of perconv_main, whose default passes over an id it does not know.
enum : uint8_t { OPT_HELP, OPT_VERSION, OPT_DIFF, OPT_INTO, OPT_ANY_FREQUENCY, OPT_RENUMBER };
// A 0 in the second place means no one-letter form, so -h is the only one. OPTION_VALUE makes
// --into take a value, which arrives in Arg::text.
const OptionSpec OPTIONS[] = {
    {"--help", 'h', OPT_HELP, 0},
    {"--version", 0, OPT_VERSION, 0},
    {"--diff", 0, OPT_DIFF, 0},
    {"--into", 0, OPT_INTO, OPTION_VALUE},
    {"--any-frequency", 0, OPT_ANY_FREQUENCY, 0},
    {"--renumber", 0, OPT_RENUMBER, 0},
};

// 1048576 bytes. The message in read_text says 1 MiB in words, so the two must change together.
const size_t MAX_INPUT = 1u << 20;

// Ignores case, so "y.JSON" counts as JSON. The name must be longer than the suffix: a bare
// ".json" does not count, and name + n - s never points before the start of the name.
bool ends_with(const char* name, const char* suffix) {
  size_t n = strlen(name), s = strlen(suffix);
  return n > s && strcasecmp(name + n - s, suffix) == 0;
}

// The file system and the messages that the conversions share. A method that returns false has
// already printed the reason, so its caller only turns that into an exit status and must not use
// what was loaded. The FileSystem is held by reference and has to outlive the Program.
class Program {
 public:
  explicit Program(FileSystem& fs) : fs_(fs) {}

  void print(FileHandle to, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      // The length handed to write is 16 bits wide, so longer text goes out in pieces: 70000 bytes
      // become 65535 and then 4465.
      uint16_t chunk = static_cast<uint16_t>(std::min<size_t>(text.size() - at, 0xFFFF));
      if (fs_.write(to, text.data() + at, chunk) < 0) return;
      at += chunk;
    }
  }
  // An empty name leaves out the "name: " part, for a message that is about no file, such as the
  // notice for --any-frequency.
  void error(const std::string& name, const std::string& message) {
    // Names and texts from the files are shown escaped (file_write_shown).
    const std::string line = "perconv: " + (name.empty() ? "" : name + ": ") + message + "\n";
    file_write_shown(fs_, fs_.standard_error(), line.c_str());
  }
  // One line on standard error for each warning. The exit status is not touched.
  void warn(const std::string& name, const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) error(name, "warning: " + w);
  }
  // Returns the status, so that a caller can report and leave in one statement: return
  // prog.usage(...).
  int usage(const std::string& message) {
    say_command_line_mistake(fs_, "perconv", message.c_str());
    return PERCONV_USAGE;
  }

  // The whole of file `name` into `text`; false (with the message) when it cannot be read.
  bool read_text(const char* name, std::string& text) {
    FileHandle file = fs_.open(name, FileMode::read);
    if (file == NO_FILE) {
      error(name, std::string("cannot read: ") + fs_.last_error());
      return false;
    }
    char buffer[4096];
    int32_t got;
    // The loop ends on 0 at the end of the file or on a negative count when reading fails; got
    // keeps that last value and decides the result below.
    while ((got = fs_.read(file, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(got));
      // Tested after each piece, so text never grows more than one buffer past the limit. A file
      // of exactly 1 MiB still passes.
      if (text.size() > MAX_INPUT) {
        fs_.close(file);
        error(name, "larger than 1 MiB; not a file of one personality");
        return false;
      }
    }
    // The error text is taken before the close, so that it is still the one of the failed read.
    if (got < 0) error(name, std::string("cannot read: ") + fs_.last_error());
    fs_.close(file);
    return got == 0;
  }

  // Personality file `name` into `p`; false (with the message) when it cannot be read
  // or is not 4104 bytes long.
  bool load(const char* name, Personality& p) {
    int32_t length = 0;
    if (load_personality(fs_, name, FileMode::read, p, &length) == 0) {
      error(name, std::string("cannot read: ") + fs_.last_error());
      return false;
    }
    // A file of another length can be read without an error, so the length is tested by itself:
    // 4103 bytes load but are refused here.
    if (length != PERSONALITY_SIZE) {
      error(name, "not a personality file: " + std::to_string(length) +
                      " bytes, where a personality file has 4104");
      return false;
    }
    return true;
  }

  // Writes JSON or CSV as a whole file. replace takes a 16-bit length, and without the test a text
  // of 65536 bytes would be cast to a length of 0.
  bool write_text(const char* name, const std::string& text) {
    if (text.size() > 0xFFFF) {
      error(name, "the output would be larger than 65535 bytes; nothing written");
      return false;
    }
    if (fs_.replace(name, text.data(), static_cast<uint16_t>(text.size())) == 0) {
      error(name, std::string("cannot write: ") + fs_.last_error());
      return false;
    }
    return true;
  }

  // Writes p as it is, without a check of its own. A caller runs validation_fault first.
  bool write_personality(const char* name, const Personality& p) {
    if (save_personality(fs_, name, p) == 0) {
      error(name, std::string("cannot write: ") + fs_.last_error());
      return false;
    }
    return true;
  }

 private:
  FileSystem& fs_;
};

// The place in the JSON that a refusal of the check before encoding is about.
std::string json_place(const ValidationFault& f) {
  // f.channel counts from 0, as the JSON array does, while the fault's message counts from 1:
  // channels[1] stands before "channel 2". For a fault of the header this text is built but not
  // used.
  std::string channel = "channels[" + std::to_string(f.channel) + "]";
  switch (f.field) {
    case ValidationFault::HEADER: return "options";
    case ValidationFault::TX_FREQ: return channel + ".tx_freq";
    case ValidationFault::RX_FREQ: return channel + ".rx_freq";
    case ValidationFault::TX_SQUELCH: return channel + ".tx";
    case ValidationFault::RX_SQUELCH: return channel + ".rx";
    default: return "";
  }
}

// The row and column of the CSV that a refusal of the check is about.
std::string csv_place(const ValidationFault& f, const CsvImport& import) {
  // An empty place means that no row can be blamed: the channel is not in the import's list, or
  // its row is 0 because nothing in the CSV filled it.
  if (f.channel < 0 || static_cast<size_t>(f.channel) >= import.channels.size()) return "";
  const CsvChannelSource& c = import.channels[static_cast<size_t>(f.channel)];
  if (c.row == 0) return "";
  // The column names come from the import because the same field can stand in different columns:
  // with Duplex "split" the transmit frequency is in Offset, and without a Duplex it is in
  // Frequency. A field not tested here ends up as rx_squelch, so import_csv deals with HEADER
  // before it calls this.
  const char* column = f.field == ValidationFault::TX_FREQ    ? c.tx_freq
                       : f.field == ValidationFault::RX_FREQ  ? c.rx_freq
                       : f.field == ValidationFault::TX_SQUELCH ? c.tx_squelch
                                                              : c.rx_squelch;
  // Rows are counted with the heading as row 1, so the first channel is in row 2.
  return "row " + std::to_string(c.row) + ", column " + column;
}

// Personality to JSON. The text is complete in memory before the output is touched.
int export_json(Program& prog, const char* in, const char* out) {
  Personality source{};
  if (!prog.load(in, source)) return PERCONV_REFUSED;
  std::vector<std::string> warnings;
  std::string json;
  try {
    json = personality_to_json(source, warnings);
  } catch (const Refusal& r) {
    prog.error(in, r.what());
    return PERCONV_REFUSED;
  }
  // Reached only when the conversion went through, so a refused file gets its one message without
  // warnings before it.
  prog.warn(in, warnings);
  return prog.write_text(out, json) ? PERCONV_OK : PERCONV_REFUSED;
}

// The options of a conversion into a personality.
struct ImportOptions {
  bool any_frequency;  // --any-frequency: the band check is skipped where a personality is written
  bool renumber;       // --renumber: CSV rows fill the channels in the order of Location
};

// Both imports call this before they read a file, so the notice is printed even when the input is
// refused afterwards.
void say_any_frequency(Program& prog, const ImportOptions& options) {
  if (options.any_frequency) {
    prog.error("", "--any-frequency: frequencies outside the band are not refused");
  }
}

// JSON to personality, in two stages of refusal. personality_from_json throws for text that does
// not fit the form and names the place itself; validation_fault then checks the finished
// personality, and json_place finds the JSON field again from the fault.
int import_json(Program& prog, const ImportOptions& options, const char* in, const char* out) {
  say_any_frequency(prog, options);
  Personality result{};
  std::string text;
  if (!prog.read_text(in, text)) return PERCONV_REFUSED;
  try {
    personality_from_json(text, result);
  } catch (const Refusal& r) {
    prog.error(in, r.what());
    return PERCONV_REFUSED;
  }
  if (std::optional<ValidationFault> fault = validation_fault(result, options.any_frequency)) {
    // This Refusal is not thrown. It is built for its what(), which joins place and message:
    // "channels[1].tx_freq: channel 2 transmit 140.00000 MHz is outside VHF 150 - 174".
    prog.error(in, Refusal(json_place(*fault), fault->message).what());
    return PERCONV_REFUSED;
  }
  return prog.write_personality(out, result) ? PERCONV_OK : PERCONV_REFUSED;
}

// Takes the same steps as export_json, with channels_to_csv as the converter.
int export_csv(Program& prog, const char* in, const char* out) {
  Personality source{};
  if (!prog.load(in, source)) return PERCONV_REFUSED;
  std::string csv;
  std::vector<std::string> warnings;
  try {
    csv = channels_to_csv(source, warnings);
  } catch (const Refusal& r) {
    prog.error(in, r.what());
    return PERCONV_REFUSED;
  }
  prog.warn(in, warnings);
  return prog.write_text(out, csv) ? PERCONV_OK : PERCONV_REFUSED;
}

// Puts the channels of a CSV into a copy of BASE. result starts as BASE, so whatever the CSV has
// no column for can stay as it was. The CSV is read first; when neither file can be read, the
// message is about the CSV.
int import_csv(Program& prog, const ImportOptions& options, const char* in, const char* base,
               const char* out) {
  say_any_frequency(prog, options);
  Personality result{};
  std::string text;
  if (!prog.read_text(in, text)) return PERCONV_REFUSED;
  if (!prog.load(base, result)) return PERCONV_REFUSED;
  // A count of 0 means that the code is unknown, 3 for example. This has to be settled before the
  // import, which holds each Location against the number of channels, and the fault is BASE's, so
  // BASE is named.
  if (channel_count(result.channel_count_code()) == 0) {
    prog.error(base, "channel count code " + std::to_string(result.channel_count_code()) +
                         " is not a channel count code (0 to 2)");
    return PERCONV_REFUSED;
  }
  std::vector<std::string> warnings;
  CsvImport import;
  // Taken after the load and before the import overwrites result; the search for emptied channels
  // below needs the old frequencies.
  const Personality before = result;
  try {
    import = channels_from_csv(text, result, warnings, options.renumber);
  } catch (const Refusal& r) {
    prog.error(in, r.what());
    return PERCONV_REFUSED;
  }
  // A channel of the base that no row filled is empty now: said, by number.
  std::string emptied;
  int count = 0;
  for (size_t i = 0; i < import.channels.size(); ++i) {
    ConstChannelRecord old = before.channel(static_cast<uint8_t>(i));
    // Passed over when a row filled the channel or when BASE did not use it. A channel is in use
    // when either of its frequencies is not zero.
    if (import.channels[i].row != 0 || (old.tx_freq() == 0.0 && old.rx_freq() == 0.0)) continue;
    // The comma goes before every number but the first. Numbers count from 1: indexes 1 and 2 give
    // "2, 3".
    emptied += (count++ == 0 ? "" : ", ") + std::to_string(i + 1);
  }
  if (count > 0) {
    warnings.push_back(std::string(count == 1 ? "channel " : "channels ") + emptied + " of " +
                       base + (count == 1 ? " has" : " have") + " no row here and " +
                       (count == 1 ? "is" : "are") + " empty in " + out);
  }
  // Printed ahead of the check, so the warnings appear even when the check then refuses and OUT is
  // not written.
  prog.warn(in, warnings);
  if (std::optional<ValidationFault> fault = validation_fault(result, options.any_frequency)) {
    // A fault of the header was in BASE already; the CSV brings only channels.
    if (fault->field == ValidationFault::HEADER) {
      prog.error(base, fault->message);
    } else {
      prog.error(in, Refusal(csv_place(*fault, import), fault->message).what());
    }
    return PERCONV_REFUSED;
  }
  return prog.write_personality(out, result) ? PERCONV_OK : PERCONV_REFUSED;
}

// Loads both files before it prints, so standard output stays empty when one cannot be used. If A
// fails, B is not read.
int diff(Program& prog, FileSystem& fs, const char* a, const char* b) {
  Personality source{}, result{};
  if (!prog.load(a, source) || !prog.load(b, result)) return PERCONV_DIFF_FAILED;
  std::string lines;
  for (const std::string& line : personality_diff(source, result)) lines += line + "\n";
  prog.print(fs.standard_output(), lines);
  // No lines means no differences, so the status follows from the text itself.
  return lines.empty() ? PERCONV_OK : PERCONV_DIFFERENT;
}

}  // namespace

// Reads the whole command line before it acts. A bad argument therefore wins over --help wherever
// it stands, help wins over --version, and both win over --diff and the conversions.
int perconv_main(int argc, char** argv, FileSystem& fs) {
  Program prog(fs);
  ImportOptions options = {false, false};
  std::vector<const char*> files;
  bool compare = false, help = false, version = false;
  const char* into = nullptr;
  ArgReader reader(argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
  for (Arg arg = reader.next(); arg.kind != ArgKind::end; arg = reader.next()) {
    switch (arg.kind) {
      // continue goes on to the next argument, while the break below leaves only this switch and
      // takes a good option on to the second one.
      case ArgKind::operand: files.push_back(arg.text); continue;
      case ArgKind::option: break;
      case ArgKind::no_value:
        // A missing value for --into has a message of its own; for another option it would fall
        // through to the general one.
        if (arg.id == OPT_INTO) return prog.usage("--into needs the personality file to start from");
        [[fallthrough]];
      default:
        say_bad_argument(fs, "perconv", arg, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
        return PERCONV_USAGE;
    }
    switch (arg.id) {
      case OPT_HELP: help = true; break;
      case OPT_VERSION: version = true; break;
      case OPT_DIFF: compare = true; break;
      case OPT_INTO: into = arg.text; break;
      case OPT_ANY_FREQUENCY: options.any_frequency = true; break;
      case OPT_RENUMBER: options.renumber = true; break;
      default: break;
    }
  }
  if (help) {
    prog.print(fs.standard_output(), USAGE);
    return PERCONV_OK;
  }
  if (version) {
    prog.print(fs.standard_output(), "perconv " SUITE_VERSION "\n");
    return PERCONV_OK;
  }

  // Settled before the endings are looked at, so --diff loads both names as personality files even
  // if one ends in .json.
  if (compare) {
    if (into != nullptr) return prog.usage("--diff takes no --into");
    if (files.size() != 2) return prog.usage("--diff compares two personality files");
    return diff(prog, fs, files[0], files[1]);
  }
  // BASE arrives as the value of --into and is not counted: "IN.csv --into BASE OUT" leaves IN.csv
  // and OUT here.
  if (files.size() != 2) return prog.usage("two files are needed: the input and the output");
  const char* in = files[0];
  const char* out = files[1];
  // No output takes the place of an input, whatever its name or link.
  const RunFile run_files[] = {{"the input", in, 0}, {"--into", into, 0}, {"the output", out, 1}};
  // Tested before a conversion opens its files. Without --into the middle entry holds a null name.
  if (files_apart(fs, "perconv", run_files, 3) == 0) return PERCONV_USAGE;
  bool in_json = ends_with(in, ".json"), in_csv = ends_with(in, ".csv");
  bool out_json = ends_with(out, ".json"), out_csv = ends_with(out, ".csv");
  if (into != nullptr) {
    if (!in_csv || out_json || out_csv) {
      return prog.usage("--into takes a CSV file and writes a personality file");
    }
    return import_csv(prog, options, in, into, out);
  }
  // Equal means both or neither: x.json with y.JSON is refused, and so are two names without a
  // known ending. Past this line exactly one of the two is text.
  if ((in_json || in_csv) == (out_json || out_csv)) {
    return prog.usage("one of the two files must be JSON or CSV (named .json or .csv), "
                      "the other a personality file");
  }
  // Placed after the --into branch, so a CSV input here has no BASE to go into.
  if (in_csv) return prog.usage("a CSV holds only channels: give the personality to add them to with --into");
  if (in_json) return import_json(prog, options, in, out);
  // The input is neither JSON nor CSV from here on, so it is the personality and the output's
  // ending picks the export.
  if (out_json) return export_json(prog, in, out);
  return export_csv(prog, in, out);
}
