// The web view's pages, made on the server from the register: every text the
// register holds reaches them through Html::text or Html::attr only.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

#include "register/register.h"
#include "web/auth.h"
#include "web/html.h"
#include "web/web_queries.h"

// Who is looking: an account's session, or an anonymous viewer (--local-view).
struct Viewer {
  bool signed_in = false;
  std::string name;
  Role role = Role::viewer;
  Capabilities capabilities = 0;
  std::string form_token;  // the session's form token, put into every form
};

// Pieces every page uses: a table cell of escaped text, the hidden field with
// the viewer's form token, and a register time as pages show it
// ("2026-12-25 12:40:11" from "2026-12-25T12:40:11.123Z", UTC as the headings say).
void text_cell(Html& h, const std::string& text);
void hidden_token(Html& h, const Viewer& viewer);
std::string shown_time(const std::string& utc);

// The whole document: head, navigation (with the log-out form), `body`.
std::string page_html(const std::string& title, const Viewer& viewer, const Html& body);

// The login form; `message` says why it is shown again ("" the first time).
Html login_page(const std::string& form_token, const std::string& next, const std::string& message);

// The units table: search by tag, filter by fleet, sorted, paged.
constexpr int UNITS_PER_PAGE = 50;
struct UnitsQuery {
  std::string tag;
  std::optional<std::string> fleet;
  std::string sort = "tag";  // "tag", "-tag", "fleet", "-fleet"
  int64_t page = 1;
};
// From the request's parameters (anything not understood gives the default).
UnitsQuery units_query(const std::string& tag, const std::string& fleet, const std::string& sort,
                       const std::string& page);
Html units_page(Register& reg, const UnitsQuery& query);

// A unit: its fields, its history, each event's personality as perprint
// prints it, the difference to the personality before in perconv --diff's words,
// and downloads of the images and personality files.
Html unit_page(Register& reg, const RegisteredUnit& unit, const Viewer& viewer);

// A download from a unit's history: `what` is "before" or "after" (the
// event's images) or "personality" (its personality file).
struct Download {
  Bytes bytes;
  std::string file_name;  // safe for a Content-Disposition header: [A-Za-z0-9._-] only
};
// "" with `out` set, or why there is nothing to download.
std::string find_download(Register& reg, const std::string& tag, const std::string& event,
                          const std::string& what, Download& out);

// The style sheet and the live-update script, served as files so that the
// Content-Security-Policy allows no inline script or style.
extern const char STYLE_CSS[];
extern const char LIVE_JS[];
