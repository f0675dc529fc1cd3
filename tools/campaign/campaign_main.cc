// campaign: runs seeded fault scenarios through the real radwrite and radread
// routines against the simulated radio in virtual time and checks the
// programs' promises after each; a failing scenario is replayed by its seed.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tools/campaign/scenario.h"

namespace {

// Turns a range of seeds into one summary and one exit status. Each seed goes through
// draw_scenario, run_scenario and check_scenario, and the outcome is added to a Tally. With one
// job main fills the Tally in its own process; with more, run_in_processes forks workers that each
// send their Tally as text through a pipe, written by encode and added up by decode_into. The
// parent has to drain the pipes before it waits for the workers to exit. A replay makes the same
// three calls for a single seed and prints the details.
const char USAGE[] =
    "Usage: campaign [--count N] [--first SEED] [--jobs J]\n"
    "                                   run N scenarios (default 2000 from seed 1) in J processes\n"
    "                                   (default 1; 0: one per processor)\n"
    "       campaign --seed SEED        replay one scenario and show it\n"
    "Each seed draws a radwrite or radread run with faults of the radio, the line, the PC and\n"
    "the files; half the writes with --backup are registered (--unit), with a register that\n"
    "cannot be opened, is locked from the first G1, loses the program between the radio's write\n"
    "and the record, or sits on a disk that fills (register-disk-full: before the link, during\n"
    "the backup or the write; its spool on the same disk, on one of its own, or with room; the\n"
    "next open sometimes still full). The summary counts the faults that fired by name.\n"
    "Exit status: 0 when no scenario broke a promise, 1 when one did, 2 for a bad command line.\n";

// A non-empty TMPDIR wins, then /dev/shm if it is a directory, then /tmp.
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
  // Both tests are needed: the first rejects text without digits, the second trailing characters,
  // so "12x" fails although strtoull read 12. out is overwritten even then.
  return end != text && *end == '\0';
}

// Rebuilds the scenario from the seed alone, so it needs none of the options of the run that
// reported it. The return value becomes the program's exit status.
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

// What a run of scenarios found, summed over the processes that ran them.
struct Tally {
  // violations counts broken promises, failing the scenarios that broke at least one: a scenario
  // with three violations adds 3 and 1. Reads are not stored, as they are the count less writes.
  uint64_t writes = 0, violations = 0, failing = 0;
  std::map<std::string, uint64_t> fired;
  std::map<int, uint64_t> statuses;
  std::map<uint64_t, std::string> failures;  // by seed: the report's lines
};

// Runs seeds first + offset, first + offset + step, ... below first + count.
// With `stream` each failure is printed at once, else kept in the tally.
void run_seeds(uint64_t first, uint64_t count, uint64_t offset, uint64_t step, const char* program,
               bool stream, Tally& t) {
  const std::string root = scratch_root();
  // The offsets 0 to step - 1 split the range without gap or overlap: with first 1, count 10 and
  // step 3, offset 1 runs seeds 2, 5 and 8.
  for (uint64_t seed = first + offset; seed < first + count; seed += step) {
    Scenario s = draw_scenario(seed);
    Observed o = run_scenario(s, root);
    if (s.write) ++t.writes;
    ++t.statuses[o.status];
    for (const std::string& k : faults_fired(s, o)) ++t.fired[k];
    std::vector<std::string> v = check_scenario(s, o);
    if (v.empty()) continue;
    ++t.failing;
    t.violations += v.size();
    char head[64];
    // The largest seed has 20 digits, which makes 32 characters with the words around it, so 64
    // bytes hold the text.
    snprintf(head, sizeof head, "FAIL seed %llu: ", static_cast<unsigned long long>(seed));
    std::string text = head + describe(s) + " (exit status " + std::to_string(o.status) + ")\n";
    for (const std::string& line : v) text += "  - " + line + "\n";
    text += std::string("  replay: ") + program + " --seed " + std::to_string(seed) + "\n";
    if (stream) {
      fputs(text.c_str(), stdout);
      // Shows the failure at once even when stdout is a pipe or a file, which stdio buffers in
      // blocks.
      fflush(stdout);
    } else {
      t.failures[seed] = text;
    }
  }
}

// A worker's tally as lines of text: "w N", "v N M", "s STATUS N", "k KIND N",
// and "f SEED LENGTH" followed by LENGTH bytes of the failure's report.
std::string encode(const Tally& t) {
  std::string out = "w " + std::to_string(t.writes) + "\n";
  out += "v " + std::to_string(t.violations) + " " + std::to_string(t.failing) + "\n";
  for (const auto& [status, n] : t.statuses) out += "s " + std::to_string(status) + " " + std::to_string(n) + "\n";
  for (const auto& [kind, n] : t.fired) out += "k " + kind + " " + std::to_string(n) + "\n";
  for (const auto& [seed, text] : t.failures) {
    // A report spans several lines, so its length goes first; the reader could not find its end by
    // newlines.
    out += "f " + std::to_string(seed) + " " + std::to_string(text.size()) + "\n" + text;
  }
  return out;
}

// Adds to the counts in t rather than replacing them, so it can be called once for each worker. On
// false, t may already hold the part read before the bad line.
bool decode_into(const std::string& in, Tally& t) {
  size_t at = 0;
  while (at < in.size()) {
    size_t end = in.find('\n', at);
    if (end == std::string::npos) return false;
    std::string line = in.substr(at, end - at);
    at = end + 1;
    char kind[128];
    unsigned long long a = 0, b = 0;
    int status = 0;
    if (sscanf(line.c_str(), "w %llu", &a) == 1 && line[0] == 'w') {
      t.writes += a;
    } else if (line[0] == 'v' && sscanf(line.c_str(), "v %llu %llu", &a, &b) == 2) {
      t.violations += a;
      t.failing += b;
    } else if (line[0] == 's' && sscanf(line.c_str(), "s %d %llu", &status, &a) == 2) {
      t.statuses[status] += a;
    } else if (line[0] == 'k' && sscanf(line.c_str(), "k %127s %llu", kind, &a) == 2) {
      t.fired[kind] += a;
    } else if (line[0] == 'f' && sscanf(line.c_str(), "f %llu %llu", &a, &b) == 2) {
      // at already stands behind the header's newline. After "f 7 12" the next 12 bytes are the
      // report of seed 7, and fewer than 12 left means the text was cut short.
      if (at + b > in.size()) return false;
      t.failures[a] = in.substr(at, b);
      at += b;
    } else {
      return false;
    }
  }
  return true;
}

// Runs the seeds in `jobs` processes, each taking every jobs-th seed, and sums
// what they found. Returns false when a process did not report in full.
bool run_in_processes(uint64_t first, uint64_t count, unsigned jobs, const char* program, Tally& t) {
  std::vector<pid_t> pids;
  std::vector<int> fds;
  for (unsigned j = 0; j < jobs; ++j) {
    int p[2];
    if (pipe(p) != 0) return false;
    // fork copies whatever stdout still buffers, and a flush in the child would print it a second
    // time.
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(p[0]);
      // Read ends of earlier workers' pipes, inherited through fork. Kept open here, they would
      // hide from those workers that the parent has gone.
      for (int fd : fds) close(fd);
      Tally mine;
      run_seeds(first, count, j, jobs, program, false, mine);
      std::string text = encode(mine);
      for (size_t done = 0; done < text.size();) {
        // write may take only part of the text, so the loop goes on from the first byte not yet
        // written.
        ssize_t n = write(p[1], text.data() + done, text.size() - done);
        if (n <= 0) _exit(1);
        done += static_cast<size_t>(n);
      }
      // _exit skips the exit handlers and stdio buffers inherited from the parent.
      _exit(0);
    }
    // The parent must give up its copy of the write end, or reading would never reach the end of
    // the pipe.
    close(p[1]);
    pids.push_back(pid);
    fds.push_back(p[0]);
  }
  std::vector<std::string> got(jobs);
  std::vector<bool> open(jobs, true);
  // Reads from all workers as data comes. A pipe holds a limited amount, so a worker with a long
  // report would block in write forever if the parent waited for its exit first.
  for (unsigned left = jobs; left > 0;) {
    std::vector<pollfd> waiting;
    std::vector<unsigned> which;
    for (unsigned j = 0; j < jobs; ++j) {
      if (!open[j]) continue;
      waiting.push_back({fds[j], POLLIN, 0});
      which.push_back(j);
    }
    if (poll(waiting.data(), waiting.size(), -1) < 0) continue;
    for (size_t i = 0; i < waiting.size(); ++i) {
      // A closed write end can show as POLLHUP alone, so that also leads to a read, which then
      // returns 0 and ends this pipe.
      if (!(waiting[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(waiting[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        got[which[i]].append(buffer, static_cast<size_t>(n));
      } else {
        close(waiting[i].fd);
        open[which[i]] = false;
        --left;
      }
    }
  }
  bool whole = true;
  for (unsigned j = 0; j < jobs; ++j) {
    int status = 0;
    waitpid(pids[j], &status, 0);
    // Text counts only from a worker that exited with 0. The loop goes on after a failure so that
    // the remaining workers are reaped too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !decode_into(got[j], t)) whole = false;
  }
  return whole;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 2000;
  uint64_t first = 1;
  uint64_t jobs = 1;
  for (int i = 1; i < argc; ++i) {
    uint64_t value = 0;
    if (strcmp(argv[i], "--help") == 0) {
      fputs(USAGE, stdout);
      return 0;
    }
    if (i + 1 < argc && parse_number(argv[i + 1], value)) {
      // Replays at once: options before it have no effect and arguments after it are not looked
      // at.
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
      if (strcmp(argv[i], "--jobs") == 0 && value <= 1024) {
        jobs = value;
        ++i;
        continue;
      }
    }
    // An option whose value is absent, not a number or, for --jobs, above 1024 ends up here as
    // well.
    fprintf(stderr, "campaign: not understood: %s\n%s", argv[i], USAGE);
    return 2;
  }
  if (jobs == 0) {
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    jobs = processors > 0 ? static_cast<uint64_t>(processors) : 1;
  }
  // Further processes would get no seed: --count 3 --jobs 8 runs 3.
  if (jobs > count && count > 0) jobs = count;

  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  Tally t;
  if (jobs <= 1) {
    run_seeds(first, count, 0, 1, argv[0], true, t);
  } else {
    if (!run_in_processes(first, count, static_cast<unsigned>(jobs), argv[0], t)) {
      fprintf(stderr, "campaign: a worker process failed; its scenarios are not counted\n");
      return 1;
    }
    // The map is ordered by seed, so the reports come out in the same order whichever worker
    // finished first.
    for (const auto& [seed, text] : t.failures) fputs(text.c_str(), stdout);
  }
  timespec t1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  // The nanosecond difference may be negative and still adds up: from 5.9 s to 7.1 s it is 2 - 0.8
  // = 1.2.
  double wall = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  // Appended piece by piece: GCC 12 at -O3 sees a false overlap (-Wrestrict) in
  // " " + std::to_string(...) once std::string's operator+ is inlined.
  std::string kinds;
  for (const auto& [kind, n] : t.fired) {
    kinds += ' ';
    kinds += kind;
    kinds += '=';
    kinds += std::to_string(n);
  }
  std::string exits;
  for (const auto& [status, n] : t.statuses) {
    exits += ' ';
    exits += std::to_string(status);
    exits += '=';
    exits += std::to_string(n);
  }
  printf("campaign: %llu scenarios (seeds %llu to %llu; radwrite %llu, radread %llu), exit statuses:%s, "
         "faults fired:%s; violations: %llu in %llu scenarios; %llu processes, %.1f s\n",
         static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
         static_cast<unsigned long long>(first + count - 1), static_cast<unsigned long long>(t.writes),
         static_cast<unsigned long long>(count - t.writes), exits.c_str(), kinds.c_str(),
         static_cast<unsigned long long>(t.violations), static_cast<unsigned long long>(t.failing),
         static_cast<unsigned long long>(jobs), wall);
  return t.violations == 0 ? 0 : 1;
}
