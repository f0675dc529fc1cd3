// radunit serve over HTTP on loopback: the refusals (no session, a form without
// its token, too many failed logins, a foreign Host), the session cookie, and
// every page escaping what the register holds. A real server on a free port,
// a real register on SQLite in a scratch folder, httplib's client.
#include "web/server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <string.h>

#include <thread>

#include "personality/image.h"
#include "personality/personality.h"
#include "register/place.h"
#include "register/jobs.h"
#include "register/process_identity.h"
#include "testing/pg_server.h"
#include "testing/recorded_event.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"
#include "web/auth.h"
#include "web/web_queries.h"
#include "write/encode.h"

namespace {

// The same text as it is stored and as a page must show it. The cases put MARKUP into the
// register, then look for two things: the raw tag must be absent and ESCAPED must be present.
// Absence alone would also pass on a page that had simply dropped the text.
const std::string MARKUP = "<script>alert(1)</script>";
const std::string ESCAPED = "&lt;script&gt;alert(1)&lt;/script&gt;";

// A 16-channel VHF personality with `text` in its first radio text line.
Bytes personality_with_text(const std::string& text) {
  // Zeroing first fixes the bytes that nothing below sets, so two personalities made from
  // different texts differ only in the text line. The cases that look for one exact change on a
  // page rest on this.
  Personality p;
  memset(p.bytes, 0, sizeof p.bytes);
  p.set_band(2);
  p.set_channel_count_code(2);
  // Channel i sends and receives on 151.0 + 0.025 * i. Index 2 is therefore 151.05, and the pages,
  // which count from 1, call it channel 3. The checks for "channel 3 rx_freq 151.05" depend on
  // both.
  for (uint8_t i = 0; i < 16; i++) {
    p.channel(i).set_tx_freq(151.0 + 0.025 * i);
    p.channel(i).set_rx_freq(151.0 + 0.025 * i);
  }
  // At most RADIO_TEXT_LINE_SIZE - 1 bytes are copied, so the line's last byte stays zero from the
  // memset. A longer text is cut, not refused: MARKUP loses its end here, which is why the
  // escaping case looks for a shortened form of it.
  memcpy(p.radio_text(0), text.data(), std::min<size_t>(text.size(), RADIO_TEXT_LINE_SIZE - 1));
  return Bytes(p.bytes, p.bytes + sizeof p.bytes);
}

// The image radwrite makes of `personality`.
Bytes image_of(const Bytes& personality) {
  Personality p;
  // Reads sizeof p.bytes bytes whatever the vector's length, so `personality` must hold a whole
  // one, as personality_with_text returns.
  memcpy(p.bytes, personality.data(), sizeof p.bytes);
  Bytes image(IMAGE_SIZE, 0);
  // The order matters: encode_options gives the band code that encode_channels needs, and the seal
  // goes on last, over the finished contents. A byte changed after image_seal makes an image the
  // server reports as damaged, which one case below uses on purpose.
  uint8_t band_code = encode_options(p, image.data());
  encode_channels(p, image.data(), band_code);
  image_seal(image.data());
  return image;
}

// SetUp opens the register and adds a viewer and a technician but starts no server. A case first
// fills the register through `reg`, then calls start() and talks HTTP through client(), login(),
// get() and queue(). Members are destroyed in reverse order, so the server goes before `reg`, and
// both go before the PostgreSQL server and the folder that hold their data.
class Web : public ::testing::Test {
 protected:
  TempDir dir;
  PgServer pg;  // for the cases on PostgreSQL
  RegisterPlace place;
  std::unique_ptr<Register> reg;
  std::unique_ptr<WebServer> server;
  std::thread thread;

  // Runs before the suite's first SetUp, which already hashes passwords. The derived PostgreSQL
  // suite inherits it and runs it again, so auth_init has to succeed when called a second time in
  // one process.
  static void SetUpTestSuite() { ASSERT_TRUE(auth_init()); }

  // The register the case runs on; "" to skip the case (the reason in `skip`).
  virtual std::string where() { return "sqlite:" + dir.file("register.db"); }
  // Set by an override of where() before it returns ""; SetUp prints it as the reason for
  // skipping.
  std::string skip;

  // GTEST_SKIP returns from here and the test body is not run, but TearDown still is. At that
  // point `reg` and `server` are null and `place` is unset.
  void SetUp() override {
    std::string w = where();
    if (w.empty()) GTEST_SKIP() << skip;
    place = register_place(w.c_str());
    reg = open_register(place);
    add_account(*reg, "vera", Role::viewer, password_hash("vera-password"));
    add_account(*reg, "tom", Role::technician, password_hash("tom-password"));
  }
  // stop() has to come before join(), since run() goes on until it is told to stop. A joinable
  // std::thread must not reach its destructor, which would end the whole test program. Both tests
  // cover cases that were skipped or did not call start().
  void TearDown() override {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }

  // Overrides the caller's port with 0, so that runs side by side do not collide; client() asks
  // the server for the port it got. The opener gives the server connections of its own to the same
  // place, while the case keeps using `reg` on the test's thread. Binding here and not in the
  // thread lets a failure be reported with its reason, before a thread exists.
  void start(ServeOptions options = {}) {
    options.port = 0;
    server = std::make_unique<WebServer>(options, [this] { return open_register(place); });
    std::string error;
    ASSERT_TRUE(server->bind(error)) << error;
    thread = std::thread([this] { server->run(); });
  }

  // A fresh client for the running server. httplib's client keeps no cookies, so a request belongs
  // to a session only if the caller passes its Cookie header. It also does not follow redirects by
  // default, which lets the cases see a 303 itself. The timeouts turn a server that hangs into a
  // failed case.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
  }

  // Logs in; the session cookie ("radunit_session=...").
  std::string login(const std::string& name, const std::string& password, int expect = 303) {
    // Logs in as a browser would: fetch the form, then send back both the cookie that came with it
    // and the hidden token. Leaving either out would test the form check and not the password.
    httplib::Client c = client();
    auto form = c.Get("/login");
    EXPECT_TRUE(form);
    std::string cookie = form->get_header_value("Set-Cookie");
    // Keeps only name=value, which is what a Cookie header carries. From "a=b; HttpOnly; Path=/"
    // it leaves "a=b".
    cookie = cookie.substr(0, cookie.find(';'));
    std::string token = field_value(form->body, "token");
    auto res = c.Post("/login", {{"Cookie", cookie}},
                      httplib::Params{{"token", token}, {"name", name}, {"password", password}});
    EXPECT_TRUE(res);
    if (!res) return "";
    EXPECT_EQ(res->status, expect) << res->body;
    std::string set = res->get_header_value("Set-Cookie");
    last_set_cookie = set;
    // rfind with position 0 tests for a prefix. A refused login, or one that sets some other
    // cookie, gives "", so a caller can compare with "" to see that no session began.
    return set.rfind("radunit_session=", 0) == 0 ? set.substr(0, set.find(';')) : "";
  }
  // The whole Set-Cookie header of the last login, attributes included, for the checks that need
  // more than the name and value login() returns.
  std::string last_set_cookie;

  // The value of the hidden field `name` in a page.
  static std::string field_value(const std::string& page, const std::string& name) {
    // Looks for the attributes in exactly this order and spacing, and takes the first match. With
    // name "token", a page holding name="token" value="ab12" gives "ab12". The value comes back as
    // written in the page, with no unescaping; "" means there is no such field.
    std::string key = "name=\"" + name + "\" value=\"";
    size_t at = page.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return page.substr(at, page.find('"', at) - at);
  }

  // The page at `path` and its form token, for `cookie`'s session.
  std::string token_of(const std::string& path, const std::string& cookie) {
    // "" both when the request failed and when the page has no form, so a case that needs a real
    // token has to check for that.
    auto res = get(path, cookie);
    return res ? field_value(res->body, "token") : "";
  }

  // POSTs the queue form as multipart, with an upload named `file_name`.
  httplib::Result queue(const std::string& cookie, const std::string& token, const std::string& tags,
                        const std::string& file_name, const std::string& bytes,
                        const std::string& fleet = "") {
    // `tags` and `fleet` are sent even when empty, as a browser sends blank fields. The source
    // "upload" tells the server to take the attached bytes; the supervisor's post further down
    // uses "register" to name a stored personality by its hash.
    httplib::MultipartFormDataItems items = {{"tags", tags, "", ""}, {"fleet", fleet, "", ""},
                                             {"source", "upload", "", ""},
                                             {"upload", bytes, file_name, "application/octet-stream"}};
    // An empty token leaves the field out altogether, so that "" stands for a form without a token
    // and not for one with a blank value.
    if (!token.empty()) items.push_back({"token", token, "", ""});
    httplib::Client c = client();
    return c.Post("/queue", {{"Cookie", cookie}}, items);
  }

  httplib::Result get(const std::string& path, const std::string& cookie) {
    httplib::Client c = client();
    return c.Get(path.c_str(), {{"Cookie", cookie}});
  }

  // A unit with a backup and a write in its history.
  void add_history(const std::string& tag, const std::string& text) {
    // Records a backup as event 1 and a write as event 2. `text` goes into the free text fields of
    // both, so one page of the unit shows what becomes of it in many places.
    EventStart backup;
    backup.uuid = new_event_uuid();
    backup.tag = tag;
    backup.operation = OPERATION_BACKUP;
    backup.started_at = utc_now();
    backup.technician = text;
    backup.bench = text;
    backup.port = text;
    backup.port_by_id = text;
    backup.process = process_identity();
    reg->record_start(backup);
    // The backup's image is made from another text than the write's, so that the history has a
    // difference to show.
    Bytes old_personality = personality_with_text("old");
    EventEnd backed;
    backed.uuid = backup.uuid;
    backed.ended_at = utc_now();
    backed.radio_software = "1.2";
    backed.image_after = image_of(old_personality);
    backed.outcome = "backed up";
    // Copying the backup's start carries over the tag, technician, bench, port and process. The
    // uuid must be replaced, because record_end finds its event by it.
    EventStart write = backup;
    write.uuid = new_event_uuid();
    write.operation = OPERATION_WRITE;
    write.personality_name = text;
    write.personality = personality_with_text(text);
    // The write begins from the image the backup left, as it would on a bench.
    write.image_before = backed.image_after;
    // Ends the backup and starts the write in a single call; record_end below then ends the write.
    reg->record_step(backed, write);
    Bytes new_personality = *write.personality;
    Personality p;
    memcpy(p.bytes, new_personality.data(), sizeof p.bytes);
    // Only the image after the write gets this change, not the personality recorded with it.
    // Channel 3's receive frequency goes from 151.05 to 152.5, and the unit page has to name just
    // that step.
    p.channel(2).set_rx_freq(152.5);
    EventEnd written;
    written.uuid = write.uuid;
    written.ended_at = utc_now();
    // Only the escaping cases put markup in the version too; a text such as "bench" keeps a plain
    // one.
    written.radio_software = text == MARKUP ? MARKUP : "1.2";
    written.image_after = image_of(Bytes(p.bytes, p.bytes + sizeof p.bytes));
    written.exit_status = 4;
    written.outcome = text;
    written.final_line = text;
    written.transcript = text;
    reg->record_end(written);
  }
};

// Host and port are compared only for the forms that are accepted; for the others the case asks
// only for a reason. Refused are a missing port, port 0 (which ServeOptions itself allows), 65536
// as one past the largest port, trailing letters, an IPv6 address without brackets, where the port
// cannot be told from the address, a host name other than localhost, and an empty host.
TEST(ServeOptions, ListenAddressesAreReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:8740", true, "127.0.0.1", 8740}, {"0.0.0.0:443", true, "0.0.0.0", 443},
      {"[::1]:8740", true, "::1", 8740},          {"localhost:1", true, "localhost", 1},
      {"127.0.0.1", false, "", 0},                {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},          {"127.0.0.1:80x", false, "", 0},
      {"::1:8740", false, "", 0},                 {"shop.example:443", false, "", 0},
      {"[::1]8740", false, "", 0},                {":8740", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host, error;
    int port = 0;
    EXPECT_EQ(parse_listen(c.text, host, port, error), c.ok) << c.text << ": " << error;
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
  EXPECT_TRUE(is_loopback("127.0.0.1"));
  EXPECT_TRUE(is_loopback("127.1.2.3"));
  EXPECT_TRUE(is_loopback("::1"));
  EXPECT_FALSE(is_loopback("0.0.0.0"));
  EXPECT_FALSE(is_loopback("::"));
  EXPECT_FALSE(is_loopback("192.168.1.10"));
}

// Supplies the missing things one at a time. The first refusal has to name both at once, and each
// later one must stop naming what has been given, so that an operator is not sent after something
// already there.
TEST(ServeOptions, AnAddressOthersReachNeedsTlsAndAnAccount) {
  ServeOptions shop;
  shop.host = "0.0.0.0";
  std::string both = serve_refusal(shop, 0);
  EXPECT_NE(both.find("TLS (--tls-cert FILE --tls-key FILE)"), std::string::npos) << both;
  EXPECT_NE(both.find("an account (radunit user add NAME --role ROLE)"), std::string::npos) << both;
  std::string no_tls = serve_refusal(shop, 3);
  EXPECT_NE(no_tls.find("TLS"), std::string::npos);
  EXPECT_EQ(no_tls.find("account"), std::string::npos) << no_tls;
  // A certificate without its key is still a refusal, and it names the missing option.
  shop.tls_cert = "cert.pem";
  EXPECT_NE(serve_refusal(shop, 3).find("--tls-key"), std::string::npos);
  shop.tls_key = "key.pem";
  std::string no_account = serve_refusal(shop, 0);
  EXPECT_NE(no_account.find("an account"), std::string::npos);
  EXPECT_EQ(no_account.find("TLS"), std::string::npos) << no_account;
  EXPECT_EQ(serve_refusal(shop, 1), "");
  // Viewing without login stays refused on an address others reach, even with TLS and an account
  // in place.
  shop.local_view = true;
  EXPECT_NE(serve_refusal(shop, 1).find("--local-view"), std::string::npos);

  // On the default loopback address TLS is not asked for, but an account is, unless local_view
  // makes logging in unnecessary for viewing.
  ServeOptions local;
  EXPECT_NE(serve_refusal(local, 0).find("no account"), std::string::npos);
  EXPECT_EQ(serve_refusal(local, 1), "");
  local.local_view = true;
  EXPECT_EQ(serve_refusal(local, 0), "");
}

TEST_F(Web, WithoutASessionPagesSendToTheLoginAndFormsGet401) {
  reg->add_unit("T1", std::nullopt, "");
  start();
  httplib::Client c = client();
  // The redirect carries the wanted page in `next`. The body must not mention T1, so that a
  // visitor without a session learns nothing about the unit from the answer.
  for (const char* path : {"/units", "/unit?tag=T1", "/download?tag=T1&event=1&what=after"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 303) << path;
    EXPECT_EQ(res->get_header_value("Location").rfind("/login?next=", 0), 0u) << path;
    EXPECT_EQ(res->body.find("T1"), std::string::npos);
  }
  // A form gets 401 and not a redirect, since a redirect to the login would lose what was posted.
  // The token's value plays no part: there is no session to check it against.
  auto res = c.Post("/logout", httplib::Params{{"token", "x"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  // A cookie that names no session is no session.
  auto forged = get("/units", "radunit_session=" + new_token());
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 303);
  // Every answer carries the policy without inline script.
  EXPECT_EQ(res->get_header_value("Content-Security-Policy").find("unsafe-inline"), std::string::npos);
  EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
}

TEST_F(Web, ALoginGivesASessionCookieKeptOnlyAsAHash) {
  start();
  std::string cookie = login("tom", "tom-password");
  ASSERT_FALSE(cookie.empty()) << last_set_cookie;
  EXPECT_NE(last_set_cookie.find("HttpOnly"), std::string::npos) << last_set_cookie;
  EXPECT_NE(last_set_cookie.find("SameSite=Strict"), std::string::npos) << last_set_cookie;
  // A browser does not send a Secure cookie back over plain HTTP, so setting the attribute here
  // would make logging in impossible.
  EXPECT_EQ(last_set_cookie.find("Secure"), std::string::npos) << "plain HTTP: " << last_set_cookie;
  auto page = get("/units", cookie);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("tom (technician)"), std::string::npos);
  // The register holds the secret's hash, not the secret.
  std::string secret = cookie.substr(cookie.find('=') + 1);
  // SQLite in write-ahead mode keeps recent changes in the -wal file until a checkpoint, so a
  // search of the main file alone could miss the session row.
  std::string files = shell_quote(place.path) + " " + shell_quote(place.path + "-wal");
  EXPECT_FALSE(file_holds(files, secret));
  // Finding the hash also proves that the search reaches the session row; without it the two
  // searches that must find nothing would pass on the wrong files.
  EXPECT_TRUE(file_holds(files, token_hash(secret)));
  EXPECT_FALSE(file_holds(files, "tom-password"));

  // Wrong passwords and unknown names are refused alike.
  EXPECT_EQ(login("tom", "tom-passwort", 401), "");
  EXPECT_EQ(login("nobody", "tom-password", 401), "");
}

TEST_F(Web, AFormWithoutItsTokenIs403AndWithItLogsOut) {
  start();
  std::string cookie = login("tom", "tom-password");
  auto page = get("/units", cookie);
  ASSERT_TRUE(page);
  std::string token = field_value(page->body, "token");
  ASSERT_FALSE(token.empty());
  httplib::Client c = client();
  // In turn: no token field, a malformed token, and one of the right form made from a secret that
  // belongs to no session.
  for (const std::string& bad : {std::string(), std::string("x"), form_token(new_token())}) {
    httplib::Params params;
    if (!bad.empty()) params.emplace("token", bad);
    auto res = c.Post("/logout", {{"Cookie", cookie}}, params);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << bad;
  }
  // Another session's token is no good either.
  std::string other = login("vera", "vera-password");
  auto other_page = get("/units", other);
  ASSERT_TRUE(other_page);
  auto cross = c.Post("/logout", {{"Cookie", cookie}},
                      httplib::Params{{"token", field_value(other_page->body, "token")}});
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  // The refused forms must have left tom's session as it was.
  EXPECT_EQ(get("/units", cookie)->status, 200);

  auto out = c.Post("/logout", {{"Cookie", cookie}}, httplib::Params{{"token", token}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  // Max-Age=0 makes the browser drop its cookie. The next request sends the old cookie anyway, to
  // show that the session has ended on the server as well.
  EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(get("/units", cookie)->status, 303) << "the session ended";
  EXPECT_EQ(get("/units", other)->status, 200) << "the other session goes on";
}

TEST_F(Web, TheLoginFormNeedsItsOwnToken) {
  start();
  httplib::Client c = client();
  // Posts the right name and password without having fetched the form. If this worked, a page of
  // another site could log a browser in under an account of its own choosing.
  auto res = c.Post("/login", httplib::Params{{"name", "tom"}, {"password", "tom-password"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->get_header_value("Set-Cookie").find("radunit_session"), std::string::npos);
}

TEST_F(Web, LoginsAreSlowedAfterThreeFailures) {
  start();
  // These three are still answered 401, that is, as wrong passwords; the wait starts with the
  // attempt after them.
  for (int i = 0; i < 3; i++) login("tom", "wrong-password", 401);
  // Now even the right password waits, for this name from any address.
  EXPECT_EQ(login("tom", "tom-password", 429), "");
  // Another name from another address is not held (the test's address is the same
  // for every name, so the address is held too).
  EXPECT_EQ(login("vera", "vera-password", 429), "");
  // Just over a second outlasts the wait after three failures. The two attempts answered 429 above
  // must not have lengthened it, or the login below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_NE(login("tom", "tom-password"), "");
}

TEST_F(Web, EveryTextOfTheRegisterIsShownAsText) {
  reg->add_unit(MARKUP, MARKUP, MARKUP);
  add_history(MARKUP, MARKUP);
  // The account's name is markup as well, because pages show who is logged in.
  add_account(*reg, MARKUP, Role::viewer, password_hash("markup-password"));
  start();
  std::string cookie = login(MARKUP, "markup-password");
  // Percent-encoded, since the brackets of MARKUP may not stand in a URL as they are.
  std::string unit = "/unit?tag=" + httplib::detail::encode_query_param(MARKUP);
  // The last path names a unit that does not exist: its page repeats the tag asked for and must
  // escape that too. Its status differs from the others', so the loop does not check one.
  for (const std::string& path :
       {std::string("/units"), "/units?tag=" + httplib::detail::encode_query_param(MARKUP),
        "/units?fleet=" + httplib::detail::encode_query_param(MARKUP), unit,
        "/unit?tag=" + httplib::detail::encode_query_param(MARKUP + "x")}) {
    auto res = get(path, cookie);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->body.find("<script>alert"), std::string::npos) << path << "\n" << res->body;
    EXPECT_NE(res->body.find(ESCAPED), std::string::npos) << path;
  }
  auto res = get(unit, cookie);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string& body = res->body;
  // Tag, fleet, note, technician, bench, outcome, final line, transcript, the
  // personality file's name, and its radio text in the report.
  size_t count = 0;
  for (size_t at = body.find(ESCAPED); at != std::string::npos; at = body.find(ESCAPED, at + 1)) count++;
  EXPECT_GE(count, 12u) << body;
  // The radio text line holds only the start of MARKUP, so its escaped form ends at "&lt;/sc" and
  // does not count among the matches of ESCAPED.
  EXPECT_NE(body.find("&lt;script&gt;alert(1)&lt;/sc"), std::string::npos) << "the radio text line";
  // The difference to the backup's personality, in perconv --diff's words.
  EXPECT_NE(body.find("channel 3 rx_freq 151.05 -&gt; 152.5"), std::string::npos) << body;
}

TEST_F(Web, DownloadsAreTheRegistersBytes) {
  add_history("T1", "bench");
  start();
  std::string cookie = login("vera", "vera-password");
  std::optional<RegisteredUnit> unit = reg->find_unit("T1");
  ASSERT_TRUE(unit);
  std::vector<UnitEvent> events = reg->history(unit->id);
  ASSERT_EQ(events.size(), 2u);
  // `event` in the URL counts within the unit from 1, while the vector counts from 0: event=2 is
  // events[1], the write.
  auto after = get("/download?tag=T1&event=2&what=after", cookie);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  std::optional<StoredImage> image = reg->image(events[1].image_after);
  ASSERT_TRUE(image);
  EXPECT_EQ(after->body, std::string(image->bytes.begin(), image->bytes.end()));
  EXPECT_EQ(after->get_header_value("Content-Disposition"), "attachment; filename=\"T1-2-after.img\"");
  auto personality = get("/download?tag=T1&event=2&what=personality", cookie);
  ASSERT_TRUE(personality);
  EXPECT_EQ(personality->body.size(), PERSONALITY_SIZE);
  // add_history used its text as the personality's name, so the file is offered as "bench".
  EXPECT_EQ(personality->get_header_value("Content-Disposition"), "attachment; filename=\"bench\"");
  // In turn: a backup, which has no personality; an event past the end; an unknown unit; and a
  // `what` that is none of the known words. The last must not be taken for a file path.
  for (const char* missing : {"/download?tag=T1&event=1&what=personality",
                              "/download?tag=T1&event=9&what=after", "/download?tag=T2&event=1&what=after",
                              "/download?tag=T1&event=2&what=../../etc/passwd"}) {
    auto res = get(missing, cookie);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << missing;
  }
}

// A radio read with a wrong checksum between two writes: its image is in the
// history, marked, and still downloadable as it is, but what the next write
// changed is told from the last good image, not from the damaged one.
TEST_F(Web, ADamagedImageIsMarkedAndNeverTheBaseOfTheChangesShown) {
  Bytes changed = personality_with_text("one");
  Personality p;
  memcpy(p.bytes, changed.data(), sizeof p.bytes);
  p.channel(2).set_rx_freq(152.5);
  Bytes damaged = image_of(Bytes(p.bytes, p.bytes + sizeof p.bytes));
  // XOR with a value other than zero is sure to change the byte, so the stored checksum no longer
  // fits. The contents stay as they were and could still be compared, which is what makes leaving
  // the image out as a base visible.
  damaged[IMAGE_CRC] ^= 0x55;
  const struct {
    const char* operation;
    Bytes after;
  } history[] = {{OPERATION_WRITE, image_of(personality_with_text("one"))},
                 {OPERATION_READ, damaged},
                 {OPERATION_WRITE, image_of(personality_with_text("two"))}};
  for (const auto& h : history) {
    // Start and end are recorded one after the other, so the three rows become events 1, 2 and 3
    // in this order.
    const EventStart s = event_start_of("T1", h.operation);
    reg->record_start(s);
    EventEnd e = event_end_of(s, h.after);
    e.radio_software = "1.2";
    reg->record_end(e);
  }
  start();
  std::string cookie = login("vera", "vera-password");
  auto page = get("/unit?tag=T1", cookie);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& body = page->body;
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = body.find(text); at != std::string::npos; at = body.find(text, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("<span class=\"damaged\">checksum wrong</span>"), 1u) << body;
  EXPECT_EQ(count("The image after it has a wrong checksum."), 1u);
  // Events 2 and 3 each against event 1; nothing against the damaged event 2.
  EXPECT_EQ(count("<h3>Changes from event 1</h3>"), 2u);
  EXPECT_EQ(count("Changes from event 2"), 0u);
  // Both headings read "Changes from event 1", but only event 3 comes right after the damaged
  // image, so the explanation appears once.
  EXPECT_EQ(count("<h3>Changes from event 1</h3><p class=\"damaged\">Event 2's image has a wrong checksum; "
                  "the last good one is event 1's.</p>"),
            1u);
  auto download = get("/download?tag=T1&event=2&what=after", cookie);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->body, std::string(damaged.begin(), damaged.end()));
}

TEST_F(Web, LocalViewShowsPagesWithoutLoginButNoFormsAndOnlyToItsOwnHost) {
  reg->add_unit("T1", std::string("F1"), "");
  ServeOptions options;
  options.local_view = true;
  start(options);
  httplib::Client c = client();
  auto page = c.Get("/units");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("T1"), std::string::npos);
  // A form token belongs to a session, and an anonymous viewer has none; for the same reason the
  // post below gets 401.
  EXPECT_EQ(page->body.find("name=\"token\""), std::string::npos) << "no form for an anonymous viewer";
  auto form = c.Post("/logout", httplib::Params{{"token", ""}});
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 401);
  // A page of another site whose name points at 127.0.0.1 gets nothing.
  auto rebound = c.Get("/units", {{"Host", "attacker.example:8740"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 421);
  EXPECT_EQ(rebound->body.find("T1"), std::string::npos);
  // The name decides, not the port: the server is on whatever free port it was given, yet a Host
  // header with 8740 is accepted.
  auto localhost = c.Get("/units", {{"Host", "localhost:8740"}});
  ASSERT_TRUE(localhost);
  EXPECT_EQ(localhost->status, 200);
}

TEST_F(Web, UnitsArePagedSortedAndFiltered) {
  for (int i = 0; i < 120; i++) {
    char tag[16];
    // Padding to three digits makes text order the same as number order. With 50 units a page,
    // page 1 ends at U049 and page 3 runs from U100 to U119.
    snprintf(tag, sizeof tag, "U%03d", i);
    reg->add_unit(tag, std::string(i % 2 == 0 ? "EVEN" : "ODD"), "");
  }
  start();
  std::string cookie = login("vera", "vera-password");
  auto first = get("/units", cookie);
  ASSERT_TRUE(first);
  EXPECT_NE(first->body.find("120 units, page 1 of 3"), std::string::npos);
  // The surrounding > and < match a tag only as the whole text of an element.
  EXPECT_NE(first->body.find(">U000<"), std::string::npos);
  EXPECT_EQ(first->body.find(">U050<"), std::string::npos);
  auto third = get("/units?page=3", cookie);
  EXPECT_NE(third->body.find(">U119<"), std::string::npos);
  EXPECT_EQ(third->body.find(">U099<"), std::string::npos);
  auto down = get("/units?sort=-tag", cookie);
  EXPECT_LT(down->body.find(">U119<"), down->body.find(">U118<"));
  // The small u also tests that the filter ignores case. U100 to U119 match "u1", and half of
  // those 20 are in ODD.
  auto odd = get("/units?fleet=ODD&tag=u1", cookie);
  EXPECT_NE(odd->body.find("10 units"), std::string::npos) << odd->body;  // U101 ... U119, odd
  EXPECT_EQ(odd->body.find(">U100<"), std::string::npos);
  // A pattern's own % and _ match only themselves.
  auto literal = get("/units?tag=%25", cookie);
  EXPECT_NE(literal->body.find("0 units"), std::string::npos);
  // A page past the end is an ordinary empty list, not an error.
  auto beyond = get("/units?page=99999", cookie);
  EXPECT_NE(beyond->body.find("No unit matches."), std::string::npos);
}

TEST_F(Web, QueueingIsForTechniciansWithTheFormTokenAndACheckedPersonality) {
  reg->add_unit("T1", std::string("F1"), "");
  reg->add_unit("T2", std::string("F1"), "");
  add_account(*reg, "sue", Role::supervisor, password_hash("sue-password"));
  start();
  const Bytes good = personality_with_text("FLEET7");
  const std::string file(good.begin(), good.end());
  std::string vera = login("vera", "vera-password"), tom = login("tom", "tom-password");
  // Counts through the test's own connection, so it sees what the server has really stored.
  auto jobs = [&] { return JobQueue(*reg).jobs(std::nullopt).size(); };

  // A viewer sees no queue form and may not post one.
  EXPECT_EQ(get("/queue", vera)->status, 403);
  // The token comes from /units because /queue gives a viewer no form. It is a valid one for
  // vera's session, so the 403 is about her role.
  auto viewer = queue(vera, token_of("/units", vera), "T1", "FLEET7", file);
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->status, 403);
  // A technician's form without its token, or with another session's.
  std::string tom_token = token_of("/queue", tom);
  // queue() would leave out an empty token, and the refusals below would then come from the token
  // check and not from what they mean to test.
  ASSERT_FALSE(tom_token.empty());
  EXPECT_EQ(queue(tom, "", "T1", "FLEET7", file)->status, 403);
  EXPECT_EQ(queue(tom, token_of("/units", vera), "T1", "FLEET7", file)->status, 403);
  // A technician may not queue a fleet.
  EXPECT_EQ(queue(tom, tom_token, "", "FLEET7", file, "F1")->status, 403);
  EXPECT_EQ(jobs(), 0u);

  // Uploads that are no personality radwrite would write are refused before anything is stored.
  auto count_personalities = [&] {
    auto st = reg->database().prepare("SELECT COUNT(*) FROM personalities");
    st->step();
    return st->column_int64(0);
  };
  const int64_t stored = count_personalities();
  Bytes wrong_band = good;
  Personality p;
  memcpy(p.bytes, wrong_band.data(), sizeof p.bytes);
  // 440 MHz lies outside the VHF band the personality declares. Its size is right, so only a look
  // at the contents can refuse it.
  p.channel(0).set_tx_freq(440.0);
  // Built with an explicit length, because the bytes contain zeros.
  std::string outside(reinterpret_cast<const char*>(p.bytes), sizeof p.bytes);
  struct Case {
    std::string bytes;
    int status;
    const char* says;
  } refused[] = {
      {file.substr(0, 4000), 400, "cannot be written"},
      {file + "x", 400, "cannot be written"},
      {outside, 400, "cannot be written"},
      {"", 400, "Choose the personality file"},
      {std::string(70000, 'x'), 413, ""},
  };
  // The empty upload has a message of its own. The 70000 bytes are refused for their size alone
  // with 413; `says` is empty there, which matches whatever the body holds.
  for (const Case& c : refused) {
    auto res = queue(tom, tom_token, "T1", "BAD.per", c.bytes);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.says;
    EXPECT_NE(res->body.find(c.says), std::string::npos) << res->body;
  }
  // One unknown tag refuses the whole form: T1, which does exist, gets no job either.
  EXPECT_EQ(queue(tom, tom_token, "T1 NOPE", "FLEET7", file)->status, 400) << "an unknown unit queues nothing";
  EXPECT_EQ(jobs(), 0u);
  EXPECT_EQ(count_personalities(), stored);

  // Tags may be separated by a line break as well as by the space above. Each unit gets its own
  // job.
  auto ok = queue(tom, tom_token, "T1\nT2", "FLEET7", file);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 303) << ok->body;
  std::vector<Job> queued = JobQueue(*reg).jobs(std::nullopt);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].tag, "T1");
  EXPECT_EQ(queued[0].personality_name, "FLEET7");
  EXPECT_EQ(queued[0].queued_by, "tom");
  EXPECT_EQ(queued[0].state, JOB_QUEUED);
  // A supervisor queues the fleet, with the personality the register now holds.
  std::string sue = login("sue", "sue-password");
  httplib::Client c = client();
  // No file is sent: the personality is named by the hash the technician's upload was stored
  // under. F1 holds T1 and T2, so two more jobs join the two already there; a unit may have
  // several waiting.
  auto fleet = c.Post("/queue", {{"Cookie", sue}},
                      httplib::MultipartFormDataItems{{"token", token_of("/queue", sue), "", ""},
                                                      {"fleet", "F1", "", ""},
                                                      {"source", "register", "", ""},
                                                      {"personality", queued[0].personality_sha256, "", ""}});
  ASSERT_TRUE(fleet);
  EXPECT_EQ(fleet->status, 303) << fleet->body;
  EXPECT_EQ(jobs(), 4u);

  // Cancelling: not for a viewer, not without the token, then done.
  std::string id = std::to_string(queued[0].id);
  EXPECT_EQ(c.Post("/jobs/cancel", {{"Cookie", vera}},
                   httplib::Params{{"token", token_of("/jobs", vera)}, {"id", id}})->status, 403);
  EXPECT_EQ(c.Post("/jobs/cancel", {{"Cookie", tom}}, httplib::Params{{"id", id}})->status, 403);
  EXPECT_EQ(c.Post("/jobs/cancel", {{"Cookie", tom}},
                   httplib::Params{{"token", token_of("/jobs", tom)}, {"id", id}})->status, 303);
  EXPECT_EQ(JobQueue(*reg).job(queued[0].id)->state, JOB_CANCELLED);
  // The same request again, with a good token: the job is already cancelled, so the answer is 409,
  // a conflict with its state, and not a second success.
  EXPECT_EQ(c.Post("/jobs/cancel", {{"Cookie", tom}},
                   httplib::Params{{"token", token_of("/jobs", tom)}, {"id", id}})->status, 409);
}

TEST_F(Web, JobsAndBenchesShowTheirTextsAsText) {
  reg->add_unit(MARKUP, MARKUP, MARKUP);
  JobOrder order;
  order.personality_name = MARKUP;
  order.personality = personality_with_text(MARKUP);
  // The order carries the personality and the image made from it, so the two have to be derived
  // from the same bytes.
  order.image = image_of(order.personality);
  order.queued_by = MARKUP;
  JobQueue(*reg).queue({MARKUP}, order);
  BenchBeat beat;
  // The job and the bench are both filled with markup, so each of the pages below has some of it
  // to show; the loop requires ESCAPED on every one.
  beat.name = beat.host = beat.technician = beat.process = MARKUP;
  beat.started_at = beat.seen_at = utc_now();
  beat.ports = {{MARKUP, MARKUP, 1, MARKUP}};
  JobQueue(*reg).heartbeat(beat);
  start();
  std::string cookie = login("tom", "tom-password");
  for (const char* path : {"/jobs", "/jobs?state=queued", "/benches", "/queue"}) {
    auto res = get(path, cookie);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->body.find("<script>alert"), std::string::npos) << path << "\n" << res->body;
    EXPECT_NE(res->body.find(ESCAPED), std::string::npos) << path;
  }
}

TEST_F(Web, TheJobsPageIsLiveOverServerSentEvents) {
  reg->add_unit("T1", std::nullopt, "");
  reg->add_unit("T2", std::nullopt, "");
  JobOrder order;
  order.personality_name = "FIRST.per";
  order.personality = personality_with_text("first");
  order.image = image_of(order.personality);
  JobQueue(*reg).queue({"T1"}, order);
  start();
  std::string cookie = login("vera", "vera-password");
  // Without a session the stream is refused, not redirected.
  httplib::Client anonymous = client();
  auto refused = anonymous.Get("/jobs/live", {{"Accept", "text/event-stream"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  std::string seen;
  bool queued_second = false;
  httplib::Client c = client();
  auto t0 = std::chrono::steady_clock::now();
  // The receiver is called as data arrives, while the stream is still open. It queues the second
  // job only after the first has been seen, so SECOND.per cannot come from the opening state and
  // must be an update. `queued_second` keeps later chunks from queueing again. Returning false
  // ends the request, which the server would otherwise hold open. The 10 s are looked at only when
  // data comes; on a silent stream the client's read timeout takes over.
  auto res = c.Get("/jobs/live", {{"Cookie", cookie}, {"Accept", "text/event-stream"}},
                   [&](const char* data, size_t size) {
                     seen.append(data, size);
                     if (!queued_second && seen.find("FIRST.per") != std::string::npos) {
                       queued_second = true;
                       order.personality_name = "SECOND.per";
                       JobQueue(*reg).queue({"T2"}, order);
                     }
                     // Stop reading once the second job arrived, or after 10 s.
                     return seen.find("SECOND.per") == std::string::npos &&
                            std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10);
                   });
  // The stream must open with an event in the server-sent events form, an "event:" line and then a
  // "data:" line, which a browser's EventSource can read.
  EXPECT_EQ(seen.rfind("event: update\ndata: ", 0), 0u) << seen.substr(0, 200);
  EXPECT_NE(seen.find("SECOND.per"), std::string::npos) << "the second job came live";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// The same web view over a register on a PostgreSQL server the test starts.
class WebOnPostgresql : public Web {
 protected:
  std::string where() override {
    // The base class's SetUp asks where() for the register, so this override is all that moves the
    // fixture to PostgreSQL. If the server does not start, "" skips the case instead of failing
    // it, for machines without PostgreSQL.
    if (!pg.start()) {
      skip = pg.why().empty() ? "the PostgreSQL server did not start" : pg.why();
      return "";
    }
    return pg.conninfo();
  }
};

TEST_F(WebOnPostgresql, PagesFormsAndEscapingAreTheSame) {
  reg->add_unit(MARKUP, MARKUP, MARKUP);
  add_history(MARKUP, MARKUP);
  // Both tags would match "t%" if the % worked as a wildcard, and the page would count two units.
  // Only T%1 contains the sign itself.
  reg->add_unit("T%1", std::string("F1"), "");
  reg->add_unit("TX1", std::string("F1"), "");
  add_account(*reg, MARKUP, Role::technician, password_hash("markup-password"));
  start();
  std::string cookie = login(MARKUP, "markup-password");
  ASSERT_FALSE(cookie.empty());
  auto units = get("/units?tag=" + httplib::detail::encode_query_param("t%") + "&fleet=F1", cookie);
  ASSERT_TRUE(units);
  EXPECT_EQ(units->status, 200) << units->body;
  EXPECT_NE(units->body.find("1 unit,"), std::string::npos) << "% is only itself: " << units->body;
  EXPECT_NE(units->body.find(">T%1<"), std::string::npos);
  for (const std::string& path : {std::string("/units"), "/unit?tag=" + httplib::detail::encode_query_param(MARKUP),
                                  std::string("/jobs"), std::string("/queue")}) {
    auto res = get(path, cookie);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path << res->body;
    EXPECT_EQ(res->body.find("<script>alert"), std::string::npos) << path;
    EXPECT_NE(res->body.find(ESCAPED), std::string::npos) << path;
  }
  auto unit = get("/unit?tag=" + httplib::detail::encode_query_param(MARKUP), cookie);
  EXPECT_NE(unit->body.find("channel 3 rx_freq 151.05 -&gt; 152.5"), std::string::npos);
  const Bytes good = personality_with_text("FLEET7");
  auto queued = queue(cookie, token_of("/queue", cookie), "TX1", "FLEET7", std::string(good.begin(), good.end()));
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->status, 303) << queued->body;
  std::vector<Job> jobs = JobQueue(*reg).jobs(std::nullopt);
  ASSERT_EQ(jobs.size(), 1u);
  // The name is stored as it was given; escaping happens when a page is made, not on the way into
  // the register.
  EXPECT_EQ(jobs[0].queued_by, MARKUP);
  auto out = client().Post("/logout", {{"Cookie", cookie}}, httplib::Params{{"token", token_of("/jobs", cookie)}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  EXPECT_EQ(get("/units", cookie)->status, 303);
}

}  // namespace
