// The register through the process that started this one. A bench starts a radwrite
// or radread for each radio; rather than each of them opening a connection of its own
// (and, on PostgreSQL, a server process of its own) for one run, the bench gives the
// child one end of a socket and runs the child's statements on a connection it keeps.
// The child's registered run is unchanged: it prepares, binds, steps and commits as on
// any engine, and a register that cannot be reached fails its statements as it would.
//
// On the socket each message is its length (4 bytes, little-endian) and a CBOR map:
// the child asks (hello, run, exec, begin, commit, rollback) and waits for the answer
// (rows, or the engine's error and whether it was busy).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "register/database.h"
#include "register/place.h"

// The variable that names the child's end of the socket (its descriptor number).
constexpr const char* REGISTER_RELAY_VARIABLE = "RADIO_REGISTER_RELAY";

// Which register a relay serves, as its bench gives it: its name in messages, its key
// (RegisterPlace::relay_key), and its spool.
struct RelayHello {
  std::string name;
  std::string key;
  std::string spool;
};

// The child's side: the database served on `fd` (a socket). Asks the other end which
// register it serves (into `*served`); throws DatabaseError when `fd` is no socket, or
// no answer comes within `timeout_ms`.
// The descriptor is made close-on-exec and is not closed with the database.
std::unique_ptr<Database> open_relay(int fd, RelayHello* served, int timeout_ms = 2000);

// The bench's side: serves a child's statements on `db` (which only this server uses)
// until the child closes its end. A transaction the child left open is rolled back.
// Statements stay prepared from one child to the next.
class RelayServer {
 public:
  // Serves `db`, which is the register at `place`.
  RelayServer(Database& db, const RegisterPlace& place)
      : db_(db), hello_{place.name(), place.relay_key(), place.spool()} {}
  // Returns when the child has closed its end (or the socket failed); `fd` stays open.
  void serve(int fd);

 private:
  Database& db_;
  RelayHello hello_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
};
