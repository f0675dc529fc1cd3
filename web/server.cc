// radunit serve: routes, sessions and form checks around the pages of web/pages.h.
#include "web/server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "web/auth.h"
#include "web/html.h"
#include "web/job_pages.h"
#include "web/pages.h"
#include "web/web_queries.h"

namespace {

// Serves the register's pages over HTTP or TLS. parse_listen and serve_refusal judge the options;
// bind() then builds the server and takes the port, run() serves until stop() ends it. Pages and
// forms behind the login pass through route(), which sets the headers, checks the Host, borrows a
// connection through a Lease and has admit() settle who is asking before the handler runs. The
// worker threads share one State: the pool has its own lock, and live_mutex guards the count of
// live streams and the stop flag.
constexpr const char* SESSION_COOKIE = "radunit_session";
constexpr const char* LOGIN_COOKIE = "radunit_login";
constexpr size_t MAX_REQUEST_BYTES = 64 * 1024;  // a form with a personality (4104 bytes) fits many times

// Connections to the register, one per request being served at once; a
// request takes one and gives it back.
class RegisterPool {
 public:
  explicit RegisterPool(RegisterOpener open) : open_(std::move(open)) {}
  // The lock covers only the look at the idle list. open_() runs outside it, so a slow open does
  // not hold up requests that could take or give back an idle connection.
  std::unique_ptr<Register> take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Register> r = std::move(idle_.back());
        idle_.pop_back();
        return r;
      }
    }
    return open_();
  }
  // Nothing here closes a connection, so the idle list grows to the largest number that were in
  // use at once and stays there.
  void give(std::unique_ptr<Register> r) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(r));
  }

 private:
  RegisterOpener open_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Register>> idle_;
};

// A connection for one request; back to the pool at the end unless the
// engine failed on it (it may be broken: the next request opens a fresh one).
class Lease {
 public:
  explicit Lease(RegisterPool& pool) : pool_(pool), reg_(pool.take()) {}
  // Runs on each way out of the request, exceptions included. A failed connection is not given
  // back: reg_ still owns it and closes it here.
  ~Lease() {
    if (reg_ && !failed_) pool_.give(std::move(reg_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Register& operator*() { return *reg_; }
  void failed() { failed_ = true; }

 private:
  RegisterPool& pool_;
  std::unique_ptr<Register> reg_;
  bool failed_ = false;
};

// Gives the value of the first cookie called `name`, or "" when there is none; a cookie with an
// empty value looks the same. From "a=1; radunit_session=xyz" the second part loses its leading
// space and yields "xyz".
std::string cookie_value(const httplib::Request& req, const std::string& name) {
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; i++) {
    std::string header = req.get_header_value("Cookie", i);
    size_t at = 0;
    while (at < header.size()) {
      size_t end = header.find(';', at);
      if (end == std::string::npos) end = header.size();
      std::string part = header.substr(at, end - at);
      size_t first = part.find_first_not_of(' ');
      if (first != std::string::npos) part = part.substr(first);
      // The size test comes first so that part[name.size()] exists. The '=' test keeps a longer
      // name that begins the same way, such as radunit_session2, from matching.
      if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 &&
          part[name.size()] == '=') {
        return part.substr(name.size() + 1);
      }
      at = end + 1;
    }
  }
  return "";
}

// A field of a submitted form, urlencoded or multipart.
std::string form_value(const httplib::Request& req, const std::string& name) {
  if (req.is_multipart_form_data()) {
    auto it = req.files.find(name);
    // A part sent with a file name counts as no field and reads as "", so an uploaded file cannot
    // stand in for a text field. Uploads are read from req.files directly.
    return it == req.files.end() || !it->second.filename.empty() ? "" : it->second.content;
  }
  return req.get_param_value(name);
}

std::string utc_after(std::chrono::hours hours) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch() + hours)
                .count();
  return utc_time(ms);
}

}  // namespace

// Splits ADDR:PORT and writes host and port only on success, error only on failure. From
// "[::1]:8740" the bracket closes at index 4, so the host is "::1" without its brackets, the colon
// is at 5 and the port is 8740.
bool parse_listen(const std::string& text, std::string& host, int& port, std::string& error) {
  size_t colon;
  std::string h;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "an IPv6 address is written [ADDR]:PORT";
      return false;
    }
    h = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
      error = "the address is written ADDR:PORT (127.0.0.1:8740)";
      return false;
    }
    h = text.substr(0, colon);
    // The last colon was taken as the separator, so "::1:8740" leaves "::1" here. Without brackets
    // nobody can tell an address's last group from a port, so it is refused.
    if (h.find(':') != std::string::npos) {
      error = "an IPv6 address is written [ADDR]:PORT";
      return false;
    }
  }
  std::string p = text.substr(colon + 1);
  // The order matters: std::stoi would throw on an empty or non-numeric text and on a number too
  // large for int. At most five digits reach it, so only the range is left to check; "0" and
  // "70000" fail there.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(p) < 1 || std::stoi(p) > 65535) {
    error = "the port is a number from 1 to 65535";
    return false;
  }
  unsigned char buffer[16];
  if (h != "localhost" && inet_pton(AF_INET, h.c_str(), buffer) != 1 &&
      inet_pton(AF_INET6, h.c_str(), buffer) != 1) {
    error = "the address " + h + " is no IPv4 or IPv6 address (or localhost)";
    return false;
  }
  host = h;
  port = std::stoi(p);
  return true;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  unsigned char a[4];
  return inet_pton(AF_INET, host.c_str(), a) == 1 && a[0] == 127;
}

std::string serve_refusal(const ServeOptions& o, int64_t accounts) {
  bool tls = !o.tls_cert.empty() || !o.tls_key.empty();
  if (tls && (o.tls_cert.empty() || o.tls_key.empty())) {
    return o.tls_cert.empty() ? "--tls-key needs --tls-cert, the certificate that goes with the key"
                              : "--tls-cert needs --tls-key, the certificate's private key";
  }
  if (o.local_view && !is_loopback(o.host)) {
    return "--local-view is only for a loopback address (127.0.0.1): on " + o.host +
           " everyone logs in";
  }
  if (!is_loopback(o.host)) {
    std::string missing;
    if (!tls) missing = "TLS (--tls-cert FILE --tls-key FILE)";
    if (accounts == 0) {
      if (!missing.empty()) missing += " and ";
      missing += "an account (radunit user add NAME --role ROLE)";
    }
    if (!missing.empty()) {
      return "will not serve the register on " + o.host + ", which others can reach, without " +
             missing;
    }
  } else if (accounts == 0 && !o.local_view) {
    return "no one could log in: there is no account (add one with radunit user add NAME --role "
           "ROLE), or view without login with --local-view";
  }
  return "";
}

// What the request handlers share. bind() sets tls, server and port before run() starts serving,
// so handlers read them without a lock; live_open and stopping change while serving and are
// touched only under live_mutex.
struct WebServer::State {
  ServeOptions options;
  RegisterPool pool;
  std::unique_ptr<httplib::Server> server;
  LoginThrottle throttle;
  bool tls = false;
  int port = 0;
  socket_t listen_socket = -1;
  std::mutex live_mutex;
  std::condition_variable live_wake;
  int live_open = 0;
  bool stopping = false;

  State(ServeOptions o, RegisterOpener open) : options(std::move(o)), pool(std::move(open)) {}

  // The viewer of a request: its session's account, or an anonymous viewer
  // under --local-view, or no one.
  Viewer viewer_of(Register& reg, const httplib::Request& req) {
    Viewer v;
    std::string token = cookie_value(req, SESSION_COOKIE);
    if (!token.empty()) {
      // The cookie carries the token itself, while the register is asked by its hash. An unknown
      // or ended session is no error: the request goes on as one without a cookie.
      if (auto account = session_account(reg, token_hash(token), utc_now())) {
        v.signed_in = true;
        v.name = account->name;
        v.role = account->role;
        v.capabilities = role_capabilities(account->role);
        v.form_token = form_token(token);
        return v;
      }
    }
    // signed_in stays false here, so an anonymous viewer can open pages but admit() refuses that
    // viewer's forms.
    if (options.local_view) v.capabilities = CAN_VIEW;
    return v;
  }

  // Called before a handler does anything else, so that refusals and redirects carry these headers
  // too. The policy allows scripts and styles only from this server, which is why both are served
  // as files of their own.
  void headers(httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                   "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "same-origin");
    res.set_header("Cache-Control", "no-store");
    if (tls) res.set_header("Strict-Transport-Security", "max-age=31536000");
  }

  void page(httplib::Response& res, int status, const Viewer& v, const std::string& title,
            const Html& body) {
    res.status = status;
    res.set_content(page_html(title, v, body), "text/html; charset=utf-8");
  }

  // `why` may quote the request, such as a tag nobody registered, so it goes in through Html::text
  // and never as markup. Handlers return right after it, as the response is then complete.
  void refuse(httplib::Response& res, int status, const Viewer& v, const std::string& why) {
    Html body;
    body << "<p class=\"refusal\">";
    body.text(why);
    body << "</p>";
    page(res, status, v, status == 403 ? "Not allowed" : "Refused", body);
  }

  // Under a loopback address the Host must name it: a page of another site
  // whose name was pointed at 127.0.0.1 (DNS rebinding) gets nothing.
  bool host_allowed(const httplib::Request& req) {
    if (!is_loopback(options.host)) return true;
    std::string host = req.get_header_value("Host");
    size_t colon = host.rfind(':');
    std::string name = colon == std::string::npos || host.back() == ']' ? host : host.substr(0, colon);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    return is_loopback(name);
  }

  // The route guard: who asks, whether they may, and for a form its token.
  // Returns false when the response is already made (a refusal, a redirect).
  enum class Need { view, form };
  bool admit(Register& reg, const httplib::Request& req, httplib::Response& res, Need need,
             Viewer& v) {
    // Set before any check, so that a refusal page is already drawn for the right viewer.
    v = viewer_of(reg, req);
    if (need == Need::form) {
      if (!v.signed_in) {
        refuse(res, 401, v, "Log in first: this form is for users who are logged in.");
        return false;
      }
      // The form must carry the token that belongs to this session, which a page of another site
      // cannot read. Capabilities are not looked at for forms here; the handlers pass the viewer
      // on and answer with the status they get back.
      if (!tokens_equal(form_value(req, "token"), v.form_token)) {
        refuse(res, 403,
               v, "This form is out of date or did not come from this site: reload the page and "
                  "send it again.");
        return false;
      }
      return true;
    }
    if ((v.capabilities & CAN_VIEW) == 0) {
      // Only a GET can be repeated after the login, so only a GET is redirected. An event stream
      // gets a plain 401 instead, because its client would follow the redirect and receive the
      // login page where it expects events.
      if (req.method == "GET" && req.get_header_value("Accept").find("text/event-stream") ==
                                     std::string::npos) {
        res.status = 303;
        // The target keeps the query: /unit?tag=T-000001 is encoded whole into `next`, and the
        // login leads back to that unit.
        res.set_header("Location", "/login?next=" + url_encode(req.target.empty() ? req.path : req.target));
      } else {
        refuse(res, 401, v, "Log in first.");
      }
      return false;
    }
    return true;
  }

  using PageHandler = std::function<void(Register&, const httplib::Request&, httplib::Response&, Viewer&)>;

  // A route: the guard, a connection to the register, and the engine's
  // failures as a page that says so.
  httplib::Server::Handler route(Need need, PageHandler handler) {
    return [this, need, handler](const httplib::Request& req, httplib::Response& res) {
      headers(res);
      Viewer v;
      if (!host_allowed(req)) {
        refuse(res, 421, v, "This server answers only to its own loopback address.");
        return;
      }
      // Declared outside both try blocks, so that the handler below can still mark the connection
      // as failed. It goes back to the pool when this function returns, before a live stream sends
      // anything.
      std::optional<Lease> lease;
      try {
        lease.emplace(pool);
      } catch (const std::exception& e) {
        refuse(res, 503, v, std::string("The register cannot be opened: ") + e.what());
        return;
      }
      try {
        if (!admit(**lease, req, res, need, v)) return;
        handler(**lease, req, res, v);
      } catch (const DatabaseError& e) {
        lease->failed();
        refuse(res, 503, v, std::string("The register cannot be read or written: ") + e.what());
      } catch (const RegisterError& e) {
        // The connection itself still works after a RegisterError, so it is not marked and returns
        // to the pool. Exceptions of other types leave this function and end in the handler that
        // bind() sets, as a 500.
        refuse(res, 400, v, e.what());
      }
    };
  }

  // Each showing makes a new token: the cookie gets the token, the form gets form_token of it, and
  // login() checks that the two belong together. There is no session yet whose token could serve.
  // The cookie's path keeps it to /login.
  void login_form(httplib::Response& res, int status, const std::string& next,
                  const std::string& message) {
    std::string token = new_token();
    res.set_header("Set-Cookie", std::string(LOGIN_COOKIE) + "=" + token +
                                     "; Path=/login; HttpOnly; SameSite=Strict" +
                                     (tls ? "; Secure" : ""));
    page(res, status, Viewer{}, "Log in", login_page(form_token(token), next, message));
  }

  void login(Register& reg, const httplib::Request& req, httplib::Response& res) {
    std::string next = form_value(req, "next");
    // `next` comes from the request, so it must be a path here. Browsers read "//name" and
    // "/\name" as another host, so these, like an empty text or a full URL, become /units.
    if (next.empty() || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\'))) {
      next = "/units";
    }
    std::string login_token = cookie_value(req, LOGIN_COOKIE);
    if (!tokens_equal(form_value(req, "token"), form_token(login_token))) {
      login_form(res, 403, next, "The login form was out of date: log in again.");
      return;
    }
    std::string name = form_value(req, "name");
    std::string address = req.remote_addr;
    // Taken once, so that the wait and a failure recorded below refer to the same moment.
    auto now = LoginThrottle::Clock::now();
    // Asked before the password is checked, so that a login still told to wait costs no password
    // hashing.
    auto wait = throttle.wait(name, address, now);
    if (wait.count() > 0) {
      res.set_header("Retry-After", std::to_string(wait.count()));
      login_form(res, 429, next,
                 "Too many failed logins for this name or from this address: wait " +
                     std::to_string(wait.count()) + " s and try again.");
      return;
    }
    std::optional<Account> account = find_account(reg, name);
    // An unknown name takes as long as a wrong password.
    static const std::string UNKNOWN = password_hash("no account has this password");
    bool good = password_verify(account ? account->password_hash : UNKNOWN, form_value(req, "password"));
    // The account is tested only after the verification has run. Both failures give the same
    // answer, so the page does not tell whether the name exists.
    if (!account || !good) {
      throttle.failed(name, address, now);
      login_form(res, 401, next, "The name or the password is not right.");
      return;
    }
    throttle.succeeded(name);
    std::string token = new_token();
    purge_sessions(reg, utc_now());
    // The register keeps only the hash and the end time; the token goes to the browser alone. The
    // cookie has no lifetime of its own, so the end time stored here limits the session however
    // long a browser keeps it.
    add_session(reg, token_hash(token), account->id, utc_now(),
                utc_after(std::chrono::hours(options.session_hours)));
    res.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=" + token +
                                     "; Path=/; HttpOnly; SameSite=Strict" + (tls ? "; Secure" : ""));
    res.status = 303;
    res.set_header("Location", next);
  }

  // The style sheet, script, icon, start page and login are open to everyone and set their headers
  // themselves. Routes wrapped in route() get the guard, so a new page that shows register data
  // belongs there.
  void install_routes() {
    httplib::Server& s = *server;
    s.Get("/static/style.css", [this](const httplib::Request&, httplib::Response& res) {
      headers(res);
      res.set_header("Cache-Control", "max-age=3600");
      res.set_content(STYLE_CSS, "text/css; charset=utf-8");
    });
    s.Get("/static/live.js", [this](const httplib::Request&, httplib::Response& res) {
      headers(res);
      res.set_header("Cache-Control", "max-age=3600");
      res.set_content(LIVE_JS, "text/javascript; charset=utf-8");
    });
    // Browsers ask for an icon; there is none, and no error for it.
    s.Get("/favicon.ico", [this](const httplib::Request&, httplib::Response& res) {
      headers(res);
      res.status = 204;
    });
    s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      headers(res);
      res.status = 303;
      res.set_header("Location", "/units");
    });
    s.Get("/login", [this](const httplib::Request& req, httplib::Response& res) {
      headers(res);
      login_form(res, 200, req.get_param_value("next"), "");
    });
    s.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
      headers(res);
      if (!host_allowed(req)) return refuse(res, 421, Viewer{}, "This server answers only to its own loopback address.");
      try {
        Lease lease(pool);
        login(*lease, req, res);
      } catch (const std::exception& e) {
        refuse(res, 503, Viewer{}, std::string("The register cannot be read or written: ") + e.what());
      }
    });
    s.Post("/logout", route(Need::form, [this](Register& reg, const httplib::Request& req,
                                               httplib::Response& res, Viewer&) {
             // The session is ended in the register first, so a copy of the token is worthless
             // too. The empty cookie with Max-Age=0 must have the same name and path as the one
             // set at login, or the browser would keep the old one.
             end_session(reg, token_hash(cookie_value(req, SESSION_COOKIE)));
             res.set_header("Set-Cookie", std::string(SESSION_COOKIE) +
                                              "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                              (tls ? "; Secure" : ""));
             res.status = 303;
             res.set_header("Location", "/login");
           }));
    s.Get("/units", route(Need::view, [this](Register& reg, const httplib::Request& req,
                                            httplib::Response& res, Viewer& v) {
            UnitsQuery q = units_query(req.get_param_value("tag"), req.get_param_value("fleet"),
                                       req.get_param_value("sort"), req.get_param_value("page"));
            page(res, 200, v, "Units", units_page(reg, q));
          }));
    s.Get("/unit", route(Need::view, [this](Register& reg, const httplib::Request& req,
                                           httplib::Response& res, Viewer& v) {
            std::string tag = req.get_param_value("tag");
            std::optional<RegisteredUnit> unit = reg.find_unit(tag);
            if (!unit) return refuse(res, 404, v, "There is no unit " + tag + " in the register.");
            page(res, 200, v, "Unit " + tag, unit_page(reg, *unit, v));
          }));
    s.Get("/download", route(Need::view, [this](Register& reg, const httplib::Request& req,
                                               httplib::Response& res, Viewer& v) {
            Download d;
            std::string why = find_download(reg, req.get_param_value("tag"), req.get_param_value("event"),
                                            req.get_param_value("what"), d);
            if (!why.empty()) return refuse(res, 404, v, why);
            // The name stands between quotes without escaping; that holds because find_download
            // gives only letters, digits, dots, underscores and hyphens.
            res.set_header("Content-Disposition", "attachment; filename=\"" + d.file_name + "\"");
            res.set_content(std::string(d.bytes.begin(), d.bytes.end()), "application/octet-stream");
          }));
    s.Get("/jobs", route(Need::view, [this](Register& reg, const httplib::Request& req,
                                           httplib::Response& res, Viewer& v) {
            page(res, 200, v, "Jobs", jobs_page(reg, job_state_or_all(req.get_param_value("state")), v));
          }));
    s.Get("/jobs/live", route(Need::view, [this](Register&, const httplib::Request& req,
                                                httplib::Response& res, Viewer& v) {
            std::string state = job_state_or_all(req.get_param_value("state"));
            // The lambda outlives this request, so it holds `state` by value and is handed a
            // Register at each look instead of keeping this one.
            live(req, res, v, [state](Register& reg, const Viewer& who) { return jobs_part(reg, state, who); });
          }));
    s.Get("/benches", route(Need::view, [this](Register& reg, const httplib::Request&,
                                              httplib::Response& res, Viewer& v) {
            page(res, 200, v, "Benches", benches_page(reg));
          }));
    s.Get("/benches/live", route(Need::view, [this](Register&, const httplib::Request& req,
                                                   httplib::Response& res, Viewer& v) {
            live(req, res, v, [](Register& reg, const Viewer&) { return benches_part(reg); });
          }));
    s.Get("/queue", route(Need::view, [this](Register& reg, const httplib::Request&,
                                            httplib::Response& res, Viewer& v) {
            // Need::view also admits anonymous viewers and accounts that may only look, so the
            // right to queue is tested here before the form is shown.
            if (!v.signed_in || (v.capabilities & CAN_QUEUE) == 0) {
              return refuse(res, 403, v, "Your account may not queue jobs (a technician or supervisor may).");
            }
            page(res, 200, v, "Queue a job", queue_page(reg, v, ""));
          }));
    s.Post("/queue", route(Need::form, [this](Register& reg, const httplib::Request& req,
                                             httplib::Response& res, Viewer& v) {
             QueueForm form;
             form.tags = form_value(req, "tags");
             form.fleet = form_value(req, "fleet");
             form.source = form_value(req, "source");
             form.personality = form_value(req, "personality");
             // Only a multipart form can carry a file, and form_value passes over parts with a
             // file name, so the upload is taken from req.files.
             if (req.is_multipart_form_data()) {
               auto it = req.files.find("upload");
               if (it != req.files.end()) {
                 form.upload_name = it->second.filename;
                 form.upload = it->second.content;
               }
             }
             std::string message;
             int status = queue_from_form(reg, v, form, message);
             // Status 0 means the jobs were queued. A 403 gets a plain refusal; other failures
             // show the form again with the message. After success the 303 makes the browser fetch
             // the list with a GET, so a reload does not queue the jobs twice.
             if (status != 0) {
               if (status == 403) return refuse(res, 403, v, message);
               return page(res, status, v, "Queue a job", queue_page(reg, v, message));
             }
             res.status = 303;
             res.set_header("Location", "/jobs?state=queued");
           }));
    s.Post("/jobs/cancel", route(Need::form, [this](Register& reg, const httplib::Request& req,
                                                   httplib::Response& res, Viewer& v) {
             std::string message;
             int status = cancel_from_form(reg, v, form_value(req, "id"), message);
             if (status != 0) return refuse(res, status, v, message);
             res.status = 303;
             res.set_header("Location", "/jobs");
           }));
  }

  using LivePart = std::function<Html(Register&, const Viewer&)>;

  // A server-sent event stream of `part`: an "update" event with the part's
  // markup whenever it changed (checked each second), a comment every 15 s
  // so a client gone away is noticed, and an end after 10 minutes (the
  // browser reconnects). Each stream holds one of the server's threads, so
  // only options.live_streams are open at once; the session is checked again
  // at every look, so a logout or an expiry ends its streams.
  void live(const httplib::Request& req, httplib::Response& res, const Viewer& v, LivePart part) {
    {
      std::lock_guard<std::mutex> lock(live_mutex);
      if (live_open >= options.live_streams) {
        res.set_header("Retry-After", "10");
        return refuse(res, 503, v, "Too many live views are open: reload later.");
      }
      // Counted under the same lock as the test, so two requests cannot both take the last place.
      // The release function at the end of live() gives the place back.
      live_open++;
    }
    std::string session = token_hash(cookie_value(req, SESSION_COOKIE));
    // What one stream remembers between calls of the provider. It is held by a shared_ptr because
    // live() returns before the first call, and a std::function must be copyable.
    struct Stream {
      std::string last;
      int looks = 0;
      int quiet = 0;
    };
    auto stream = std::make_shared<Stream>();
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, v, session, part, stream](size_t, httplib::DataSink& sink) {
          // The first look happens at once, so a new stream shows the current state without delay.
          // Later looks wait a second, or less when stop() wakes them.
          if (stream->looks > 0) {
            std::unique_lock<std::mutex> lock(live_mutex);
            live_wake.wait_for(lock, std::chrono::seconds(1), [this] { return stopping; });
            if (stopping) {
              sink.done();
              return true;
            }
          }
          if (++stream->looks > 600) {
            sink.done();
            return true;
          }
          std::string markup;
          try {
            // Borrowed anew for each look, so an open stream holds no connection while it waits.
            Lease lease(pool);
            if (v.signed_in && !session_account(*lease, session, utc_now())) {
              sink.done();
              return true;
            }
            markup = part(*lease, v).take();
          } catch (const std::exception&) {
            sink.done();  // the browser reconnects and is told then
            return true;
          }
          std::string event;
          if (markup != stream->last) {
            stream->last = markup;
            stream->quiet = 0;
            event = "event: update\n";
            size_t at = 0;
            // Each line of markup needs its own "data: " prefix, or the browser would drop it:
            // "a\nb" becomes "data: a\ndata: b\n" and is joined again on arrival. With <= a
            // trailing newline yields one more empty data line and so survives. The blank line
            // added afterwards completes the event.
            while (at <= markup.size()) {
              size_t end = markup.find('\n', at);
              if (end == std::string::npos) end = markup.size();
              event += "data: " + markup.substr(at, end - at) + "\n";
              at = end + 1;
            }
            event += "\n";
          } else if (++stream->quiet >= 15) {
            stream->quiet = 0;
            event = ": still here\n\n";
          }
          // A failed write means the client is gone; returning false ends the stream. The comment
          // sent when nothing changes brings this about on a quiet page too.
          if (!event.empty() && !sink.write(event.data(), event.size())) return false;
          return true;
        },
        [this](bool) {
          std::lock_guard<std::mutex> lock(live_mutex);
          live_open--;
        });
  }
};

WebServer::WebServer(ServeOptions options, RegisterOpener open)
    : state_(std::make_unique<State>(std::move(options), std::move(open))) {}

// stop() does not wait for run(), which works on state_: a thread in run() must have returned
// before the object is destroyed.
WebServer::~WebServer() { stop(); }

// Must succeed once before run(). The order counts: tls decides the kind of server and the
// cookies' Secure mark, and the options and routes must be in place before the port is taken. On
// failure `error` says why.
bool WebServer::bind(std::string& error) {
  State& st = *state_;
  st.tls = !st.options.tls_cert.empty();
  if (st.tls) {
    auto ssl = std::make_unique<httplib::SSLServer>(st.options.tls_cert.c_str(), st.options.tls_key.c_str());
    if (!ssl->is_valid()) {
      error = "the certificate " + st.options.tls_cert + " or its key " + st.options.tls_key +
              " cannot be read (PEM files, the key without a passphrase, the two matching)";
      return false;
    }
    st.server = std::move(ssl);
  } else {
    st.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *st.server;
  int threads = st.options.threads;
  // The library calls this when it starts to listen and owns the pool it gets. A live stream
  // occupies one of these threads for as long as it is open, so options.threads should exceed
  // options.live_streams.
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_payload_max_length(MAX_REQUEST_BYTES);
  s.set_keep_alive_max_count(1000);
  // A response goes out as its headers and then its body: without TCP_NODELAY the
  // body waits for the client's delayed acknowledgement of the headers (40 ms).
  s.set_tcp_nodelay(true);
  s.set_read_timeout(10, 0);
  s.set_write_timeout(10, 0);
  // SO_REUSEADDR only: a restart may bind again at once, but a second server on
  // the same port is refused ("in use") rather than sharing it (SO_REUSEPORT,
  // cpp-httplib's default).
  s.set_socket_options([&st](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The library offers its socket only in this callback, so it is noted here for the second
    // listen() below.
    st.listen_socket = sock;
  });
  s.set_exception_handler([&st](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    st.headers(res);
    st.refuse(res, 500, Viewer{}, "The server failed on this request.");
  });
  st.install_routes();
  // Port 0 lets the system choose a free port, which port() then reports. Both branches leave a
  // port of 0 or less on failure, so one test below serves for both.
  if (st.options.port == 0) {
    st.port = s.bind_to_any_port(st.options.host);
  } else {
    st.port = s.bind_to_port(st.options.host, st.options.port) ? st.options.port : -1;
  }
  // cpp-httplib listens with a backlog of 5, which makes a burst of clients
  // connecting at once wait a second for a retry; a second listen() widens it.
  if (st.port > 0 && st.listen_socket >= 0) ::listen(st.listen_socket, 128);
  if (st.port <= 0) {
    error = "cannot listen on " + st.options.host + " port " + std::to_string(st.options.port) +
            " (in use by another program, or an address this machine does not have)";
    return false;
  }
  return true;
}

int WebServer::port() const { return state_->port; }

void WebServer::run() {
  if (state_->server) state_->server->listen_after_bind();
}

void WebServer::stop() {
  {
    // The flag is set under the lock the streams wait with, so none can test it, miss the change
    // and then sleep through the wake-up. The streams are woken before the server is stopped,
    // because each still holds a worker thread. A second call, as from the destructor, does no
    // harm.
    std::lock_guard<std::mutex> lock(state_->live_mutex);
    state_->stopping = true;
  }
  state_->live_wake.notify_all();
  if (state_->server) state_->server->stop();
}
