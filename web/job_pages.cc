// Jobs, benches, queueing and cancelling in the web view.
#include "web/job_pages.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "fleet/facts.h"
#include "personality/image.h"
#include "personality/personality.h"
#include "register/jobs.h"
#include "testing/memory_file_system.h"  // the upload as a file, for radwrite's checks
#include "web/web_queries.h"
#include "write/encode.h"

namespace {

// Builds the job, bench and queue parts of the web view and carries out the queue and cancel
// forms. The *_part functions make the content that changes, and the matching *_page functions
// wrap it in an element whose data-live attribute names the address of that part. The form
// functions check the viewer's capabilities themselves, whatever the page offered, then validate
// the input, and only then call JobQueue. They report through a status, 0 for success, and a
// message filled in either way.
constexpr int JOBS_SHOWN = 200;
// Serves both as the list of accepted filters in job_state_or_all and as the order of the tabs in
// jobs_page, so a state added here appears in both.
const char* const STATES[] = {JOB_QUEUED, JOB_RUNNING, JOB_DONE, JOB_FAILED, JOB_CANCELLED};

std::string job_what(const Job& j) {
  if (j.operation == JOB_WRITE) return "write " + j.personality_name;
  if (j.operation == JOB_RESTORE) return "restore event " + std::to_string(j.restore_at);
  return j.operation;
}

// The tags of a form's text: separated by line ends, spaces or commas.
std::vector<std::string> tags_of(const std::string& text) {
  std::vector<std::string> tags;
  // Holds the tags already taken, so a repeated tag yields one entry at its first position: "T-2,
  // T-1 T-2" gives T-2, T-1.
  std::set<std::string> seen;
  std::string tag;
  // Runs of separators, such as the comma and space in "T-1, T-2" or a CR LF pair, call this with
  // an empty tag, which is skipped.
  auto flush = [&] {
    if (!tag.empty() && seen.insert(tag).second) tags.push_back(tag);
    tag.clear();
  };
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == ',') flush(); else tag += c;
  }
  // The last tag usually has no separator after it and would be lost without this call.
  flush();
  return tags;
}

}  // namespace

std::string job_state_or_all(const std::string& state) {
  for (const char* s : STATES) {
    if (state == s) return state;
  }
  return "";
}

Html jobs_part(Register& reg, const std::string& state, const Viewer& v) {
  Html h;
  // The counts ignore `state`: they cover the whole jobs table even when the table below shows a
  // single state.
  auto counts = reg.database().prepare("SELECT state, COUNT(*) FROM jobs GROUP BY state");
  h << "<p class=\"count\">";
  bool first = true;
  while (counts->step()) {
    if (!first) h << ", ";
    first = false;
    h.number(counts->column_int64(1));
    h << " ";
    h.text(counts->column_text(0));
  }
  // `first` is still true only when the query gave no row, which means that the jobs table is
  // empty.
  if (first) h << "No job yet.";
  h << "</p>";
  std::vector<Job> jobs = JobQueue(reg).jobs(state.empty() ? std::nullopt : std::optional<std::string>(state));
  if (jobs.empty()) return h;
  // Reverse before cutting: resize drops entries from the end, so the order at this point decides
  // which jobs stay.
  std::reverse(jobs.begin(), jobs.end());
  if (jobs.size() > JOBS_SHOWN) {
    h << "<p class=\"count\">The newest ";
    h.number(JOBS_SHOWN);
    h << " are shown.</p>";
    jobs.resize(JOBS_SHOWN);
  }
  // Decides the extra header cell as well as the extra cell in each row; the two must agree or the
  // columns shift.
  bool can_cancel = v.signed_in && (v.capabilities & CAN_CANCEL) != 0;
  h << "<div class=\"scroll\"><table class=\"jobs\"><thead><tr><th>Job</th><th>Unit</th><th>What</th>"
       "<th>State</th><th>Bench</th><th>Attempts</th><th>Queued (UTC)</th><th>By</th><th>Ended (UTC)</th>"
       "<th>Reasons</th>";
  if (can_cancel) h << "<th></th>";
  h << "</tr></thead><tbody>";
  for (const Job& j : jobs) {
    h << "<tr";
    h.attr("id", "job-" + std::to_string(j.id));
    h.attr("class", "job-" + j.state);
    h << "><td>";
    h.number(j.id);
    h << "</td><td><a";
    h.attr("href", "/unit?tag=" + url_encode(j.tag));
    h << ">";
    h.text(j.tag);
    h << "</a></td>";
    text_cell(h, job_what(j));
    h << "<td class=\"state\">";
    h.text(j.state);
    h << "</td>";
    text_cell(h, j.bench);
    text_cell(h, std::to_string(j.attempts) + " of " + std::to_string(j.max_attempts));
    text_cell(h, shown_time(j.queued_at));
    text_cell(h, j.queued_by);
    text_cell(h, shown_time(j.ended_at));
    text_cell(h, j.reasons);
    if (can_cancel) {
      h << "<td>";
      // A job that has ended gets an empty cell instead of a form, which keeps the row as wide as
      // the header.
      if (j.state == JOB_QUEUED || j.state == JOB_RUNNING) {
        h << "<form method=\"post\" action=\"/jobs/cancel\" class=\"inline\">";
        hidden_token(h, v);
        h << "<input type=\"hidden\" name=\"id\"";
        h.attr("value", std::to_string(j.id));
        h << "><button type=\"submit\" class=\"danger\">Cancel</button></form>";
      }
      h << "</td>";
    }
    h << "</tr>";
  }
  h << "</tbody></table></div>";
  return h;
}

Html jobs_page(Register& reg, const std::string& state, const Viewer& v) {
  Html h;
  h << "<nav class=\"tabs\">";
  // `state` is compared exactly with each tab's own value, so the current tab is marked only if
  // the caller passes "" or one of STATES, as job_state_or_all returns.
  auto tab = [&](const std::string& s, const std::string& label) {
    h << "<a";
    h.attr("href", s.empty() ? std::string("/jobs") : "/jobs?state=" + s);
    if (s == state) h << " aria-current=\"page\"";
    h << ">";
    h.text(label);
    h << "</a>";
  };
  tab("", "every state");
  for (const char* s : STATES) tab(s, s);
  h << "</nav><p class=\"live\" id=\"live-status\">Reload the page to see changes (live with JavaScript).</p>"
       "<div id=\"jobs\" data-live-status=\"live-status\"";
  // The live address repeats the filter, so the part fetched from it can match the tab that is
  // open. For every state the value is simply empty.
  h.attr("data-live", "/jobs/live?state=" + url_encode(state));
  h << ">";
  h.append(jobs_part(reg, state, v));
  h << "</div>";
  return h;
}

Html benches_part(Register& reg) {
  Html h;
  std::vector<BenchBeat> benches = JobQueue(reg).benches();
  if (benches.empty()) {
    h << "<p>No bench has been heard of: benches appear here while radfleet work runs.</p>";
    return h;
  }
  // Read once, so that the ages of all benches are measured against the same moment.
  int64_t now = utc_ms(utc_now());
  for (const BenchBeat& b : benches) {
    // Whole seconds, rounded down: 30999 ms gives 30 and still counts as heard, while 31000 ms
    // gives 31, is above SILENT_AFTER_S and counts as silent.
    int64_t age_s = (now - utc_ms(b.seen_at)) / 1000;
    h << "<section class=\"bench\"><h2>";
    h.text(b.name);
    h << "</h2><p>";
    h.text(b.host + ", " + b.technician + ", running since " + shown_time(b.started_at) + " UTC; ");
    if (age_s > SILENT_AFTER_S) {
      h << "<strong class=\"silent\">silent</strong> since ";
      h.text(shown_time(b.seen_at));
      h << " UTC";
    } else {
      h << "heard ";
      // A heartbeat stamped later than this clock gives a negative age, which is shown as 0.
      h.number(std::max<int64_t>(0, age_s));
      h << " s ago";
    }
    h << "</p><div class=\"scroll\"><table class=\"ports\"><thead><tr><th>Port</th><th>Unit</th><th>Job</th>"
         "<th>State</th></tr></thead><tbody>";
    for (const BenchPort& p : b.ports) {
      h << "<tr>";
      text_cell(h, p.device);
      h << "<td>";
      if (!p.tag.empty()) {
        h << "<a";
        h.attr("href", "/unit?tag=" + url_encode(p.tag));
        h << ">";
        h.text(p.tag);
        h << "</a>";
      }
      h << "</td>";
      // Job number 0 stands for a port with no job and is shown as an empty cell.
      text_cell(h, p.job != 0 ? std::to_string(p.job) : "");
      text_cell(h, p.state);
      h << "</tr>";
    }
    h << "</tbody></table></div></section>";
  }
  return h;
}

Html benches_page(Register& reg) {
  Html h;
  h << "<p class=\"live\" id=\"live-status\">Reload the page to see changes (live with JavaScript).</p>"
       "<div id=\"benches\" data-live=\"/benches/live\" data-live-status=\"live-status\">";
  h.append(benches_part(reg));
  h << "</div>";
  return h;
}

// `message` is a refusal to show above a fresh form; the fields are not filled in again from the
// earlier submission. The fleet list is offered only to a viewer with CAN_QUEUE_FLEET, and
// queue_from_form checks that capability again because a request need not come from this form.
Html queue_page(Register& reg, const Viewer& v, const std::string& message) {
  Html h;
  if (!message.empty()) {
    h << "<p class=\"refusal\">";
    h.text(message);
    h << "</p>";
  }
  h << "<form method=\"post\" action=\"/queue\" enctype=\"multipart/form-data\" class=\"queue\">";
  hidden_token(h, v);
  h << "<fieldset><legend>Units</legend><label>Tags, one a line <textarea name=\"tags\" rows=\"4\">"
       "</textarea></label>";
  if ((v.capabilities & CAN_QUEUE_FLEET) != 0) {
    h << "<label>or every unit of the fleet <select name=\"fleet\"><option value=\"\">no fleet</option>";
    for (const std::string& name : fleet_names(reg)) {
      h << "<option";
      h.attr("value", name);
      h << ">";
      h.text(name);
      h << "</option>";
    }
    h << "</select></label>";
  }
  h << "</fieldset><fieldset><legend>Personality to write</legend>"
       "<label class=\"choice\"><input type=\"radio\" name=\"source\" value=\"upload\" checked> a file "
       "<input type=\"file\" name=\"upload\"></label>"
       "<label class=\"choice\"><input type=\"radio\" name=\"source\" value=\"register\"> one the register "
       "holds <select name=\"personality\">";
  for (const NamedPersonality& p : register_personalities(reg)) {
    h << "<option";
    // The option shows a name and a short hash but submits the whole SHA-256, which is what
    // queue_from_form looks up in the register.
    h.attr("value", p.sha256);
    h << ">";
    h.text(p.name + " (" + p.sha256.substr(0, 12) + ")");
    h << "</option>";
  }
  h << "</select></label></fieldset><button type=\"submit\">Queue</button></form>";
  return h;
}

// Works in stages: capabilities, the choice of units, the personality, its encoding into an image,
// and last the queueing. Each refusal returns before JobQueue is reached, so new checks belong
// above that point.
int queue_from_form(Register& reg, const Viewer& v, const QueueForm& form, std::string& message) {
  if (!v.signed_in || (v.capabilities & CAN_QUEUE) == 0) {
    message = "Your account may not queue jobs (a technician or supervisor may).";
    return 403;
  }
  std::vector<std::string> tags = tags_of(form.tags);
  if (!form.fleet.empty() && (v.capabilities & CAN_QUEUE_FLEET) == 0) {
    message = "Your account may not queue a whole fleet (a supervisor may).";
    return 403;
  }
  // True when both are empty or both are given, so one test refuses both cases. Tags holding only
  // separators count as none, because tags_of returns an empty list for them.
  if (form.fleet.empty() == tags.empty()) {
    message = "Name the units (their tags) or a fleet, not both.";
    return 400;
  }
  JobOrder order;
  order.operation = JOB_WRITE;
  order.queued_by = v.name;
  if (form.source == "upload") {
    std::string name = form.upload_name;
    size_t slash = name.find_last_of("/\\");
    // Drops any path sent with the name, with either kind of slash: "C:\files\a.per" becomes
    // "a.per". A name that ends in a slash becomes empty and falls back to "upload".
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.empty()) name = "upload";
    if (form.upload.empty()) {
      message = "Choose the personality file to upload.";
      return 400;
    }
    // The bytes pass radwrite's own checks before anything is stored.
    MemoryFileSystem fs;
    // personality_facts reads from a file system, so the upload is given to it as an in-memory
    // file under the same name, which its error message can then be shown with.
    fs.files[name].assign(form.upload.begin(), form.upload.end());
    Personality p;
    PersonalityFacts facts = personality_facts(fs, name, p);
    if (!facts.usable) {
      message = name + " cannot be written: " + facts.error;
      return 400;
    }
    order.personality_name = name;
    order.personality.assign(p.bytes, p.bytes + PERSONALITY_SIZE);
  } else if (form.source == "register") {
    std::optional<Bytes> bytes = reg.personality(form.personality);
    // The size must be exact: the memcpy below takes PERSONALITY_SIZE bytes from this buffer
    // whatever its length.
    if (!bytes || bytes->size() != PERSONALITY_SIZE) {
      message = "The register holds no such personality.";
      return 404;
    }
    order.personality = *bytes;
    // The form sends only the hash, so the name shown for the job is looked up in the register's
    // list.
    for (const NamedPersonality& p : register_personalities(reg)) {
      if (p.sha256 == form.personality) order.personality_name = p.name;
    }
  } else {
    message = "Choose where the personality comes from: a file or the register.";
    return 400;
  }
  Personality p;
  // Both sources meet here with exactly PERSONALITY_SIZE bytes in the order, so an uploaded and a
  // registered personality are encoded in the same way.
  memcpy(p.bytes, order.personality.data(), PERSONALITY_SIZE);
  uint8_t image[IMAGE_BUFFER_SIZE] = {};
  // encode_options runs before encode_channels, since its result is an argument, and image_seal
  // comes last, once the contents are complete. Changing the image after the seal would leave the
  // seal out of step with it.
  encode_channels(p, image, encode_options(p, image));
  image_seal(image);
  order.image.assign(image, image + IMAGE_SIZE);
  JobQueue queue(reg);
  // Just one of tags and fleet is set by now. The message counts the jobs returned, not the tags
  // typed.
  std::vector<Job> jobs = form.fleet.empty() ? queue.queue(tags, order) : queue.queue_fleet(form.fleet, order);
  message = "Queued " + std::to_string(jobs.size()) + (jobs.size() == 1 ? " job" : " jobs") + ": write " +
            order.personality_name + ".";
  return 0;
}

int cancel_from_form(Register& reg, const Viewer& v, const std::string& id, std::string& message) {
  if (!v.signed_in || (v.capabilities & CAN_CANCEL) == 0) {
    message = "Your account may not cancel jobs (a technician or supervisor may).";
    return 403;
  }
  // Up to 18 digits always fit in 64 bits, so std::stoll below cannot throw. Signs, spaces and an
  // empty id are refused here as well.
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) {
    message = "There is no job " + id + ".";
    return 404;
  }
  if (!JobQueue(reg).cancel(std::stoll(id), utc_now())) {
    message = "Job " + id + " has ended already.";
    return 409;
  }
  message = "Job " + id + " cancelled.";
  return 0;
}
