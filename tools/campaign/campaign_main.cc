// campaign: runs seeded fault scenarios through the real radwrite and radread
// routines against the simulated radio in virtual time and checks the
// programs' promises after each; a failing scenario is replayed by its seed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <string>

#include "tools/campaign/scenario.h"

namespace {

const char USAGE[] =
    "Usage: campaign [--count N] [--first SEED]   run N scenarios (default 2000 from seed 1)\n"
    "       campaign --seed SEED                  replay one scenario and show it\n"
    "Exit status: 0 when no scenario broke a promise, 1 when one did, 2 for a bad command line.\n";

std::string scratch_root() {
  const char* tmp = getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] != '\0') return tmp;
  struct stat st;
  // A memory file system keeps the many small saves off the disk.
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return "/dev/shm";
  return "/tmp";
}

bool parse_number(const char* text, uint64_t& out) {
  char* end = nullptr;
  out = strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

int replay(uint64_t seed) {
  Scenario s = draw_scenario(seed);
  Observed o = run_scenario(s, scratch_root());
  printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), describe(s).c_str());
  printf("exit status %d after %.3f s of virtual time; %zu characters sent by the PC, %u by the radio\n",
         o.status, static_cast<double>(o.duration_ns) / 1e9, o.line.pc_sent.size(),
         o.line.radio_sent);
  std::string fired;
  for (const std::string& k : faults_fired(s, o)) fired += " " + k;
  printf("fired:%s\n", fired.empty() ? " nothing" : fired.c_str());
  printf("messages:\n%s", o.messages.c_str());
  std::vector<std::string> v = check_scenario(s, o);
  for (const std::string& line : v) printf("VIOLATION: %s\n", line.c_str());
  if (v.empty()) printf("all promises kept\n");
  return v.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 2000;
  uint64_t first = 1;
  for (int i = 1; i < argc; ++i) {
    uint64_t value = 0;
    if (strcmp(argv[i], "--help") == 0) {
      fputs(USAGE, stdout);
      return 0;
    }
    if (i + 1 < argc && parse_number(argv[i + 1], value)) {
      if (strcmp(argv[i], "--seed") == 0) return replay(value);
      if (strcmp(argv[i], "--count") == 0) {
        count = value;
        ++i;
        continue;
      }
      if (strcmp(argv[i], "--first") == 0) {
        first = value;
        ++i;
        continue;
      }
    }
    fprintf(stderr, "campaign: not understood: %s\n%s", argv[i], USAGE);
    return 2;
  }

  const std::string root = scratch_root();
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  std::map<std::string, uint64_t> fired;
  std::map<int, uint64_t> statuses;
  uint64_t writes = 0, violations = 0, failing = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    Scenario s = draw_scenario(seed);
    Observed o = run_scenario(s, root);
    if (s.write) ++writes;
    ++statuses[o.status];
    for (const std::string& k : faults_fired(s, o)) ++fired[k];
    std::vector<std::string> v = check_scenario(s, o);
    if (v.empty()) continue;
    ++failing;
    violations += v.size();
    printf("FAIL seed %llu: %s (exit status %d)\n", static_cast<unsigned long long>(seed),
           describe(s).c_str(), o.status);
    for (const std::string& line : v) printf("  - %s\n", line.c_str());
    printf("  replay: %s --seed %llu\n", argv[0], static_cast<unsigned long long>(seed));
    fflush(stdout);
  }
  timespec t1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  double wall = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  // Appended piece by piece: GCC 12 at -O3 sees a false overlap (-Wrestrict) in
  // " " + std::to_string(...) once std::string's operator+ is inlined.
  std::string kinds;
  for (const auto& [kind, n] : fired) {
    kinds += ' ';
    kinds += kind;
    kinds += '=';
    kinds += std::to_string(n);
  }
  std::string exits;
  for (const auto& [status, n] : statuses) {
    exits += ' ';
    exits += std::to_string(status);
    exits += '=';
    exits += std::to_string(n);
  }
  printf("campaign: %llu scenarios (seeds %llu to %llu; radwrite %llu, radread %llu), exit statuses:%s, "
         "faults fired:%s; violations: %llu in %llu scenarios; %.1f s\n",
         static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
         static_cast<unsigned long long>(first + count - 1), static_cast<unsigned long long>(writes),
         static_cast<unsigned long long>(count - writes), exits.c_str(), kinds.c_str(),
         static_cast<unsigned long long>(violations), static_cast<unsigned long long>(failing), wall);
  return violations == 0 ? 0 : 1;
}
