// The probe of a port against the simulated radio on the in-process line, in
// virtual time, and against a device that is not there.
#include "fleet/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vpc/peer_line.h"
#include "platform/posix/posix_file.h"
#include "platform/posix/termios_line.h"
#include "sim/sim_peer.h"

namespace {

struct ProbeBench {
  explicit ProbeBench(const std::string& faults = "") {
    std::string error;
    EXPECT_TRUE(parse_radio_options(split_radio_arguments(faults), options, error)) << error;
    radio.emplace(options, fs, nullptr);
    EXPECT_TRUE(radio->open());
    radio->model().set_log([this](const std::string& l) { transcript.push_back(l); });
    line.emplace(clock, *radio);
    radio->connect(*line);
  }
  // One probe to its end; its result, and how long it took in `took`.
  ProbeResult probe(LineTime& took) {
    RadioProbe p(*line);
    const LineTime start = clock.now();
    ProbeResult r = p.start(start);
    while (r == ProbeResult::pending) {
      clock.wait_until(p.next_event(), nullptr, 0);
      r = p.step(clock.now());
    }
    took = clock.now() - start;
    return r;
  }
  // What the radio heard from the PC, in order.
  std::string heard() const {
    std::string text;
    for (const std::string& l : transcript) {
      if (l.find(" pc ") != std::string::npos) text += l.back();
    }
    return text;
  }

  PosixFileSystem fs;
  RadioOptions options;
  PcClock clock{ClockMode::virtual_};
  std::optional<RadioPeer> radio;
  std::optional<PeerLine> line;
  std::vector<std::string> transcript;
};

TEST(FleetProbe, ARadioAnswersAndIsLeftOutOfProgrammingMode) {
  ProbeBench bench;
  LineTime took = 0;
  EXPECT_EQ(bench.probe(took), ProbeResult::answered);
  // "PROG" at 300 bit/s, the answer, "G9" at 1200 bit/s: well under a second.
  EXPECT_LT(took, 300000000);
  // The radio listens at 300 bit/s again: a second probe finds it the same way.
  EXPECT_EQ(bench.probe(took), ProbeResult::answered);
  EXPECT_EQ(bench.heard(), "PROGG9PROGG9");
}

TEST(FleetProbe, ASilentOrEchoingLine) {
  struct Case {
    const char* faults;
    ProbeResult result;
  };
  const Case cases[] = {
      {"--fault silent", ProbeResult::silent},
      // An echo of "PROG" holds no 'H': only the radio's answer counts.
      {"--fault echo", ProbeResult::answered},
      // Answers only the second "PROG": the first probe finds nothing, as a radio
      // being switched on.
      {"--fault answer-prog=2", ProbeResult::silent},
  };
  for (const Case& c : cases) {
    ProbeBench bench(c.faults);
    LineTime took = 0;
    EXPECT_EQ(bench.probe(took), c.result) << c.faults;
    if (c.result == ProbeResult::silent) {
      // "PROG" on the wire, then the handshake's 40 centiseconds.
      EXPECT_GE(took, RadioProbe::ANSWER_TIME) << c.faults;
      EXPECT_LT(took, RadioProbe::ANSWER_TIME + 200000000) << c.faults;
    }
  }
}

// The radio's line, with what the radio sends reaching the PC `late` after it
// arrived (a radio on a loaded host's terminal, a slow adapter).
class LateAnswerLine final : public Line {
 public:
  LateAnswerLine(Line& line, LineTime late) : line_(line), late_(late) {}
  int claim(char* reason, int reason_size) override { return line_.claim(reason, reason_size); }
  void release() override { line_.release(); }
  void set_setting(LineSetting setting) override { line_.set_setting(setting); }
  void set_modem_control(bool dtr, bool rts) override { line_.set_modem_control(dtr, rts); }
  void transmit(uint8_t byte, LineSetting setting, LineTime start) override { line_.transmit(byte, setting, start); }
  void poll(LineTime now) override { line_.poll(now); }
  LineTime next_event() override {
    const LineTime next = line_.next_event();
    return next == LINE_NEVER ? next : next + late_;
  }
  int receive(LineTime now, uint8_t* byte, LineSetting* sent) override {
    return line_.receive(now - late_, byte, sent);
  }
  int wait_handle() override { return -1; }

 private:
  Line& line_;
  LineTime late_;
};

// An answer that comes after the handshake's time counts as none, but the radio
// did answer and is in programming mode, where a "PROG" at 300 bit/s no longer
// reaches it: the probe's "G9" at 1200 bit/s brings it back, so that the next
// probe (the answer now in time) finds it.
TEST(FleetProbe, ARadioWhoseAnswerCameTooLateIsNotLeftInProgrammingMode) {
  ProbeBench bench;
  LateAnswerLine late(*bench.line, RadioProbe::ANSWER_TIME + 100000000);
  RadioProbe p(late);
  ProbeResult r = p.start(bench.clock.now());
  while (r == ProbeResult::pending) {
    bench.clock.wait_until(p.next_event(), nullptr, 0);
    r = p.step(bench.clock.now());
  }
  EXPECT_EQ(r, ProbeResult::silent);
  EXPECT_FALSE(bench.radio->model().programming_mode());
  // The late answer arrives and is left unread, as a port nobody holds drops it.
  bench.clock.wait_until(bench.clock.now() + RadioProbe::ANSWER_TIME, nullptr, 0);
  bench.line->poll(bench.clock.now());
  uint8_t byte;
  LineSetting sent;
  while (bench.line->receive(bench.clock.now(), &byte, &sent) == 1) {
  }
  LineTime took = 0;
  EXPECT_EQ(bench.probe(took), ProbeResult::answered);
  EXPECT_EQ(bench.heard(), "PROGG9PROGG9");
}

TEST(FleetProbe, ADeviceThatIsNotThereIsUnavailable) {
  TermiosLine line("/none/ttyUSB9");
  RadioProbe probe(line);
  EXPECT_EQ(probe.start(0), ProbeResult::unavailable);
  EXPECT_EQ(probe.reason(), "/none/ttyUSB9: No such file or directory");
  EXPECT_EQ(probe.next_event(), LINE_NEVER);
}

}  // namespace
