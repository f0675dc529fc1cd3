// CPU time against wall time of the driver's waits on the virtual PC in real
// time: a long wait, and a 1200 bit/s exchange over a pseudo-terminal. The
// counter cpu_percent is the process's CPU time as a share of the wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/vpc/virtual_pc.h"
#include "serial/byte_io.h"
#include "serial/uart.h"

namespace {

double seconds_of(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Measures CPU and wall time of the loop of `state`.
class Share {
 public:
  Share() : cpu_(seconds_of(CLOCK_PROCESS_CPUTIME_ID)), wall_(seconds_of(CLOCK_MONOTONIC)) {}
  void report(benchmark::State& state) const {
    double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_;
    double wall = seconds_of(CLOCK_MONOTONIC) - wall_;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["wall_s"] = wall;
  }

 private:
  double cpu_;
  double wall_;
};

void BM_LongWait(benchmark::State& state) {
  VirtualPc pc(ClockMode::real);
  ScopedVirtualPc installed(pc);
  Share share;
  for (auto _ : state) wait_centiseconds(static_cast<int16_t>(state.range(0)));
  share.report(state);
}
BENCHMARK(BM_LongWait)->Arg(200)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaitSeconds(benchmark::State& state) {
  VirtualPc pc(ClockMode::real);
  ScopedVirtualPc installed(pc);
  Share share;
  for (auto _ : state) wait_seconds(1);
  share.report(state);
}
BENCHMARK(BM_WaitSeconds)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sends 60 characters at 1200 bit/s, then receives 60 that the far end sends back.
void BM_Transfer1200(benchmark::State& state) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::string slave = ptsname(master);
  VirtualPc pc(ClockMode::real);
  ScopedVirtualPc installed(pc);
  pc.attach_device(0, slave);
  if (comm_open(1) != 1) {
    state.SkipWithError("comm_open failed");
    close(master);
    return;
  }
  set_line(0, 96, 3, 0, 0);
  const std::string line(60, 'G');
  int received = 0;
  Share share;
  for (auto _ : state) {
    ring_reset(0);
    send_string(line.c_str(), 0);
    char echo[256];
    struct pollfd p = {master, POLLIN, 0};
    size_t got = 0;
    while (got < line.size() && poll(&p, 1, 1000) > 0) {
      ssize_t n = read(master, echo + got, sizeof echo - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (write(master, echo, got) != static_cast<ssize_t>(got)) break;
    for (size_t i = 0; i < got; ++i) received += receive_byte(0, 100) >= 0;
  }
  share.report(state);
  state.counters["bytes_back"] = received;
  comm_close(1);
  close(master);
}
BENCHMARK(BM_Transfer1200)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
