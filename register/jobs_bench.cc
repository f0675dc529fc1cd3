// jobs_bench: how fast benches get through the register's jobs. 10,000 units with a
// write job each; W workers (each its own connection, as a bench has) claim each unit's
// job and end it done, as radfleet work does around a radio. Reports jobs per second
// overall and the claim's latency (p50, p95, p99, max): per call of JobQueue::claim, from
// the call to its return with the job in hand, the claim committed. With --radio each job
// also runs the registered radwrite (--unit) on a sim: port, a child process in virtual
// time that records its own events, as a bench's child does: through its worker's
// connection (register/relay.h), or with --direct on a connection of its own.
//
//   jobs_bench                       PostgreSQL (a throwaway server) with 16 workers,
//                                    then SQLite with 1
//   jobs_bench --jobs N --workers W --register PLACE [--radio [--direct]]
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "personality/image.h"
#include "personality/personality.h"
#include "register/jobs.h"
#include "register/place.h"
#include "register/relay.h"
#include "register/sha256.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Result {
  double seconds = 0;
  std::vector<double> claim_ms;  // every call's, claimed or not
  int unclaimed = 0;             // calls that found no job of theirs (there should be none)
  int done = 0;
  // CPU time over the workers' run: this process's (the workers, and the relays that
  // serve their children) and its ended children's (the radwrites), in seconds.
  double own_cpu_s = 0;
  double children_cpu_s = 0;
  std::string load;  // the load average as the run began
};

double cpu_s(int who) {
  rusage usage;
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// One sim: write by the real radwrite, started as radfleet starts its children
// (posix_spawn: a fork of this many-threaded process could not safely run more than
// an exec, and would copy its page tables for nothing).
// With `relay`, the child's statements are served on the worker's connection while it runs.
bool run_radio(const std::string& radwrite, const std::string& personality, const std::string& memory,
               const std::string& tag, const std::string& where, RelayServer* relay) {
  // The radio by --port: no setup file or RADIO_COM2 can send the run elsewhere.
  const std::string port = "--port=sim:--memory " + memory;
  const std::string unit = "--unit=" + tag;
  const std::string place = "--register=" + where;
  const char* args[] = {radwrite.c_str(), port.c_str(), unit.c_str(), place.c_str(), "--", personality.c_str(),
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  std::string relay_variable = std::string(REGISTER_RELAY_VARIABLE) + "=3";
  int ends[2] = {-1, -1};
  if (relay != nullptr) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // Above 3, so that its dup2 onto 3 leaves it open across the exec.
    const int child_end = fcntl(ends[1], F_DUPFD_CLOEXEC, 4);
    close(ends[1]);
    ends[1] = child_end;
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    env.push_back(relay_variable.data());
  }
  env.push_back(nullptr);
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, radwrite.c_str(), &actions, nullptr, const_cast<char* const*>(args), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (ends[1] >= 0) close(ends[1]);
  if (failed != 0) {
    if (ends[0] >= 0) close(ends[0]);
    return false;
  }
  if (relay != nullptr) {
    relay->serve(ends[0]);  // until the child has closed its end
    close(ends[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result run(const std::string& where, int jobs, int workers, bool radio, bool direct, const std::string& folder) {
  RegisterPlace place = register_place(where.c_str());
  const std::string personality = read_all(SUITE_SOURCE_DIR "/testing/data/RADIO1");
  Bytes image(IMAGE_BUFFER_SIZE, 0);
  {
    auto reg = open_register(place);
    JobQueue queue(*reg);
    // The units in one transaction (add_unit would take one each).
    Transaction transaction(reg->database());
    std::vector<std::string> tags;
    auto add = reg->database().prepare("INSERT INTO units (tag, fleet, note, created_at) VALUES (?1, 'BENCH', '', ?2)");
    const std::string now = utc_now();
    for (int i = 0; i < jobs; ++i) {
      tags.push_back("B" + std::to_string(i));
      add->reset();
      add->bind_text(1, tags.back());
      add->bind_text(2, now);
      add->step();
    }
    transaction.commit();
    JobOrder order;
    order.personality_name = "RADIO1";
    order.personality.assign(personality.begin(), personality.end());
    // The image radwrite --image makes of it.
    const std::string made = folder + "/RADIO1.img";
    const std::string command = std::string(SUITE_BIN_DIR "/radwrite --image ") + made + " " +
                                SUITE_SOURCE_DIR "/testing/data/RADIO1 >/dev/null 2>&1";
    if (system(command.c_str()) != 0) fprintf(stderr, "jobs_bench: radwrite --image failed\n");
    const std::string bytes = read_all(made);
    order.image.assign(bytes.begin(), bytes.end());
    order.queued_by = "bench";
    queue.queue(tags, order);
  }
  Result result;
  std::vector<std::vector<double>> claims(workers);
  std::atomic<int> done{0};
  std::atomic<int> unclaimed{0};
  result.load = load_average();
  const double own_before = cpu_s(RUSAGE_SELF);
  const double children_before = cpu_s(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      auto reg = open_register(place);
      JobQueue queue(*reg);
      // As a bench's port: its children's statements on a connection of the bench's.
      std::unique_ptr<Database> relay_db;
      std::unique_ptr<RelayServer> relay;
      if (radio && !direct) {
        relay_db = open_database(place);
        relay = std::make_unique<RelayServer>(*relay_db, place);
      }
      const std::string bench = "bench" + std::to_string(w);
      const std::string copy = folder + "/" + bench + ".per";
      if (radio) {
        std::ofstream(copy, std::ios::binary) << personality;
      }
      for (int i = w; i < jobs; i += workers) {
        const std::string tag = "B" + std::to_string(i);
        const auto t0 = Clock::now();
        Claim claim = queue.claim(tag, bench, utc_now());
        claims[w].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (claim.kind != Claim::claimed) {
          ++unclaimed;
          continue;
        }
        const bool ok = !radio || run_radio(SUITE_BIN_DIR "/radwrite", copy, folder + "/" + bench + ".mem", tag,
                                            where, relay.get());
        if (queue.finish(claim.job, ok, ok ? "" : "failed", utc_now()) && ok) ++done;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.own_cpu_s = cpu_s(RUSAGE_SELF) - own_before;
  result.children_cpu_s = cpu_s(RUSAGE_CHILDREN) - children_before;
  for (const auto& c : claims) result.claim_ms.insert(result.claim_ms.end(), c.begin(), c.end());
  result.done = done;
  result.unclaimed = unclaimed;
  return result;
}

void report(const char* engine, int jobs, int workers, const Result& r) {
  printf("%s, %d worker%s, %d jobs%s: %.2f s, %.0f jobs/s\n", engine, workers, workers == 1 ? "" : "s", jobs,
         r.done == jobs ? "" : " (NOT ALL DONE)", r.seconds, r.done / r.seconds);
  printf("  claim, call to job in hand (committed), %zu calls%s: p50 %.2f ms, p95 %.2f ms, p99 %.2f ms,"
         " max %.2f ms\n",
         r.claim_ms.size(), r.unclaimed == 0 ? "" : (" (" + std::to_string(r.unclaimed) + " found no job)").c_str(),
         percentile(r.claim_ms, 0.5), percentile(r.claim_ms, 0.95), percentile(r.claim_ms, 0.99),
         percentile(r.claim_ms, 1.0));
  printf("  CPU per job: %.2f ms in the workers%s, %.2f ms in their children (load average %s at the start)\n",
         r.own_cpu_s * 1000 / jobs, r.children_cpu_s > 0 ? " and the relays" : "", r.children_cpu_s * 1000 / jobs,
         r.load.c_str());
  fflush(stdout);
}

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 10000;
  int workers = -1;
  bool radio = false;
  bool direct = false;
  std::string where;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jobs" && i + 1 < argc) {
      jobs = atoi(argv[++i]);
    } else if (a == "--workers" && i + 1 < argc) {
      workers = atoi(argv[++i]);
    } else if (a == "--register" && i + 1 < argc) {
      where = argv[++i];
    } else if (a == "--radio") {
      radio = true;
    } else if (a == "--direct") {
      direct = true;
    } else if (a == "--help") {
      printf("usage: jobs_bench [--jobs N] [--workers W] [--register PLACE] [--radio [--direct]]\n"
             "  N units with a write job each (10000); W workers (16), each its own connection,\n"
             "  claim each unit's job and end it done. Without --register: a throwaway\n"
             "  PostgreSQL server with W workers, then SQLite with one. PLACE: a register\n"
             "  (sqlite:FILE or a PostgreSQL connection string) that holds no units B0...\n"
             "  --radio: each job also runs the registered radwrite on a sim: port, its\n"
             "  statements served on its worker's connection as a bench serves its children's;\n"
             "  --direct: each radwrite opens the register itself.\n"
             "  Prints jobs per second and the claim's latency: per call, from the call to\n"
             "  its return with the job in hand, the claim committed.\n");
      return 0;
    } else {
      fprintf(stderr, "usage: jobs_bench [--jobs N] [--workers W] [--register PLACE] [--radio [--direct]] (--help)\n");
      return 2;
    }
  }
  char pattern[] = "/tmp/jobs-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  // The server's own user (nobody, when this runs as root) must reach its folder.
  std::filesystem::permissions(folder, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  int status = 0;
  try {
    if (!where.empty()) {
      const int w = workers > 0 ? workers : 16;
      report(where.rfind("sqlite:", 0) == 0 ? "sqlite" : "postgresql", jobs, w, run(where, jobs, w, radio, direct, folder));
    } else {
      // A throwaway server, as the tests start one.
      const std::string script = std::string(SUITE_SOURCE_DIR "/testing/pg_server");
      std::filesystem::create_directory(folder + "/pg");
      const std::string conninfo = shell(script + " start " + folder + "/pg");
      if (conninfo.empty()) {
        fprintf(stderr, "jobs_bench: no PostgreSQL server (Debian's postgresql)\n");
        status = 77;
      } else {
        const int w = workers > 0 ? workers : 16;
        report("postgresql", jobs, w, run(conninfo, jobs, w, radio, direct, folder));
        shell(script + " stop " + folder + "/pg");
      }
      report("sqlite", jobs, 1, run("sqlite:" + folder + "/register.db", jobs, 1, radio, direct, folder));
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "jobs_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
