// The web view's pages of work: the jobs by state (live while benches work),
// the benches as their heartbeats show them, and the forms that queue a job
// and cancel one.
#pragma once

#include <stdint.h>

#include <string>

#include "register/register.h"
#include "web/html.h"
#include "web/pages.h"

// The jobs page: a tab per state, and its live part (jobs_part).
Html jobs_page(Register& reg, const std::string& state, const Viewer& viewer);
// The live part of the jobs page for `state` ("" for every state): the count of
// each state and the table of the newest jobs, with a Cancel form on each open
// job for a viewer who may cancel.
Html jobs_part(Register& reg, const std::string& state, const Viewer& viewer);
// "" or a state a job can be in; anything else is "".
std::string job_state_or_all(const std::string& state);

// The benches page and its live part: each bench, when it was last heard of
// (a bench silent for longer than SILENT_AFTER_S is shown as silent), and each
// of its ports with the unit and job on it.
constexpr int SILENT_AFTER_S = 30;
Html benches_page(Register& reg);
Html benches_part(Register& reg);

// The form that queues a write for units named one by one (or for a fleet, for
// a viewer who may), with a personality uploaded or chosen from the register.
Html queue_page(Register& reg, const Viewer& viewer, const std::string& message);

// What a submitted queue form holds.
struct QueueForm {
  std::string tags;         // tags, one a line (or separated by spaces or commas)
  std::string fleet;        // or a fleet
  std::string source;       // "upload" or "register"
  std::string upload_name;  // the uploaded file's name
  std::string upload;       // its bytes
  std::string personality;  // the SHA-256 of a personality the register holds
};
// Queues the form's jobs as `viewer`. Returns 0 with `message` saying what was
// queued, or the HTTP status of the refusal (400, 403, 404) with `message`
// saying why; nothing is stored when it refuses.
int queue_from_form(Register& reg, const Viewer& viewer, const QueueForm& form, std::string& message);

// Cancels job `id` as `viewer`: 0, or the refusal's status with `message`.
int cancel_from_form(Register& reg, const Viewer& viewer, const std::string& id, std::string& message);
