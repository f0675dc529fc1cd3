// A radio on the bench for tests of the radio programs: a scratch directory
// with the program's setup file, the simulated radio on COM1 of a virtual PC in
// virtual time, and what the radio heard and said.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/vpc/pc_environment.h"
#include "platform/vpc/virtual_pc.h"
#include "platform/takeover.h"
#include "sim/sim_peer.h"
#include "serial/uart.h"
#include "testing/program_file_system.h"
#include "testing/serial_fixture.h"
#include "testing/temp_dir.h"

class RadioBench {
 public:
  // `radio_options`: radsim's options beyond the memory file, e.g. "--fault silent".
  // `input`: what the program finds on standard input.
  explicit RadioBench(const std::string& radio_options = "", const std::string& input = "",
                      const std::string& com1 = "")
      : fs(input) {
    fs.program = dir.file("radwrite");
    std::string setup(97, '\0');
    setup[10] = 1;  // COM1
    write_file(dir.file("kpz.ovr"), setup);
    set_env("RADIO_COM1", com1.empty() ? "sim:--memory " + memory_path() + " " + radio_options
                                       : com1);
    set_env("RADIO_COM2", "/nonexistent/ttyS1");
    takeover_request_stop(0);
    clear_receive_rings();
    radios.emplace(fs);
    pc.emplace(ClockMode::virtual_);
    installed.emplace(*pc);
    wire_ports_from_environment(*pc, &*radios);
    if (radio() != nullptr) {
      radio()->model().set_log([this](const std::string& line) { radio_log.push_back(line); });
    }
    vector_before = pc->get_vector(0x0C);
    mask_before = pc->in(0x21);
  }
  ~RadioBench() {
    installed.reset();
    pc.reset();
    radios.reset();
    restore_env("RADIO_COM1", 0);
    restore_env("RADIO_COM2", 1);
  }
  RadioBench(const RadioBench&) = delete;
  RadioBench& operator=(const RadioBench&) = delete;

  std::string memory_path() const { return dir.file("radio.img"); }
  RadioPeer* radio() { return radios->radio(0); }

  // The characters the radio heard from the PC, in order, as text.
  std::string heard() const {
    std::string s;
    for (const std::string& line : radio_log) {
      if (line.find(" pc ") == std::string::npos) continue;
      s.push_back(static_cast<char>(strtol(line.c_str() + line.find("0x") + 2, nullptr, 16)));
    }
    return s;
  }
  // The bit rates of the characters the radio heard, in order.
  std::vector<unsigned> heard_rates() const {
    std::vector<unsigned> rates;
    for (const std::string& line : radio_log) {
      size_t at = line.find(" pc ");
      if (at == std::string::npos) continue;
      rates.push_back(static_cast<unsigned>(strtoul(line.c_str() + at + 4, nullptr, 10)));
    }
    return rates;
  }
  // The times, in seconds of the radio's clock, of the characters the PC sent
  // ("pc") or the radio sent ("radio"), in order.
  std::vector<double> times_of(const char* direction) const {
    std::vector<double> times;
    const std::string tag = std::string(" ") + direction + " ";
    for (const std::string& line : radio_log) {
      if (line.find(tag) != std::string::npos) times.push_back(strtod(line.c_str(), nullptr));
    }
    return times;
  }
  // COM1's interrupt vector and mask bit are as they were before the run.
  bool port_given_back() {
    return pc->get_vector(0x0C) == vector_before && (pc->in(0x21) & 0x10) == (mask_before & 0x10);
  }

  TempDir dir;
  ProgramFileSystem fs;
  std::optional<SimRadios> radios;
  std::optional<VirtualPc> pc;
  std::optional<ScopedVirtualPc> installed;
  std::vector<std::string> radio_log;
  InterruptHandler vector_before = nullptr;
  uint8_t mask_before = 0;

 private:
  void set_env(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_[name[9] == '1' ? 0 : 1] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    setenv(name, value.c_str(), 1);
  }
  void restore_env(const char* name, int slot) {
    if (saved_[slot]) {
      setenv(name, saved_[slot]->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> saved_[2];
};
