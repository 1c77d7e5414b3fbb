// Browser test of the console page: starts the real console (korvo ui) with its memory in a
// scratch folder, stand-ins on 127.0.0.1 for the OSV service, a Slack webhook and a model runtime
// (chat and embeddings) and a cloud chat service, and drives headless Chromium over every view:
// scans with their log, gauge, tiles and alerts, the portfolio and its re-analysis, the
// notification form, the chat with its status line, settings panel, streamed answers, source
// chips and verification badge, and the stop button. Hostile folder names and model answers must
// stay text. Writes screenshots to <build>/screenshots/.
//
// usage: node console_check.js <korvo binary> <fixture dir> <output dir>
"use strict";

const { chromium } = require("playwright-core");
const { spawn } = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const { check, finish, overflow } = require("./harness");

const [korvo, fixture, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
const shotDir = path.join(outDir, "screenshots");


const HOSTILE = "<img src=x onerror=alert(1)>";
const hcol = (h) => (h >= 80 ? "rgb(61, 220, 151)" : h >= 60 ? "rgb(255, 176, 32)" : "rgb(255, 93, 108)");

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}
function readBody(req) {
  return new Promise((resolve) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => resolve(body));
  });
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// OSV: lodash has one high advisory; badlib, added to the fixture later, a critical one.
const advisories = {
  "GHSA-p6mc-m468-83gw": { id: "GHSA-p6mc-m468-83gw", summary: "Prototype pollution in lodash", database_specific: { severity: "HIGH" },
    affected: [{ package: { ecosystem: "npm", name: "lodash" }, ranges: [{ type: "SEMVER", events: [{ introduced: "0" }, { fixed: "4.17.19" }] }] }] },
  "GHSA-bad0-0000-0001": { id: "GHSA-bad0-0000-0001", summary: "Remote code execution in badlib", database_specific: { severity: "CRITICAL" },
    affected: [{ package: { ecosystem: "npm", name: "badlib" }, ranges: [{ type: "SEMVER", events: [{ introduced: "0" }, { fixed: "2.0.0" }] }] }] },
};
const vulnsByName = { lodash: ["GHSA-p6mc-m468-83gw"], badlib: ["GHSA-bad0-0000-0001"] };
let osvDelay = 0;
function startOSV() {
  return listen(http.createServer(async (req, res) => {
    const body = await readBody(req);
    res.setHeader("Content-Type", "application/json");
    if (req.method === "POST" && req.url === "/v1/querybatch") {
      // A slow service, so that a scan is seen while its lines come in.
      await sleep(osvDelay);
      let queries = [];
      try { queries = JSON.parse(body).queries || []; } catch (e) {}
      const results = queries.map((q) => {
        const ids = vulnsByName[(q.package && q.package.name) || ""] || [];
        return ids.length ? { vulns: ids.map((id) => ({ id })) } : {};
      });
      return res.end(JSON.stringify({ results }));
    }
    const m = req.url.match(/^\/v1\/vulns\/(.+)$/);
    if (m && advisories[m[1]]) return res.end(JSON.stringify(advisories[m[1]]));
    res.statusCode = 404;
    res.end("{}");
  }));
}

// A Slack webhook: /ok takes the message, anything else answers 404.
const slackGot = [];
function startSlack() {
  return listen(http.createServer(async (req, res) => {
    const body = await readBody(req);
    if (req.url === "/ok") {
      slackGot.push(body);
      return res.end("ok");
    }
    res.statusCode = 404;
    res.end("no_service");
  }));
}

// The model's answers, by what the question asks for. A grounded answer cites the first source
// the console sent with the question, so the page has a chip to mark.
const model = { up: false, chats: [] };
function answerFor(msgs) {
  const user = [...msgs].reverse().find((m) => m.role === "user") || { content: "" };
  const q = user.content;
  if (q.includes("اختبار الحقن")) {
    return ["<script>window.__pwned = 1</script>", " <img src=x onerror=alert(2)>", " انظر (nowhere/fake.js:9)."];
  }
  if (q.includes("انقطاع")) return null;
  const src = q.match(/([A-Za-z0-9_./-]+\.(?:js|py)):(\d+)/);
  const cite = src ? `(${src[1]}:${src[2]})` : "(server.js:1)";
  return ["تُعالج الطلبات ", "في مسارات الطلبات ", cite, " عبر Express."];
}
function vec(text) {
  const v = new Array(8).fill(0);
  for (const w of String(text).toLowerCase().split(/[^a-z0-9]+/)) {
    if (!w) continue;
    let h = 0;
    for (const ch of w) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
    v[h % 8] += 1;
  }
  v[7] += 0.01;
  return v;
}
function startModel() {
  return listen(http.createServer(async (req, res) => {
    const body = await readBody(req);
    let j = {};
    try { j = JSON.parse(body || "{}"); } catch (e) {}
    if (req.url === "/api/tags") {
      res.setHeader("Content-Type", "application/json");
      return res.end(JSON.stringify({ models: model.up ? [{ name: "qwen2.5:7b" }, { name: "nomic-embed-text:latest" }] : [] }));
    }
    if (req.url === "/api/embed" && model.up) {
      const input = Array.isArray(j.input) ? j.input : [j.input];
      res.setHeader("Content-Type", "application/json");
      return res.end(JSON.stringify({ model: j.model, embeddings: input.map(vec) }));
    }
    if (req.url === "/api/chat" && model.up) {
      model.chats.push(j);
      const pieces = answerFor(j.messages || []);
      res.setHeader("Content-Type", "application/x-ndjson");
      if (pieces === null) {
        res.write(JSON.stringify({ message: { role: "assistant", content: "بداية " }, done: false }) + "\n");
        return setTimeout(() => res.destroy(), 100);
      }
      for (const p of pieces) {
        res.write(JSON.stringify({ message: { role: "assistant", content: p }, done: false }) + "\n");
        await sleep(250);
      }
      return res.end(JSON.stringify({ message: { role: "assistant", content: "" }, done: true }) + "\n");
    }
    res.statusCode = 404;
    res.end("{}");
  }));
}
// An OpenAI-style cloud service.
const cloud = { calls: [] };
function startCloud() {
  return listen(http.createServer(async (req, res) => {
    const body = await readBody(req);
    if (req.method !== "POST" || req.url !== "/v1/chat/completions") {
      res.statusCode = 404;
      return res.end("{}");
    }
    let j = {};
    try { j = JSON.parse(body); } catch (e) {}
    cloud.calls.push({ auth: req.headers.authorization, model: j.model });
    res.setHeader("Content-Type", "text/event-stream");
    for (const p of ["جواب ", "من السحابة."]) {
      res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: p } }] })}\n\n`);
      await sleep(100);
    }
    res.end("data: [DONE]\n\n");
  }));
}

// startConsole runs korvo ui and gives the process with the address it printed. Every console
// still running when the test ends (a check threw before its quit) is ended then.
const consoles = [];
function startConsole(env) {
  return new Promise((resolve, reject) => {
    const proc = spawn(korvo, ["ui"], { env, stdio: ["ignore", "pipe", "pipe"] });
    consoles.push(proc);
    let out = "";
    const timer = setTimeout(() => reject(new Error("the console printed no address:\n" + out)), 10000);
    const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
    proc.stderr.on("data", (c) => (out += c));
    proc.stdout.on("data", (c) => {
      out += c;
      const m = out.match(/http:\/\/(127\.0\.0\.1:\d+)\/\?token=([0-9a-f]{32})/);
      if (m) {
        clearTimeout(timer);
        resolve({ proc, exited, url: m[0], addr: m[1], token: m[2], output: () => out });
      }
    });
    proc.on("error", (e) => reject(e));
  });
}

// The page shows each text in Arabic or English; ar() reads an element's Arabic text.
const AR = "window.ar = (e) => { if (!e) return null; const c = e.cloneNode(true); c.querySelectorAll('[data-en]').forEach((x) => x.remove()); return c.textContent; };" +
  "window.en = (e) => { if (!e) return null; const c = e.cloneNode(true); c.querySelectorAll('[data-ar]').forEach((x) => x.remove()); return c.textContent; };";
const arOf = (page, sel) => page.$eval(sel, (e) => ar(e));
const toastOf = (page) => page.evaluate(() => ({ text: ar(document.getElementById("toast")), cls: document.getElementById("toast").className }));
// waitToast waits until the toast shows text (and is an error toast, or not, as asked).
async function waitToast(page, text, err) {
  try {
    await page.waitForFunction(([t, e]) => {
      const el = document.getElementById("toast");
      return el.classList.contains("show") && ar(el) === t && el.classList.contains("err") === e;
    }, [text, err], { timeout: 15000 });
    return true;
  } catch (e) {
    return false;
  }
}
const visible = (page, sel) => page.$eval(sel, (e) => !e.hidden && getComputedStyle(e).display !== "none" && e.getClientRects().length > 0).catch(() => false);

// Every view in both palettes at the laptop width, and in the dark one at the phone width;
// nothing may stick out at either width.
async function looks(page, tag) {
  for (const view of ["scan", "portfolio", "chat", "notify"]) {
    await page.click(`.nav[data-v="${view}"]`);
    for (const dark of [true, false]) {
      await page.evaluate((d) => document.documentElement.classList.toggle("dark", d), dark);
      for (const width of [1280, 390]) {
        await page.setViewportSize({ width, height: 900 });
        const bad = await overflow(page, ".tw");
        check(`${tag}: nothing overflows the ${view} view at ${width}px (${dark ? "dark" : "light"})`, bad.length === 0, bad.join("; "));
        const tall = await page.$$eval("main input, main select, main button", (els) =>
          els.filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().height > 60).map((e) => `${e.id || e.className} ${Math.round(e.getBoundingClientRect().height)}px`));
        check(`${tag}: fields and buttons keep their height in the ${view} view at ${width}px`, tall.length === 0, tall.join("; "));
        if (width === 1280 || dark) {
          await page.screenshot({ path: path.join(shotDir, `console-${tag}-${view}-${dark ? "dark" : "light"}${width === 390 ? "-phone" : ""}.png`), fullPage: true });
        }
      }
    }
    await page.evaluate(() => document.documentElement.classList.add("dark"));
    await page.setViewportSize({ width: 1280, height: 900 });
  }
}

// The language button: English, left to right, texts and placeholders switched, nothing
// sticking out; then back to Arabic.
async function english(page, tag) {
  await page.click('.nav[data-v="scan"]');
  await page.click("#lang");
  const r = await page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir, body: getComputedStyle(document.body).direction,
    nav: [...document.querySelectorAll(".nav")].map((n) => n.innerText.replace(/\s+/g, " ").trim()), ph: document.getElementById("excl").placeholder }));
  check(`${tag}: the language button switches to English, left to right`, r.lang === "en" && r.dir === "ltr" && r.body === "ltr" &&
    JSON.stringify(r.nav) === JSON.stringify(["◎ New scan", "▦ Portfolio", "✧ Ask your system", "◈ Notifications"]) && r.ph === "tools,legacy,tmp (optional)", JSON.stringify(r));
  await page.fill("#path", "");
  await page.click("#scanBtn");
  const toasted = await page.waitForFunction(() => document.getElementById("toast").innerText === "Type the folder path first", null, { timeout: 5000 }).then(() => true, () => false);
  check(`${tag}: toasts speak English too`, toasted, await page.evaluate(() => document.getElementById("toast").innerText));
  for (const view of ["scan", "portfolio", "chat", "notify"]) {
    await page.click(`.nav[data-v="${view}"]`);
    const arabic = await page.evaluate(() => [...document.querySelectorAll("main [data-ar], .side [data-ar]")].filter((e) => e.getClientRects().length > 0).map((e) => e.textContent));
    check(`${tag}: no Arabic twin shows in the English ${view} view`, arabic.length === 0, JSON.stringify(arabic.slice(0, 3)));
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      const bad = await overflow(page, ".tw");
      check(`${tag}: nothing overflows the English ${view} view at ${width}px`, bad.length === 0, bad.join("; "));
      await page.screenshot({ path: path.join(shotDir, `console-${tag}-${view}-en${width === 390 ? "-phone" : ""}.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1280, height: 900 });
  }
  await page.click("#lang");
  const back = await page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir, ph: document.getElementById("excl").placeholder }));
  check(`${tag}: and back to Arabic, right to left`, back.lang === "ar" && back.dir === "rtl" && back.ph === "tools,legacy,tmp (اختياري)", JSON.stringify(back));
}

async function scanAndWait(page, dir, { audit, watch, excludes = "" }) {
  await page.click('.nav[data-v="scan"]');
  await page.fill("#path", dir);
  await page.setChecked("#audit", audit);
  await page.setChecked("#watch", watch);
  await page.fill("#excl", excludes);
  // A mark in the log, which the scan's start clears.
  await page.evaluate(() => document.getElementById("log").append(Object.assign(document.createElement("i"), { id: "before" })));
  await page.press("#path", "Enter");
  await page.waitForFunction(() => !document.getElementById("before") && ar(document.getElementById("scanBtn")) === "ابدأ الفحص" &&
    !document.getElementById("scanBtn").disabled, null, { timeout: 120000 });
}

// watchPage collects what a page must never do: open a dialog, raise an error, log one to the
// console (other than the browser's note of a failed load), or get a failed answer that the
// test did not ask for.
function watchPage(page, expectedFailures) {
  const seen = { dialogs: [], errors: [], failures: [] };
  page.on("dialog", (d) => {
    seen.dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  page.on("pageerror", (e) => seen.errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) seen.errors.push(m.text());
  });
  page.on("response", (r) => {
    const u = new URL(r.url());
    const what = `${r.request().method()} ${u.pathname} ${r.status()}`;
    if (r.status() >= 400 && !expectedFailures.includes(what)) seen.failures.push(what);
  });
  return seen;
}
function clean(tag, seen) {
  check(`${tag}: no dialog opened`, seen.dialogs.length === 0, seen.dialogs.join("; "));
  check(`${tag}: no script or console error`, seen.errors.length === 0, seen.errors.join("; "));
  check(`${tag}: no failed request but those asked for`, seen.failures.length === 0, seen.failures.join("; "));
}

async function firstConsole(context, env, work, home) {
  const kon = await startConsole(env);
  const page = await context.newPage();
  const seen = watchPage(page, ["POST /api/scan 400"]);
  let external = 0;
  await page.route("**/*", (route) => {
    const u = route.request().url();
    if (u.startsWith(`http://${kon.addr}/`)) return route.continue();
    external++;
    return route.abort();
  });
  await page.goto(kon.url, { waitUntil: "load" });

  // The page, its token and its look at the start.
  const root = await page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir, dark: document.documentElement.classList.contains("dark"),
    bg: getComputedStyle(document.body).backgroundColor, font: getComputedStyle(document.body).fontFamily,
    token: document.querySelector('meta[name="korvo-token"]').content }));
  check("the console opens in Arabic, right to left and dark", root.lang === "ar" && root.dir === "rtl" && root.dark && root.bg === "rgb(13, 13, 13)", JSON.stringify(root));
  check("the page carries this run's token", root.token === kon.token);
  check("web fonts were asked for, refused, and system fonts follow them", external > 0 && /Tajawal/.test(root.font) && /sans-serif$/.test(root.font), `${external} requests, ${root.font}`);
  const side = await page.$$eval(".side button, .side .brand *", (els) => els.map((e) => e.textContent.trim()).filter(Boolean));
  check("the sidebar: brand, the four entries in order, the stop button", ["ك", "كورفو", "SYSTEM INTELLIGENCE"].every((t) => side.includes(t)) &&
    JSON.stringify(await page.$$eval(".nav", (els) => els.map((e) => ar(e)))) === JSON.stringify(["◎فحص جديد", "▦المحفظة", "✧اسأل نظامك", "◈التنبيهات"]) &&
    (await arOf(page, "#stop")) === "⏻ إيقاف كورفو", JSON.stringify(side));
  check("the scan view is shown at start", (await visible(page, "#v-scan")) && !(await visible(page, "#v-portfolio")) && (await page.getAttribute('.nav[data-v="scan"]', "aria-current")) === "page");
  check("the path field shows a Linux path", (await page.getAttribute("#path", "placeholder")).startsWith("/"), await page.getAttribute("#path", "placeholder"));
  check("the switches: audit on, watch off", (await page.isChecked("#audit")) && !(await page.isChecked("#watch")));

  // Portfolio with nothing watched.
  await page.click('.nav[data-v="portfolio"]');
  await page.waitForFunction(() => document.querySelector("#cards .empty"));
  check("an empty memory: the empty message and no count", (await arOf(page, "#cards .empty")) === "لا أنظمة مراقبة بعد — افحص نظامًا وفعّل «أضِف إلى المراقبة»." &&
    (await page.textContent("#count")) === "");

  // Scan errors.
  await page.click('.nav[data-v="scan"]');
  await page.click("#scanBtn");
  check("an empty path toasts", await waitToast(page, "اكتب مسار المجلد أولًا", true), JSON.stringify(await toastOf(page)));
  await page.fill("#path", path.join(fixture, "package.json"));
  await page.click("#scanBtn");
  check("a file for a path toasts not a folder", await waitToast(page, "المسار ليس مجلدًا صالحًا", true), JSON.stringify(await toastOf(page)));

  // A watched, audited scan of the hostile folder: the log streams, then the result.
  const hostile = path.join(work, HOSTILE);
  fs.cpSync(fixture, hostile, { recursive: true });
  await page.fill("#path", `"${hostile}"`);
  await page.setChecked("#watch", true);
  osvDelay = 1500;
  await page.press("#path", "Enter");
  await page.waitForFunction(() => [...document.querySelectorAll("#log div")].some((d) => d.textContent.startsWith("→ auditing")), null, { timeout: 30000 });
  const during = await page.evaluate(() => ({ label: ar(document.getElementById("scanBtn")), disabled: document.getElementById("scanBtn").disabled,
    result: document.getElementById("result").hidden, lines: document.querySelectorAll("#log div").length }));
  osvDelay = 0;
  check("while scanning: lines come in, the button says so and is disabled, no result yet", during.label === "يفحص…" && during.disabled && during.result && during.lines >= 5, JSON.stringify(during));
  await page.waitForFunction(() => !document.getElementById("result").hidden, null, { timeout: 120000 });
  const toast1 = await toastOf(page);
  const res = await page.evaluate(() => ({
    log: [...document.querySelectorAll("#log div")].map((d) => ({ t: d.textContent, c: d.className })),
    num: document.getElementById("gNum").textContent, grade: document.getElementById("gGrade").textContent,
    tiles: [...document.querySelectorAll("#tiles .tile > span")].map((s) => ar(s)),
    label: ar(document.getElementById("scanBtn")),
  }));
  check("log lines streamed in, steps marked", res.log.length >= 5 && res.log.some((l) => l.t.startsWith("→") && l.c === "step"), JSON.stringify(res.log.slice(0, 6)));
  const h = Number(res.num);
  check("the gauge shows the health and grade · HEALTH", Number.isInteger(h) && / · HEALTH$/.test(res.grade), JSON.stringify(res));
  await page.waitForTimeout(1300);
  const arc = await page.$eval("#arc", (a) => ({ off: parseFloat(getComputedStyle(a).strokeDashoffset), col: getComputedStyle(a).stroke }));
  check("the gauge arc is filled to the health in its colour", Math.abs(arc.off - 402 * (1 - h / 100)) < 1 && arc.col === hcol(h), JSON.stringify(arc) + ` health ${h}`);
  check("five tiles with an audit that reached OSV", JSON.stringify(res.tiles) === JSON.stringify(["الملفات", "نقاط API", "المكتبات", "الملاحظات", "ثغرات معروفة"]), JSON.stringify(res.tiles));
  check("the result toast", toast1.text === `اكتمل الفحص — الدرجة ${h}/100 (${res.grade.replace(" · HEALTH", "")})` && !toast1.cls.includes("err"), JSON.stringify(toast1));
  check("the button is back", res.label === "ابدأ الفحص");
  await page.screenshot({ path: path.join(shotDir, "console-scan-result.png"), fullPage: true });

  // The report opens in a new tab through the viewer, on the cookie.
  const [tab] = await Promise.all([context.waitForEvent("page"), page.click("#openRep")]);
  await tab.waitForLoadState("load");
  const tabInfo = { url: tab.url(), title: await tab.title(), html: (await tab.content()).length };
  check("open report shows the report page in a new tab", /\/view\/\d+$/.test(tabInfo.url) && tabInfo.html > 5000, JSON.stringify(tabInfo));
  await tab.close();

  // A second scan of it with a critical dependency, five more FIXMEs and one more endpoint:
  // one alert box per level.
  const pkg = JSON.parse(fs.readFileSync(path.join(hostile, "package.json"), "utf8"));
  pkg.dependencies.badlib = "1.0.0";
  fs.writeFileSync(path.join(hostile, "package.json"), JSON.stringify(pkg, null, 2));
  fs.writeFileSync(path.join(hostile, "routes", "extra.js"),
    'const express = require("express");\nconst router = express.Router();\n' +
    [1, 2, 3, 4, 5, 6].map((i) => `// FIXME: number ${i}\n`).join("") +
    'router.get("/extra", (req, res) => res.json({}));\nmodule.exports = router;\n');
  await scanAndWait(page, hostile, { audit: true, watch: true });
  const boxes = await page.$$eval("#alerts .alert", (els) => els.map((e) => ({ cls: e.className, text: ar(e), en: en(e), kids: e.querySelectorAll("[data-ar] *, [data-en] *").length })));
  check("the alerts of the second scan, one box per alert, styled by level", ["serious", "warning", "info"].every((l) => boxes.some((b) => b.cls === "alert " + l)) &&
    boxes.every((b) => /[\u0600-\u06FF]/.test(b.text) && /^[\x20-\x7e→]+$/.test(b.en) && b.kids === 0), JSON.stringify(boxes));
  const alertColours = await page.$$eval("#alerts .alert", (els) => els.map((e) => getComputedStyle(e).borderInlineStartColor || getComputedStyle(e).borderRightColor));
  check("serious, warning and info boxes differ in colour", new Set(alertColours).size >= 3, JSON.stringify(alertColours));

  // An unaudited, watched scan of a second system: four tiles.
  const shop = path.join(work, "shop");
  fs.cpSync(fixture, shop, { recursive: true });
  await scanAndWait(page, shop, { audit: false, watch: true, excludes: " tools " });
  const tiles4 = await page.$$eval("#tiles .tile > span", (els) => els.map((e) => ar(e)));
  check("without an audit: four tiles, no vulnerability tile", tiles4.length === 4 && !tiles4.includes("ثغرات معروفة"), JSON.stringify(tiles4));
  await page.screenshot({ path: path.join(shotDir, "console-scan-result-noaudit.png"), fullPage: true });

  // Portfolio cards.
  await page.click("#toPort");
  check("to the portfolio goes to the portfolio", await visible(page, "#v-portfolio"));
  await page.waitForFunction(() => document.querySelectorAll("#cards .pc").length === 2, null, { timeout: 10000 }).catch(() => {});
  const cards = await page.$$eval("#cards .pc", (els) => els.map((c) => ({
    name: c.querySelector(".nm").textContent, nameKids: c.querySelector(".nm").children.length, path: c.querySelector(".pth").textContent,
    figs: [...c.querySelectorAll(".fig")].map((f) => [f.querySelector("b").textContent, ar(f.querySelector(".fig > span"))]),
    spark: c.querySelector("svg.spark polyline") ? c.querySelector("svg.spark polyline").getAttribute("points") : null,
    sparkCol: c.querySelector("svg.spark polyline") ? getComputedStyle(c.querySelector("svg.spark polyline")).stroke : null,
    ring: c.querySelector(".mini b").textContent,
  })));
  check("one card per watched system, in the state's order", cards.length === 2 && cards.map((c) => c.name).sort().join("|") === [HOSTILE, "shop"].sort().join("|"), JSON.stringify(cards.map((c) => c.name)));
  check("the count", (await arOf(page, "#count")) === "2 نظام مراقب");
  const hc = cards.find((c) => c.name === HOSTILE);
  const sc = cards.find((c) => c.name === "shop");
  check("the hostile folder name is shown as text", !!hc && hc.nameKids === 0 && hc.path === hostile, JSON.stringify(hc));
  const state = await page.evaluate(async (t) => (await fetch("/api/state", { headers: { "X-Korvo-Token": t } })).json(), kon.token);
  const hs = state.systems.find((s) => s.name === HOSTILE);
  const want = hs.snapshots.map((x, i, a) => `${(4 + (262 * i) / (a.length - 1)).toFixed(1)},${(35 - (30 * x.health) / 100).toFixed(1)}`).join(" ");
  const lastH = hs.snapshots[hs.snapshots.length - 1].health;
  check("two snapshots: a sparkline with the stated points, in the last health's colour", !!hc && hc.spark === want && hc.sparkCol === hcol(lastH), `${hc && hc.spark} vs ${want}`);
  check("one snapshot: no sparkline", !!sc && sc.spark === null);
  check("the card figures: API, library, vulnerability (— when unaudited), scans", !!sc && sc.figs.map((f) => f[1]).join(",") === "API,مكتبة,ثغرة,فحص" &&
    sc.figs[2][0] === "—" && sc.figs[3][0] === "1" && hc.figs[2][0] !== "—" && hc.figs[3][0] === "2", JSON.stringify([sc && sc.figs, hc && hc.figs]));
  const hostileCard = page.locator("#cards .pc").filter({ has: page.locator(".nm", { hasText: HOSTILE }) });
  const shopCard = page.locator("#cards .pc").filter({ has: page.locator(".nm", { hasText: "shop" }) });
  check("the history is hidden until the card is clicked", !(await hostileCard.locator(".hist").isVisible()));
  await hostileCard.locator(".nm").click();
  const rows = await hostileCard.locator(".hist tbody tr").evaluateAll((trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
  const heads = await hostileCard.locator(".hist th").evaluateAll((ths) => ths.map((th) => ar(th)));
  check("clicking the card opens its history, newest first", (await hostileCard.locator(".hist").isVisible()) && rows.length === 2 &&
    rows[0][0] === hs.snapshots[1].at.slice(0, 16).replace("T", " ") && rows[0][1] === `${hs.snapshots[1].health} (${hs.snapshots[1].grade})`, JSON.stringify(rows));
  check("the history's columns", heads.join(",") === "التاريخ,الصحة,API,مكتبات,ثغرات", heads.join(","));
  const cellCol = await hostileCard.locator(".hist tbody tr td:nth-child(2)").first().evaluate((td) => getComputedStyle(td).color);
  check("the history's health in its colour", cellCol === hcol(hs.snapshots[1].health), cellCol);
  await shopCard.locator(".fig").first().click();
  check("an unaudited snapshot shows — in the history", (await shopCard.locator(".hist tbody tr td:nth-child(5)").first().textContent()) === "—");
  await hostileCard.locator(".figs").click();
  check("clicking again closes the history", !(await hostileCard.locator(".hist").isVisible()));
  await page.screenshot({ path: path.join(shotDir, "console-portfolio-history.png"), fullPage: true });

  // Scan all with nothing changed.
  await page.click("#runAll");
  await page.waitForFunction(() => document.querySelectorAll("#runAlerts .alert").length > 0, null, { timeout: 120000 });
  await page.waitForFunction(() => ar(document.getElementById("runAll")) === "افحص الكل الآن" && !document.getElementById("runAll").disabled, null, { timeout: 10000 });
  const runLog = await page.$$eval("#runLog div", (els) => els.map((e) => e.textContent));
  const runBoxes = await page.$$eval("#runAlerts .alert", (els) => els.map((e) => ({ cls: e.className, text: ar(e) })));
  check("scan all: one log line per system", runLog.filter((l) => l.startsWith("→ إعادة فحص")).length === 2 && runLog.some((l) => l.includes(HOSTILE)), JSON.stringify(runLog));
  check("scan all with nothing changed: the one info box", runBoxes.length === 1 && runBoxes[0].cls === "alert info" && runBoxes[0].text === "لا تغييرات منذ آخر فحص — كل شيء مستقر.", JSON.stringify(runBoxes));

  // "Scan again" on a card: the form filled, watch and audit on, the scan started.
  await page.evaluate(() => { document.getElementById("audit").checked = false; document.getElementById("watch").checked = false; });
  await page.evaluate(() => document.getElementById("log").append(Object.assign(document.createElement("i"), { id: "before" })));
  await shopCard.locator("button").click();
  const form = await page.evaluate(() => ({ path: document.getElementById("path").value, excl: document.getElementById("excl").value,
    audit: document.getElementById("audit").checked, watch: document.getElementById("watch").checked }));
  check("scan again fills the scan form and switches watch and audit on", (await visible(page, "#v-scan")) && form.path === shop && form.excl === "tools" && form.audit && form.watch, JSON.stringify(form));
  await page.waitForFunction(() => !document.getElementById("before") && !document.getElementById("result").hidden && !document.getElementById("scanBtn").disabled, null, { timeout: 120000 });
  check("scan again ran the scan with the audit", (await page.$$eval("#tiles .tile", (els) => els.length)) === 5);

  // Notifications.
  await page.click('.nav[data-v="notify"]');
  const labels = await page.$$eval("#nform .fl span", (els) => els.map((e) => e.textContent));
  check("the notification form's ten fields in order", labels.join("|") === "Telegram Bot Token|Telegram Chat ID|Slack Webhook|Discord Webhook|SMTP Host|SMTP Port|SMTP User|SMTP Password|Email To|Email From", labels.join("|"));
  check("SMTP Port's placeholder and the password field", (await page.getAttribute("#n-smtp_port", "placeholder")) === "587" && (await page.getAttribute("#n-smtp_pass", "type")) === "password");
  await page.click("#nTest");
  check("a test with no channel toasts so", await waitToast(page, "لا قنوات مضبوطة — احفظ الإعدادات أولًا", true), JSON.stringify(await toastOf(page)));
  await page.fill("#n-telegram_token", "123456:SECRET-token");
  await page.fill("#n-smtp_pass", "mail-secret");
  await page.fill("#n-slack_webhook", `  ${env.SLACK}/missing  `);
  await page.fill("#n-smtp_port", "2525");
  await page.click("#nSave");
  check("save toasts saved", await waitToast(page, "حُفظت الإعدادات", false), JSON.stringify(await toastOf(page)));
  const saved = JSON.parse(fs.readFileSync(path.join(home, ".korvo.json"), "utf8"));
  check("the settings file holds the trimmed values, owner-only", saved.slack_webhook === `${env.SLACK}/missing` && saved.telegram_token === "123456:SECRET-token" &&
    (fs.statSync(path.join(home, ".korvo.json")).mode & 0o777) === 0o600, JSON.stringify(saved));
  await page.waitForFunction(() => document.getElementById("n-smtp_pass").placeholder.startsWith("••••"));
  const SAVED = "••••••••  (محفوظ — اتركه فارغًا للإبقاء عليه)";
  const secrets = await page.evaluate(() => ["telegram_token", "smtp_pass"].map((k) => ({ v: document.getElementById("n-" + k).value, ph: document.getElementById("n-" + k).placeholder })));
  check("saved secrets: empty fields with the saved placeholder", secrets.every((s) => s.v === "" && s.ph === SAVED), JSON.stringify(secrets));
  await page.click("#nTest");
  check("a channel answering 404 gives the failure toast", await waitToast(page, "فشلت: slack — HTTP 404", true), JSON.stringify(await toastOf(page)));
  await page.fill("#n-slack_webhook", `${env.SLACK}/ok`);
  await page.click("#nSave");
  check("save again", await waitToast(page, "حُفظت الإعدادات", false));
  const again = JSON.parse(fs.readFileSync(path.join(home, ".korvo.json"), "utf8"));
  check("a save with the secret fields blank keeps the secrets", again.telegram_token === "123456:SECRET-token" && again.smtp_pass === "mail-secret", JSON.stringify(again));
  await page.click("#nTest");
  check("a working channel gives the success toast", await waitToast(page, "وصلت التجربة عبر: slack", false), JSON.stringify(await toastOf(page)));
  check("the channel got the test message", slackGot.some((b) => b.includes("korvo ✓ test") || b.includes("Notification channel works")), JSON.stringify(slackGot));

  // The fragment opens its view, and the form loads afresh on the cookie alone.
  const page2 = await context.newPage();
  const seen2 = watchPage(page2, []);
  // Its web fonts never answer, as on a network that swallows requests: the page works anyway.
  const hanging = [];
  await page2.route("**/*", (route) => (route.request().url().startsWith(`http://${kon.addr}/`) ? route.continue() : hanging.push(route)));
  await page2.goto(`http://${kon.addr}/#notify`, { waitUntil: "domcontentloaded" });
  const usable = await page2.waitForFunction(() => document.getElementById("n-slack_webhook").value !== "", null, { timeout: 5000 }).then(() => true, () => false);
  check("with the font service hanging the page still loads and works", usable && hanging.length > 0, `${hanging.length} held`);
  check("#notify opens the notifications view", (await visible(page2, "#v-notify")) && !(await visible(page2, "#v-scan")));
  check("the form loads the saved settings", (await page2.inputValue("#n-slack_webhook")) === `${env.SLACK}/ok` && (await page2.inputValue("#n-smtp_port")) === "2525" &&
    (await page2.getAttribute("#n-telegram_token", "placeholder")) === SAVED && (await page2.inputValue("#n-telegram_token")) === "");
  clean("page opened on #notify", seen2);
  for (const r of hanging) await r.abort().catch(() => {});
  await page2.close();

  // Chat without a model.
  await page.click('.nav[data-v="chat"]');
  await page.click(".sug >> nth=0");
  check("asking without a model toasts the advice", await waitToast(page, "ثبّت Ollama أولًا ليعمل «اسأل نظامك»", true), JSON.stringify(await toastOf(page)));
  check("the help block stays when nothing was asked", await visible(page, "#help"));
  const brainUp = await page.evaluate(async (t) => (await fetch("/api/brain", { headers: { "X-Korvo-Token": t } })).ok, kon.token);
  if (brainUp) {
    await page.waitForFunction(() => ar(document.getElementById("brainLine")).startsWith("لا يوجد"));
    check("the status line without a model", (await arOf(page, "#brainLine")) === "لا يوجد عقل — ثبّت Ollama (مثل qwen2.5)، أو فعّل عقلًا سحابيًا من «⚙ مصدر العقل»" &&
      (await page.textContent("#brainLine b")) === "Ollama");
  } else {
    check("the status line without a model (needs /api/brain)", false, "the console has no /api/brain yet");
  }

  await looks(page, "main");
  await english(page, "main");

  // Stop: refused while a scan runs (its stream held back), then the farewell.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/api/events*", async (route) => {
    await held;
    route.continue();
  });
  await page.click('.nav[data-v="scan"]');
  await page.fill("#path", shop);
  await page.setChecked("#watch", false);
  await page.click("#scanBtn");
  await page.waitForFunction(() => document.getElementById("scanBtn").disabled);
  await page.click("#stop");
  check("stop while a scan runs is refused", await waitToast(page, "انتظر انتهاء الفحص الجاري أولًا", true), JSON.stringify(await toastOf(page)));
  release();
  await page.waitForFunction(() => !document.getElementById("scanBtn").disabled, null, { timeout: 120000 });
  await page.unroute("**/api/events*");
  await page.click("#stop");
  await page.waitForFunction(() => !!document.querySelector(".bye"));
  const bye = await page.evaluate(() => ({ h: ar(document.querySelector(".bye h1")), p: ar(document.querySelector(".bye p")), wave: document.querySelector(".bye .wv").textContent, nav: !!document.querySelector("nav") }));
  check("the farewell replaces the page", bye.h === "توقّف كورفو" && bye.p === "أغلق هذا التبويب — وانقر أيقونة كورفو متى أردت العودة." && bye.wave === "👋" && !bye.nav, JSON.stringify(bye));
  await page.screenshot({ path: path.join(shotDir, "console-farewell.png"), fullPage: true });
  const code = await Promise.race([kon.exited, sleep(5000).then(() => "still running")]);
  check("the console ended with status 0 after quit", code === 0, String(code));
  check("ui.port is gone", !fs.existsSync(path.join(home, "ui.port")));

  clean("main console", seen);
  await page.close();
  return { hostile };
}

async function chatConsole(context, env, home, hostile) {
  model.up = true;
  const kon = await startConsole(env);
  const page = await context.newPage();
  // The one refusal asked for: cloud chosen with no key.
  const seen = watchPage(page, ["POST /api/brain-config 400"]);
  await page.route("**/*", (route) => (route.request().url().startsWith(`http://${kon.addr}/`) ? route.continue() : route.abort()));
  try {
    await page.goto(kon.url + "#chat", { waitUntil: "load" });
    check("#chat opens the chat view", await visible(page, "#v-chat"));
    const hasBrain = await page.evaluate(async (t) => (await fetch("/api/brain", { headers: { "X-Korvo-Token": t } })).ok, kon.token);
    if (!hasBrain) {
      check("chat: the console serves /api/brain and /api/chat", false, "not on this branch yet; the chat tests did not run");
      return;
    }
    const LOCAL_NOSCAN = "عقل محلي متصل: qwen2.5:7b · افحص نظامًا أولًا ليجيب من أدلته";
    await page.waitForFunction((t) => ar(document.getElementById("brainLine")) === t, LOCAL_NOSCAN, { timeout: 10000 }).catch(() => {});
    check("the status line with a local model and no scan", (await arOf(page, "#brainLine")) === LOCAL_NOSCAN, await arOf(page, "#brainLine"));

    // A scan of the hostile folder: the chat's subject, with its graph and index.
    await scanAndWait(page, hostile, { audit: false, watch: false });
    const log = await page.$$eval("#log div", (els) => els.map((e) => e.textContent));
    check("the scan log names the call graph and the index", log.some((l) => l.startsWith("→ خريطة الاستدعاءات")) && log.some((l) => l.includes("فهرس دلالي جاهز")), JSON.stringify(log.slice(-4)));
    await page.click('.nav[data-v="chat"]');
    await page.evaluate(() => brain());
    await page.waitForFunction((h) => ar(document.getElementById("brainLine")).includes(h), HOSTILE);
    const line = await page.evaluate(() => ({ text: ar(document.getElementById("brainLine")), kids: [...document.querySelectorAll("#brainLine bdi")].map((b) => b.children.length) }));
    check("the status line names the scanned target as text, with the index", line.text.startsWith(`عقل محلي متصل: qwen2.5:7b · يجيب من أدلة ${HOSTILE} · فهرس دلالي: `) && line.text.endsWith(" وحدة") &&
      line.kids.every((k) => k === 0), JSON.stringify(line));

    // A grounded question, streamed.
    await page.fill("#q", "أين تُعالج الطلبات في هذا النظام؟");
    await page.press("#q", "Enter");
    await page.waitForFunction(() => {
      const t = document.querySelector(".msg.a .tx");
      return t && t.textContent.length > 0 && document.querySelector(".msg.a .cur");
    }, null, { timeout: 20000 });
    const partial = await page.evaluate(() => ({ t: document.querySelector(".msg.a .tx").textContent, busy: document.getElementById("askBtn").disabled, help: !!document.getElementById("help") }));
    await page.waitForFunction(() => !document.querySelector(".msg.a .cur"), null, { timeout: 30000 });
    const a1 = await page.evaluate(() => {
      const b = document.querySelector(".msg.a");
      return { t: b.querySelector(".tx").textContent, chips: [...b.querySelectorAll(".chip")].map((c) => ({ t: c.textContent, cls: c.className })),
        badge: ar(b.querySelector(".badge")), user: document.querySelector(".msg.u").textContent,
        order: [...b.children].map((c) => c.className) };
    });
    check("the answer streams in piece by piece with a cursor, the help block gone", partial.busy && !partial.help && partial.t.length < a1.t.length, JSON.stringify(partial));
    check("the question shows as the user's bubble", a1.user === "أين تُعالج الطلبات في هذا النظام؟");
    check("the answer's source chips, the cited one marked and the others dimmed", a1.chips.length >= 1 && a1.chips.some((c) => c.cls === "chip cited" && a1.t.includes(c.t)) &&
      a1.chips.every((c) => c.cls === "chip cited" || c.cls === "chip dim"), JSON.stringify(a1));
    check("the self-check badge after the chips", a1.badge === "✓ تحقّق ذاتي: كل الاستشهادات مطابقة للأدلة" && a1.order.join(",") === "tx,chips,badge ok", JSON.stringify(a1));
    await page.screenshot({ path: path.join(shotDir, "console-chat-answer.png"), fullPage: true });

    // A call-relation question, answered by the program.
    await page.fill("#q", "من يستدعي orderTotal؟");
    await page.click("#askBtn");
    await page.waitForFunction(() => document.querySelectorAll(".msg.a").length === 2 && !document.querySelector(".msg.a .cur"), null, { timeout: 20000 });
    const a2 = await page.evaluate(() => document.querySelectorAll(".msg.a .tx")[1].textContent);
    check("a call-relation question lists the function and its callers", a2.includes("orderTotal") && a2.includes("routes/orders.js") && a2.includes("يستدعيها"), a2);
    const sentHistory = model.chats.length;

    // A hostile answer stays text.
    await page.fill("#q", "اختبار الحقن: ما هذا؟");
    await page.click("#askBtn");
    await page.waitForFunction(() => document.querySelectorAll(".msg.a").length === 3 && !document.querySelector(".msg.a .cur"), null, { timeout: 30000 });
    const a3 = await page.evaluate(() => {
      const b = document.querySelectorAll(".msg.a")[2];
      return { t: b.querySelector(".tx").textContent, kids: b.querySelector(".tx").children.length, badge: ar(b.querySelector(".badge")),
        pwned: window.__pwned, imgs: document.querySelectorAll("main img, main script").length };
    });
    check("a model answer with <script> shows literally and runs nothing", a3.t.includes("<script>window.__pwned = 1</script>") && a3.t.includes("<img src=x onerror=alert(2)>") &&
      a3.kids === 0 && a3.pwned === undefined && a3.imgs === 0, JSON.stringify(a3));
    check("the verifier's issues show in the warning badge", !!a3.badge && a3.badge.startsWith("⚠ المدقّق: "), JSON.stringify(a3.badge));
    const hist = model.chats[model.chats.length - 1].messages.map((m) => m.role);
    check("the chat history goes with the next question", model.chats.length > sentHistory - 1 && hist.filter((r) => r === "assistant").length >= 2, JSON.stringify(hist));

    // The model breaks off: the console's error text replaces the answer.
    await page.fill("#q", "انقطاع النموذج؟");
    await page.click("#askBtn");
    await page.waitForFunction(() => document.querySelectorAll(".msg.a").length === 4 && !document.querySelector(".msg.a .cur"), null, { timeout: 30000 });
    const a4 = await page.evaluate(() => { const b = document.querySelectorAll(".msg.a")[3]; return { t: b.querySelector(".tx").textContent, cls: b.className }; });
    check("a model failure shows the console's error text", a4.t === "تعذّر الوصول للنموذج المحلي — تأكد أن Ollama يعمل" && a4.cls.includes("bad"), JSON.stringify(a4));

    // The stream to the page breaks before its end.
    await page.route("**/api/chat", (route) => route.fulfill({ status: 200, headers: { "Content-Type": "text/event-stream" }, body: 'data: {"text":"نصف ","type":"token"}\n\ndata: {"te' }));
    await page.fill("#q", "سؤال آخر");
    await page.click("#askBtn");
    await page.waitForFunction(() => document.querySelectorAll(".msg.a").length === 5 && !document.querySelector(".msg.a .cur"), null, { timeout: 20000 });
    const a5 = await page.evaluate(() => ar(document.querySelectorAll(".msg.a .tx")[4]));
    check("a broken stream reads as a broken connection", a5 === "انقطع الاتصال أثناء الجواب — أعد المحاولة.", a5);
    await page.unroute("**/api/chat");
    check("the page is ready for the next question", !(await page.isDisabled("#askBtn")));

    // Brain settings: cloud without a key, then with one; the status line and the scan view's warning.
    await page.click("#gear");
    await page.waitForSelector("#brainPanel:not([hidden])");
    check("the settings panel opens with local chosen", await page.isChecked('input[name="mode"][value="local"]'));
    await page.check('input[name="mode"][value="cloud"]');
    await page.selectOption("#bProv", "claude");
    check("the model placeholder is the provider's default", (await page.getAttribute("#bModel", "placeholder")) === "claude-sonnet-4-5" && !(await visible(page, "#bBaseF")));
    await page.click("#bSave");
    check("cloud without a key toasts so", await waitToast(page, "أدخل مفتاح API أولًا", true), JSON.stringify(await toastOf(page)));
    await page.selectOption("#bProv", "custom");
    check("custom asks for the address and names its model", (await visible(page, "#bBaseF")) && (await page.getAttribute("#bModel", "placeholder")) === "اسم النموذج عند المزوّد");
    await page.fill("#bKey", "sk-test-key");
    await page.fill("#bModel", "cloud-mini");
    await page.fill("#bBase", `${env.CLOUD}/v1/`);
    await page.click("#bSave");
    check("saving cloud toasts the model", await waitToast(page, "العقل السحابي مفعّل: cloud-mini", false), JSON.stringify(await toastOf(page)));
    check("the panel closes", !(await visible(page, "#brainPanel")));
    await page.waitForFunction(() => ar(document.getElementById("brainLine")).startsWith("عقل سحابي"));
    const cl = await arOf(page, "#brainLine");
    check("the cloud status line with its warning", cl.startsWith(`عقل سحابي: cloud-mini · يجيب من أدلة ${HOSTILE} · فهرس دلالي: `) && cl.endsWith(" · الأدلة تُرسل للمزوّد"), cl);
    check("the scan view warns that the cloud writes the summary", await page.$eval("#cloudWarn", (e) => !e.hidden));
    await page.click("#gear");
    await page.waitForSelector("#brainPanel:not([hidden])");
    check("the saved key is not sent back; its placeholder says it is kept", (await page.inputValue("#bKey")) === "" && (await page.getAttribute("#bKey", "placeholder")).includes("اتركه فارغًا"));
    await page.click("#bCancel");
    await page.fill("#q", "لخّص لي هذا النظام");
    await page.click("#askBtn");
    await page.waitForFunction(() => document.querySelectorAll(".msg.a").length === 6 && !document.querySelector(".msg.a .cur"), null, { timeout: 30000 });
    check("a question goes to the cloud model", (await page.evaluate(() => document.querySelectorAll(".msg.a .tx")[5].textContent)).includes("جواب من السحابة.") &&
      cloud.calls.some((c) => c.auth === "Bearer sk-test-key" && c.model === "cloud-mini"), JSON.stringify(cloud.calls));

    await looks(page, "chat");
    await english(page, "chat");

    await page.click('.nav[data-v="chat"]');
    await page.click("#gear");
    await page.waitForSelector("#brainPanel:not([hidden])");
    await page.check('input[name="mode"][value="local"]');
    await page.click("#bSave");
    check("back to local toasts full privacy", await waitToast(page, "رجعت للعقل المحلي — خصوصية كاملة", false), JSON.stringify(await toastOf(page)));
    await page.waitForFunction(() => ar(document.getElementById("brainLine")).startsWith("عقل محلي"));
    check("and the cloud warning goes", await page.$eval("#cloudWarn", (e) => e.hidden));
  } finally {
    clean("chat console", seen);
    await page.evaluate(() => stop()).catch(() => {});
    const code = await Promise.race([kon.exited, sleep(5000).then(() => "still running")]);
    if (code === "still running") kon.proc.kill();
    await page.close();
  }
}

async function main() {
  fs.mkdirSync(shotDir, { recursive: true });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "korvo-console-home-"));
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvo-console-work-"));
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), "korvo-console-chromium-"));
  const servers = [await startOSV(), await startSlack(), await startModel(), await startCloud()];
  const [osv, slack, runtime, cloudSrv] = servers;
  const at = (s) => `http://127.0.0.1:${s.address().port}`;
  let context;
  try {
    const env = { ...process.env, KORVO_HOME: home, KORVO_OSV_API: at(osv), KORVO_OLLAMA: at(runtime), KORVO_OPEN: "/bin/true", SLACK: at(slack), CLOUD: at(cloudSrv) };
    for (const k of ["KORVO_API_KEY", "KORVO_API_BASE", "KORVO_MODEL", "KORVO_OSV_WEB", "KORVO_BROWSER"]) delete env[k];
    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
      viewport: { width: 1280, height: 900 },
    });
    await context.addInitScript(AR);
    const { hostile } = await firstConsole(context, env, work, home);
    await chatConsole(context, env, home, hostile);
  } finally {
    for (const p of consoles) if (p.exitCode === null && p.signalCode === null) p.kill();
    if (context) await context.close();
    for (const s of servers) s.close();
    fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(profileDir, { recursive: true, force: true });
  }
}

finish(main, "console browser test ran to the end");
