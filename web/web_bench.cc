// The web view's benchmark: a register of 100,000 units and 1,000,000 events
// (made once, or given), radunit serve's server on loopback, the units page
// and a unit's page timed one request at a time, then 50 clients at once.
//
//   build/bin/web_bench [--register FILE] [--units N] [--events-per-unit M]
//                       [--clients C] [--requests R]
//
// FILE is kept: a second run with the same FILE skips the filling.
#include <httplib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "register/place.h"
#include "web/auth.h"
#include "web/register_fill.h"
#include "web/server.h"
#include "web/web_queries.h"

namespace {

using Clock = std::chrono::steady_clock;

// Steady clock, so a change of the system's time cannot distort a figure. The result keeps its
// fraction of a millisecond; callers divide by 1000 for seconds.
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The times of one series of requests. print() sorts them in place and needs at least one: on an
// empty vector ms.size() - 1 would wrap round and ms.back() has no element, so callers test for
// empty first.
struct Figures {
  std::vector<double> ms;
  void print(const char* what) {
    std::sort(ms.begin(), ms.end());
    // Picks a measured value, with no interpolation, and caps the index at the last one. With 29
    // times, at(0.5) is index 14 and at(0.95) is 27.55 cut to index 27.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    printf("  %-40s n=%-5zu median %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, ms.size(), at(0.5),
           at(0.95), ms.back());
  }
};

// Moves the caller's i onto the value, so the loop's own i++ then passes it: "--units" at 1
// returns argv[2], leaves i at 2, and the next option is read at 3.
const char* value_of(int& i, int argc, char** argv) {
  if (i + 1 >= argc) {
    fprintf(stderr, "web_bench: %s needs a value\n", argv[i]);
    exit(2);
  }
  return argv[++i];
}

}  // namespace

int main(int argc, char** argv) {
  std::string file = (std::filesystem::temp_directory_path() / "web_bench_register.db").string();
  // Besides the filling, plan.units sets the range of tags and pages asked for below, also when
  // FILE is already there. A run on a kept FILE therefore needs the --units it was filled with.
  FillPlan plan;
  plan.units = 100000;
  plan.events_per_unit = 10;
  plan.fleets = 50;
  int clients = 50, requests = 40;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--register") file = value_of(i, argc, argv);
    else if (a == "--units") plan.units = atoll(value_of(i, argc, argv));
    else if (a == "--events-per-unit") plan.events_per_unit = atoi(value_of(i, argc, argv));
    else if (a == "--clients") clients = atoi(value_of(i, argc, argv));
    else if (a == "--requests") requests = atoi(value_of(i, argc, argv));
    else {
      fprintf(stderr, "usage: web_bench [--register FILE] [--units N] [--events-per-unit M] "
                      "[--clients C] [--requests R]\n");
      return 2;
    }
  }
  if (!auth_init()) return 1;
  RegisterPlace place = register_place(("sqlite:" + file).c_str());
  // Asked before open_register, since opening an SQLite database can create its file and a new
  // register would then look like a kept one.
  bool fresh = !std::filesystem::exists(file);
  auto reg = open_register(place);
  if (fresh) {
    printf("filling %s: %lld units, %d events each\n", file.c_str(), static_cast<long long>(plan.units),
           plan.events_per_unit);
    auto t = Clock::now();
    fill_register(*reg, plan);
    printf("  filled in %.1f s\n", ms_since(t) / 1000);
  }
  if (!find_account(*reg, "bench")) add_account(*reg, "bench", Role::viewer, password_hash("bench-password"));
  {
    // Counted in the database and not taken from the plan, so a kept FILE shows what it really
    // holds.
    auto count = reg->database().prepare("SELECT (SELECT COUNT(*) FROM units), (SELECT COUNT(*) FROM events)");
    count->step();
    printf("register %s: %lld units, %lld events, %.0f MB\n", file.c_str(),
           static_cast<long long>(count->column_int64(0)), static_cast<long long>(count->column_int64(1)),
           static_cast<double>(std::filesystem::file_size(file)) / 1e6);
  }

  ServeOptions options;
  // Port 0 lets the system choose a free one; server.port() is read only after bind has succeeded.
  options.port = 0;
  WebServer server(options, [&] { return open_register(place); });
  std::string error;
  if (!server.bind(error)) {
    fprintf(stderr, "web_bench: %s\n", error.c_str());
    return 1;
  }
  // run() holds its thread until stop(), so it gets one of its own. That thread must be joined
  // before main returns, because destroying a joinable std::thread ends the program.
  std::thread serving([&] { server.run(); });
  const int port = server.port();

  // A session for every request.
  std::string cookie;
  {
    // Logging in takes two steps: the form gives a cookie and a token, and the POST sends both
    // back with the name and password. The cookie set by the second answer is the one all timed
    // requests share.
    httplib::Client c("127.0.0.1", port);
    auto form = c.Get("/login");
    std::string set = form->get_header_value("Set-Cookie");
    std::string key = "name=\"token\" value=\"";
    // Moves past the opening quote of the value; the token then runs up to the next quote.
    size_t at = form->body.find(key) + key.size();
    std::string token = form->body.substr(at, form->body.find('"', at) - at);
    auto res = c.Post("/login", {{"Cookie", set.substr(0, set.find(';'))}},
                      httplib::Params{{"token", token}, {"name", "bench"}, {"password", "bench-password"}});
    set = res->get_header_value("Set-Cookie");
    cookie = set.substr(0, set.find(';'));
  }
  httplib::Headers headers = {{"Cookie", cookie}};

  // A fixed seed, so each run asks for the same sequence of units and two runs can be compared.
  std::mt19937 random(7);
  auto unit_path = [&] {
    char tag[32];
    snprintf(tag, sizeof tag, "U%06lld", static_cast<long long>(1 + random() % plan.units));
    return std::string("/unit?tag=") + tag;
  };
  // Rounds up at 50 units a page: 100,000 units make 2000 pages, and 101 units make 150 / 50 = 3.
  const int64_t pages = (plan.units + 49) / 50;
  struct Case {
    const char* what;
    std::function<std::string()> path;
  } cases[] = {
      {"units, page 1", [] { return std::string("/units"); }},
      {"units, a page in the middle", [&] { return "/units?page=" + std::to_string(pages / 2); }},
      {"units, the last page", [&] { return "/units?page=" + std::to_string(pages); }},
      {"units, sorted by fleet, descending", [] { return std::string("/units?sort=-fleet&page=100"); }},
      {"units of one fleet", [] { return std::string("/units?fleet=FLEET-7&page=20"); }},
      {"units, tag search (a substring)", [] { return std::string("/units?tag=0042"); }},
      {"a unit's page (history, reports, diffs)", unit_path},
  };
  printf("one request at a time (keep-alive), on 127.0.0.1:\n");
  bool all_ok = true;
  httplib::Client one("127.0.0.1", port);
  for (Case& c : cases) {
    Figures f;
    // The path is built before the clock starts and the status is checked after it is read, so
    // only the request is timed. Thirty good answers leave 29 times; a failed one leaves no time
    // but makes the exit status 1.
    for (int i = 0; i < 30; i++) {
      std::string path = c.path();
      auto t = Clock::now();
      auto res = one.Get(path.c_str(), headers);
      double ms = ms_since(t);
      if (!res || res->status != 200) {
        fprintf(stderr, "web_bench: %s: %s\n", path.c_str(), res ? std::to_string(res->status).c_str() : "no answer");
        all_ok = false;
        continue;
      }
      if (i > 0) f.ms.push_back(ms);  // the first warms the pool and the page cache
    }
    if (!f.ms.empty()) f.print(c.what);
  }

  printf("%d clients at once, %d requests each (units pages and unit pages):\n", clients, requests);
  std::atomic<int> errors{0};
  std::mutex mutex;
  Figures together;
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int k = 0; k < clients; k++) {
    // k is copied because the loop goes on changing it; the rest is captured by reference, which
    // holds because every thread is joined before those variables go.
    threads.emplace_back([&, k] {
      httplib::Client c("127.0.0.1", port);
      c.set_connection_timeout(10);
      c.set_read_timeout(30);
      std::mt19937 r(static_cast<unsigned>(k));
      std::vector<double> mine;
      for (int i = 0; i < requests; i++) {
        char tag[32];
        // Tags run from 1 to plan.units, padded to six digits: 42 becomes U000042. One is drawn on
        // even turns too, though only odd turns use it.
        snprintf(tag, sizeof tag, "U%06lld", static_cast<long long>(1 + r() % plan.units));
        std::string path = i % 2 == 0 ? "/units?page=" + std::to_string(1 + r() % pages)
                                      : std::string("/unit?tag=") + tag;
        auto t = Clock::now();
        auto res = c.Get(path.c_str(), headers);
        if (!res || res->status != 200) {
          errors++;
          continue;
        }
        mine.push_back(ms_since(t));
      }
      // Each thread merges its times once, after its last request, so waiting for the lock is
      // never part of a measured time.
      std::lock_guard<std::mutex> lock(mutex);
      together.ms.insert(together.ms.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& t : threads) t.join();
  double seconds = ms_since(t0) / 1000;
  if (!together.ms.empty()) together.print("every request");
  printf("  %zu answered in %.2f s (%.0f requests/s), %d errors\n", together.ms.size(), seconds,
         static_cast<double>(together.ms.size()) / seconds, errors.load());
  // stop() makes run() return, which lets the join finish while the server still exists.
  server.stop();
  serving.join();
  return all_ok && errors == 0 ? 0 : 1;
}
