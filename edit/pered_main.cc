// pered: the command line, the file read and refused, the new personality's questions,
// and the editor on the screen.
#include "edit/pered_main.h"

#include <stdio.h>
#include <string.h>

#include "edit/editor_model.h"
#include "edit/editor_screen.h"
#include "personality/personality.h"
#include "frame/command_line.h"
#include "screen/screen.h"

namespace {

const char USAGE[] =
    "Usage: pered [--] PERSONALITY-FILE\n"
    "       pered --new PERSONALITY-FILE\n"
    "Edits a radio personality file on the terminal: its options, radio text\n"
    "and channel table, each cell checked as radwrite checks it. The file\n"
    "changes only when you save (F2, Ctrl-S); F10 or Ctrl-Q quits, F1 shows keys.\n"
    "\n"
    "  --new       start a new file, its band and channel count asked first\n"
    "  -h, --help  show this text\n"
    "  --version   show the suite's version\n"
    "  --          ends the options (before a file name starting with -)\n"
    "\n"
    "Exit status: 0 when you quit; 1 when the file cannot be read, is not a\n"
    "personality, or (--new) exists; 2 for a bad command line or no terminal.\n";

// Writes one line to standard error, "pered: " and then the pieces in order, skipping null ones. A
// caller passes a file name as a piece of its own, so a long name needs no buffer and cannot be
// cut short.
void tell(FileSystem& fs, const char* a, const char* b = nullptr, const char* c = nullptr,
          const char* d = nullptr) {
  FileHandle err = fs.standard_error();
  file_write_text(fs, err, "pered: ");
  const char* parts[] = {a, b, c, d};
  for (const char* part : parts) {
    if (part != nullptr) file_write_text(fs, err, part);
  }
  file_write_text(fs, err, "\n");
}

int usage_error(FileSystem& fs, const char* a, const char* b = nullptr) {
  say_command_line_mistake(fs, "pered", a, b);
  return PERED_USAGE;
}

// Both keep their contents from one pered_main call to the next in the same process, as in the
// tests. Each path must therefore start the model before editor_run: from the loaded personality,
// or through editor_ask_new for --new.
Personality personality;
EditorModel model;

// pered_main's last else takes whatever is neither help nor version as --new, so an id added here
// needs a branch of its own there.
enum : uint8_t { OPT_HELP, OPT_VERSION, OPT_NEW };
const OptionSpec OPTIONS[] = {
    {"--help", 'h', OPT_HELP, 0},
    {"--version", 0, OPT_VERSION, 0},
    {"--new", 0, OPT_NEW, 0},
};

}  // namespace

int pered_main(int argc, char** argv, FileSystem& fs, CursesKit* kit) {
  bool make_new = false, help = false, version = false;
  const char* name = nullptr;
  ArgReader reader(argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
  for (Arg arg = reader.next(); arg.kind != ArgKind::end; arg = reader.next()) {
    if (arg.kind == ArgKind::operand) {
      // A second name ends the run at once, so "pered A B --help" is a usage error, while "pered A
      // --help" reads on and shows the help.
      if (name != nullptr)
        return usage_error(fs, "one personality file at a time, not also ", arg.text);
      name = arg.text;
    } else if (arg.kind != ArgKind::option) {
      say_bad_argument(fs, "pered", arg, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
      return PERED_USAGE;
    } else if (arg.id == OPT_HELP) {
      help = true;
    } else if (arg.id == OPT_VERSION) {
      version = true;
    } else {
      make_new = true;
    }
  }
  // Answered only once the whole command line is read, but before the name and the terminal are
  // asked for, so neither is needed. With both options given, help wins. Output that cannot be
  // written gives PERED_FAILED.
  if (help) return file_write_text(fs, fs.standard_output(), USAGE) ? PERED_OK : PERED_FAILED;
  if (version) {
    return file_write_text(fs, fs.standard_output(), "pered " SUITE_VERSION "\n") ? PERED_OK
                                                                                  : PERED_FAILED;
  }
  if (name == nullptr) return usage_error(fs, "no personality file named");
  if (kit == nullptr) {
    tell(fs,
         "needs a terminal: a personality is edited on the screen (perconv converts one to "
         "and from JSON without one)");
    return PERED_USAGE;
  }

  if (make_new) {
    if (fs.exists(name)) {
      tell(fs, name, " exists already: pered ", "FILE edits it (without --new)");
      return PERED_FAILED;
    }
  } else {
    int32_t length = 0;
    if (load_personality(fs, name, FileMode::read, personality, &length) == 0) {
      // The reason is copied before fs.exists is called, so that this further call on fs cannot
      // change the text reported.
      char reason[128];
      snprintf(reason, sizeof reason, "%s", fs.last_error());
      // A name that exists but cannot be read, such as a directory, gets the system's reason; a
      // missing one gets the hint about --new.
      if (fs.exists(name)) {
        tell(fs, "cannot read ", name, ": ", reason);
      } else {
        tell(fs, "cannot open ", name,
             ": no such file (pered --new FILE starts a new personality)");
      }
      return PERED_FAILED;
    }
    // Only the length is judged here: 4103 bytes are refused where 4104 are needed. What the bytes
    // say is left to the editor's checks.
    if (length != PERSONALITY_SIZE) {
      char text[96];
      snprintf(text, sizeof text, ": it is %ld bytes long, a personality file exactly %u",
               static_cast<long>(length), static_cast<unsigned>(PERSONALITY_SIZE));
      tell(fs, name, " is not a personality file", text);
      return PERED_FAILED;
    }
    model.start(personality, true);
  }

  if (screen_open(kit, fs, "pered") == 0) {
    // The screen is closed even after a failed open, and before tell, so that the message goes to
    // the ordinary terminal.
    screen_close();
    tell(fs,
         "cannot take the terminal over: it must place the cursor and have at least 80 "
         "columns and 25 rows");
    return PERED_USAGE;
  }
  // The editor draws on the screen image itself, which is as large as the display: its
  // last cell must be there.
  WindowId main = SCREEN_IMAGE;
  if (kit->move(main, EDITOR_ROWS - 1, EDITOR_COLUMNS - 1) == 0) {
    screen_close();
    tell(fs, "needs a terminal of at least 80 columns and 25 rows");
    return PERED_USAGE;
  }
  int status = PERED_OK;
  // Leaving the questions loses no work, so it counts as a normal quit and the editor is not run.
  // Without --new the && skips the questions altogether.
  if (make_new && editor_ask_new(model, *kit, main, name) == 0) {
    status = PERED_OK;
  } else {
    status = editor_run(model, fs, *kit, main, name) == 0 ? PERED_OK : PERED_FAILED;
  }
  screen_close();
  return status;
}
