// The speed radsim --tcp reads from the gaps between the reads of a TCP line.
#include "sim/tcp_face.h"

#include <gtest/gtest.h>

namespace {

TEST(TcpFace, MeasuresTheSpeedFromTheGapPerCharacter) {
  struct Case {
    LineTime gap_us;
    uint32_t count;
    uint32_t rate;
  };
  for (Case c : {
           Case{33333, 1, 300},    // one character at 300 bit/s
           Case{36000, 1, 300},    // with the wait for the shift register
           Case{66667, 2, 300},    // two characters in one read
           Case{8333, 1, 1200},
           Case{9000, 1, 1200},
           Case{16667, 2, 1200},   // a read of two at 1200 is not one at 300
           Case{19999, 1, 1200},
           Case{20000, 1, 300},
           Case{100000, 1, 300},
           Case{100001, 1, 0},     // a pause of the PC, not a character
           Case{2000000, 3, 0},
           Case{3999, 1, 0},       // faster than the line: delivered in a burst
           Case{1000, 4, 0},
           Case{33333, 0, 0},
       }) {
    EXPECT_EQ(tcp_measured_rate(c.gap_us * 1000, c.count), c.rate) << c.gap_us << " us / " << c.count;
  }
}

}  // namespace
