// The simulated radio as the in-process peer of a virtual PC's serial port, for
// RADIO_COM1 / RADIO_COM2 set to "sim:" and radsim's options: the same model as
// radsim's, on the PC's clock, so a whole session runs in virtual time.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>

#include "platform/file.h"
#include "platform/vpc/line.h"
#include "platform/vpc/pc_environment.h"
#include "platform/vpc/virtual_pc.h"
#include "sim/radio_model.h"

class RadioPeer final : public LinePeer {
 public:
  // `fs` holds the memory file and must outlive the peer. `log` (may be null) gets the
  // transcript and is closed with the peer.
  RadioPeer(const RadioOptions& options, FileSystem& fs, FILE* log);
  // Saves the memory once open() has loaded it (a failure is reported on standard error).
  ~RadioPeer();
  RadioPeer(const RadioPeer&) = delete;
  RadioPeer& operator=(const RadioPeer&) = delete;

  // Loads or creates the memory file: true, or false with model().error().
  bool open() { return opened_ = model_.open(); }
  // The port the radio sends through; until it is set the radio only listens.
  void connect(LinePeerPort& port) { port_ = &port; }
  // A character from the PC, sampled bit by bit; the radio's answers go to the
  // port with their start times at once.
  void receive_frame(const LineFrame& frame) override;
  // The hangup fault has fired.
  bool hung_up() const override { return model_.hung_up(); }

  RadioModel& model() { return model_; }

 private:
  RadioModel model_;
  LinePeerPort* port_ = nullptr;
  FILE* log_;
  bool opened_ = false;
};

// The "sim:" radios of one program run, handed by main() to the virtual PC's
// wiring: a RadioPeer for each port whose variable says "sim:<options>" (options
// as radsim's; options that do not parse, or a memory file that cannot be used,
// leave the port not installed, with the reason on standard error). The radios
// are saved and freed with it, so it must be made after the file system and
// before the VirtualPc.
class SimRadios final : public SimPeerFactory {
 public:
  explicit SimRadios(FileSystem& fs) : fs_(fs) {}
  ~SimRadios();
  SimRadios(const SimRadios&) = delete;
  SimRadios& operator=(const SimRadios&) = delete;

  // The radio on port index 0 or 1, or null.
  RadioPeer* radio(int index) { return radios_[index & 1].get(); }

 private:
  // Makes and attaches the radio of port `index`: 1, or 0 when it cannot be made.
  int attach(int index, const char* options_text, VirtualPc& pc) override;

  FileSystem& fs_;
  std::unique_ptr<RadioPeer> radios_[2];
};
