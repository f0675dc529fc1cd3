// Live parts of a page: an element with data-live="URL" is replaced by the
// fragments that the server-sent event stream at URL sends. Without this
// script (or without JavaScript) the pages work the same, only not live.
"use strict";
document.addEventListener("DOMContentLoaded", () => {
  for (const part of document.querySelectorAll("[data-live]")) {
    const status = document.getElementById(part.dataset.liveStatus || "");
    const source = new EventSource(part.dataset.live);
    source.addEventListener("update", (event) => {
      // The fragment is made on the server, every register text escaped there.
      const t = document.createElement("template");
      t.innerHTML = event.data;
      part.replaceChildren(t.content);
      if (status) status.textContent = "live, updated " + new Date().toLocaleTimeString();
    });
    source.addEventListener("error", () => {
      if (status) status.textContent = "reconnecting\u2026";
    });
  }
});
