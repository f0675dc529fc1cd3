// The radio on a pseudo-terminal, in real time (or sped up, serve_radios()): the PC
// side's bytes are given the times and the setting they would have on a real line,
// and the radio's answers are written out as the PC's UART, at the setting the PC
// has, would receive them.
#pragma once

#include <string>

#include "sim/radio_model.h"
#include "sim/serve.h"

class PtyFace final : public RadioFace {
 public:
  // The radio is not owned and must outlive the face.
  explicit PtyFace(RadioModel& model) : model_(model) {}
  ~PtyFace() override;
  PtyFace(const PtyFace&) = delete;
  PtyFace& operator=(const PtyFace&) = delete;

  // Opens the pseudo-terminal: true, or false with the reason in `error`.
  bool open(std::string& error);
  // The path of the terminal that the radio programs open.
  const std::string& path() const { return path_; }

  pollfd wanted() override;
  void ready(short revents, LineTime now) override;
  void deliver(LineTime now) override;
  LineTime next_event() const override;
  void finish(LineTime now) override;
  std::string hangup_note() const override;

 private:
  // Reads what the PC wrote and gives it to the radio as sent at `now`.
  ssize_t read_input(LineTime now);
  // The setting the PC side has now (the last known when it cannot be read).
  LineSetting pc_setting();

  RadioModel& model_;
  int master_ = -1;
  int held_slave_ = -1;
  std::string path_;
  LineSetting pc_side_ = LINE_300_8N1;
  LineSampler to_pc_;  // what the PC's UART, at the PC's setting, makes of the radio's characters
  bool line_dead_ = false;
  LineTime last_ = 0;  // the time of the last deliver()
};
