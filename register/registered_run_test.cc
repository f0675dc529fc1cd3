// Registered runs end to end: the real radwrite, radread, radfleet and radunit
// against simulated radios ("sim:" ports, virtual time; radsim terminals, sped up)
// and a register in a scratch folder; and the register failing before and after
// the link begins.
#include "register/registered_run.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "personality/image.h"
#include "personality/personality.h"
#include "register/place.h"
#include "register/relay.h"
#include "register/sha256.h"
#include "register/spool.h"
#include "testing/child_process.h"
#include "testing/own_bytes.h"
#include "testing/pg_server.h"
#include "testing/radio_bench.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"
#include "write/encode.h"
#include "write/radwrite_main.h"

namespace {

const std::string BIN = SUITE_BIN_DIR;
const std::string EXAMPLE = std::string(SUITE_SOURCE_DIR) + "/examples/RADIO1";

std::string image_of(const std::string& personality_bytes) {
  Personality p;
  memcpy(p.bytes, personality_bytes.data(), PERSONALITY_SIZE);
  uint8_t image[IMAGE_BUFFER_SIZE] = {};
  encode_channels(p, image, encode_options(p, image));
  image_seal(image);
  return std::string(reinterpret_cast<char*>(image), IMAGE_SIZE);
}

// RADIO1 with channel 1's receive frequency moved by `khz`.
std::string changed(const std::string& personality_bytes, double khz) {
  Personality p;
  memcpy(p.bytes, personality_bytes.data(), PERSONALITY_SIZE);
  p.channel(0).set_rx_freq(p.channel(0).rx_freq() + khz / 1000);
  return std::string(reinterpret_cast<char*>(p.bytes), PERSONALITY_SIZE);
}

// A shop bench: a register, a radio's memory file, personalities, in one folder.
struct Shop {
  TempDir dir;
  std::string place = "sqlite:" + dir.file("register.db");
  std::string memory = dir.file("radio.img");
  std::string err;
  std::string env;  // more of the programs' environment: "NAME=VALUE ...", shell-quoted

  Shop() {
    write_file(dir.file("RADIO1"), read_file(EXAMPLE));
    write_file(dir.file("RADIO2"), changed(read_file(EXAMPLE), 25));
  }
  // Runs a program of the build in the folder, the radio on COM1; `out` gets its
  // standard output, `err` its standard error.
  int run(const std::string& command, std::string* out = nullptr,
          const std::string& com1 = "") {
    const std::string line =
        "cd " + shell_quote(dir.path()) + " && XDG_DATA_HOME=" + shell_quote(dir.file("xdg")) +
        " RADIO_REGISTER=" + shell_quote(place) + " RADIO_COM1=" +
        shell_quote(com1.empty() ? "sim:--memory " + memory : com1) + " " + env + " " + BIN + "/" +
        command + " 2>" + shell_quote(dir.file("err"));
    const int status = run_command(line, out);
    err = read_file(dir.file("err"));
    return status;
  }
  nlohmann::json show(const std::string& tag) {
    std::string out;
    EXPECT_EQ(run("radunit show " + shell_quote(tag) + " --json", &out), 0) << err;
    return nlohmann::json::parse(out);
  }
  std::string final_line() const {
    return err.size() < 2 ? err : err.substr(err.rfind('\n', err.size() - 2) + 1);
  }
};

TEST(RegisteredRun, TwoWritesARestoreAndWhatTheRegisterTellsOfThem) {
  Shop shop;
  // The radio holds another programming and bytes of its own.
  const std::string before = with_own_bytes(image_of(changed(read_file(EXAMPLE), -50)));
  write_file(shop.memory, before);

  ASSERT_EQ(shop.run("radwrite --unit T1 --technician ann --bench bench7 RADIO1"), 0) << shop.err;
  EXPECT_EQ(shop.final_line(), "radwrite: RADIO1: programmed and verified (radio software 1.2)\n");
  const std::string first = read_file(shop.memory);
  ASSERT_EQ(shop.run("radwrite --unit T1 RADIO2"), 0) << shop.err;

  const nlohmann::json history = shop.show("T1");
  EXPECT_EQ(history["unit"]["band"], "VHF 150 - 174");
  const auto& events = history["events"];
  ASSERT_EQ(events.size(), 4u) << history.dump(2);
  const char* operations[] = {"backup", "write", "backup", "write"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i]["operation"], operations[i]);
    EXPECT_EQ(events[i]["state"], "ended");
    EXPECT_EQ(events[i]["radio_software"], "1.2");
  }
  EXPECT_EQ(events[0]["technician"], "ann");
  EXPECT_EQ(events[0]["bench"], "bench7");
  EXPECT_EQ(events[0]["outcome"], "backed up");
  EXPECT_EQ(events[0]["image_after"], sha256_hex(before));
  EXPECT_EQ(events[1]["image_before"], sha256_hex(before));
  EXPECT_EQ(events[1]["image_after"], sha256_hex(first));
  EXPECT_EQ(events[1]["outcome"], "programmed and verified (radio software 1.2)");
  EXPECT_EQ(events[1]["final_line"], "radwrite: RADIO1: programmed and verified (radio software 1.2)");
  EXPECT_EQ(events[1]["exit_status"], 0);
  EXPECT_EQ(events[1]["personality"], "RADIO1");
  EXPECT_EQ(events[3]["personality"], "RADIO2");
  EXPECT_EQ(events[3]["image_after"], sha256_hex(read_file(shop.memory)));

  std::string out;
  ASSERT_EQ(shop.run("radunit show T1", &out), 0);
  EXPECT_NE(out.find("4    "), std::string::npos) << out;
  EXPECT_NE(out.find("write    programmed and verified (radio software 1.2)"), std::string::npos);

  // The change between the two writes, in perconv --diff's words.
  EXPECT_EQ(shop.run("radunit diff T1", &out), 1) << shop.err;
  EXPECT_EQ(out.rfind("events 2 and 4 of unit T1:\nchannel 1 rx_freq 151.625 -> 151.6", 0), 0u)
      << out;
  EXPECT_EQ(shop.run("radunit diff T1 2 2", &out), 0) << shop.err;

  // The radio as it was before the first write, its own bytes and all.
  ASSERT_EQ(shop.run("radunit image T1 --at 1 OLD.IMG", &out), 0) << shop.err;
  EXPECT_EQ(read_file(shop.dir.file("OLD.IMG")), before);
  ASSERT_EQ(shop.run("radunit restore T1 --at 1", &out), 0) << shop.err;
  EXPECT_EQ(read_file(shop.memory), before);
  const auto after = shop.show("T1")["events"];
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(after[5]["operation"], "restore");
  EXPECT_EQ(after[5]["image_after"], sha256_hex(before));
  EXPECT_EQ(shop.run("radunit check", &out), 0) << out;
}

TEST(RegisteredRun, AReadAndAWriteThatKeepsTheRadiosOwnBytes) {
  Shop shop;
  const std::string before = with_own_bytes(image_of(read_file(EXAMPLE)));
  write_file(shop.memory, before);
  ASSERT_EQ(shop.run("radread --unit T2 COPY1"), 0) << shop.err;
  ASSERT_EQ(shop.run("radwrite --unit T2 --keep-radio-bytes RADIO2"), 0) << shop.err;
  EXPECT_EQ(read_file(shop.memory).substr(IMAGE_CRC + 2), before.substr(IMAGE_CRC + 2));
  const auto events = shop.show("T2")["events"];
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["operation"], "read");
  EXPECT_EQ(events[0]["image_after"], sha256_hex(before));
  EXPECT_EQ(events[2]["keep_radio_bytes"], true);
  EXPECT_EQ(events[2]["image_after"], sha256_hex(read_file(shop.memory)));
}

// The colleague's case: a registered read of a radio whose checksum is wrong is
// recorded with that image, and the technician who then saves "the last image"
// and restores it gets the last good one back into the radio, not the damage.
TEST(RegisteredRun, ARadioReadWithAWrongChecksumIsRecordedSoButTheLastGoodImageIsRestored) {
  Shop shop;
  ASSERT_EQ(shop.run("radwrite --unit T1 RADIO1"), 0) << shop.err;
  const std::string good = read_file(shop.memory);
  std::string damaged = good;
  damaged[IMAGE_CRC] = static_cast<char>(damaged[IMAGE_CRC] ^ 0x55);
  write_file(shop.memory, damaged);
  shop.run("radread --unit T1 COPY1");
  EXPECT_EQ(shop.final_line(), "radread: COPY1: not saved: the radio's image has a wrong checksum\n");
  const auto events = shop.show("T1")["events"];
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["operation"], "read");
  EXPECT_EQ(events[2]["image_after"], sha256_hex(damaged));

  std::string out;
  ASSERT_EQ(shop.run("radunit image T1 LAST.IMG", &out), 0) << shop.err;
  EXPECT_EQ(out, "the image after event 2 of unit T1 is in LAST.IMG\n");
  EXPECT_EQ(shop.err, "radunit: event 3's image has a wrong checksum; the last good one is event 2's\n");
  EXPECT_EQ(sha256_hex(read_file(shop.dir.file("LAST.IMG"))), sha256_hex(good));
  ASSERT_EQ(shop.run("radwrite --unit T1 --restore LAST.IMG"), 0) << shop.err;
  EXPECT_EQ(sha256_hex(read_file(shop.memory)), sha256_hex(good));
  // Named, the damaged one is still there as it was read.
  ASSERT_EQ(shop.run("radunit image T1 --at 3 READ.IMG", &out), 0) << shop.err;
  EXPECT_EQ(sha256_hex(read_file(shop.dir.file("READ.IMG"))), sha256_hex(damaged));
}

TEST(RegisteredRun, WithoutAUnitNothingIsRecordedAndNoRegisterIsMade) {
  Shop shop;
  shop.place = "sqlite:" + shop.dir.file("never.db");
  ASSERT_EQ(shop.run("radwrite RADIO1"), 0) << shop.err;
  EXPECT_FALSE(std::filesystem::exists(shop.dir.file("never.db")));
  EXPECT_FALSE(std::filesystem::exists(shop.dir.file("xdg")));
  EXPECT_EQ(shop.final_line(), "radwrite: RADIO1: programmed and verified (radio software 1.2)\n");
}

TEST(RegisteredRun, ARegisterThatCannotBeUsedRefusesTheRunBeforeThePort) {
  Shop shop;
  write_file(shop.memory, with_own_bytes(image_of(read_file(EXAMPLE))));
  const std::string memory = read_file(shop.memory);
  write_file(shop.dir.file("notes.db"), std::string(4096, 'x'));
  const struct {
    std::string place;
    std::string reason;
  } cases[] = {
      {"sqlite:" + shop.dir.file("gone/register.db"),
       "the register sqlite:" + shop.dir.file("gone/register.db") + " cannot be opened: its folder " +
           shop.dir.file("gone") + " does not exist"},
      {"sqlite:" + shop.dir.file("notes.db"),
       "the register sqlite:" + shop.dir.file("notes.db") + " cannot be opened: file is not a database"},
  };
  for (const auto& c : cases) {
    shop.place = c.place;
    EXPECT_EQ(shop.run("radwrite --unit T3 --trace t.log RADIO1"), 3) << shop.err;
    EXPECT_EQ(shop.final_line(), "radwrite: RADIO1: nothing programmed: " + c.reason + "\n");
    EXPECT_EQ(read_file(shop.memory), memory);
    EXPECT_EQ(read_file(shop.dir.file("t.log")).find("send"), std::string::npos);  // not a byte
    EXPECT_EQ(shop.run("radread --unit T3 COPY"), 3) << shop.err;
    EXPECT_EQ(shop.final_line(), "radread: COPY: not saved: " + c.reason + "\n");
  }
  // A PostgreSQL register out of reach, its password given in RADIO_REGISTER (which,
  // unlike a command line, others cannot see): no message shows the password.
  shop.place = "host=" + shop.dir.file("no-server") + " password=hunter2 dbname=register";
  shop.env = "XDG_STATE_HOME=" + shell_quote(shop.dir.file("state"));
  for (const char* command : {"radwrite --unit T3 RADIO1", "radread --unit T3 COPY"}) {
    EXPECT_EQ(shop.run(command), 3) << shop.err;
    EXPECT_NE(shop.err.find("the register dbname=register host=" + shop.dir.file("no-server") +
                            " cannot be opened: "),
              std::string::npos)
        << shop.err;
    EXPECT_EQ(shop.err.find("hunter2"), std::string::npos) << shop.err;
  }
  EXPECT_EQ(read_file(shop.memory), memory);
}

// libpq is opened only for a PostgreSQL register. First on the library path, a
// libpq.so.5 that cannot be loaded (a program linked with libpq would not even start):
// a plain run and runs on SQLite work; a run on PostgreSQL is refused before the port,
// naming the register without its password and what it needs.
TEST(RegisteredRun, OnlyAPostgresqlRegisterNeedsLibpq) {
  Shop shop;
  std::filesystem::create_directory(shop.dir.file("lib"));
  write_file(shop.dir.file("lib/libpq.so.5"), "");
  shop.env = "LD_LIBRARY_PATH=" + shell_quote(shop.dir.file("lib"));
  ASSERT_EQ(shop.run("radwrite RADIO1"), 0) << shop.err;
  ASSERT_EQ(shop.run("radwrite --unit T1 RADIO1"), 0) << shop.err;
  ASSERT_EQ(shop.run("radread --unit T1 COPY"), 0) << shop.err;
  EXPECT_EQ(shop.show("T1")["events"].size(), 3u);

  const std::string memory = read_file(shop.memory);
  const struct {
    std::string place;
    std::string shown;
  } cases[] = {
      {"postgresql://bench:s3cr3t@db.shop:5433/register?sslmode=verify-full&password=s3cr3t",
       "postgresql://bench@db.shop:5433/register"},
      {"host=db.shop password='s3cr3t \\' pw' dbname=register", "host=db.shop dbname=register"},
  };
  for (const auto& c : cases) {
    shop.place = c.place;
    const std::string says = "the register " + c.shown + " needs libpq (Debian's libpq5): ";
    EXPECT_EQ(shop.run("radwrite --unit T3 RADIO1"), 3) << shop.err;
    EXPECT_EQ(shop.final_line().rfind("radwrite: RADIO1: nothing programmed: " + says, 0), 0u) << shop.err;
    EXPECT_EQ(shop.err.find("s3cr3t"), std::string::npos) << shop.err;
    EXPECT_EQ(read_file(shop.memory), memory);
    EXPECT_EQ(shop.run("radread --unit T3 COPY2"), 3) << shop.err;
    EXPECT_EQ(shop.final_line().rfind("radread: COPY2: not saved: " + says, 0), 0u) << shop.err;
    EXPECT_EQ(shop.run("radunit list"), 3) << shop.err;
    EXPECT_EQ(shop.err, "radunit: " + says + shop.dir.file("lib/libpq.so.5") + ": file too short\n");
  }

  // With libpq, a register that cannot be reached: its password shown nowhere.
  shop.env.clear();
  shop.place = "postgresql://bench:s3cr3t@localhost:1/register";
  EXPECT_EQ(shop.run("radwrite --unit T3 RADIO1"), 3) << shop.err;
  EXPECT_NE(shop.err.find("the register user=bench dbname=register host=localhost port=1 cannot be opened"),
            std::string::npos)
      << shop.err;
  EXPECT_EQ(shop.err.find("s3cr3t"), std::string::npos) << shop.err;
  EXPECT_EQ(read_file(shop.memory), memory);
}

// The programs of the build on a real PostgreSQL register: a registered write and
// read, seen by radunit as on SQLite.
TEST(RegisteredRun, AWriteAndAReadOnPostgresql) {
  START_PG_SERVER(server);
  Shop shop;
  shop.place = server.conninfo();
  ASSERT_EQ(shop.run("radwrite --unit T1 RADIO1"), 0) << shop.err;
  EXPECT_EQ(shop.final_line(), "radwrite: RADIO1: programmed and verified (radio software 1.2)\n");
  ASSERT_EQ(shop.run("radread --unit T1 COPY"), 0) << shop.err;
  EXPECT_EQ(read_file(shop.dir.file("COPY")).size(), static_cast<size_t>(PERSONALITY_SIZE));
  const auto events = shop.show("T1")["events"];
  ASSERT_EQ(events.size(), 3u) << events.dump(2);
  const char* operations[] = {"backup", "write", "read"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["operation"], operations[i]);
    EXPECT_EQ(events[i]["state"], "ended");
  }
  EXPECT_EQ(events[1]["image_after"], sha256_hex(read_file(shop.memory)));
}

// A run whose bench relays its PostgreSQL register records through the bench and never
// loads libpq (the dynamic loader's list of what it loaded, LD_DEBUG=files, says so).
TEST(RegisteredRun, ARunRelayedByItsBenchNeverLoadsLibpq) {
  START_PG_SERVER(server);
  Shop shop;
  shop.place = server.conninfo();
  const RegisterPlace place = register_place(shop.place.c_str());
  open_register(place);  // the schema
  std::unique_ptr<Database> db = open_database(place);
  RelayServer relay(*db, place);
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);  // the child's end alone goes to the child
  std::thread serving([&] { relay.serve(ends[0]); });
  std::filesystem::create_directory(shop.dir.file("ld"));
  shop.env = "LD_DEBUG=files LD_DEBUG_OUTPUT=" + shell_quote(shop.dir.file("ld/loaded")) + " " +
             REGISTER_RELAY_VARIABLE + "=" + std::to_string(ends[1]);
  const int status = shop.run("radwrite --unit T1 RADIO1");
  close(ends[1]);
  serving.join();
  close(ends[0]);
  ASSERT_EQ(status, 0) << shop.err;
  EXPECT_EQ(shop.final_line(), "radwrite: RADIO1: programmed and verified (radio software 1.2)\n");
  std::string loaded;  // one file for each process (the shell's, radwrite's)
  for (const auto& file : std::filesystem::directory_iterator(shop.dir.file("ld"))) loaded += read_file(file.path());
  EXPECT_NE(loaded.find("libsodium"), std::string::npos) << loaded;
  EXPECT_EQ(loaded.find("libpq"), std::string::npos) << loaded;
  shop.env.clear();
  const auto events = shop.show("T1")["events"];
  ASSERT_EQ(events.size(), 2u) << events.dump(2);
  EXPECT_EQ(events[1]["image_after"], sha256_hex(read_file(shop.memory)));
}

TEST(RegisteredRun, TheRegisterOptionsAreRefusedWhereTheyMeanNothing) {
  Shop shop;
  const struct {
    std::string command;
    std::string says;
  } cases[] = {
      {"radwrite --register sqlite:x.db RADIO1",
       "radwrite: --register, --technician and --bench go with --unit TAG (or RADIO_UNIT)"},
      {"radwrite --unit T1 --image x.img RADIO1", "radwrite: --unit records a run on a radio"},
      {"radread RADIO1 --unit", "radread: option --unit needs a value"},
      {"radwrite --unit= RADIO1", "radwrite: a unit's tag cannot be empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shop.run(c.command), 2) << c.command;
    EXPECT_EQ(shop.err.rfind(c.says, 0), 0u) << shop.err;
  }
  std::string out;
  ASSERT_EQ(shop.run("radwrite --help", &out), 0);
  EXPECT_NE(out.find(REGISTER_HELP), std::string::npos) << out;
}

TEST(RegisteredRun, TheOptionsAreTakenOutAsTheProgramWouldReadThem) {
  uint8_t count = 0;
  const OptionSpec* options = radwrite_options(&count);
  unsetenv("RADIO_UNIT");
  std::vector<std::string> args = {"radwrite", "--trace", "--unit", "--unit=T'1; DROP", "RADIO1",
                                   "--keep-radio-bytes", "--", "--unit"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  RegisterOptions o = take_register_options(static_cast<int>(argv.size()), argv.data(), options, count);
  EXPECT_EQ(o.unit, "T'1; DROP");
  EXPECT_EQ(o.rest, (std::vector<std::string>{"radwrite", "--trace", "--unit", "RADIO1",
                                              "--keep-radio-bytes", "--", "--unit"}));
  EXPECT_EQ(o.trace, "--unit");  // the value of --trace is the program's
  EXPECT_EQ(o.personality, "RADIO1");
  EXPECT_TRUE(o.keep_radio_bytes);
  EXPECT_TRUE(o.radio);

  setenv("RADIO_UNIT", "T9", 1);
  args = {"radwrite", "--restore", "OLD.IMG", "--bench", "b2"};
  argv.clear();
  for (std::string& a : args) argv.push_back(a.data());
  o = take_register_options(static_cast<int>(argv.size()), argv.data(), options, count);
  unsetenv("RADIO_UNIT");
  EXPECT_EQ(o.unit, "T9");
  EXPECT_EQ(o.bench, "b2");
  EXPECT_TRUE(o.restore);
  EXPECT_EQ(o.personality, "OLD.IMG");
}

// Eight radwrites at once on the terminals of eight radsims (sped up ten times, as
// the programs with them), each recording into the one register.
TEST(RegisteredRun, EightRegisteredWritesAtOnceRecordEightEachOnce) {
  Shop shop;
  std::vector<std::unique_ptr<ChildProcess>> radsims;
  std::vector<std::string> paths;
  for (int i = 1; i <= 8; ++i) {
    radsims.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        "radsim", "--memory", shop.dir.file("m-" + std::to_string(i) + ".img"), "--time-scale", "10"}));
  }
  for (const std::unique_ptr<ChildProcess>& radsim : radsims) {
    const std::vector<std::string> lines = radsim->output_lines(1, 5);
    ASSERT_EQ(lines.size(), 1u) << radsim->err();
    paths.push_back(lines[0]);
  }
  shop.env = "RADIO_TIME_SCALE=10";
  std::string devices, units;
  for (int i = 1; i <= 8; ++i) {
    const std::string& device = paths[static_cast<size_t>(i - 1)];
    devices += " " + shell_quote(device);
    units += " --unit " + shell_quote(device + "=U" + std::to_string(i));
  }
  ASSERT_EQ(shop.run("radfleet --log fleet.jsonl --register " + shell_quote(shop.place) + units +
                     " write RADIO1" + devices),
            0)
      << shop.err;
  std::string out;
  ASSERT_EQ(shop.run("radunit list --json", &out), 0);
  const auto units_json = nlohmann::json::parse(out);
  ASSERT_EQ(units_json.size(), 8u);
  // Stopped, each radsim has saved its memory (on "G9" it saves on a thread of its own).
  for (const std::unique_ptr<ChildProcess>& radsim : radsims) radsim->signal(SIGTERM);
  for (const std::unique_ptr<ChildProcess>& radsim : radsims) EXPECT_EQ(radsim->wait(), 0) << radsim->err();
  for (int i = 1; i <= 8; ++i) {
    const auto events = shop.show("U" + std::to_string(i))["events"];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["operation"], "backup");
    EXPECT_EQ(events[1]["operation"], "write");
    EXPECT_EQ(events[1]["exit_status"], 0);
    // Each radio holds what its own run wrote.
    EXPECT_EQ(read_file(shop.dir.file("m-" + std::to_string(i) + ".img")), image_of(read_file(EXAMPLE)));
  }
  // Each record names its unit, and an import takes the log once.
  const std::string log = read_file(shop.dir.file("fleet.jsonl"));
  EXPECT_NE(log.find("\"unit\":\"U3\""), std::string::npos);
  shop.place = "sqlite:" + shop.dir.file("imported.db");
  ASSERT_EQ(shop.run("radunit import fleet.jsonl", &out), 0) << shop.err;
  EXPECT_EQ(out, "8 records imported, 0 taken before and skipped\n");
  ASSERT_EQ(shop.run("radunit import fleet.jsonl", &out), 0) << shop.err;
  EXPECT_EQ(out, "0 records imported, 8 taken before and skipped\n");
  const auto imported = shop.show("U5")["events"];
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0]["operation"], "write");
  EXPECT_EQ(imported[0]["outcome"], "programmed and verified (radio software 1.2)");
}

// What another program does to the register during a run: hold the database
// for writing from the first "G1" on.
struct Locker final : RunObserver {
  RegisteredRun& run;
  std::string path;
  sqlite3* db = nullptr;
  Locker(RegisteredRun& r, std::string p) : run(r), path(std::move(p)) {}
  ~Locker() { sqlite3_close(db); }
  int link_begins(int port) override { return run.link_begins(port); }
  void radio_image_read(const uint8_t* image) override { run.radio_image_read(image); }
  void writing(const uint8_t* image) override {
    sqlite3_open(path.c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    run.writing(image);
  }
  void verified() override { run.verified(); }
  void ended(int status) override { run.ended(status); }
  void unlock() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
};

// A registered radwrite of RADIO1 as unit T4 in this process against the
// simulated radio (its memory a sealed image with bytes of its own), the
// register at `place` (made before the run) locked from the first "G1" on.
struct LockedRun {
  RadioBench bench;
  RegisterPlace place;
  int status = -1;
  std::string err;
  explicit LockedRun(SpoolDisk* spool_disk = nullptr) {
    const std::string before = with_own_bytes(image_of(read_file(EXAMPLE)));
    std::copy(before.begin(), before.end(), bench.radio()->model().memory().begin());
    write_file(bench.dir.file("RADIO1"), read_file(EXAMPLE));
    place = register_place(("sqlite:" + bench.dir.file("register.db")).c_str());
    place.busy_timeout_ms = 50;
    place.spool_disk = spool_disk;
    open_register(place);
    std::vector<std::string> args = {"radwrite", "--unit", "T4", bench.dir.file("RADIO1")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    uint8_t count = 0;
    const OptionSpec* table = radwrite_options(&count);
    RegisterOptions options = take_register_options(4, argv.data(), table, count);
    RegisteredRun registered(bench.fs, "radwrite", options, "", place);
    Locker locker(registered, place.path);
    status = run_program(
        [&](int argc, char** v, FileSystem& fs, CursesKit* kit) {
          return radwrite_observed_main(argc, v, fs, kit, &locker);
        },
        bench.fs, options.rest);
    err = bench.fs.err();
    locker.unlock();
  }
  std::string radio_image() {
    return sha256_hex(std::string(bench.radio()->model().memory().begin(),
                                  bench.radio()->model().memory().end()));
  }
  // The next registered radwrite, the register free: its exit status, and its
  // messages into `messages`.
  int next_run(std::string& messages) {
    const size_t from = bench.fs.err().size();
    std::vector<std::string> args = {"radwrite", "--unit", "T4", bench.dir.file("RADIO1")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    uint8_t count = 0;
    const OptionSpec* table = radwrite_options(&count);
    RegisterOptions options = take_register_options(4, argv.data(), table, count);
    RegisteredRun registered(bench.fs, "radwrite", options, "", place);
    const int next = run_program(
        [&](int argc, char** v, FileSystem& fs, CursesKit* kit) {
          return radwrite_observed_main(argc, v, fs, kit, &registered);
        },
        bench.fs, options.rest);
    messages = bench.fs.err().substr(from);
    return next;
  }
};

// A register that another program holds locked past the busy time-out once the
// link has begun: the run goes on, its records go to the spool, the final line
// says so, and the next open delivers them.
TEST(RegisteredRun, ARegisterLockedDuringTheLinkSpoolsTheEventAndTheNextOpenDeliversIt) {
  LockedRun run;
  const RegisterPlace& place = run.place;
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string& err = run.err;
  EXPECT_NE(err.find("radwrite: the register " + place.name() + " could not be written: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("radwrite: the event waits in " + place.spool() +
                     " until the register is opened again (radunit sync)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("programmed and verified (radio software 1.2); the register was not "
                     "written: the event waits in its spool\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(spool_count(place.spool()), 3);  // the backup's end, the write's start and end

  // The next run's open delivers them, and its final line says so.
  std::string next;
  EXPECT_EQ(run.next_run(next), 0) << next;
  EXPECT_NE(next.find("programmed and verified (radio software 1.2); the register took 3 spooled "
                      "records\n"),
            std::string::npos)
      << next;
  EXPECT_EQ(spool_count(place.spool()), 0);
  OpenReport report;
  auto reg = open_register(place, &report);
  EXPECT_EQ(report.delivered, 0);
  EXPECT_EQ(report.interrupted, 0);
  const auto events = reg->history(reg->find_unit("T4")->id);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].operation, "write");
  EXPECT_EQ(events[1].exit_status, 0);
  EXPECT_FALSE(events[1].running);
  EXPECT_EQ(events[1].image_after, run.radio_image());
  EXPECT_TRUE(reg->check("0000").empty());
}

// The register locked and the spool's disk full for one record, with room again
// for the next: the run still programs the radio and says the event was not kept;
// what follows a lost record is not spooled (an end whose start is lost could not be
// delivered), and the register's history says nothing false: the event left open is
// marked as one whose program could not record it, not as one killed.
TEST(RegisteredRun, ARecordTheSpoolCannotTakeIsLostAndTheEventMarkedAsNotRecorded) {
  struct FullAt final : SpoolDisk {
    int full_at;
    int writes = 0;
    explicit FullAt(int at) : full_at(at) {}
    long write(int fd, const void* data, size_t size) override {
      if (++writes != full_at) return SpoolDisk::write(fd, data, size);
      errno = ENOSPC;
      return -1;
    }
  };
  const struct {
    const char* name;
    int full_at;        // the spool's write that fails: 1 the backup's end and the write's start, 2 the write's end
    int spooled;        // the records that reached the spool
    size_t events;      // what the register then holds
  } cases[] = {
      {"the backup's end and the write's start lost", 1, 0, 1},
      {"the write's end lost", 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FullAt disk(c.full_at);
    LockedRun run(&disk);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("radwrite: the event could not be spooled either and is lost: cannot "
                           "write the spool " + run.place.spool() + ": No space left on device\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("programmed and verified (radio software 1.2); the register could not "
                           "record the event\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(spool_count(run.place.spool()), c.spooled);
    if (c.full_at == 1) {
      EXPECT_FALSE(std::filesystem::exists(run.place.spool()));  // none left behind, empty
    }

    auto reg = open_register(run.place);
    // The run is over (its program is gone).
    EXPECT_EQ(mark_gone_runs(*reg, run.place.spool(), [](const std::string&) { return true; }, utc_now()), 1);
    const auto events = reg->history(reg->find_unit("T4")->id);
    ASSERT_EQ(events.size(), c.events);
    EXPECT_EQ(events[0].operation, "backup");
    EXPECT_EQ(events.back().end_kind, "interrupted");
    EXPECT_EQ(events.back().outcome,
              "not recorded: its program went on, but could write neither the register nor its spool,"
              " so how the run ended is not known here");
    EXPECT_TRUE(reg->check("0000").empty());
    // What told it is gone with it: the folder holds the register alone.
    for (const std::string& name : run.bench.dir.entries()) {
      EXPECT_EQ(name.find("register.db.spool"), std::string::npos) << name;
    }
  }
}

}  // namespace
