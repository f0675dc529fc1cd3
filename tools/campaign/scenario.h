// One scenario of the fault campaign: drawn from its seed (the program and its
// radio options, a valid personality or an image to restore, the radio's version
// and memory, the files, and the faults), run
// through the real radwrite or radread routine against the simulated radio in
// virtual time, and checked against the programs' promises.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "personality/personality.h"
#include "platform/vpc/uart8250.h"
#include "register/register.h"
#include "sim/radio_options.h"
#include "tools/campaign/fault_line.h"

// A registered run (--unit) and what its register does: not registered; whole;
// it cannot be opened (the run is refused before the port); another program
// holds it locked from the first "G1" on, or a read's from its image on (the
// records go to the spool); the program is killed between the radio's write
// (a read's image) and the record of its end (the next open marks the run
// interrupted); the disk under it fills (RegisterDisk, writes only).
enum class RegisterFault : uint8_t { unregistered, whole, cannot_open, locked, killed, disk_full };

// Where the disk under a register (RegisterFault::disk_full, a register made
// before the run) fills: before the link (the open, the event's start), during
// the backup (the record of its end and of the write's start), during the
// write (the record of its end).
enum class DiskFills : uint8_t { before_link, backup, write };
// How the spool beside the register fares: on the same disk, a disk of its own
// with `spool_room` bytes free, or room enough.
enum class SpoolRoom : uint8_t { room, same_disk, own_disk };
struct RegisterDisk {
  DiskFills at = DiskFills::before_link;
  uint32_t room = 0;        // bytes free for the database and its WAL from there on
  SpoolRoom spool = SpoolRoom::room;
  uint32_t spool_room = 0;  // SpoolRoom::own_disk: bytes free for the spool
  // The open after the run still finds the disk full (its delivery of the
  // spool must fail and keep it); the one after that has room.
  bool full_at_next_open = false;
  // The register is not there before the run: the run's open makes it (its
  // schema written on the disk that fills, from before the link on).
  bool made_by_the_run = false;
};

// How the save of the personality file fails.
enum class SaveFault : uint8_t { none, disk_full, fsync_fails, rename_fails, read_only_directory };

// What the PC itself brings: its DOS clock stepping, its interrupts held off
// by other work, interrupt requests at random points of the main line.
enum class ClockStep : uint8_t { none, back, forward, midnight_flag };
struct PcFaults {
  ClockStep clock = ClockStep::none;
  LineTime clock_at = 0;     // from the start of the run
  uint32_t clock_ticks = 0;  // back or forward by this many timer ticks
  LineTime hold_at = 0;      // interrupts held off once, from here ...
  LineTime hold_length = 0;  // ... this long (0: never)
  LineTime tick_work = 0;    // held off this long after every timer tick (0: never)
  uint64_t irq_steps[3] = {};  // a request on IRQ4 at these main-line steps (0: none)
};

struct Scenario {
  uint64_t seed = 0;
  bool write = true;                // radwrite, else radread
  bool terminal = false;            // a (headless) screen, else message lines on standard error
  Personality personality;          // what radwrite sends / what radread's old file holds
  bool file_exists = true;          // the personality file is there before the run
  std::string answer;               // radread: standard input or the keys for the question
  std::array<uint8_t, 512> memory;  // the radio's memory before the run
  char version[2] = {'1', '2'};
  RadioFaults radio;                // faults the simulated radio plays
  LineFaults line;
  PcFaults pc;
  uint16_t radio_divisor = 96;       // the radio's clock: its 1200 bit/s divisor
  LineTime radio_switch_after = 0;   // the radio listens at 1200 this long after its 'H' starts
  bool stall_in_band = false;        // the stall lies in the band where the tick's phase decides
  SaveFault save = SaveFault::none;
  uint32_t save_partial = 0;        // disk_full: bytes written before the disk is full
  DosDateTime date{};               // the PC's date and time at the start
  UartType uart_type = UartType::u16550a;  // COM1's chip
  uint8_t fifo_left = 0;            // FCR as a previous program left it (16550A), or 0
  bool backup = false;              // radwrite --backup: the radio's image saved before the write
  bool restore = false;             // radwrite --restore: an image file instead of a personality
  bool force = false;               // --force with --restore
  std::array<uint8_t, 512> restore_image{};  // --restore: what the image file holds
  bool save_image = false;          // radread --save-image
  bool retry = false;               // radread: a second run started at once after the first
  // The file the run reads, named again as an output under another spelling
  // (--backup or --save-image DIR/./FILE): the run is refused, nothing changes.
  bool output_names_input = false;
  // radwrite: another program saves this personality into the file at this
  // main-line step of the run (0: never), as perconv or pered would.
  uint64_t changed_at_step = 0;
  Personality changed_to;
  RegisterFault reg = RegisterFault::unregistered;  // radwrite with --backup, or radread: --unit too
  RegisterDisk disk;                                // RegisterFault::disk_full
};

// Draws the scenario of `seed`; the same seed gives the same scenario.
Scenario draw_scenario(uint64_t seed);
// The scenario in a few words per fault, e.g. "radwrite band 2 / 8 ch, version 12,
// file exists, noise pc>radio@37 x2".
std::string describe(const Scenario& s);

// What a run left behind.
struct Observed {
  int status = -1;
  bool file_exists_after = false;
  std::string file_before, file_after;
  std::vector<std::string> entries;  // the scratch directory afterwards, sorted
  std::array<uint8_t, 512> memory_after{};
  LineRecord line;
  bool vector_back = false, mask_back = false, fifo_back = false;
  bool screen_back = true;
  LineTime duration_ns = 0;
  std::string messages;              // standard error of the run
  bool save_attempted = false;       // the program tried to save the personality file
  bool backup_exists_after = false;  // the --backup (radwrite) or --save-image (radread) file
  std::string backup_after;
  bool clock_stepped = false;        // the clock step came during the run
  bool held_off = false;             // a hold began during the run
  int irqs_injected = 0;             // requests made at main-line steps
  int retry_status = -1;             // Scenario::retry: the second run's status
  std::string retry_file;            // and the file it saved
  std::string retry_messages;
  bool changed = false;              // Scenario::changed_at_step came during the run
  // A registered run: the unit's events as the next open of the register found
  // them (the spool delivered, a killed run marked), or why it could not be read.
  std::vector<UnitEvent> events;
  int delivered = 0;
  std::string register_error;
  bool register_refused = false;   // the register refused the run before the port
  bool register_locked = false;    // RegisterFault::locked: another program took the register
  // RegisterFault::disk_full: a write of the database (or its WAL) found the
  // disk full before the link had begun, or at all during the run; a write of
  // the spool found its disk full.
  bool database_full_before_link = false;
  bool database_met_full = false;
  bool spool_met_full = false;
  std::string full_open_error;     // the open on a disk still full: why it failed, or ""
};

// The faults that fired, by kind (names as in the summary).
std::vector<std::string> faults_fired(const Scenario& s, const Observed& o);
// Runs the scenario in a scratch directory under `scratch_root`.
Observed run_scenario(const Scenario& s, const std::string& scratch_root);
// The promises the run broke, one line each; empty when it kept them all.
std::vector<std::string> check_scenario(const Scenario& s, const Observed& o);
// The longest a run may take: every wait of the protocol lasting its time-out.
LineTime run_bound_ns(const Scenario& s);
// The status the programs' documentation gives for the faults that fired: the
// allowed statuses (usually one).
std::vector<int> expected_statuses(const Scenario& s, const Observed& o);
