// The virtual PC's DOS date: set, read back, and carried over midnight; a real
// clock sped up by a time scale.
#include "platform/vpc/pc_clock.h"

#include <gtest/gtest.h>
#include <time.h>

namespace {

struct Date {
  uint16_t year;
  uint8_t month, day;
};

TEST(PcClockTest, DateReadsBackAndMovesOnAtMidnight) {
  struct Case {
    Date set;
    Date next_day;
  };
  const Case cases[] = {
      {{1970, 1, 1}, {1970, 1, 2}},    {{1980, 1, 1}, {1980, 1, 2}},
      {{1999, 12, 31}, {2000, 1, 1}},  {{2000, 2, 28}, {2000, 2, 29}},
      {{2000, 2, 29}, {2000, 3, 1}},   {{2026, 12, 31}, {2027, 1, 1}},
      {{2028, 2, 28}, {2028, 2, 29}},  {{2100, 2, 28}, {2100, 3, 1}},
      {{2026, 4, 30}, {2026, 5, 1}},   {{2107, 12, 30}, {2107, 12, 31}},
  };
  for (const Case& c : cases) {
    PcClock clock(ClockMode::virtual_);
    clock.set_date_time({c.set.year, c.set.month, c.set.day, 13, 7, 42, 30});
    DosDateTime noon = clock.date_time();
    EXPECT_EQ(noon.year, c.set.year);
    EXPECT_EQ(noon.month, c.set.month);
    EXPECT_EQ(noon.day, c.set.day);
    EXPECT_EQ(noon.hour, 13);
    EXPECT_EQ(noon.minute, 7);
    EXPECT_EQ(noon.second, 42);
    // The reading is the last tick's: at most one tick (5.5 cs) before the time set.
    EXPECT_LE(noon.hundredths, 30);
    EXPECT_GE(noon.hundredths, 24);

    clock.set_date_time({c.set.year, c.set.month, c.set.day, 23, 59, 59, 90});
    clock.wait_until(clock.now() + 400 * 1000000LL, nullptr, 0);  // 0.4 s
    DosDateTime after = clock.date_time();
    EXPECT_EQ(after.year, c.next_day.year) << c.set.year << "-" << int(c.set.month);
    EXPECT_EQ(after.month, c.next_day.month) << c.set.year << "-" << int(c.set.month);
    EXPECT_EQ(after.day, c.next_day.day) << c.set.year << "-" << int(c.set.month);
    EXPECT_EQ(after.hour, 0);
    EXPECT_EQ(after.minute, 0);
  }
}

int64_t monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TEST(PcClockTest, ATimeScaleSpeedsTheRealClockAndItsWaitsUp) {
  struct Case {
    const char* text;
    uint32_t scale;  // 0: no time scale
  };
  for (const Case& c : {Case{"1", 1}, Case{"10", 10}, Case{"100", 100}, Case{"010", 10}, Case{"0", 0},
                        Case{"101", 0}, Case{"", 0}, Case{"5x", 0}, Case{"-5", 0}, Case{" 5", 0},
                        Case{"99999999999", 0}}) {
    EXPECT_EQ(time_scale_of(c.text), c.scale) << '"' << c.text << '"';
  }
  // A wait of 600 ms on a clock ten times as fast sleeps about 60 ms, and never
  // wakes before its deadline on the PC's clock. (Bounds loose for a loaded host.)
  PcClock fast(ClockMode::real, 10);
  EXPECT_EQ(fast.time_scale(), 10u);
  const int64_t real_before = monotonic();
  const LineTime before = fast.now();
  fast.wait_until(before + 600000000, nullptr, 0);
  const int64_t real_slept = monotonic() - real_before;
  EXPECT_GE(fast.now() - before, 600000000);
  EXPECT_GE(real_slept, 60000000);
  EXPECT_LT(real_slept, 400000000);
  // Out of range the clock keeps real time; virtual time ignores the scale.
  EXPECT_EQ(PcClock(ClockMode::real, 0).time_scale(), 1u);
  EXPECT_EQ(PcClock(ClockMode::real, MAX_TIME_SCALE + 1).time_scale(), 1u);
  PcClock virtual_clock(ClockMode::virtual_, 10);
  virtual_clock.wait_until(5000, nullptr, 0);
  EXPECT_EQ(virtual_clock.now(), 5000);
}

}  // namespace
