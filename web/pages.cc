// The pages of the web view.
#include "web/pages.h"

#include <string.h>

#include "perconv/personality_diff.h"
#include "personality/image.h"
#include "personality/personality.h"
#include "print/report.h"
#include "read/decode.h"
#include "testing/memory_file_system.h"  // an in-memory FileSystem: the report's output as text

namespace {

// Renders the unit list, the page of one unit, the login form and the frame around each page, and
// finds the bytes behind a download link. Request values pass through units_query, whose result
// drives both the register query and the links of units_page. unit_page reads a unit's history
// once, decodes the image left by each event, and then builds a table and a detailed section per
// event from the same arrays. Text from the register or a request enters the markup through the
// escaping calls of Html, and links are percent-encoded first.
void nav_link(Html& h, Markup href, Markup label) {
  h << "<a href=\"" << href << "\">" << label << "</a>";
}

// `sort` and `page` are given apart from `q`, so a header or pager link can change them while the
// search is kept. With tag "T 1", no fleet, sort "-tag" and page 2 the result is
// /units?tag=T%201&sort=-tag&page=2.
std::string page_link(const UnitsQuery& q, const std::string& sort, int64_t page) {
  std::string url = "/units?tag=" + url_encode(q.tag);
  if (q.fleet) url += "&fleet=" + url_encode(*q.fleet);
  url += "&sort=" + url_encode(sort) + "&page=" + std::to_string(page);
  return url;
}

std::string unit_link(const std::string& tag) { return "/unit?tag=" + url_encode(tag); }

// `what` goes into the address unencoded; the callers pass only the fixed words before, after and
// personality, which find_download understands.
std::string download_link(const std::string& tag, int number, const char* what) {
  return "/download?tag=" + url_encode(tag) + "&event=" + std::to_string(number) + "&what=" + what;
}

// Only what a Content-Disposition file name may hold safely.
std::string safe_file_name(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    // Works byte by byte, so a character of two UTF-8 bytes becomes two underscores.
    out += plain ? c : '_';
  }
  // Avoids an empty name and a leading dot: "" becomes "_", and ".a b" becomes "_.a_b".
  if (out.empty() || out[0] == '.') out = "_" + out;
  return out;
}

std::string short_sha(const std::string& sha) { return sha.substr(0, 12); }

std::string event_outcome(const UnitEvent& e) {
  // An empty end_kind means that no end is stored for the event, so `outcome` is used only once
  // there is one.
  if (e.end_kind.empty()) return e.running ? "running" : "no end recorded";
  return e.outcome;
}

// What the register holds of the image the radio held after an event.
struct ImageAfter {
  std::optional<Personality> personality;  // its decoding, when it decodes
  bool damaged = false;                    // stored with a wrong checksum
};

// The two results are independent: an image with a wrong checksum may still decode, and then both
// fields are set. With no image recorded or found, both keep their defaults.
ImageAfter decoded_after(Register& reg, const UnitEvent& e) {
  ImageAfter after;
  if (e.image_after.empty()) return after;
  std::optional<StoredImage> image = reg.image(e.image_after);
  if (!image) return after;
  // Set before the length test, so an image too short to decode is still reported as damaged.
  after.damaged = !image->checksum_ok;
  // decode_image is given a bare pointer and no length, so a short image must be turned away here.
  if (image->bytes.size() < IMAGE_SIZE) return after;
  std::string version;
  // The decoder is given the version without its dots: "1.2.3" is passed as "123".
  for (char c : e.radio_software) {
    if (c != '.') version += c;
  }
  Personality p;
  char message[160];
  if (decode_image(image->bytes.data(), version.c_str(), p, message, sizeof message)) after.personality = p;
  return after;
}

// The report perprint prints of `p`, named `name`, without the form feed
// that ends it for a printer.
std::string report_text(const Personality& p, const std::string& name) {
  MemoryFileSystem fs;
  print_report(fs, fs.standard_output(), name.c_str(), p);
  std::string text = fs.output;
  while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) text.pop_back();
  // The loop above strips line ends together with the form feed, so one newline is put back and
  // the text always ends in exactly one.
  return text + "\n";
}



}  // namespace

void text_cell(Html& h, const std::string& text) {
  h << "<td>";
  h.text(text);
  h << "</td>";
}

void hidden_token(Html& h, const Viewer& v) {
  h << "<input type=\"hidden\" name=\"token\"";
  h.attr("value", v.form_token);
  h << ">";
}

std::string shown_time(const std::string& utc) {
  // Needs ten characters of date, a T at index 10 and eight characters of time, 19 in all;
  // whatever follows, such as fractions or a zone, is dropped. Other text, including the empty
  // time of something that has not ended, is returned as it is.
  if (utc.size() < 19 || utc[10] != 'T') return utc;
  return utc.substr(0, 10) + " " + utc.substr(11, 8);
}

// The title is text and is escaped in both places, while the body is already an Html and is
// appended as markup. Escaping the body here would show its tags to the reader.
std::string page_html(const std::string& title, const Viewer& v, const Html& body) {
  Html h;
  h << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  h.text(title);
  h << " \xE2\x80\x94 radunit</title><link rel=\"stylesheet\" href=\"/static/style.css\">"
       "<script src=\"/static/live.js\" defer></script></head><body><header><nav>"
       "<span class=\"brand\">radunit</span>";
  // This only decides which links are shown. A viewer may hold CAN_VIEW without being signed in,
  // and then sees the links together with the offer to log in below.
  if ((v.capabilities & CAN_VIEW) != 0) {
    nav_link(h, "/units", "Units");
    nav_link(h, "/jobs", "Jobs");
    nav_link(h, "/benches", "Benches");
  }
  if ((v.capabilities & CAN_QUEUE) != 0) nav_link(h, "/queue", "Queue a job");
  h << "<span class=\"who\">";
  if (v.signed_in) {
    h.text(v.name);
    h << " (";
    h.text(role_name(v.role));
    h << ") <form method=\"post\" action=\"/logout\" class=\"inline\">";
    hidden_token(h, v);
    h << "<button type=\"submit\">Log out</button></form>";
  } else if ((v.capabilities & CAN_VIEW) != 0) {
    h << "viewing without login <a href=\"/login\">Log in</a>";
  }
  h << "</span></nav></header><main><h1>";
  h.text(title);
  h << "</h1>";
  h.append(body);
  h << "</main></body></html>\n";
  return h.take();
}

// `next` travels through the form as a hidden field, so the request that logs in carries it along
// with the name and password.
Html login_page(const std::string& form_token, const std::string& next, const std::string& message) {
  Html h;
  if (!message.empty()) {
    h << "<p class=\"refusal\">";
    h.text(message);
    h << "</p>";
  }
  h << "<form method=\"post\" action=\"/login\" class=\"login\"><input type=\"hidden\" name=\"token\"";
  h.attr("value", form_token);
  h << "><input type=\"hidden\" name=\"next\"";
  h.attr("value", next);
  h << "><label>Name <input name=\"name\" autocomplete=\"username\" required autofocus></label>"
       "<label>Password <input name=\"password\" type=\"password\" autocomplete=\"current-password\" "
       "required></label><button type=\"submit\">Log in</button></form>";
  return h;
}

UnitsQuery units_query(const std::string& tag, const std::string& fleet, const std::string& sort,
                       const std::string& page) {
  UnitsQuery q;
  q.tag = tag.substr(0, 200);
  if (!fleet.empty()) q.fleet = fleet;
  // Only these three values are taken over. Any other, "tag" included, leaves the default of
  // UnitsQuery, so text from the request never reaches the query as a sort key.
  if (sort == "-tag" || sort == "fleet" || sort == "-fleet") q.sort = sort;
  // At most nine digits, so std::stoll cannot throw and the page is at most 999999999. Page 0 is
  // raised to 1, which keeps the offset in units_page from going negative.
  if (!page.empty() && page.size() < 10 && page.find_first_not_of("0123456789") == std::string::npos) {
    q.page = std::max<int64_t>(1, std::stoll(page));
  }
  return q;
}

Html units_page(Register& reg, const UnitsQuery& q) {
  UnitFilter f;
  f.tag_part = q.tag;
  f.fleet = q.fleet;
  f.order = q.sort == "fleet" || q.sort == "-fleet" ? UnitOrder::fleet : UnitOrder::tag;
  // A leading '-' on the sort key means descending; the column itself was chosen on the line
  // above.
  f.descending = q.sort[0] == '-';
  f.limit = UNITS_PER_PAGE;
  f.offset = (q.page - 1) * UNITS_PER_PAGE;
  UnitTable table = unit_table(reg, f);
  // Rounds up, so a partly filled last page counts: with 50 units a page, 101 units give (101 +
  // 49) / 50 = 3. No units still give one page.
  int64_t pages = std::max<int64_t>(1, (table.total + UNITS_PER_PAGE - 1) / UNITS_PER_PAGE);

  Html h;
  h << "<form method=\"get\" action=\"/units\" class=\"search\"><label>Tag <input name=\"tag\" "
       "type=\"search\"";
  h.attr("value", q.tag);
  h << "></label><label>Fleet <select name=\"fleet\"><option value=\"\">every fleet</option>";
  for (const std::string& name : fleet_names(reg)) {
    h << "<option";
    h.attr("value", name);
    if (q.fleet && *q.fleet == name) h << " selected";
    h << ">";
    h.text(name);
    h << "</option>";
  }
  // Carries the order over to a new search. The page number is left out on purpose of the form's
  // fields, so a search starts again at page 1.
  h << "</select></label><input type=\"hidden\" name=\"sort\"";
  h.attr("value", q.sort);
  h << "><button type=\"submit\">Search</button></form>";

  h << "<p class=\"count\">";
  h.number(table.total);
  if (table.total == 1) h << " unit"; else h << " units";
  if (table.total > 0) {
    h << ", page ";
    h.number(q.page);
    h << " of ";
    h.number(pages);
  }
  h << "</p>";
  if (table.rows.empty()) {
    h << "<p>No unit matches.</p>";
    return h;
  }
  auto header = [&](Markup label, const char* key) {
    std::string k = key;
    bool current = q.sort == k || q.sort == "-" + k;
    // Choosing the column already sorted upwards turns it downwards; any other state sorts it
    // upwards. For the Tag header "tag" leads to "-tag", while "-tag" and "fleet" lead to "tag".
    std::string next = q.sort == k ? "-" + k : k;
    h << "<th><a";
    h.attr("href", page_link(q, next, 1));
    h << ">" << label;
    if (current && q.sort[0] == '-') h << " \xE2\x96\xBE";  // a triangle down
    if (current && q.sort[0] != '-') h << " \xE2\x96\xB4";  // up
    h << "</a></th>";
  };
  h << "<div class=\"scroll\"><table class=\"units\"><thead><tr>";
  header("Tag", "tag");
  header("Fleet", "fleet");
  h << "<th>Personality</th><th>Software</th><th>Last event (UTC)</th><th>Outcome</th></tr></thead><tbody>";
  for (const UnitRow& r : table.rows) {
    h << "<tr><td><a";
    h.attr("href", unit_link(r.tag));
    h << ">";
    h.text(r.tag);
    h << "</a></td>";
    text_cell(h, r.fleet.value_or(""));
    text_cell(h, r.personality);
    text_cell(h, r.radio_software);
    text_cell(h, r.has_event ? r.operation + " " + shown_time(r.time) : "");
    text_cell(h, r.running ? "running" : r.outcome);
    h << "</tr>";
  }
  h << "</tbody></table></div><nav class=\"pager\">";
  if (q.page > 1) {
    h << "<a";
    h.attr("href", page_link(q, q.sort, 1));
    h << ">First</a><a rel=\"prev\"";
    h.attr("href", page_link(q, q.sort, q.page - 1));
    h << ">Previous</a>";
  }
  if (q.page < pages) {
    h << "<a rel=\"next\"";
    h.attr("href", page_link(q, q.sort, q.page + 1));
    h << ">Next</a><a";
    h.attr("href", page_link(q, q.sort, pages));
    h << ">Last</a>";
  }
  h << "</nav>";
  return h;
}

Html unit_page(Register& reg, const RegisteredUnit& unit, const Viewer&) {
  Html h;
  h << "<dl class=\"unit\"><dt>Tag</dt><dd>";
  h.text(unit.tag);
  h << "</dd><dt>Fleet</dt><dd>";
  h.text(unit.fleet.value_or(""));
  h << "</dd><dt>Band</dt><dd>";
  // The range is checked before the cast, which would otherwise wrap 256 round to 0 and name the
  // wrong band. A number that band_name does not know is shown as digits.
  if (unit.band && *unit.band >= 0 && *unit.band <= 255) {
    const char* name = band_name(static_cast<uint8_t>(*unit.band));
    h.text(name != nullptr ? name : std::to_string(*unit.band));
  }
  h << "</dd><dt>Channels</dt><dd>";
  if (unit.channels) h.number(*unit.channels);
  h << "</dd><dt>Note</dt><dd>";
  h.text(unit.note);
  h << "</dd><dt>Added (UTC)</dt><dd>";
  h.text(shown_time(unit.created_at));
  h << "</dd></dl>";

  std::vector<UnitEvent> events = reg.history(unit.id);
  h << "<h2>History</h2>";
  if (events.empty()) {
    h << "<p>No event yet.</p>";
    return h;
  }
  // Runs parallel to `events`: after[i] belongs to events[i]. All are decoded up front because the
  // table needs the damage marks and the differences look back at earlier events.
  std::vector<ImageAfter> after(events.size());
  for (size_t i = 0; i < events.size(); i++) after[i] = decoded_after(reg, events[i]);
  h << "<div class=\"scroll\"><table class=\"history\"><thead><tr><th>#</th><th>Started (UTC)</th>"
       "<th>Bench</th><th>Technician</th><th>Operation</th><th>Outcome</th><th>Image before</th>"
       "<th>Image after</th><th>Personality</th></tr></thead><tbody>";
  // Counts down through an unsigned index: the test reads i before lowering it, so the body sees
  // size - 1 down to 0 and the loop ends without going below zero.
  for (size_t i = events.size(); i-- > 0;) {
    const UnitEvent& e = events[i];
    h << "<tr><td><a";
    // Must match the id given to the event's details element further down, or the link leads
    // nowhere.
    h.attr("href", "#event-" + std::to_string(e.number));
    h << ">";
    h.number(e.number);
    h << "</a></td>";
    text_cell(h, shown_time(e.started_at));
    text_cell(h, e.bench);
    text_cell(h, e.technician);
    text_cell(h, e.operation);
    text_cell(h, event_outcome(e));
    // Loops over the addresses of the two fields, not their values, so the comparisons below can
    // tell the columns apart even when both hold the same hash.
    for (const std::string* sha : {&e.image_before, &e.image_after}) {
      h << "<td>";
      if (!sha->empty()) {
        h << "<a";
        h.attr("href", download_link(unit.tag, e.number, sha == &e.image_before ? "before" : "after"));
        h.attr("title", *sha);
        h << ">";
        h.text(short_sha(*sha));
        h << "</a>";
        if (sha == &e.image_after && after[i].damaged) h << " <span class=\"damaged\">checksum wrong</span>";
      }
      h << "</td>";
    }
    h << "<td>";
    if (!e.personality_sha256.empty()) {
      h << "<a";
      h.attr("href", download_link(unit.tag, e.number, "personality"));
      h << ">";
      h.text(e.personality_name.empty() ? short_sha(e.personality_sha256) : e.personality_name);
      h << "</a>";
    }
    h << "</td></tr>";
  }
  h << "</tbody></table></div>";

  // Each event's personality and what changed from the last good one before,
  // newest first: an image with a wrong checksum is never the base of a
  // difference, and is named where it is shown or passed over.
  for (size_t i = events.size(); i-- > 0;) {
    const UnitEvent& e = events[i];
    h << "<details class=\"event\"";
    h.attr("id", "event-" + std::to_string(e.number));
    h << "><summary>Event ";
    h.number(e.number);
    h << ": ";
    h.text(e.operation + ", " + event_outcome(e) + ", " + shown_time(e.started_at) + " UTC");
    h << "</summary>";
    if (!e.final_line.empty()) {
      h << "<p class=\"final\">";
      h.text(e.final_line);
      h << "</p>";
    }
    std::optional<Personality> file;
    if (!e.personality_sha256.empty()) {
      std::optional<Bytes> bytes = reg.personality(e.personality_sha256);
      if (bytes) {
        Personality p;
        // Zeroed first, as a stored file shorter than the structure fills only its start; a longer
        // one is cut to fit.
        memset(p.bytes, 0, sizeof p.bytes);
        memcpy(p.bytes, bytes->data(), std::min<size_t>(bytes->size(), sizeof p.bytes));
        file = p;
      }
    }
    // The event's own file takes precedence, and the decoded image is reported only when no file
    // can be read. The difference further down uses the decoded images in either case.
    if (file) {
      h << "<h3>Personality file ";
      h.text(e.personality_name);
      h << "</h3><pre class=\"report\">";
      h.text(report_text(*file, e.personality_name));
      h << "</pre>";
    } else if (after[i].personality) {
      h << "<h3>Personality the radio held after it</h3><pre class=\"report\">";
      h.text(report_text(*after[i].personality, unit.tag));
      h << "</pre>";
    }
    if (after[i].damaged) h << "<p class=\"damaged\">The image after it has a wrong checksum.</p>";
    if (after[i].personality) {
      size_t before = i;
      const UnitEvent* passed = nullptr;  // the latest damaged image passed over
      // Walks back from the event just before i, skipping those that did not decode and stopping
      // at the first good one. If event 0 is good, 1 is damaged, 2 has no image and i is 3, it
      // skips 2, notes 1 in `passed` and stops at 0.
      while (before-- > 0) {
        if (!after[before].personality) continue;
        if (!after[before].damaged) break;
        if (passed == nullptr) passed = &events[before];
      }
      // When the walk finds no good image, the last decrement wraps `before` to the largest
      // size_t, so this test fails and no difference is shown. It also keeps events[before] within
      // range.
      if (before < i) {
        std::vector<std::string> lines = personality_diff(*after[before].personality, *after[i].personality);
        h << "<h3>Changes from event ";
        h.number(events[before].number);
        h << "</h3>";
        if (passed != nullptr) {
          h << "<p class=\"damaged\">Event ";
          h.number(passed->number);
          h << "'s image has a wrong checksum; the last good one is event ";
          h.number(events[before].number);
          h << "'s.</p>";
        }
        if (lines.empty()) {
          h << "<p>The radio held the same personality.</p>";
        } else {
          h << "<pre class=\"diff\">";
          for (const std::string& line : lines) {
            h.text(line);
            h << "\n";
          }
          h << "</pre>";
        }
      }
    }
    if (!e.transcript.empty()) {
      h << "<h3>Link transcript</h3><pre class=\"transcript\">";
      h.text(e.transcript);
      h << "</pre>";
    }
    h << "</details>";
  }
  return h;
}

// Returns "" on success and otherwise a message for the reader. `out` is written only just before
// a successful return, so it stays untouched when a message comes back.
std::string find_download(Register& reg, const std::string& tag, const std::string& event,
                          const std::string& what, Download& out) {
  std::optional<RegisteredUnit> unit = reg.find_unit(tag);
  if (!unit) return "There is no unit " + tag + " in the register.";
  for (const UnitEvent& e : reg.history(unit->id)) {
    // Compares as text, so nothing has to be parsed: "01" or "x" simply match no event. Past this
    // line `event` is known to be a plain number, fit for a file name.
    if (std::to_string(e.number) != event) continue;
    std::string base = safe_file_name(tag) + "-" + event;
    if (what == "before" || what == "after") {
      const std::string& sha = what == "before" ? e.image_before : e.image_after;
      std::optional<StoredImage> image = sha.empty() ? std::nullopt : reg.image(sha);
      // Covers both an event without a hash and a hash for which the register returns no image.
      // The checksum is not consulted, so a damaged image can be downloaded too.
      if (!image) return "Event " + event + " of " + tag + " has no image " + what + " it.";
      out.bytes = image->bytes;
      out.file_name = base + "-" + what + ".img";
      return "";
    }
    if (what == "personality") {
      std::optional<Bytes> bytes = e.personality_sha256.empty() ? std::nullopt : reg.personality(e.personality_sha256);
      if (!bytes) return "Event " + event + " of " + tag + " has no personality file.";
      out.bytes = *bytes;
      std::string name = e.personality_name;
      size_t slash = name.find_last_of("/\\");
      if (slash != std::string::npos) name = name.substr(slash + 1);
      // A personality keeps its own name, cut to its last path part and cleaned; only when none is
      // left is a name made from the tag and the event number.
      out.file_name = name.empty() ? base + ".per" : safe_file_name(name);
      return "";
    }
    return "There is no download " + what + ": before, after or personality.";
  }
  return "Unit " + tag + " has no event " + event + ".";
}
