// Byte I/O and timing against the virtual PC in virtual time.
#include "serial/byte_io.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/vpc/pc_clock.h"
#include "serial/uart.h"
#include "testing/receive_rings.h"
#include "testing/serial_fixture.h"

namespace {

constexpr LineTime MS = 1000000;
constexpr LineTime TICK = PC_TICK_NS;  // one BIOS tick, 65536 / 1193182 s

class ByteIoTest : public SerialFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(comm_open(1), 1);
    set_line(0, 96, 3, 0, 0);
  }
  LineTime now() { return pc.clock().now(); }
};

TEST_F(ByteIoTest, ReceiveByteWithTimeOutZero) {
  LineTime start = now();
  EXPECT_EQ(receive_byte(0, 0), -1);
  EXPECT_LT(now() - start, MS);  // at once
  peer_sends(com1, "A", LINE_1200_8N1);
  wait_centiseconds(6);  // more than a tick: the byte has arrived
  EXPECT_EQ(receive_byte(0, 0), 'A');
  EXPECT_EQ(receive_byte(0, -5), -1);
}

TEST_F(ByteIoTest, ReceiveByteReturnsZeroAndFfAsBytes) {
  peer_sends(com1, std::string("\x00\xFF", 2), LINE_1200_8N1);
  EXPECT_EQ(receive_byte(0, 20), 0);
  EXPECT_EQ(receive_byte(0, 20), 255);
  LineTime start = now();
  EXPECT_EQ(receive_byte(0, 20), -1);
  // Readings step once a tick by 5 or 6 cs: a 20 cs time-out ends at the fourth
  // step after the start, which may come up to a tick after it.
  EXPECT_GT(now() - start, 3 * TICK);
  EXPECT_LE(now() - start, 4 * TICK);
}

struct MarkedCase {
  std::string incoming;
  int16_t length;
  int result;
  std::string buffer;  // up to and with the NUL
  std::string left;    // still in the ring
  LineTime at_least;   // virtual time the call takes, at least
};

TEST_F(ByteIoTest, ReceiveMarkedCases) {
  const std::vector<MarkedCase> cases = {
      {"\x41\x42\x8D", 4, 2, std::string("\x41\x42\x00", 3), "", 0},
      {"\x41\x42\x43\x44\x45", 4, 4, std::string("\x41\x42\x43\x44\x00", 5), "\x45", 0},
      {"", 4, 0, std::string("\x00", 1), "", 300 * MS},
      {"\x41", 4, 1, std::string("\x41\x00", 2), "", 300 * MS},  // time-out ends it
      {"\x81\x41", 4, 0, std::string("\x00", 1), "\x41", 0},
      {"\x41\x42", 0, 0, std::string("\x00", 1), "\x41\x42", 0},
  };
  for (const MarkedCase& c : cases) {
    ring_reset(0);
    peer_sends(com1, c.incoming, LINE_1200_8N1);
    wait_centiseconds(10);
    char buffer[8];
    memset(buffer, 0x55, sizeof buffer);
    LineTime start = now();
    EXPECT_EQ(receive_marked(buffer, c.length, 0, 30), c.result) << c.incoming;
    EXPECT_EQ(std::string(buffer, c.buffer.size()), c.buffer) << c.incoming;
    EXPECT_GE(now() - start, c.at_least) << c.incoming;
    std::string left;
    while (ring_count(0) > 0) left.push_back(static_cast<char>(ring_get(0)));
    EXPECT_EQ(left, c.left) << c.incoming;
  }
}

TEST_F(ByteIoTest, SetLineWritesDivisorAndLineControl) {
  struct Case {
    uint16_t divisor;
    int data, parity, stop;
    uint8_t line_control;
  };
  for (const Case& c : {Case{384, 3, 0, 0, 0x03}, Case{384, 3, 0, 1, 0x07}, Case{96, 3, 3, 0, 0x1B},
                        Case{96, 7, 0, 3, 0x07}, Case{0x1234, 0, 1, 0, 0x08}}) {
    ring_reset(0);
    peer_sends(com1, "k", LINE_1200_8N1);
    wait_centiseconds(6);  // more than a tick: the byte has arrived
    pc.tracing = true;
    pc.trace.clear();
    set_line(0, c.divisor, c.data, c.parity, c.stop);
    char lo[16], hi[16], lcr[16];
    snprintf(lo, sizeof lo, "out 3f8 %02x", c.divisor & 0xFF);
    snprintf(hi, sizeof hi, "out 3f9 %02x", c.divisor >> 8);
    snprintf(lcr, sizeof lcr, "out 3fb %02x", c.line_control);
    EXPECT_EQ(pc.trace, (std::vector<std::string>{"in 3fd 60", "cli", "out 3fb 80", lo, hi, lcr, "sti"}));
    EXPECT_EQ(pc.uart(0).divisor, c.divisor);
    EXPECT_EQ(pc.uart(0).lcr, c.line_control);
    EXPECT_EQ(ring_count(0), 1);  // the ring is not touched
    pc.tracing = false;
    set_line(0, 96, 3, 0, 0);
  }
}

TEST_F(ByteIoTest, TransmitIsSynchronousTenBitTimesApart) {
  for (LineSetting setting : {LINE_300_8N1, LINE_1200_8N1}) {
    set_line(0, setting.divisor, 3, 0, 0);
    peer1.got.clear();
    EXPECT_EQ(send_string("PROG", 0), 4);
    wait_centiseconds(20);
    ASSERT_EQ(peer1.text(), "PROG");
    LineTime character = line_character_time(setting);
    for (size_t i = 1; i < peer1.got.size(); ++i) {
      LineTime gap = peer1.got[i].time - peer1.got[i - 1].time;
      // Each byte starts only after the previous one has left, and soon after.
      EXPECT_GE(gap, character);
      EXPECT_LT(gap, character + MS / 10);
      EXPECT_EQ(peer1.got[i].setting.divisor, setting.divisor);
      EXPECT_EQ(peer1.got[i].setting.line_control, 0x03);
    }
  }
  EXPECT_EQ(send_string("", 0), 0);
}

TEST_F(ByteIoTest, SetLineLetsTheTransmitterEmptyFirst) {
  LineTime idle_start = now();
  set_line(0, 384, 3, 0, 0);  // nothing going out: at once
  EXPECT_LT(now() - idle_start, MS);
  peer1.got.clear();
  EXPECT_EQ(send_string("PG", 0), 2);
  LineTime busy_start = now();
  set_line(0, 96, 3, 0, 0);  // the 'G' is still in the shift register
  EXPECT_EQ(pc.uart(0).changes_while_sending, 0u);
  // It had to wait: then the line stays idle for over a tick.
  EXPECT_GT(now() - busy_start, TICK);
  EXPECT_EQ(pc.uart(0).divisor, 96);
  wait_centiseconds(12);
  ASSERT_EQ(peer1.text(), "PG");
  EXPECT_EQ(peer1.got[1].setting.divisor, 384);
  // A transmitter that stays busy holds the change for at most the second of
  // wait_tx_ready.
  set_line(0, 0, 3, 0, 0);  // divisor 0: a character takes 5.7 s
  EXPECT_EQ(send_byte('x', 0), 1);
  LineTime start = now();
  set_line(0, 96, 3, 0, 0);
  EXPECT_GT(now() - start, 18 * TICK);
  EXPECT_LE(now() - start, 19 * TICK + 2 * TICK);  // and the idle after it
  EXPECT_EQ(pc.uart(0).changes_while_sending, 3u);  // LCR with DLAB, DLL, LCR
}

TEST_F(ByteIoTest, SendGivesUpAfterOneSecondOfBusyTransmitter) {
  set_line(0, 0, 3, 0, 0);  // divisor 0: 65536, a character takes 5.7 s
  peer1.got.clear();
  LineTime start = now();
  EXPECT_EQ(send_string("AB", 0), 1);
  // One second of readings: 19 ticks (18 ticks are 98.9 cs).
  EXPECT_GT(now() - start, 18 * TICK);
  EXPECT_LE(now() - start, 19 * TICK);
  EXPECT_EQ(wait_tx_ready(0), 0);
}

TEST_F(ByteIoTest, WaitCentisecondsEndsAtTheFirstReadingThatFarOn) {
  // The readings step once a tick (5.49 cs), so a wait of n cs lasts between
  // k - 1 and k ticks; where the start falls in its tick decides which.
  struct Case {
    int16_t n;
    int ticks;
  };
  for (const Case& c : {Case{50, 10}, Case{40, 8}, Case{20, 4}, Case{2, 1}, Case{1, 1}}) {
    for (LineTime into_tick : {LineTime{0}, TICK / 2, TICK - MS}) {
      wait_centiseconds(1);  // now on a tick
      pc.clock().pass(into_tick);
      LineTime start = now();
      uint32_t first = now_centiseconds();
      wait_centiseconds(c.n);
      EXPECT_GE(static_cast<int32_t>(now_centiseconds() - first), c.n);
      EXPECT_GT(now() - start, (c.ticks - 1) * TICK - into_tick) << c.n;
      EXPECT_LE(now() - start, c.ticks * TICK - into_tick + MS) << c.n;
    }
    EXPECT_EQ(pc_ticks_for_centiseconds(c.n), c.ticks);
  }
  LineTime start = now();
  wait_centiseconds(0);
  wait_centiseconds(-3);
  EXPECT_LT(now() - start, MS);
}

// A wait looks at the clock once a timer tick, no more (it does not spin) and
// no less (a step of the DOS clock within one pass costs at most that pass): the
// 37 to 39 ticks of two seconds take as many passes, or one more.
TEST_F(ByteIoTest, WaitsPassOnceATick) {
  struct Case {
    const char* name;
    void (*wait)();
  };
  const Case cases[] = {
      {"wait_centiseconds", [] { wait_centiseconds(200); }},
      {"receive_byte", [] { EXPECT_EQ(receive_byte(0, 200), -1); }},
      {"wait_seconds", [] { wait_seconds(2); }},
  };
  for (const Case& c : cases) {
    long before = pc.idle_calls;
    LineTime start = now();
    c.wait();
    EXPECT_GE(now() - start, 36 * TICK) << c.name;
    EXPECT_LE(now() - start, 39 * TICK + MS) << c.name;
    EXPECT_LE(pc.idle_calls - before, 40) << c.name;
  }
}

TEST_F(ByteIoTest, NowCentisecondsFollowsTheDosDateAndTime) {
  pc.clock().set_date_time({2026, 12, 22, 15, 49, 59, 50});
  struct tm fields = {};
  fields.tm_year = 126;
  fields.tm_mon = 11;
  fields.tm_mday = 22;
  fields.tm_hour = 15;
  fields.tm_min = 49;
  fields.tm_sec = 59;
  uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(timegm(&fields)) * 100 + 50);
  // The reading is the moment of the last timer tick: up to 5.5 cs before.
  EXPECT_LE(now_centiseconds(), expected);
  EXPECT_GE(now_centiseconds(), expected - 5);
  // Across midnight, and into a leap day, the difference stays the time passed.
  for (DosDateTime before : {DosDateTime{2026, 12, 31, 23, 59, 59, 80},
                             DosDateTime{2028, 2, 28, 23, 59, 59, 80}}) {
    pc.clock().set_date_time(before);
    uint32_t start = now_centiseconds();
    LineTime t0 = now();
    wait_centiseconds(30);
    int32_t passed = static_cast<int32_t>(now_centiseconds() - start);
    EXPECT_GE(passed, 30);
    // The day's last tick holds until midnight (the BIOS day is 0.15 s short).
    EXPECT_LE(now() - t0, 6 * TICK + 150 * MS);
    EXPECT_LE(passed * 10 * MS, now() - t0 + TICK);  // the start reading is its tick's
  }
}

TEST_F(ByteIoTest, WaitSecondsCountsTicksAcrossMidnight) {
  struct Case {
    int32_t n;
    DosDateTime start;
  };
  // 23:59:59.75 is 4 ticks before the BIOS count starts again.
  for (const Case& c : {Case{1, {2026, 12, 22, 12, 0, 0, 0}}, Case{1, {2026, 12, 22, 23, 59, 59, 75}},
                        Case{2, {2026, 12, 22, 23, 59, 59, 75}}}) {
    pc.clock().set_date_time(c.start);
    uint32_t ticks_before = pc.ticks();
    LineTime start = now();
    wait_seconds(c.n);
    LineTime took = now() - start;
    EXPECT_GE(took, (19 * c.n) * TICK) << c.n;
    // The BIOS day (0x1800B0 ticks) is 0.15 s short of 24 hours: the last count
    // holds that much longer at midnight.
    EXPECT_LE(took, (19 * c.n + 2) * TICK + (c.start.hour == 23 ? 150 * MS : 0)) << c.n;
    if (c.start.hour == 23) {
      EXPECT_LT(pc.ticks(), ticks_before);  // it did pass midnight
    }
  }
}

// A host device whose byte reaches the kernel at `ready_at` but is missed by the
// first read at or after that time (the program was preempted just after it):
// only a later read of the device finds it.
class LateDeviceLine final : public Line {
 public:
  LateDeviceLine() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~LateDeviceLine() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int claim(char*, int) override { return 1; }
  void release() override {}
  void set_setting(LineSetting setting) override { setting_ = setting; }
  void set_modem_control(bool, bool) override {}
  void transmit(uint8_t, LineSetting, LineTime) override {}
  void poll(LineTime now) override {
    ++reads;
    if (now < ready_at || queued_ || taken_) return;
    if (missed_) {
      queued_ = true;
      queued_at_ = now;
    }
    missed_ = true;
  }
  LineTime next_event() override { return queued_ ? queued_at_ : LINE_NEVER; }
  int receive(LineTime now, uint8_t* byte, LineSetting* sent) override {
    if (!queued_ || queued_at_ > now) return 0;
    queued_ = false;
    taken_ = true;
    *byte = 'K';
    *sent = setting_;
    return 1;
  }
  // Input is signalled by a descriptor, so the PC reads the device only when asked.
  int wait_handle() override { return fds_[0]; }

  LineTime ready_at = LINE_NEVER;
  int reads = 0;

 private:
  int fds_[2];
  LineSetting setting_ = LINE_1200_8N1;
  bool missed_ = false, queued_ = false, taken_ = false;
  LineTime queued_at_ = 0;
};

TEST(ReceiveByteTest, ReadsTheDeviceOnceMoreBeforeATimeOut) {
  VirtualPc pc;
  ScopedVirtualPc installed(pc);
  LateDeviceLine device;
  pc.attach_line(0, device, "late");
  clear_receive_rings();
  ASSERT_EQ(comm_open(1), 1);
  set_line(0, 96, 3, 0, 0);
  // The first wait learns when the time-out is declared: at the last read of the
  // device, which the second wait, started at the same point of the clock's
  // steps, misses the byte by.
  wait_centiseconds(1);
  LineTime start = pc.clock().now();
  EXPECT_EQ(receive_byte(0, 20), -1);
  LineTime declared = pc.clock().now() - start;
  wait_centiseconds(1);
  // (Ticks differ by a nanosecond in length; the reads before are a tick apart.)
  device.ready_at = pc.clock().now() + declared - MS / 1000;
  EXPECT_EQ(receive_byte(0, 20), 'K');
  comm_close(1);
}

// The host's monotonic clock: real time, whatever the PC's clock does.
int64_t monotonic_ns() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A host device fed through a pipe: what is written to `feed` arrives when read.
class PipeDeviceLine final : public Line {
 public:
  PipeDeviceLine() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
  }
  ~PipeDeviceLine() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int claim(char*, int) override { return 1; }
  void release() override {}
  void set_setting(LineSetting setting) override { setting_ = setting; }
  void set_modem_control(bool, bool) override {}
  void transmit(uint8_t, LineSetting, LineTime) override {}
  void poll(LineTime now) override {
    uint8_t byte;
    while (read(fds_[0], &byte, 1) == 1) input_.push_back({now, byte});
  }
  LineTime next_event() override { return input_.empty() ? LINE_NEVER : input_.front().first; }
  int receive(LineTime now, uint8_t* byte, LineSetting* sent) override {
    if (input_.empty() || input_.front().first > now) return 0;
    *byte = input_.front().second;
    *sent = setting_;
    input_.erase(input_.begin());
    return 1;
  }
  int wait_handle() override { return fds_[0]; }
  int feed() const { return fds_[1]; }

 private:
  int fds_[2];
  LineSetting setting_ = LINE_1200_8N1;
  std::vector<std::pair<LineTime, uint8_t>> input_;
};

// With the clock sped up ten times (a bench's tests against radsim --time-scale
// 10), a 20 cs time-out is 20 ms of real time: a far end on this host that a
// loaded host wakes 60 ms late still answers, and is not taken for a silent one.
// Nothing at all still ends in a time-out, after the grace.
TEST(ReceiveByteTest, ASpedUpClockWaitsInRealTimeForALateFarEndBeforeATimeOut) {
  VirtualPc pc(ClockMode::real, 10);
  ScopedVirtualPc installed(pc);
  // Longer than the usual grace, so that this test's own threads may be late too.
  pc.last_look_grace = 5000 * MS;
  PipeDeviceLine device;
  pc.attach_line(0, device, "pipe");
  clear_receive_rings();
  ASSERT_EQ(comm_open(1), 1);
  set_line(0, 96, 3, 0, 0);
  const int64_t before = monotonic_ns();
  std::thread late([&] {
    struct timespec pause = {0, 60 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    EXPECT_EQ(write(device.feed(), "K", 1), 1);
  });
  EXPECT_EQ(receive_byte(0, 20), 'K');
  late.join();
  // The character ended the wait, not the grace.
  EXPECT_LT(monotonic_ns() - before, 5000 * MS);

  pc.last_look_grace = 300 * MS;
  const int64_t start = monotonic_ns();
  EXPECT_EQ(receive_byte(0, 20), -1);
  EXPECT_GE(monotonic_ns() - start, 300 * MS);
  comm_close(1);
}

// Answers each character with the next letter, 3 ms after it arrived.
class EchoPeer final : public LinePeer {
 public:
  void receive(uint8_t byte, LineSetting setting, LineTime time) override {
    times.push_back(time);
    if (port) port->send(static_cast<uint8_t>(byte + 1), setting, time + 3000000);
  }
  LinePeerPort* port = nullptr;
  std::vector<LineTime> times;
};

// One short exchange on a fresh PC: what the PC saw and when the peer heard it.
std::pair<std::vector<std::string>, std::vector<LineTime>> exchange_once(int hour, int minute, int second) {
  VirtualPc pc;
  ScopedVirtualPc installed(pc);
  pc.clock().set_date_time({2026, 12, 22, static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                            static_cast<uint8_t>(second), 0});
  EchoPeer echo;
  echo.port = &pc.attach_peer(0, echo);
  ring_reset(0);
  comm_open(1);
  set_line(0, 96, 3, 0, 0);
  pc.tracing = true;
  for (const char* text : {"PROG", "G2"}) {
    wait_centiseconds(2);  // ends on a timer tick
    send_string(text, 0);
    char reply[8];
    receive_marked(reply, 4, 0, 20);
  }
  comm_close(1);
  return {pc.trace, echo.times};
}

TEST(VirtualTimeTest, SameInputsGiveTheSameRun) {
  auto first = exchange_once(10, 0, 1);
  auto second = exchange_once(10, 0, 1);
  // DOS's day of 0x1800B0 ticks: 19663 ticks make 1080 s, so a start 18 minutes
  // later meets the ticks at the same moments.
  auto same_ticks = exchange_once(10, 18, 1);
  auto other_ticks = exchange_once(10, 0, 37);
  EXPECT_GT(first.first.size(), 50u);
  EXPECT_EQ(first.second.size(), 6u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, same_ticks);
  EXPECT_NE(first.second, other_ticks.second);  // the waits end on other ticks
}

}  // namespace

namespace {

// The DOS clock steps in the middle of a wait, as on a PC: the time set back or
// forward an hour, or the date kept at midnight because another program took
// the BIOS's midnight flag. Every wait still ends within its time and a tick
// (a wait that measured the difference of two readings waited an hour, or a day).
TEST_F(ByteIoTest, WaitsEndInTheirTimeWhateverTheDosClockDoes) {
  constexpr uint32_t HOUR = 65543;  // ticks
  struct Wait {
    const char* name;
    void (*wait)();
    LineTime longest;  // its time and a tick
  };
  const Wait waits[] = {
      {"receive_byte", [] { EXPECT_EQ(receive_byte(0, 20), -1); }, 5 * TICK},
      {"wait_centiseconds", [] { wait_centiseconds(20); }, 5 * TICK},
      {"wait_seconds", [] { wait_seconds(1); }, 21 * TICK},
  };
  struct Step {
    const char* name;
    void (*make)(PcClock& clock, LineTime start);  // steps it a tick and a half from `start`
  };
  constexpr LineTime LATER = TICK + TICK / 2;
  const Step steps[] = {
      {"set back an hour", [](PcClock& c, LineTime t) { c.step_time(t + LATER, c.ticks() - HOUR); }},
      {"set forward an hour", [](PcClock& c, LineTime t) { c.step_time(t + LATER, c.ticks() + HOUR); }},
      {"set back a second", [](PcClock& c, LineTime t) { c.step_time(t + LATER, c.ticks() - 18); }},
      {"midnight flag taken", [](PcClock& c, LineTime t) {
         c.set_date_time({2026, 12, 24, 23, 59, 59, 95});  // midnight comes within a tick
         c.take_midnight_flag(t);
       }},
  };
  for (const Wait& w : waits) {
    for (const Step& s : steps) {
      pc.clock().set_date_time({2026, 12, 24, 12, 0, 0, 0});
      const LineTime start = now();
      s.make(pc.clock(), start);
      w.wait();
      EXPECT_LE(now() - start, w.longest + MS) << w.name << ", " << s.name;
    }
  }
  // The midnight flag: DOS kept the day before.
  DosDateTime t = pc.clock().date_time();
  EXPECT_EQ(t.day, 24);
  EXPECT_EQ(t.hour, 0);
}

}  // namespace
