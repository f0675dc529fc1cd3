// radunit serve in Chromium: log in, find a unit, open its history and the
// difference, see markup from the register shown as text, queue a job for the
// unit and watch it finish live while a bench (radfleet work, on a simulated
// radio) does it, log out; pages at 1280x800 and at a phone's 390 px, saved
// as screenshots in the build folder.
// Usage: node browser_test.mjs BUILD-DIR CHROMIUM MODULES-DIR
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [build, chromiumPath, modules] = process.argv.slice(2);
const { chromium } = await import(join(modules, "node_modules", "playwright-core", "index.mjs"));

const work = mkdtempSync(join(tmpdir(), "browser-test-"));
const shots = join(build, "web", "browser_test", "screenshots");
mkdirSync(shots, { recursive: true });
const place = "sqlite:" + join(work, "register.db");
const radunit = join(build, "bin", "radunit");
const MARKUP = "<script>alert(1)</script>";
const failures = [];
let server = null;
let bench = null;
let context = null;

function check(ok, what) {
  if (!ok) failures.push(what);
  console.log((ok ? "ok   " : "FAIL ") + what);
}

function run(program, args, input = "") {
  const r = spawnSync(program, args, { input, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${program} ${args.join(" ")}: ${r.stderr || r.error}`);
  return r.stdout;
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitForServer(base) {
  for (let i = 0; i < 200; i++) {
    try {
      const res = await fetch(base + "/login");
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("radunit serve did not answer");
}

try {
  // A register: 120 units with four events each, a supervisor and a viewer,
  // and a unit whose every text is markup.
  run(join(build, "tests", "register_fill"),
      [place, "120", "4", "sue:supervisor:sue-password", "vera:viewer:vera-password"]);
  run(radunit, ["--register", place, "add", MARKUP, "--fleet", MARKUP, "--note", "<img src=x onerror=alert(2)>"]);

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  server = spawn(radunit, ["--register", place, "serve", "--listen", `127.0.0.1:${port}`],
                 { stdio: ["ignore", "inherit", "inherit"] });
  await waitForServer(base);

  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: chromiumPath, headless: true, args, viewport: { width: 1280, height: 800 },
  });
  context.setDefaultTimeout(10000);
  const page = context.pages()[0] || (await context.newPage());
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("dialog", (d) => { problems.push("a dialog: " + d.message()); d.dismiss(); });

  // No session: the login page.
  await page.goto(base + "/units");
  check(new URL(page.url()).pathname === "/login", "without a session /units leads to the login page");
  await page.screenshot({ path: join(shots, "login-1280.png") });

  await page.fill("input[name=name]", "sue");
  await page.fill("input[name=password]", "sue-password");
  await page.click("button:has-text('Log in')");
  await page.waitForURL(base + "/units");
  check(await page.locator(".who").innerText().then((t) => t.includes("sue (supervisor)")), "logged in as sue");
  check((await page.locator("table.units tbody tr").count()) === 50, "the first page holds 50 units");
  await page.screenshot({ path: join(shots, "units-1280.png") });

  // Find a unit by its tag, open it.
  await page.fill("input[name=tag]", "000042");
  await page.click("button:has-text('Search')");
  await page.waitForURL(/tag=000042/);
  check((await page.locator("table.units tbody tr").count()) === 1, "the search finds one unit");
  await page.click("a:has-text('T-000042')");
  await page.waitForURL(/\/unit\?tag=T-000042/);
  check((await page.locator("table.history tbody tr").count()) === 4, "its history shows four events");
  const latest = page.locator("details.event").first();
  await latest.locator("summary").click();
  const diff = latest.locator("pre.diff");
  check(await diff.isVisible(), "the newest event opens to show its difference");
  check(/channel \d+ rx_freq [\d.]+ -> [\d.]+/.test(await diff.innerText()),
        "the difference is in perconv --diff's words");
  check((await latest.locator("pre.report").innerText()).includes("FLEET PERSONALITY"),
        "the personality is shown as perprint prints it");
  await page.screenshot({ path: join(shots, "unit-1280.png"), fullPage: true });
  const download = page.waitForEvent("download");
  await page.locator("table.history tbody tr").first().locator("td:nth-child(8) a").click();
  const file = await download;
  check(/^T-000042-4-after\.img$/.test(file.suggestedFilename()), "the image after downloads by name");

  // Markup from the register stays text.
  await page.goto(base + "/units?tag=" + encodeURIComponent(MARKUP));
  check((await page.locator("table.units tbody tr td a").first().innerText()) === MARKUP,
        "a tag of markup is shown as text");
  await page.click("table.units tbody tr td a");
  await page.waitForURL(/\/unit\?tag=/);
  check((await page.locator("h1").innerText()) === "Unit " + MARKUP, "and as the unit's heading");
  check((await page.locator("dl.unit dd").nth(4).innerText()) === "<img src=x onerror=alert(2)>",
        "a note of markup is shown as text");

  // Queue a write for the unit with a personality the register holds.
  await page.goto(base + "/queue");
  await page.fill("textarea[name=tags]", "T-000042");
  await page.check("input[name=source][value=register]");
  const chosen = (await page.locator("select[name=personality] option").first().innerText()).split(" ")[0];
  await page.screenshot({ path: join(shots, "queue-1280.png") });
  await page.click("button:has-text('Queue')");
  await page.waitForURL(/\/jobs\?state=queued/);
  const row = page.locator("table.jobs tbody tr").first();
  const jobRow = await row.getAttribute("id");
  check((await row.locator(".state").innerText()) === "queued" &&
        (await row.innerText()).includes("write " + chosen), `the job (${jobRow}, write ${chosen}) is queued`);

  // The jobs page stays open while a bench takes the unit's tag and does the job.
  await page.goto(base + "/jobs");
  await page.waitForFunction(() => document.getElementById("live-status").textContent.startsWith("live"));
  await page.evaluate(() => { window.stillTheSamePage = true; });
  const radio = "sim:--memory " + join(work, "radio");
  bench = spawn(join(build, "bin", "radfleet"),
                ["--log", join(work, "bench.jsonl"), "work", "--bench", "bench-7", "--register", place,
                 "--technician", "ann", radio], { stdio: ["pipe", "pipe", "pipe"] });
  let benchSaid = "";
  bench.stdout.on("data", (d) => { benchSaid += d; });
  bench.stderr.on("data", (d) => { benchSaid += d; });
  bench.stdin.write(`${radio} T-000042\n`);
  await page.waitForSelector(`#${jobRow}.job-running, #${jobRow}.job-done`, { timeout: 30000 });
  await page.waitForSelector(`#${jobRow}.job-done`, { timeout: 60000 });
  check(await page.evaluate(() => window.stillTheSamePage === true),
        "the job showed done live, without a reload");
  await page.screenshot({ path: join(shots, "jobs-1280.png") });
  await page.goto(base + "/benches");
  check((await page.locator("section.bench h2").allInnerTexts()).includes("bench-7"),
        "the bench is on the benches page");
  await page.screenshot({ path: join(shots, "benches-1280.png") });
  bench.stdin.end();
  const benchStatus = await new Promise((r) => bench.once("exit", (code) => r(code)));
  bench = null;
  check(benchStatus === 0, `the bench ended with 0 (${benchStatus}): ${benchSaid.trim().split("\n").pop()}`);
  await page.goto(base + "/unit?tag=T-000042");
  const newest = (await page.locator("table.history tbody tr").first().innerText());
  check(newest.includes("bench-7") && newest.includes("write"), "the unit's history shows the bench's write");

  // A phone's width: no page wider than the screen, the tables scroll in their box.
  await page.setViewportSize({ width: 390, height: 844 });
  for (const [name, path] of [["units", "/units"], ["unit", "/unit?tag=T-000042"], ["jobs", "/jobs"],
                              ["login", "/login"]]) {
    await page.goto(base + path);
    if (name === "unit") await page.locator("details.event summary").first().click();
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    check(wide <= 390, `the ${name} page fits 390 px (${wide} px wide)`);
    await page.screenshot({ path: join(shots, `${name}-390.png`), fullPage: name !== "units" });
  }
  await page.setViewportSize({ width: 1280, height: 800 });

  // Log out: the session is gone.
  await page.goto(base + "/units");
  await page.click("button:has-text('Log out')");
  await page.waitForURL(/\/login$/);
  await page.goto(base + "/units");
  check(new URL(page.url()).pathname === "/login", "after logging out /units leads to the login page again");

  check(problems.length === 0, "no script error, policy violation or dialog: " + JSON.stringify(problems));
} catch (e) {
  failures.push(String(e && e.stack ? e.stack : e));
  console.log("FAIL " + e);
} finally {
  if (context) await context.close().catch(() => {});
  if (bench) {
    bench.kill("SIGTERM");
    await new Promise((r) => bench.once("exit", r));
  }
  if (server) {
    server.kill("SIGTERM");
    await new Promise((r) => server.once("exit", r));
  }
  rmSync(work, { recursive: true, force: true });
}
console.log(`browser_test: ${failures.length === 0 ? "passed" : failures.length + " failed"}; screenshots in ${shots}`);
process.exit(failures.length === 0 ? 0 : 1);
