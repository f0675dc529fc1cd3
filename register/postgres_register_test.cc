// The register and its jobs on a real PostgreSQL server started by the test (and the
// jobs on SQLite too): events, writers at once, the roles' rights as the server
// enforces them, claims, leases and attempts.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "personality/image.h"
#include "personality/personality.h"
#include "register/jobs.h"
#include "register/place.h"
#include "register/postgres.h"
#include "register/postgres_database.h"
#include "register/process_identity.h"
#include "register/schema.h"
#include "register/sha256.h"
#include "register/spool.h"
#include "testing/pg_server.h"
#include "testing/recorded_event.h"

namespace {

Bytes image_of(uint8_t seed) {
  Bytes image(IMAGE_SIZE);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(seed + i * 5);
  image_seal(image.data());
  return image;
}

EventEnd end_of(const EventStart& s, std::optional<Bytes> after) {
  EventEnd e;
  e.uuid = s.uuid;
  e.ended_at = utc_now();
  e.image_after = std::move(after);
  e.exit_status = 0;
  e.outcome = "programmed and verified (radio software 1.2)";
  e.final_line = "radwrite: RADIO1: " + e.outcome;
  return e;
}

TEST(PostgresRegister, EventsUnitsAndImagesAsOnSqlite) {
  START_PG_SERVER(server);
  RegisterPlace place = register_place(server.conninfo().c_str());
  ASSERT_EQ(place.engine, "postgresql");
  auto reg = open_register(place);
  { auto again = open_register(place); }  // a current schema opens as it is

  const std::string tag = "T'1\"; DROP TABLE units; --";
  reg->add_unit(tag, std::string("fleet 'x'; DELETE FROM events"), "note");
  EXPECT_THROW(reg->add_unit(tag, std::nullopt, ""), RegisterError);
  const Bytes before = image_of(1), after = image_of(2);
  EventStart backup = event_start_of(tag, OPERATION_BACKUP);
  reg->record_start(backup);
  EventStart write = event_start_of(tag, OPERATION_WRITE);
  write.image_before = before;
  write.personality = Bytes(PERSONALITY_SIZE, 7);
  write.personality_name = "it's; DROP TABLE events";
  reg->record_step(end_of(backup, before), write);
  reg->record_start(write);  // delivered twice from a spool: changes nothing
  reg->record_end(end_of(write, after));
  reg->record_end(end_of(write, after));

  auto unit = reg->find_unit(tag);
  ASSERT_TRUE(unit);
  EXPECT_EQ(*unit->fleet, "fleet 'x'; DELETE FROM events");
  std::vector<UnitEvent> events = reg->history(unit->id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].operation, "backup");
  EXPECT_EQ(events[1].number, 2);
  EXPECT_EQ(events[1].personality_name, "it's; DROP TABLE events");
  EXPECT_EQ(events[1].image_before, sha256_hex(before));
  EXPECT_EQ(events[1].image_after, sha256_hex(after));
  EXPECT_EQ(events[1].checksum_before, before[IMAGE_CRC] | before[IMAGE_CRC + 1] << 8);
  EXPECT_EQ(events[1].end_kind, END_ENDED);
  EXPECT_FALSE(events[1].running);
  EXPECT_EQ(reg->image(sha256_hex(after))->bytes, after);
  EXPECT_EQ(*reg->personality(events[1].personality_sha256), Bytes(PERSONALITY_SIZE, 7));
  ASSERT_EQ(reg->list_units(std::string("fleet 'x'; DELETE FROM events")).size(), 1u);
  EXPECT_TRUE(reg->check("0000").empty());

  // A run whose program is gone is marked interrupted at the next open.
  EventStart lost = event_start_of("T2", OPERATION_WRITE);
  lost.process = "another-host 0 1 1";
  reg->record_start(lost);
  EXPECT_TRUE(reg->history(reg->find_unit("T2")->id)[0].running);
  const int marked = reg->mark_interrupted([](const std::string& p) { return p == "another-host 0 1 1"; },
                                           utc_now());
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(reg->history(reg->find_unit("T2")->id)[0].end_kind, END_INTERRUPTED);
}

TEST(PostgresRegister, WritersAtOnceAllGetTheirEventsIn) {
  START_PG_SERVER(server);
  RegisterPlace place = register_place(server.conninfo().c_str());
  { auto reg = open_register(place); }
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&place, w] {
      auto reg = open_register(place);
      for (int i = 0; i < 10; ++i) {
        EventStart s = event_start_of("T" + std::to_string(w % 4), OPERATION_WRITE);
        reg->record_start(s);
        reg->record_end(end_of(s, image_of(static_cast<uint8_t>(w))));
      }
    });
  }
  for (std::thread& t : writers) t.join();
  auto reg = open_register(place);
  for (int u = 0; u < 4; ++u) {
    std::vector<UnitEvent> events = reg->history(reg->find_unit("T" + std::to_string(u))->id);
    ASSERT_EQ(events.size(), 20u);
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].number, static_cast<int>(i) + 1);
  }
}

TEST(PostgresRegister, APasswordOnTheCommandLineIsRefusedAndNeverShown) {
  try {
    register_place("postgresql://bench:hunter2@db.shop/register");
    FAIL() << "taken";
  } catch (const RegisterError& e) {
    const std::string why = e.what();
    EXPECT_EQ(why.find("hunter2"), std::string::npos) << why;
    EXPECT_NE(why.find("~/.pgpass"), std::string::npos) << why;
  }
  setenv("RADIO_REGISTER", "host=db.shop password=hunter2 dbname=register", 1);
  RegisterPlace place = register_place(nullptr);
  unsetenv("RADIO_REGISTER");
  EXPECT_EQ(place.engine, "postgresql");
  EXPECT_EQ(place.name().find("hunter2"), std::string::npos) << place.name();
  EXPECT_EQ(place.spool().find("hunter2"), std::string::npos) << place.spool();
  try {
    register_place("sqlite");
    FAIL() << "taken";
  } catch (const RegisterError& e) {
    EXPECT_NE(std::string(e.what()).find("postgresql://"), std::string::npos) << e.what();
  }
}

TEST(PostgresRegister, TheBenchRoleMayRecordAndClaimButNeverRewriteHistory) {
  START_PG_SERVER(server);
  std::string error;
  {
    auto reg = open_register(register_place(server.conninfo().c_str()));
    init_roles(reg->database());
    init_roles(reg->database());  // again: the rights brought up to date, nothing doubled
    reg->add_unit("T1", std::string("F7"), "");
    reg->database().execute(
        "CREATE ROLE bench1 LOGIN IN ROLE radio_bench; CREATE ROLE boss LOGIN IN ROLE radio_supervisor");
  }
  // The supervisor queues; the bench records a run and claims the job.
  auto boss = open_register(register_place(server.conninfo_as("boss").c_str()));
  JobOrder order;
  order.operation = JOB_READ;
  order.queued_by = "boss";
  ASSERT_EQ(JobQueue(*boss).queue({"T1"}, order).size(), 1u);

  auto bench = open_register(register_place(server.conninfo_as("bench1").c_str()));
  EventStart s = event_start_of("T1", OPERATION_WRITE);
  s.image_before = image_of(3);
  bench->record_start(s);
  bench->record_end(end_of(s, image_of(4)));
  JobQueue jobs(*bench);
  Claim claim = jobs.claim("T1", "bench1", utc_now());
  ASSERT_EQ(claim.kind, Claim::claimed);
  EXPECT_TRUE(jobs.renew(claim.job, utc_plus(utc_now(), 60)));
  EXPECT_TRUE(jobs.finish(claim.job, true, "", utc_now()));
  jobs.heartbeat({"bench1", "host", "ann", process_identity(), utc_now(), utc_now(), {}});
  jobs.heartbeat({"bench1", "host", "ann", process_identity(), utc_now(), utc_now(), {}});

  // What history holds, no bench can change or remove: the server says no.
  auto raw = PgConnection::open(server.conninfo_as("bench1"), &error);
  ASSERT_NE(raw, nullptr) << error;
  for (const char* sql : {"UPDATE events SET bench = 'elsewhere'",
                          "DELETE FROM events", "UPDATE event_ends SET outcome = 'fine'",
                          "DELETE FROM event_ends", "DELETE FROM images", "UPDATE images SET checksum_ok = 1",
                          "DELETE FROM jobs", "INSERT INTO jobs (unit_id) VALUES (1)",
                          "UPDATE units SET tag = 'other'", "DROP TABLE events", "TRUNCATE events"}) {
    auto statement = raw->prepare(sql);
    EXPECT_EQ(statement->step(), PgStatement::ERROR) << sql;
    // 42501: insufficient privilege.
    EXPECT_EQ(statement->sqlstate(), "42501") << sql << ": " << statement->error();
  }
  auto supervisor = PgConnection::open(server.conninfo_as("boss"), &error);
  ASSERT_NE(supervisor, nullptr) << error;
  for (const char* sql : {"UPDATE events SET bench = 'elsewhere'", "DELETE FROM events",
                          "DELETE FROM event_ends"}) {
    auto statement = supervisor->prepare(sql);
    EXPECT_EQ(statement->step(), PgStatement::ERROR) << sql;
    EXPECT_EQ(statement->sqlstate(), "42501") << sql << ": " << statement->error();
  }
  // Refused through the register, the message names the login and who gives rights.
  try {
    boss->database().prepare("SELECT name FROM accounts")->step();
    ADD_FAILURE() << "the supervisor read the accounts";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("permission denied for table accounts (the login boss may not do this: "
                                         "its rights are the database owner's to give)"),
              std::string::npos)
        << e.what();
  }
  auto count = raw->prepare("SELECT count(*) FROM events");
  ASSERT_EQ(count->step(), PgStatement::ROW) << count->error();
  EXPECT_EQ(count->column_int(0), 1);
}

// The jobs on both engines.
class Jobs : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "postgresql") {
      if (!server_.start()) {
        if (!server_.why().empty()) GTEST_SKIP() << server_.why();
        FAIL();
      }
      place_ = register_place(server_.conninfo().c_str());
    } else {
      place_ = register_place(("sqlite:" + dir_.file("register.db")).c_str());
    }
    reg_ = open_register(place_);
    for (const char* tag : {"T1", "T2", "it's; DROP TABLE jobs; --"}) reg_->add_unit(tag, std::string("F7"), "");
  }
  JobOrder write_order(uint8_t seed) {
    JobOrder order;
    order.personality_name = "FLEET'7; DROP TABLE jobs";
    order.personality = Bytes(PERSONALITY_SIZE, seed);
    order.image = image_of(seed);
    order.queued_by = "boss";
    order.lease_s = 30;
    order.attempts = 2;
    return order;
  }
  PgServer server_;
  TempDir dir_;
  RegisterPlace place_;
  std::unique_ptr<Register> reg_;
};

TEST_P(Jobs, QueuedClaimedOldestFirstAndEndedOnce) {
  JobQueue jobs(*reg_);
  EXPECT_THROW(jobs.queue({"T1", "NO SUCH"}, write_order(1)), RegisterError);
  EXPECT_TRUE(jobs.jobs(std::nullopt).empty());  // nothing queued when one tag is unknown
  std::vector<Job> fleet = jobs.queue_fleet("F7", write_order(1));
  ASSERT_EQ(fleet.size(), 3u);
  std::vector<Job> second = jobs.queue({"T1"}, write_order(2));
  EXPECT_THROW(jobs.queue_fleet("F8", write_order(1)), RegisterError);

  const std::string t0 = "2026-12-25T10:00:00.000Z";
  Claim c = jobs.claim("it's; DROP TABLE jobs; --", "bench A", t0);
  ASSERT_EQ(c.kind, Claim::claimed);
  EXPECT_EQ(c.job.personality_name, "FLEET'7; DROP TABLE jobs");
  EXPECT_EQ(c.job.image_sha256, sha256_hex(image_of(1)));
  EXPECT_EQ(*reg_->personality(jobs.job(c.job.id)->personality_sha256), Bytes(PERSONALITY_SIZE, 1));

  // T1: the older job first; the other bench is told who holds it until its lease ends.
  Claim a = jobs.claim("T1", "bench A", t0);
  ASSERT_EQ(a.kind, Claim::claimed);
  EXPECT_EQ(a.job.id, fleet[0].id);
  EXPECT_EQ(a.job.lease_until, "2026-12-25T10:00:30.000Z");
  Claim b = jobs.claim("T1", "bench B", "2026-12-25T10:00:10.000Z");
  ASSERT_EQ(b.kind, Claim::held);
  EXPECT_EQ(b.job.bench, "bench A");
  EXPECT_TRUE(jobs.renew(a.job, "2026-12-25T10:01:00.000Z"));
  EXPECT_EQ(jobs.claim("T1", "bench B", "2026-12-25T10:00:45.000Z").kind, Claim::held);
  EXPECT_TRUE(jobs.finish(a.job, true, "", "2026-12-25T10:00:50.000Z"));
  EXPECT_FALSE(jobs.finish(a.job, true, "", "2026-12-25T10:00:51.000Z"));  // once only
  EXPECT_EQ(jobs.job(a.job.id)->state, JOB_DONE);

  Claim next = jobs.claim("T1", "bench B", "2026-12-25T10:01:00.000Z");
  ASSERT_EQ(next.kind, Claim::claimed);
  EXPECT_EQ(next.job.id, second[0].id);
  EXPECT_EQ(next.job.image_sha256, sha256_hex(image_of(2)));
  EXPECT_TRUE(jobs.finish(next.job, false, "Failed verify.", "2026-12-25T10:01:10.000Z"));
  // One attempt of two used: queued again, with the reason kept.
  EXPECT_EQ(jobs.job(next.job.id)->state, JOB_QUEUED);
  EXPECT_EQ(jobs.job(next.job.id)->reasons, "Failed verify.");
  Claim last = jobs.claim("T1", "bench B", "2026-12-25T10:01:20.000Z");
  ASSERT_EQ(last.kind, Claim::claimed);
  EXPECT_EQ(last.job.attempts, 2);
  EXPECT_TRUE(jobs.finish(last.job, false, "No answer from the radio.", "2026-12-25T10:01:30.000Z"));
  EXPECT_EQ(jobs.job(next.job.id)->state, JOB_FAILED);
  EXPECT_EQ(jobs.job(next.job.id)->reasons, "Failed verify.\nNo answer from the radio.");
  EXPECT_EQ(jobs.claim("T1", "bench B", "2026-12-25T10:01:40.000Z").kind, Claim::no_job);
  EXPECT_EQ(jobs.claim("NO SUCH", "bench B", "2026-12-25T10:01:40.000Z").kind, Claim::no_job);

  EXPECT_EQ(jobs.jobs(std::string(JOB_DONE)).size(), 1u);
  EXPECT_EQ(jobs.jobs(std::string(JOB_FAILED)).size(), 1u);
  EXPECT_EQ(jobs.jobs(std::string(JOB_RUNNING)).size(), 1u);
  EXPECT_EQ(jobs.jobs(std::string(JOB_QUEUED)).size(), 1u);
}

TEST_P(Jobs, ALeaseThatRunsOutLetsAnotherBenchTakeTheJobUntilTheAttemptsAreUsed) {
  JobQueue jobs(*reg_);
  const Job job = jobs.queue({"T2"}, write_order(3))[0];
  // The claim and its run's start in one transaction.
  EventStart started;
  Claim a = jobs.claim("T2", "bench A", "2026-12-25T10:00:00.000Z", [&](const Job& j) {
    started = event_start_of(j.tag, OPERATION_WRITE);
    return started;
  });
  ASSERT_EQ(a.kind, Claim::claimed);
  ASSERT_EQ(reg_->history(reg_->find_unit("T2")->id).size(), 1u);
  EXPECT_TRUE(reg_->history(reg_->find_unit("T2")->id)[0].running);
  // Bench A stops renewing; at 10:00:30 its lease has run out.
  Claim b = jobs.claim("T2", "bench B", "2026-12-25T10:00:31.000Z");
  ASSERT_EQ(b.kind, Claim::claimed);
  EXPECT_EQ(b.job.id, job.id);
  EXPECT_EQ(b.job.attempts, 2);
  EXPECT_NE(b.job.reasons.find("attempt 1 at bench bench A did not finish"), std::string::npos) << b.job.reasons;
  // Bench A comes back: its claim is gone, it cannot renew or end the job.
  EXPECT_FALSE(jobs.renew(a.job, "2026-12-25T10:01:00.000Z"));
  // ...but its run's end is recorded all the same: the run happened.
  const EventEnd ended = end_of(started, image_of(3));
  EXPECT_FALSE(jobs.finish(a.job, true, "", "2026-12-25T10:00:40.000Z", &ended));
  EXPECT_EQ(reg_->history(reg_->find_unit("T2")->id)[0].end_kind, END_ENDED);
  // Bench B dies too: the attempts are used up and the job fails with both reasons.
  Claim c = jobs.claim("T2", "bench A", "2026-12-25T10:02:00.000Z");
  EXPECT_EQ(c.kind, Claim::no_job);
  ASSERT_EQ(c.gave_up.size(), 1u);
  const Job failed = *jobs.job(job.id);
  EXPECT_EQ(failed.state, JOB_FAILED);
  EXPECT_NE(failed.reasons.find("bench bench B did not finish"), std::string::npos) << failed.reasons;
}

TEST_P(Jobs, CancelAndRestoreJobs) {
  JobQueue jobs(*reg_);
  const Job job = jobs.queue({"T1"}, write_order(4))[0];
  EXPECT_TRUE(jobs.cancel(job.id, utc_now()));
  EXPECT_FALSE(jobs.cancel(job.id, utc_now()));
  EXPECT_THROW(jobs.cancel(job.id + 100, utc_now()), RegisterError);
  EXPECT_EQ(jobs.claim("T1", "bench A", utc_now()).kind, Claim::no_job);

  // A restore holds the image after the event named, which must have one.
  EventStart read = event_start_of("T1", OPERATION_READ);
  reg_->record_start(read);
  JobOrder restore;
  restore.operation = JOB_RESTORE;
  restore.restore_at = 1;
  restore.queued_by = "boss";
  EXPECT_THROW(jobs.queue({"T1"}, restore), RegisterError);  // event 1 has no end yet
  reg_->record_end(end_of(read, image_of(9)));
  const Job r = jobs.queue({"T1"}, restore)[0];
  EXPECT_EQ(r.image_sha256, sha256_hex(image_of(9)));
  restore.restore_at = 5;
  EXPECT_THROW(jobs.queue({"T1"}, restore), RegisterError);

  // A running job cancelled: its bench learns it at the next renewal.
  Claim c = jobs.claim("T1", "bench A", utc_now());
  ASSERT_EQ(c.kind, Claim::claimed);
  EXPECT_TRUE(jobs.cancel(c.job.id, utc_now()));
  EXPECT_FALSE(jobs.renew(c.job, utc_plus(utc_now(), 60)));
  EXPECT_EQ(jobs.job(c.job.id)->state, JOB_CANCELLED);
}

TEST_P(Jobs, BenchesBeatTheirHearts) {
  JobQueue jobs(*reg_);
  jobs.heartbeat({"bench 'A'", "host1", "ann", "p", "2026-12-25T10:00:00.000Z", "2026-12-25T10:00:05.000Z",
                  {{"/dev/ttyUSB0", "T1", 3, "writing"}, {"sim:", "", 0, "waiting"}}});
  jobs.heartbeat({"bench 'A'", "host1", "ann", "p", "2026-12-25T10:00:00.000Z", "2026-12-25T10:00:10.000Z",
                  {{"/dev/ttyUSB0", "T1", 3, "verifying"}}});
  std::vector<BenchBeat> all = jobs.benches();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "bench 'A'");
  EXPECT_EQ(all[0].seen_at, "2026-12-25T10:00:10.000Z");
  ASSERT_EQ(all[0].ports.size(), 1u);
  EXPECT_EQ(all[0].ports[0].state, "verifying");
  EXPECT_EQ(all[0].ports[0].job, 3);
}

TEST_P(Jobs, ALeaseEndsAsManySecondsLaterInUtcWhateverTheSessionsZone) {
  if (std::string(GetParam()) == "postgresql") {
    // A shop's server may keep its own zone and date style: the lease is UTC text all the same.
    reg_->database().execute("SET TIME ZONE 'America/St_Johns'; SET DateStyle = 'SQL, DMY'");
  }
  JobQueue jobs(*reg_);
  struct Case {
    const char* tag;
    int lease_s;
    const char* now;
    const char* until;
  };
  for (const Case& c : {Case{"T1", 30, "2026-12-31T23:59:50.500Z", "2027-01-01T00:00:20.500Z"},
                        Case{"T2", 86400, "2028-02-28T23:59:59.999Z", "2028-02-29T23:59:59.999Z"},
                        Case{"it's; DROP TABLE jobs; --", 1, "2026-06-30T23:59:59.001Z", "2026-07-01T00:00:00.001Z"}}) {
    JobOrder order = write_order(5);
    order.lease_s = c.lease_s;
    jobs.queue({c.tag}, order);
    Claim claim = jobs.claim(c.tag, "bench A", c.now);
    ASSERT_EQ(claim.kind, Claim::claimed) << c.tag;
    EXPECT_EQ(claim.job.lease_until, c.until) << c.now;
    EXPECT_EQ(jobs.job(claim.job.id)->lease_until, c.until) << c.now;
    EXPECT_EQ(utc_plus(c.now, c.lease_s), c.until);  // as a claim after a lease ran out gives it
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Jobs, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& engine) { return std::string(engine.param); });

TEST(PostgresJobs, BenchesAtOneUnitTakeItsJobsOneAtATimeOldestFirst) {
  START_PG_SERVER(server);
  RegisterPlace place = register_place(server.conninfo().c_str());
  std::vector<Job> queued;
  {
    auto reg = open_register(place);
    reg->add_unit("U", std::nullopt, "");
    JobOrder order;
    order.operation = JOB_READ;
    order.queued_by = "boss";
    queued = JobQueue(*reg).queue(std::vector<std::string>(30, "U"), order);
  }
  // Eight benches have the same radio's tag at once: each job is claimed by one of
  // them, and only once the one before it has ended (the others are told it is held,
  // or that the unit is being claimed).
  std::mutex mutex;
  std::vector<int64_t> taken;
  std::atomic<int> ended{0};
  std::vector<std::thread> benches;
  for (int b = 0; b < 8; ++b) {
    benches.emplace_back([&, b] {
      auto reg = open_register(place);
      JobQueue jobs(*reg);
      const std::string bench = "bench" + std::to_string(b);
      for (int tries = 0; tries < 5000 && ended < 30; ++tries) {
        Claim c = jobs.claim("U", bench, utc_now());
        if (c.kind != Claim::claimed) continue;
        {
          std::lock_guard<std::mutex> lock(mutex);
          taken.push_back(c.job.id);
        }
        if (jobs.finish(c.job, true, "", utc_now())) ++ended;
      }
    });
  }
  for (std::thread& t : benches) t.join();
  std::vector<int64_t> ids;
  for (const Job& j : queued) ids.push_back(j.id);
  EXPECT_EQ(taken, ids);
  auto reg = open_register(place);
  for (const Job& j : JobQueue(*reg).jobs(std::nullopt)) {
    EXPECT_EQ(j.state, JOB_DONE) << j.id;
    EXPECT_EQ(j.attempts, 1) << j.id;
  }
  auto attempts = reg->database().prepare("SELECT COUNT(*) FROM job_attempts");
  ASSERT_TRUE(attempts->step());
  EXPECT_EQ(attempts->column_int64(0), 30);
}

TEST(PostgresJobs, BenchesAtOnceClaimEachJobOnce) {
  START_PG_SERVER(server);
  RegisterPlace place = register_place(server.conninfo().c_str());
  std::vector<std::string> tags;
  {
    auto reg = open_register(place);
    for (int u = 0; u < 20; ++u) {
      tags.push_back("U" + std::to_string(u));
      reg->add_unit(tags.back(), std::nullopt, "");
    }
    JobOrder order;
    order.operation = JOB_READ;
    order.queued_by = "boss";
    JobQueue jobs(*reg);
    jobs.queue(tags, order);
    jobs.queue(tags, order);
  }
  // Eight benches each try every tag until none has a job.
  std::vector<std::vector<int64_t>> done(8);
  std::vector<std::thread> benches;
  for (int b = 0; b < 8; ++b) {
    benches.emplace_back([&, b] {
      auto reg = open_register(place);
      JobQueue jobs(*reg);
      for (int round = 0; round < 200; ++round) {
        bool any = false;
        for (size_t i = 0; i < tags.size(); ++i) {
          const std::string& tag = tags[(i + b * 3) % tags.size()];
          Claim c = jobs.claim(tag, "bench" + std::to_string(b), utc_now());
          if (c.kind == Claim::claimed) {
            if (jobs.finish(c.job, true, "", utc_now())) done[b].push_back(c.job.id);
          }
          any = any || c.kind != Claim::no_job;
        }
        if (!any) break;
      }
    });
  }
  for (std::thread& t : benches) t.join();
  std::vector<int64_t> all;
  for (const auto& d : done) all.insert(all.end(), d.begin(), d.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 40u);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// A spooled record with a text that is not UTF-8 (a file name from a Latin-1 machine),
// which PostgreSQL cannot store, is set aside; the rest is delivered and the register
// opens as before.
TEST(PostgresRegister, ASpooledTextThatIsNotUtf8IsSetAsideNotLetToStopEveryOpen) {
  START_PG_SERVER(server);
  const RegisterPlace place = register_place(server.conninfo().c_str());
  EventStart backup = event_start_of("T1", OPERATION_BACKUP);
  open_register(place)->record_start(backup);
  EventStart write = event_start_of("T1", OPERATION_WRITE);
  write.personality_name = "PR\xDC" "FUNG.PER";
  spool_step(place.spool(), end_of(backup, image_of(1)), write);
  OpenReport report;
  auto reg = open_register(place, &report);
  EXPECT_EQ(report.delivered, 1);
  EXPECT_NE(report.set_aside.find("a spooled record could not go into the register " + place.name() +
                                  " and waits in " + set_aside_path(place.spool()) +
                                  ": its personality_name is not UTF-8 text, which the PostgreSQL"
                                  " register cannot store;"),
            std::string::npos)
      << report.set_aside;
  const auto events = reg->history(reg->find_unit("T1")->id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].image_after, sha256_hex(image_of(1)));
  EXPECT_EQ(spool_count(set_aside_path(place.spool())), 1);
  EXPECT_NO_THROW(open_register(place));
}

// A database that counts how often each statement runs (its first step after a prepare
// or a reset): on PostgreSQL each run is a round trip.
class CountingDatabase final : public Database {
 public:
  explicit CountingDatabase(std::unique_ptr<Database> db) : db_(std::move(db)) {}
  // How many statements whose text holds `words` ran.
  int runs_of(const std::string& words) const {
    int n = 0;
    for (const auto& [sql, count] : runs_) n += sql.find(words) != std::string::npos ? count : 0;
    return n;
  }
  const char* engine() const override { return db_->engine(); }
  const char* type_word(TypeWord word) const override { return db_->type_word(word); }
  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    return std::make_unique<Counted>(db_->prepare(sql), runs_[std::string(sql)]);
  }
  void execute(std::string_view sql) override { db_->execute(sql); }
  void begin() override { db_->begin(); }
  void commit() override { db_->commit(); }
  void rollback() override { db_->rollback(); }

 private:
  class Counted final : public Statement {
   public:
    Counted(std::unique_ptr<Statement> s, int& runs) : s_(std::move(s)), runs_(runs) {}
    void bind_text(int i, std::string_view v) override { s_->bind_text(i, v); }
    void bind_int64(int i, int64_t v) override { s_->bind_int64(i, v); }
    void bind_blob(int i, const uint8_t* d, size_t n) override { s_->bind_blob(i, d, n); }
    void bind_null(int i) override { s_->bind_null(i); }
    bool step() override {
      if (!running_) ++runs_;
      running_ = true;
      return s_->step();
    }
    bool column_is_null(int c) override { return s_->column_is_null(c); }
    int64_t column_int64(int c) override { return s_->column_int64(c); }
    std::string column_text(int c) override { return s_->column_text(c); }
    Bytes column_blob(int c) override { return s_->column_blob(c); }
    int column_count() override { return s_->column_count(); }
    ColumnKind column_kind(int c) override { return s_->column_kind(c); }
    void reset() override {
      running_ = false;
      s_->reset();
    }

   private:
    std::unique_ptr<Statement> s_;
    int& runs_;
    bool running_ = false;
  };
  std::unique_ptr<Database> db_;
  std::map<std::string, int> runs_;
};

// Benches that wait for a unit's job are woken whenever one is queued for it: by
// queueing (however many jobs, one notifying statement in the transaction, each unit's
// tag told) and by an attempt that failed with attempts left, which queues its job again.
TEST(PostgresJobs, BenchesAreWokenForEveryJobQueuedOrQueuedAgain) {
  START_PG_SERVER(server);
  auto counting = std::make_unique<CountingDatabase>(open_postgres(server.conninfo()));
  CountingDatabase& db = *counting;
  Register reg(std::move(counting), "postgresql");
  std::set<std::string> tags;
  for (int u = 0; u < 40; ++u) tags.insert(u == 0 ? "it's; DROP TABLE jobs; --" : "U" + std::to_string(u));
  for (const std::string& tag : tags) reg.add_unit(tag, std::string("F7"), "");
  std::string why;
  auto bench = PgConnection::open(server.conninfo(), &why);
  ASSERT_NE(bench, nullptr) << why;
  ASSERT_TRUE(bench->listen(JOBS_CHANNEL, &why)) << why;
  auto woken = [&] {
    std::set<std::string> told;
    std::string channel, payload;
    while (bench->wait_notification(told.empty() ? 5000 : 200, &channel, &payload)) {
      EXPECT_EQ(channel, JOBS_CHANNEL);
      told.insert(payload);
    }
    return told;
  };

  JobQueue jobs(reg);
  JobOrder order;
  order.operation = JOB_READ;
  order.queued_by = "boss";
  order.attempts = 2;
  EXPECT_EQ(jobs.queue_fleet("F7", order).size(), 40u);
  EXPECT_EQ(db.runs_of("pg_notify"), 1);
  EXPECT_EQ(woken(), tags);
  jobs.queue({"U1", "U2", "U1"}, order);
  EXPECT_EQ(db.runs_of("pg_notify"), 2);
  EXPECT_EQ(woken(), (std::set<std::string>{"U1", "U2"}));

  // An attempt that failed, one left: its job is queued again, and the benches told.
  Claim c = jobs.claim("U3", "bench A", utc_now());
  ASSERT_EQ(c.kind, Claim::claimed);
  EXPECT_TRUE(jobs.finish(c.job, false, "No answer from the radio.", utc_now()));
  ASSERT_EQ(jobs.job(c.job.id)->state, JOB_QUEUED);
  EXPECT_EQ(woken(), std::set<std::string>{"U3"});
  // Likewise when the run's end is recorded with it.
  EventStart started;
  c = jobs.claim("U5", "bench B", utc_now(), [&](const Job& j) { return started = event_start_of(j.tag, OPERATION_READ); });
  ASSERT_EQ(c.kind, Claim::claimed);
  const EventEnd end = end_of(started, std::nullopt);
  EXPECT_TRUE(jobs.finish(c.job, false, "Failed verify.", utc_now(), &end));
  ASSERT_EQ(jobs.job(c.job.id)->state, JOB_QUEUED);
  EXPECT_EQ(woken(), std::set<std::string>{"U5"});
}

}  // namespace
