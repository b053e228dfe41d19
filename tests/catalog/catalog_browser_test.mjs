// The catalog in a real browser: Debian's chromium (found on PATH, never a download) driven by
// playwright-core, over a catalog of 200 generated drawings (make_catalog_archive: both
// formats, symbols, turned instances, a damaged drawing, a Latin-1 text, markup in names and
// texts) with a dfconvert report. The site is opened from the file system and from a static
// server on 127.0.0.1 that the test starts (python3 -m http.server) and stops by its process id.
//
// Checked: every drawing shown once with its status and the counts; a search for a room name
// shows exactly the drawings holding it; the status filter; sorting by name, date and size; on
// a drawing page, a layer toggle hides exactly its group, zoom changes the view and "Fit"
// brings it back, a click on a known line shows the fields dfinfo --records gives for it;
// markup in a drawing stays text; no console errors, no failed requests and none outside the
// site; axe-core finds no serious or critical violation; no horizontal scrolling in a narrow
// window. Screenshots of the index and a drawing page are left in DF_TEST_WORK.
//
// Environment: DFCATALOG, DFCONVERT, DFINFO, MAKE_CATALOG_ARCHIVE (the programs), DF_TEST_WORK
// (a scratch folder, made anew). Exit 0 when every check passed, 1 when any failed, 77 when
// chromium or the npm packages (npm ci in tests/catalog, scripts/setup.sh) are missing.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const require = createRequire(import.meta.url);
const env = process.env;
const work = env.DF_TEST_WORK;
let passed = 0, failed = 0;

function check(ok, what) {
  if (ok) { passed++; return true; }
  failed++;
  console.log("FAILED: " + what);
  return false;
}
function skip(why) {
  console.log("skipped: " + why);
  process.exit(77);
}
function findOnPath(name) {
  for (const dir of (env.PATH || "").split(":")) {
    const p = path.join(dir, name);
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch { /* next */ }
  }
  return null;
}
function run(program, args, okStatuses = [0]) {
  try {
    return execFileSync(program, args, { cwd: work, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    if (okStatuses.includes(e.status)) return e.stdout;
    throw new Error(program + " " + args.join(" ") + ": exit " + e.status + "\n" + e.stderr);
  }
}

let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  skip("playwright-core is not installed (npm ci in tests/catalog: bash scripts/setup.sh)");
}
const axePath = (() => { try { return require.resolve("axe-core/axe.min.js"); } catch { return null; } })();
if (!axePath) skip("axe-core is not installed (npm ci in tests/catalog: bash scripts/setup.sh)");
const chromiumPath = findOnPath("chromium");
if (!chromiumPath) skip("chromium is not on PATH (bash scripts/setup.sh installs Debian's)");
for (const v of ["DFCATALOG", "DFCONVERT", "DFINFO", "MAKE_CATALOG_ARCHIVE", "DF_TEST_WORK"])
  if (!env[v]) throw new Error(v + " is not set");

// ---- the archive, its conversion and its catalog -------------------------------------------
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });
run(env.MAKE_CATALOG_ARCHIVE, ["arch", "200", "manifest.json"]);
const manifest = JSON.parse(fs.readFileSync(path.join(work, "manifest.json"), "utf8"));
// a/ is converted, then found converted; b/ converted once; c/ stays legacy. The damaged
// drawing fails both times.
run(env.DFCONVERT, ["-q", "-r", "arch/a"], [1]);
run(env.DFCONVERT, ["-q", "-r", "--report", "report.jsonl", "arch/a", "arch/b"], [1]);
const started = Date.now();
run(env.DFCATALOG, ["-q", "-j", "2", "-r", "arch", "--report", "report.jsonl", "-o", "site"]);
console.log("catalog of " + manifest.length + " drawings made in " + (Date.now() - started) + " ms");
const site = path.join(work, "site");
const catalog = JSON.parse(fs.readFileSync(path.join(site, "catalog.json"), "utf8")).drawings;
const byPath = new Map(catalog.map((e) => [e.path, e]));
const expectedStatus = (d) => d.damaged ? "failed" : { a: "already-converted", b: "converted", c: "legacy" }[d.folder];

// What a search must find: the drawings of which the title, file name, folder, a layer or
// symbol name or a text holds the query (any case, runs of spaces as one).
const fold = (t) => t.toLowerCase().replace(/[ \t]+/g, " ");
function fields(d) {
  const p = "arch/" + d.path;
  return [d.title, path.basename(p), path.dirname(p), ...d.layers, ...d.symbols, ...d.texts].map(fold);
}
function expectedSearch(query) {
  const q = fold(query.trim());
  return manifest.filter((d) => fields(d).some((f) => f.includes(q)))
    .map((d) => byPath.get("arch/" + d.path).id).sort();
}

// ---- the static server ------------------------------------------------------------------
const server = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", site],
  { stdio: ["ignore", "pipe", "pipe"] });
const port = await new Promise((resolve, reject) => {
  let text = "";
  const timer = setTimeout(() => reject(new Error("the static server did not start: " + text)), 10000);
  server.stdout.on("data", (b) => {
    text += b;
    const m = /port (\d+)/.exec(text);
    if (m) { clearTimeout(timer); resolve(Number(m[1])); }
  });
  server.on("exit", (code) => reject(new Error("the static server ended (" + code + "): " + text)));
});
server.stderr.resume();

// Chromium with nothing of its own on the network (the machine's network is closed).
const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});

// A page that records console errors, failed requests, requests outside the site and dialogs.
async function openPage(context, base, label) {
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push(label + ": console error: " + m.text()); });
  page.on("pageerror", (e) => problems.push(label + ": page error: " + e.message));
  // Thumbnails still loading when the test moves on to another page are aborted: no failure.
  page.on("requestfailed", (r) => {
    const why = r.failure() ? r.failure().errorText : "";
    if (why !== "net::ERR_ABORTED") problems.push(label + ": request failed (" + why + "): " + r.url());
  });
  page.on("request", (r) => { if (!r.url().startsWith(base)) problems.push(label + ": request outside the site: " + r.url()); });
  page.on("response", (r) => { if (r.status() >= 400) problems.push(label + ": " + r.status() + " " + r.url()); });
  page.on("dialog", (d) => { problems.push(label + ": a dialog opened: " + d.message()); d.dismiss(); });
  return { page, problems };
}

const cardIds = (page) => page.$$eval("#dfc-grid > li.card", (cs) => cs.filter((c) => !c.hidden).map((c) => c.dataset.id));

async function checkIndex(page, label, shots) {
  // Every drawing once, with its status.
  const cards = await page.$$eval("#dfc-grid > li.card", (cs) => cs.map((c) => ({
    id: c.dataset.id, status: c.querySelector(".badge").className.replace("badge status-", "") })));
  check(cards.length === manifest.length, label + ": " + cards.length + " cards for " + manifest.length + " drawings");
  const cardById = new Map(cards.map((c) => [c.id, c]));
  check(cardById.size === cards.length, label + ": every card once");
  const counts = {};
  let wrong = [];
  for (const d of manifest) {
    const e = byPath.get("arch/" + d.path);
    const want = expectedStatus(d);
    counts[want] = (counts[want] || 0) + 1;
    if (!e || !cardById.has(e.id) || cardById.get(e.id).status !== want) wrong.push(d.path);
  }
  check(wrong.length === 0, label + ": drawings without their card or status: " + wrong.slice(0, 5).join(", "));
  const shownCounts = await page.$$eval(".counts button", (bs) => Object.fromEntries(
    bs.map((b) => [b.dataset.status, Number(b.querySelector("b").textContent)])));
  check(JSON.stringify(shownCounts, Object.keys(counts).sort()) === JSON.stringify(counts, Object.keys(counts).sort()),
    label + ": status counts " + JSON.stringify(shownCounts) + ", expected " + JSON.stringify(counts));

  // Searches: a room name (found exactly in the drawings that have a room of that name),
  // the Latin-1 text, a layer name, part of a title.
  const room = manifest[50].texts[0];
  const holding = manifest.filter((d) => d.texts.includes(room)).map((d) => byPath.get("arch/" + d.path).id).sort();
  check(JSON.stringify(expectedSearch(room)) === JSON.stringify(holding), label + ": the room name " + room + " is no other text");
  for (const query of [room, "  " + room.toLowerCase().replace(" ", "   ") + " ", "Café 12", "furniture", "depot 1998"]) {
    await page.fill("#dfc-search", query);
    const shown = (await cardIds(page)).sort();
    const want = query === "Café 12" ? [byPath.get("arch/c/odd/cafe.drw").id] : expectedSearch(query);
    check(want.length > 0 && JSON.stringify(shown) === JSON.stringify(want),
      label + ": search \"" + query + "\" shows " + shown.length + " drawings, expected " + want.length);
    const line = await page.textContent("#dfc-shown");
    check(line === want.length + " of " + manifest.length + " drawings", label + ": count line \"" + line + "\"");
  }
  await page.fill("#dfc-search", "");
  // The status filter.
  await page.click(".counts button[data-status=failed]");
  const failedShown = await cardIds(page);
  check(failedShown.length === 1 && failedShown[0] === byPath.get("arch/a/damaged/broken.drw").id,
    label + ": the failed filter shows " + failedShown.length + " drawings");
  await page.click(".counts button[data-status=failed]");
  check((await cardIds(page)).length === manifest.length, label + ": the filter is cleared by a second click");

  // Sorting.
  const stat = (id) => fs.statSync(path.join(work, catalog.find((e) => e.id === id).path));
  const orderOf = async () => page.$$eval("#dfc-grid > li.card", (cs) => cs.map((c) => c.dataset.id));
  await page.selectOption("#dfc-sort", "size");
  let order = await orderOf();
  check(order.every((id, i) => i === 0 || stat(order[i - 1]).size >= stat(id).size), label + ": sorted by size");
  await page.selectOption("#dfc-sort", "date");
  order = await orderOf();
  check(order.every((id, i) => i === 0 || stat(order[i - 1]).mtimeMs >= stat(id).mtimeMs), label + ": sorted by date");
  await page.selectOption("#dfc-sort", "name");
  order = await orderOf();
  const nameOf = (id) => { const e = catalog.find((x) => x.id === id); return e.title || e.file; };
  check(order.every((id, i) => i === 0 || nameOf(order[i - 1]).localeCompare(nameOf(id)) <= 0), label + ": sorted by name");
  if (shots) await page.screenshot({ path: path.join(work, "index.png") });
}

// The drawing page of a converted plan with three layers and turned doors and desks.
const plan = manifest.find((d) => d.folder === "b" && d.layers.includes("FURNITURE"));
const planEntry = byPath.get("arch/" + plan.path);
// The record dfinfo gives for the plan's interior wall: the vertical line of WALLS between the
// two outer walls.
const infoLines = run(env.DFINFO, ["--json", "--records", path.join("arch", plan.path)]).trim().split("\n").map((l) => JSON.parse(l));
const wallLines = infoLines.filter((r) => r.type === "record" && r.segment_name === "WALLS" && r.kind === "line" &&
  r.points[0][0] === r.points[1][0] && Math.abs(r.points[1][1] - r.points[0][1]) > 100);
wallLines.sort((a, b) => a.points[0][0] - b.points[0][0]);
const knownLine = wallLines[1];

async function checkDrawing(page, label, shots) {
  await page.click("#card-" + planEntry.id + " a");
  await page.waitForSelector("#dfc-viewer svg");
  check((await page.textContent("#dfc-title")) === plan.title, label + ": the drawing page of " + plan.path);

  // Layer toggles hide exactly their group.
  const layerNames = await page.$$eval("#dfc-layers .name", (ns) => ns.map((n) => n.textContent));
  check(JSON.stringify(layerNames) === JSON.stringify(plan.layers), label + ": layers " + layerNames.join(", "));
  const displays = () => page.$$eval("#dfc-viewer svg > g[inkscape\\:label]", (gs) =>
    gs.map((g) => g.getAttribute("inkscape:label") + "=" + getComputedStyle(g).display));
  const furniture = layerNames.indexOf("FURNITURE");
  await page.click("#dfc-layers input[data-layer='" + furniture + "']");
  let d = await displays();
  check(JSON.stringify(d) === JSON.stringify(plan.layers.map((l) => l + "=" + (l === "FURNITURE" ? "none" : "inline"))),
    label + ": after hiding FURNITURE " + d.join(" "));
  await page.click("#dfc-layers input[data-layer='" + furniture + "']");
  d = await displays();
  check(d.every((x) => x.endsWith("=inline")), label + ": FURNITURE shown again " + d.join(" "));

  // Zoom: buttons, wheel and keys change the view; Fit and 0 bring it back.
  const viewBox = () => page.getAttribute("#dfc-viewer svg", "viewBox");
  const home = await viewBox();
  const width = (vb) => Number(vb.split(" ")[2]);
  await page.click("#dfc-zoom-in");
  const zoomed = await viewBox();
  check(width(zoomed) < width(home) * 0.8, label + ": zoom in " + home + " -> " + zoomed);
  await page.click("#dfc-fit");
  check((await viewBox()) === home, label + ": Fit restores " + home);
  const box = await page.locator("#dfc-viewer").boundingBox();
  await page.mouse.move(box.x + box.width / 3, box.y + box.height / 3);
  await page.mouse.wheel(0, -300);
  check(width(await viewBox()) < width(home), label + ": the wheel zooms in");
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2 + 30, { steps: 4 });
  await page.mouse.up();
  const dragged = await viewBox();
  check(dragged.split(" ")[2] === (await viewBox()).split(" ")[2] && dragged !== home, label + ": a drag pans");
  await page.focus("#dfc-viewer");
  await page.keyboard.press("0");
  check((await viewBox()) === home, label + ": the 0 key fits");
  await page.keyboard.press("+");
  check(width(await viewBox()) < width(home), label + ": the + key zooms in");
  await page.click("#dfc-fit");

  // A click on the known line shows its record as dfinfo gives it.
  const [px, py] = [(knownLine.points[0][0] + knownLine.points[1][0]) / 2, (knownLine.points[0][1] + knownLine.points[1][1]) / 2];
  const at = await page.evaluate(([x, y]) => {
    const svg = document.querySelector("#dfc-viewer svg");
    const p = new DOMPoint(x - Number(svg.getAttribute("df:origin-x")), y - Number(svg.getAttribute("df:origin-y")))
      .matrixTransform(svg.getScreenCTM());
    return [p.x, p.y];
  }, [px, py]);
  await page.mouse.click(at[0], at[1]);
  const fields = await page.$$eval("#dfc-record-fields td", (tds) => Object.fromEntries(tds.map((t) => [t.dataset.field, t.textContent])));
  const want = {};
  for (const [k, v] of Object.entries(knownLine)) {
    if (k === "type") continue;
    if (k === "state") for (const [sk, sv] of Object.entries(v)) want["state." + sk] = String(sv);
    else want[k] = typeof v === "object" ? JSON.stringify(v) : String(v);
  }
  check(JSON.stringify(fields, Object.keys(want).sort()) === JSON.stringify(want, Object.keys(want).sort()) &&
    Object.keys(fields).length === Object.keys(want).length,
    label + ": the clicked line shows " + JSON.stringify(fields) + ", dfinfo gives " + JSON.stringify(want));
  if (shots) await page.screenshot({ path: path.join(work, "drawing.png") });

  // From the keyboard: the line dragged to the middle of the view, Enter shows its record.
  await page.click("#dfc-fit");
  const mid = await page.locator("#dfc-viewer").boundingBox();
  await page.mouse.move(at[0] + 20, at[1]);
  await page.mouse.down();
  await page.mouse.move(mid.x + mid.width / 2 + 20, mid.y + mid.height / 2, { steps: 5 });
  await page.mouse.up();
  await page.evaluate(() => { document.getElementById("dfc-record").textContent = ""; });
  await page.focus("#dfc-viewer");
  await page.keyboard.press("Enter");
  const byKey = await page.$$eval("#dfc-record-fields td", (tds) => Object.fromEntries(tds.map((t) => [t.dataset.field, t.textContent])));
  check(byKey.index === want.index && byKey.segment === want.segment && byKey.points === want.points,
    label + ": Enter shows the line in the middle of the view: " + JSON.stringify(byKey));
}

async function checkMarkup(page, base, label) {
  const e = byPath.get("arch/c/odd/x<i>y&amp;'z\".drw");
  await page.goto(base + "drawings/" + e.id + ".html");
  await page.waitForSelector("#dfc-viewer svg");
  const facts = await page.evaluate(() => ({
    title: document.querySelector("#dfc-title").textContent,
    layer: document.querySelector("#dfc-layers .name").textContent,
    symbol: document.querySelector("#dfc-symbols .name").textContent,
    scripts: document.querySelectorAll("script").length,
    injected: document.querySelectorAll("img[src=x], b[onmouseover], i, svg script").length,
    texts: Array.from(document.querySelectorAll("#dfc-viewer svg text")).map((t) => t.textContent),
  }));
  const d = manifest.find((x) => x.path === e.path.slice(5));
  check(facts.title === d.title && facts.layer === d.layers[0] && facts.symbol === d.symbols[0],
    label + ": markup shown as text " + JSON.stringify(facts));
  check(facts.scripts === 2 && facts.injected === 0, label + ": no element made from a drawing's texts");
  check(d.texts.every((t) => facts.texts.includes(t)), label + ": the picture's texts are the drawing's");
}

const bases = [
  { label: "file", base: pathToFileURL(site).href + "/", shots: true },
  { label: "http", base: "http://127.0.0.1:" + port + "/", shots: false },
];
try {
  for (const { label, base, shots } of bases) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const { page, problems } = await openPage(context, base, label);
    await page.goto(base + "index.html");
    await checkIndex(page, label, shots);
    await checkDrawing(page, label, shots);
    await checkMarkup(page, base, label);
    // A narrow window (or 200 % zoom of a small one): nothing wider than the window.
    await page.setViewportSize({ width: 360, height: 700 });
    for (const url of [base + "index.html", base + "drawings/" + planEntry.id + ".html"]) {
      await page.goto(url);
      const over = await page.evaluate(() => document.scrollingElement.scrollWidth - window.innerWidth);
      check(over <= 0, label + ": " + url + " scrolls sideways by " + over + " px at 360 px");
    }
    check(problems.length === 0, problems.slice(0, 10).join("\n"));
    await context.close();
  }

  // axe-core over both pages, injected into a context that lets the test's script in.
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, bypassCSP: true });
  const page = await context.newPage();
  for (const url of [bases[0].base + "index.html", bases[0].base + "drawings/" + planEntry.id + ".html"]) {
    await page.goto(url);
    await page.addScriptTag({ path: axePath });
    const result = await page.evaluate(() => window.axe.run());
    const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
    check(bad.length === 0, "axe: " + url + ": " + bad.map((v) => v.id + " (" + v.nodes.length + ")").join(", "));
  }
  await context.close();
} finally {
  await browser.close();
  server.kill();
}
console.log(passed + " passed, " + failed + " failed");
process.exit(failed === 0 ? 0 : 1);
