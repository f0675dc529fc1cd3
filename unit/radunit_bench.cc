// The unit register's benchmarks (a program, not a test): on a register of
// 100,000 units and 1,000,000 events, `radunit show` of one unit and `radunit
// list --fleet` of one fleet (radunit's whole routine in this process: the
// open, its spool and interrupted-run checks, the query, the output); and
// what recording costs a run beyond the backup read, as the real radwrite with
// --backup against the same with --unit, both on a simulated radio.
//
//   build/bin/radunit_bench [--register FILE] [benchmark options]
//
// FILE (default radunit_bench_register.db in the temporary folder) is filled
// once and kept, so a second run starts at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/posix_file.h"
#include "register/place.h"
#include "unit/radunit_main.h"
#include "web/register_fill.h"

namespace {

std::string register_file;
std::string work_folder;

// The files of radunit's routine, its standard output thrown away.
class QuietFileSystem final : public PosixFileSystem {
 public:
  QuietFileSystem() : null_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~QuietFileSystem() override { ::close(null_); }
  QuietFileSystem(const QuietFileSystem&) = delete;
  QuietFileSystem& operator=(const QuietFileSystem&) = delete;
  FileHandle standard_output() override { return static_cast<FileHandle>(null_); }

 private:
  int null_;
};

int radunit(std::vector<std::string> args) {
  args.insert(args.begin(), {"radunit", "--register", "sqlite:" + register_file});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  QuietFileSystem fs;
  return radunit_main(static_cast<int>(args.size()), argv.data(), fs, nullptr);
}

void BM_ShowOneUnit(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    char tag[16];
    snprintf(tag, sizeof tag, "U%06d", 1 + (n++ * 7919) % 100000);
    if (radunit({"show", tag}) != 0) state.SkipWithError("show failed");
  }
}
BENCHMARK(BM_ShowOneUnit)->Unit(benchmark::kMillisecond);

void BM_ListFleet(benchmark::State& state) {
  for (auto _ : state) {
    if (radunit({"list", "--fleet", "FLEET-3"}) != 0) state.SkipWithError("list failed");
  }
  state.counters["units"] = 100000.0 / 5;
}
BENCHMARK(BM_ListFleet)->Unit(benchmark::kMillisecond);

// The real radwrite on a simulated radio (virtual time: the link itself costs
// only the processor), `options` before the personality.
void radwrite(benchmark::State& state, const std::string& options) {
  const std::string command = "cd " + work_folder + " && RADIO_REGISTER=sqlite:" + register_file +
                              " " + SUITE_BIN_DIR +
                              "/radwrite --port 'sim:--memory radio.img' " + options + " RADIO1 2>/dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("radwrite failed");
  }
}

void BM_RadwriteWithBackup(benchmark::State& state) { radwrite(state, "--backup old.img"); }
BENCHMARK(BM_RadwriteWithBackup)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_RadwriteRegistered(benchmark::State& state) {
  // A unit of its own, so that the big register's units keep their histories.
  radwrite(state, "--unit BENCH-UNIT");
}
BENCHMARK(BM_RadwriteRegistered)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  register_file = (std::filesystem::temp_directory_path() / "radunit_bench_register.db").string();
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--register" && i + 1 < argc) {
      register_file = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!std::filesystem::exists(register_file)) {
    printf("filling %s: 100000 units, 10 events each\n", register_file.c_str());
    const auto start = std::chrono::steady_clock::now();
    auto reg = open_register(register_place(("sqlite:" + register_file).c_str()));
    FillPlan plan;
    plan.units = 100000;
    plan.events_per_unit = 10;
    plan.fleets = 5;
    fill_register(*reg, plan);
    printf("  filled in %.0f s\n",
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "radunit-bench-XXXXXX").string();
  work_folder = mkdtemp(pattern.data());
  std::filesystem::copy_file(std::string(SUITE_SOURCE_DIR) + "/examples/RADIO1", work_folder + "/RADIO1");
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(work_folder);
  return 0;
}
