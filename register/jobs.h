// Jobs in the register: work queued for a unit (write a personality, read, restore an
// earlier image), claimed by the bench that has the radio in front of it under a lease
// it renews while it runs, and ended done or failed. Benches' heartbeats live here too.
// On PostgreSQL a claim locks the unit's row with SELECT ... FOR NO KEY UPDATE SKIP
// LOCKED, so benches never wait for one another (the usual claim, of a queued job, is one
// statement and one round trip), and queueing (one statement for all its jobs) or an
// attempt's failure that queues its job again notifies the benches that listen
// (JOBS_CHANNEL); on SQLite a claim is one write transaction.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "register/register.h"

// The channel that queueing notifies on PostgreSQL; the payload is the unit's tag.
constexpr const char* JOBS_CHANNEL = "radio_jobs";

// A job's operations and states.
constexpr const char* JOB_WRITE = "write";
constexpr const char* JOB_READ = "read";
constexpr const char* JOB_RESTORE = "restore";
constexpr const char* JOB_QUEUED = "queued";
constexpr const char* JOB_RUNNING = "running";
constexpr const char* JOB_DONE = "done";
constexpr const char* JOB_FAILED = "failed";
constexpr const char* JOB_CANCELLED = "cancelled";
bool is_job_state(const std::string& state);

constexpr int DEFAULT_LEASE_S = 60;
constexpr int DEFAULT_ATTEMPTS = 3;

// What to queue: one job per unit named.
struct JobOrder {
  std::string operation = JOB_WRITE;  // JOB_WRITE, JOB_READ or JOB_RESTORE
  std::string personality_name;       // write: the file as named
  Bytes personality;                  // write: its bytes (held by the job by SHA-256)
  Bytes image;                        // write: the radio image those bytes make
  int restore_at = 0;                 // restore: the event number whose after-image is written
  int lease_s = DEFAULT_LEASE_S;
  int attempts = DEFAULT_ATTEMPTS;
  std::string queued_by;              // the supervisor's login name
};

struct Job {
  int64_t id = 0;
  std::string tag;
  std::string operation;
  std::string personality_name;
  std::string personality_sha256;  // write
  std::string image_sha256;        // write and restore: what the radio holds once done
  int restore_at = 0;
  std::string state;
  std::string queued_at;
  std::string queued_by;
  int attempts = 0;  // attempts begun
  int max_attempts = DEFAULT_ATTEMPTS;
  int lease_s = DEFAULT_LEASE_S;
  std::string bench;        // the bench that holds it (running) or ended it
  std::string lease_until;  // UTC, while running
  std::string claim;        // the running attempt's token
  std::string ended_at;
  std::string reasons;      // why attempts failed, one a line
};

// What a bench's claim for a unit found.
struct Claim {
  enum Kind {
    claimed,  // `job` is this bench's now, under a lease to `job.lease_until`
    no_job,   // no job waits for the unit (or no such unit)
    held,     // another bench (`job.bench`) holds the unit's job under a live lease
    busy,     // another bench is claiming this unit at this moment: try again shortly
  } kind = no_job;
  Job job;
  // Jobs whose attempts ran out on the way (their bench stopped renewing), now failed.
  std::vector<Job> gave_up;
};

// A bench's heartbeat: who it is and what is on each of its ports.
struct BenchPort {
  std::string device;
  std::string tag;    // "" when no unit is there
  int64_t job = 0;    // the job running there, 0 for none
  std::string state;  // "waiting", "writing", ...
};
struct BenchBeat {
  std::string name;
  std::string host;
  std::string technician;
  std::string process;
  std::string started_at;
  std::string seen_at;
  std::vector<BenchPort> ports;
};

class JobQueue {
 public:
  explicit JobQueue(Register& reg) : reg_(reg) {}

  // One job per tag, in one transaction; every tag must name a unit (RegisterError
  // names the first that does not, and nothing is queued). A restore's event must
  // exist and have an after-image. Notifies listening benches on PostgreSQL.
  std::vector<Job> queue(const std::vector<std::string>& tags, const JobOrder& order);
  // One job per unit of `fleet` (RegisterError when it has none).
  std::vector<Job> queue_fleet(const std::string& fleet, const JobOrder& order);

  // Every job (or those in `state`), oldest first.
  std::vector<Job> jobs(const std::optional<std::string>& state);
  std::optional<Job> job(int64_t id);
  // A queued or running job cancelled (a running one's bench finds its claim gone at
  // its next renewal and ends the radio's run as it would). False when the job is no
  // longer queued or running; RegisterError when there is no such job.
  bool cancel(int64_t id, const std::string& now);

  // The oldest open job of the unit `tag` for `bench`: a queued one, or a running one
  // whose lease has run out (its attempt is then counted and its reason kept). A job
  // whose attempts are used up is failed on the way.
  // When `start` is given, the event it makes of the job claimed is recorded in the
  // same transaction (one commit: the claim and the run's start, before the radio is
  // touched).
  Claim claim(const std::string& tag, const std::string& bench, const std::string& now,
              const std::function<EventStart(const Job&)>& start = nullptr);
  // The claim's lease to `until`; false when the claim is no longer this bench's
  // (cancelled, or its lease ran out and another bench took the job).
  bool renew(const Job& job, const std::string& until);
  // The attempt's end: done, or failed with `reason` (queued again while attempts
  // remain, and on PostgreSQL the benches notified). False when the claim is no longer
  // this bench's.
  // When `end` is given, it is recorded in the same transaction (whether or not the
  // claim is still this bench's: the run happened).
  bool finish(const Job& job, bool done, const std::string& reason, const std::string& now,
              const EventEnd* end = nullptr);

  void heartbeat(const BenchBeat& beat);
  std::vector<BenchBeat> benches();

 private:
  Job insert_job(int64_t unit_id, const std::string& tag, const JobOrder& order,
                 const std::string& image_sha256, const std::string& now);
  std::vector<Job> queue_units(const std::vector<std::pair<int64_t, std::string>>& units, const JobOrder& order);
  void notify(const std::vector<Job>& jobs);
  // PostgreSQL's claim when the unit's oldest open job is queued (or held by another
  // bench, or there is none); nullopt when that job's lease ran out, for claim_open.
  std::optional<Claim> claim_queued(const std::string& tag, const std::string& bench, const std::string& now,
                                    const std::function<EventStart(const Job&)>& start);
  // The claim of every case, in one write transaction of several statements.
  Claim claim_open(const std::string& tag, const std::string& bench, const std::string& now,
                   const std::function<EventStart(const Job&)>& start);
  Register& reg_;
};

// The schema's jobs, attempts and benches (the register's migration 3), with the
// engine's type words as {ID} and {BLOB}.
extern const char JOBS_MIGRATION[];

// "2026-12-25T10:00:00.000Z" plus `seconds`.
std::string utc_plus(const std::string& utc, int seconds);
// Milliseconds since 1970 of a register's time (0 for text that is none).
int64_t utc_ms(const std::string& utc);

// The register's roles on PostgreSQL, made (or their rights brought up to date) by the
// register's owner: `radio_bench` may read the register (not the web view's accounts
// and sessions), record events (insert only:
// no event or end is ever changed or removed), claim, renew and end jobs, and beat its
// heart; `radio_supervisor` may do what a bench does and also add units, queue and
// cancel jobs. Logins are given a role with GRANT radio_bench TO LOGIN. Throws
// RegisterError on SQLite, which has no roles.
void init_roles(Database& db);
constexpr const char* BENCH_ROLE = "radio_bench";
constexpr const char* SUPERVISOR_ROLE = "radio_supervisor";
