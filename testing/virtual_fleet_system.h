// radfleet's machine for tests, in virtual time: a shop of ports into which a
// test plugs simulated radios and pulls them out again. Probes claim an
// in-process line to the plugged radio; each unit is the real radwrite or
// radread, run with its port set to "sim:" and that radio's options, so it runs
// in its own virtual time. While no child runs, a wait lets the virtual clock
// jump to its end: --repeat's probes and pauses take no real time.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/fleet_system.h"
#include "platform/posix/posix_file.h"
#include "platform/vpc/pc_clock.h"
#include "platform/vpc/peer_line.h"
#include "sim/sim_peer.h"

class VirtualFleetSystem final : public FleetSystem {
 public:
  VirtualFleetSystem() {
    out_ = open_memstream(&out_text_, &out_size_);
    err_ = open_memstream(&err_text_, &err_size_);
    if (pipe2(stops_, O_CLOEXEC | O_NONBLOCK) != 0) stops_[0] = stops_[1] = -1;
    if (pipe2(input_, O_CLOEXEC) != 0) input_[0] = input_[1] = -1;
  }
  ~VirtualFleetSystem() override {
    fclose(out_);
    fclose(err_);
    free(out_text_);
    free(err_text_);
    close(stops_[0]);
    close(stops_[1]);
    close(input_[0]);
    if (input_[1] >= 0) close(input_[1]);
  }
  VirtualFleetSystem(const VirtualFleetSystem&) = delete;
  VirtualFleetSystem& operator=(const VirtualFleetSystem&) = delete;

  // The radios in the shop's ports: device name -> the radio's options, as
  // radsim's ("--memory first.img --software 13"). A port not named is empty.
  std::map<std::string, std::string> plugged;
  // Called after every wait, with the virtual clock moved on: where a test
  // plugs and pulls radios and stops the run.
  std::function<void()> on_wait;

  PcClock clock{ClockMode::virtual_};

  // A stop signal for radfleet, as its handler would pass it on.
  void stop(int signal) {
    unsigned char byte = static_cast<unsigned char>(signal);
    if (write(stops_[1], &byte, 1) != 1) perror("stop");
  }
  // Lines for radfleet's input (--tags' "DEVICE TAG"), and its end.
  void type(const std::string& text) {
    if (input_[1] < 0 || write(input_[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      perror("type");
    }
  }
  void end_input() {
    if (input_[1] >= 0) close(input_[1]);
    input_[1] = -1;
  }
  double seconds() const { return static_cast<double>(clock.now()) / 1e9; }
  // What radfleet wrote so far on standard output and standard error.
  std::string out() {
    fflush(out_);
    return std::string(out_text_, out_size_);
  }
  std::string err() {
    fflush(err_);
    return std::string(err_text_, err_size_);
  }

  double monotonic_s() override { return seconds(); }
  int64_t wall_ms() override { return START_MS + clock.now() / 1000000; }
  int wait(std::vector<pollfd>& fds, int timeout_ms) override {
    int ready = poll(fds.data(), fds.size(), 0);
    if (ready == 0 && children_ > 0) {
      // A unit runs for real (in a few milliseconds): its pipe wakes the wait.
      ready = poll(fds.data(), fds.size(), timeout_ms < 20 ? timeout_ms : 20);
    } else if (ready == 0) {
      clock.wait_until(clock.now() + static_cast<LineTime>(timeout_ms) * 1000000, nullptr, 0);
    }
    if (on_wait) on_wait();
    return ready;
  }
  pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
              int in_fd, int err_fd, int relay_fd, int& error) override {
    // The unit's --port DEVICE: the radio plugged into that port.
    std::vector<std::string> child_args = args;
    for (size_t i = 1; i + 1 < child_args.size() && child_args[i] != "--"; ++i) {
      if (child_args[i] != "--port") continue;
      auto radio = plugged.find(child_args[i + 1]);
      if (radio != plugged.end()) child_args[i + 1] = "sim:" + radio->second;
    }
    pid_t pid = host_.spawn(child_args, env, in_fd, err_fd, relay_fd, error);
    if (pid > 0) ++children_;
    return pid;
  }
  pid_t reap(int& status) override {
    pid_t pid = host_.reap(status);
    if (pid > 0) --children_;
    return pid;
  }
  void signal_child(pid_t pid, int signal) override { host_.signal_child(pid, signal); }
  std::string program_directory(const char*) override { return SUITE_BIN_DIR; }
  std::unique_ptr<Line> probe_line(const std::string& device) override {
    return std::make_unique<ShopPort>(*this, device);
  }
  int stop_signals() override { return stops_[0]; }
  int input() override { return input_[0]; }
  FILE* output() override { return out_; }
  FILE* errors() override { return err_; }

 private:
  // 2026-12-24 09:00 UTC: the wall clock at virtual time 0.
  static constexpr int64_t START_MS = 1798102800000;

  // A shop port: claimed, it is a line to the radio plugged in at that moment
  // (one without its memory file, which only the unit's run uses); empty, it
  // cannot be claimed, as a device link that has gone.
  class ShopPort final : public Line {
   public:
    ShopPort(VirtualFleetSystem& shop, std::string device) : shop_(shop), device_(std::move(device)) {}
    int claim(char* reason, int reason_size) override {
      auto radio = shop_.plugged.find(device_);
      if (radio == shop_.plugged.end()) {
        snprintf(reason, static_cast<size_t>(reason_size), "%s: No such file or directory",
                 device_.c_str());
        return 0;
      }
      RadioOptions options;
      std::string error;
      parse_radio_options(split_radio_arguments(radio->second), options, error);
      options.memory_path.clear();
      line_.reset();
      peer_.emplace(options, fs_, nullptr);
      peer_->open();
      line_.emplace(shop_.clock, *peer_);
      peer_->connect(*line_);
      return line_->claim(reason, reason_size);
    }
    void release() override {
      line_.reset();
      peer_.reset();
    }
    void set_setting(LineSetting s) override {
      if (line_) line_->set_setting(s);
    }
    void set_modem_control(bool dtr, bool rts) override {
      if (line_) line_->set_modem_control(dtr, rts);
    }
    void transmit(uint8_t byte, LineSetting s, LineTime start) override {
      if (line_) line_->transmit(byte, s, start);
    }
    void retime(const LineFrame& frame) override {
      if (line_) line_->retime(frame);
    }
    void poll(LineTime now) override {
      if (line_) line_->poll(now);
    }
    LineTime next_event() override { return line_ ? line_->next_event() : LINE_NEVER; }
    int receive(LineTime now, uint8_t* byte, LineSetting* sent) override {
      return line_ ? line_->receive(now, byte, sent) : 0;
    }
    int wait_handle() override { return -1; }

   private:
    VirtualFleetSystem& shop_;
    std::string device_;
    PosixFileSystem fs_;
    std::optional<RadioPeer> peer_;
    std::optional<PeerLine> line_;
  };

  HostFleetSystem host_;
  int children_ = 0;
  int stops_[2] = {-1, -1};
  int input_[2] = {-1, -1};
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  char* out_text_ = nullptr;
  char* err_text_ = nullptr;
  size_t out_size_ = 0;
  size_t err_size_ = 0;
};
