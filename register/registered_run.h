// A radio run that names a unit (`--unit TAG`, or RADIO_UNIT=TAG): radwrite's
// and radread's main on Linux take the register's options out of the command
// line, and, with a unit, record the run in the register while it runs.
//
// What is recorded, and when:
//   - before the port is taken: the register is opened (a failure refuses the
//     run, naming the register and the reason) and the first event is written
//     ahead: a write's `backup`, a read's `read`;
//   - radwrite, before its first "G1": the backup's end (its image) and the
//     write's (or restore's) start, with the before-image and the personality;
//   - at the end, before the final line: the event's end (exit status,
//     outcome, final line, radio software, the image the radio holds, the link
//     transcript of a failed run).
// Once the link has begun, a register that fails never stops it: the records
// go to the spool beside the register, and the final line says so.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/command_line.h"
#include "frame/radio_program.h"
#include "platform/file.h"
#include "platform/vpc/pc_environment.h"
#include "register/place.h"

// The register's options of a command line, and what stays for the program.
struct RegisterOptions {
  std::optional<std::string> unit;        // --unit TAG, else RADIO_UNIT
  std::optional<std::string> place;       // --register PLACE
  std::optional<std::string> technician;  // --technician NAME
  std::optional<std::string> bench;       // --bench NAME
  std::vector<std::string> rest;          // the program's own arguments, its name first
  std::string mistake;                    // what is wrong, or ""
  // What the rest asks for, as the program reads it.
  bool help = false;        // --help or -h
  bool radio = true;        // a run on a radio (not --help, --version, --image, --ports)
  std::string personality;  // the operand (a radwrite --restore: the image file)
  std::string trace;        // --trace LOG, or ""
  bool restore = false;     // radwrite --restore
  bool keep_radio_bytes = false;
};

// Splits argv as `program`'s command line with its `options` (`count`): the
// register's options out, the rest as given. "--" ends the options.
RegisterOptions take_register_options(int argc, char** argv, const OptionSpec* options,
                                      uint8_t count);

// The lines radwrite --help and radread --help add on Linux.
extern const char REGISTER_HELP[];

// What the register records a run as: who, where.
struct RunPeople {
  std::string technician;  // --technician, else the login name
  std::string bench;       // --bench, else the host name
};
RunPeople run_people(const RegisterOptions& options);

// The register's side of one radio run of `program` ("radwrite" or
// "radread") with `options` (a unit named), `trace` its link transcript (or
// ""). `place`, when given, is the register instead of the one the options and
// the environment name (tests give one with a short busy time-out).
class RegisteredRun final : public RunObserver {
 public:
  RegisteredRun(FileSystem& fs, const char* program, const RegisterOptions& options,
                const std::string& trace, std::optional<RegisterPlace> place = std::nullopt);
  ~RegisteredRun() = default;
  RegisteredRun(const RegisteredRun&) = delete;
  RegisteredRun& operator=(const RegisteredRun&) = delete;

  int link_begins(int port) override;
  void radio_image_read(const uint8_t* image) override;
  void writing(const uint8_t* image) override;
  void verified() override;
  void ended(int status) override;

 private:
  EventEnd end_now();
  // Records through `record`; once that has failed, or when it fails, through
  // `spool` instead, so that the spool keeps the records in their order. Once
  // a record could not be spooled either, none that follows is kept.
  void keep(const std::function<void()>& record, const std::function<void()>& spool);

  FileSystem& fs_;
  const char* program_;
  const RegisterOptions& options_;
  std::string trace_;
  bool writing_program_;
  std::optional<RegisterPlace> fixed_place_;
  RegisterPlace place_;
  std::unique_ptr<Register> reg_;
  OpenReport report_;
  EventStart current_;
  bool started_ = false;
  std::optional<Bytes> read_;
  std::optional<Bytes> written_;
  bool verified_ = false;
  std::string reason_;        // the register's last failure
  std::string spool_reason_;  // why the records go to the spool, "" while they need not
  std::string lost_;          // why the spool failed too
  std::string delivered_;
};

// radwrite's or radread's main on Linux (`program` "radwrite" or "radread"):
// without a unit, run_radio_program's run, as if the register did not exist;
// with one, the run recorded. Returns the exit status.
int run_registered_program(int argc, char** argv, const char* program, ObservedRoutine routine,
                           FileSystem& fs, SimPeerFactory* radios, const OptionSpec* options,
                           uint8_t count);
