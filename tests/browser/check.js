// Browser test of the report page: scans the fixture with the korvo binary (its audit answered
// by a small OSV stand-in on 127.0.0.1), opens the page in headless Chromium and checks the
// language and palette switches, the search boxes, escaping, links and the layout at laptop
// and phone widths; then the same for the portfolio page of watched copies of the fixture.
// Writes screenshots to <build>/screenshots/.
//
// usage: node check.js <korvo binary> <fixture dir> <output dir>
"use strict";

const { chromium } = require("playwright-core");
const { spawn } = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const { check, finish, overflow, watchPage } = require("./harness");

const [korvo, fixture, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
const shotDir = path.join(outDir, "screenshots");


// Advisories the stand-in knows, by id; the batch answer maps package names to ids.
const advisories = {
  "GHSA-p6mc-m468-83gw": {
    id: "GHSA-p6mc-m468-83gw",
    summary: "Prototype pollution in lodash",
    aliases: ["CVE-2020-8203"],
    database_specific: { severity: "HIGH" },
    references: [{ type: "ADVISORY", url: "https://github.com/advisories/GHSA-p6mc-m468-83gw" }],
    affected: [{ package: { ecosystem: "npm", name: "lodash" }, ranges: [{ type: "SEMVER", events: [{ introduced: "0" }, { fixed: "4.17.19" }] }] }],
  },
  "GHSA-35jh-r3h4-6jhm": {
    id: "GHSA-35jh-r3h4-6jhm",
    summary: "Command injection in lodash <template>",
    aliases: ["CVE-2021-23337"],
    database_specific: { severity: "CRITICAL" },
    // A hostile address: the page must not turn it into a link.
    references: [{ type: "ADVISORY", url: "javascript:alert(document.domain)" }],
    affected: [{ package: { ecosystem: "npm", name: "lodash" }, ranges: [{ type: "SEMVER", events: [{ introduced: "0" }, { fixed: "4.17.21" }] }] }],
  },
  "PYSEC-2018-28": {
    id: "PYSEC-2018-28",
    summary: "Requests sends credentials over plain HTTP on redirect",
    aliases: ["CVE-2018-18074"],
    database_specific: { severity: "MODERATE" },
    references: [{ type: "WEB", url: "https://www.example.org/advisories/PYSEC-2018-28" }],
    affected: [{ package: { ecosystem: "PyPI", name: "requests" }, ranges: [{ type: "ECOSYSTEM", events: [{ introduced: "0" }, { fixed: "2.20.0" }] }] }],
  },
};
const vulnsByName = { lodash: ["GHSA-p6mc-m468-83gw", "GHSA-35jh-r3h4-6jhm"], requests: ["PYSEC-2018-28"] };

function startOSV() {
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      res.setHeader("Content-Type", "application/json");
      if (req.method === "POST" && req.url === "/v1/querybatch") {
        let queries = [];
        try {
          queries = JSON.parse(body).queries || [];
        } catch (e) {
          res.statusCode = 400;
          return res.end("{}");
        }
        const results = queries.map((q) => {
          const ids = vulnsByName[(q.package && q.package.name) || ""] || [];
          return ids.length ? { vulns: ids.map((id) => ({ id })) } : {};
        });
        return res.end(JSON.stringify({ results }));
      }
      const m = req.method === "GET" && req.url.match(/^\/v1\/vulns\/(.+)$/);
      if (m && advisories[m[1]]) return res.end(JSON.stringify(advisories[m[1]]));
      res.statusCode = 404;
      res.end("{}");
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function run(cmd, args, env) {
  return new Promise((resolve) => {
    const p = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    p.stdout.on("data", (c) => (out += c));
    p.stderr.on("data", (c) => (out += c));
    p.on("error", (e) => resolve({ code: -1, out: String(e) }));
    p.on("close", (code) => resolve({ code, out }));
  });
}

// Elements sticking out of the viewport, except inside a table's own scroll box.
async function visibleRows(page, table) {
  return page.$$eval(`#${table} tbody tr`, (rows) => rows.filter((r) => getComputedStyle(r).display !== "none").map((r) => r.textContent));
}

// The portfolio page of three watched copies of the fixture, named in Latin script with neutral
// characters at their ends (which a right-to-left page is quick to move) and one with markup in
// its name: written by korvo status, then looked at in both palettes and at both widths.
async function checkPortfolio(page, env) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvo-portfolio-"));
  try {
    const names = ["billing (legacy)", "shop-api_v2.", "a<b>&c"];
    for (const name of names) {
      const dir = path.join(work, name);
      fs.cpSync(fixture, dir, { recursive: true });
      const first = await run(korvo, ["watch", dir, "-audit", "-o", path.join(work, "first.html")], env);
      check(`korvo watch ${name}`, first.code === 0, `exit ${first.code}\n${first.out}`);
    }
    // A second scan of one of them, now with a CI pipeline: a trend and a sparkline.
    const billing = path.join(work, names[0]);
    fs.mkdirSync(path.join(billing, ".github", "workflows"), { recursive: true });
    fs.writeFileSync(path.join(billing, ".github", "workflows", "ci.yml"), "on: push\n");
    const again = await run(korvo, ["watch", billing, "-audit", "-o", path.join(work, "again.html")], env);
    check("korvo watch again", again.code === 0, `exit ${again.code}\n${again.out}`);
    const portfolio = path.join(outDir, "portfolio.html");
    const status = await run(korvo, ["status", "-o", portfolio], env);
    check("korvo status writes the portfolio", status.code === 0 && fs.existsSync(portfolio), `exit ${status.code}\n${status.out}`);
    if (!fs.existsSync(portfolio)) return;

    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto("file://" + portfolio, { waitUntil: "load" });
    const root = await page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir }));
    check("the portfolio opens in Arabic, right to left", root.lang === "ar" && root.dir === "rtl", JSON.stringify(root));
    const cards = await page.$$eval(".card", (els) => els.length);
    check("one card per watched system", cards === 3, `${cards} cards`);
    const shown = await page.$$eval(".nm", (els) => els.map((e) => ({ text: e.textContent, kids: e.children.length })));
    check("names are shown as text", names.every((n) => shown.some((s) => s.text === n && s.kids === 0)), JSON.stringify(shown));
    check("the rescanned system has its trend and sparkline",
      (await page.$$eval(".card", (els) => els.filter((c) => c.querySelector(".trend") && c.querySelector(".spark svg polyline")).length)) === 1);

    // Each Latin name reads left to right, character after character, and keeps to the
    // right-hand edge of its card like the Arabic around it.
    const reading = () =>
      page.$$eval(".nm", (els) =>
        els.map((el) => {
          const text = el.firstChild;
          const xs = [];
          for (let i = 0; i < text.length; i++) {
            const r = document.createRange();
            r.setStart(text, i);
            r.setEnd(text, i + 1);
            const b = r.getBoundingClientRect();
            xs.push(b.left + b.width / 2);
          }
          const all = document.createRange();
          all.selectNodeContents(el);
          return {
            name: el.textContent,
            ltr: xs.every((x, i) => i === 0 || x > xs[i - 1]),
            gap: Math.round(el.getBoundingClientRect().right - all.getBoundingClientRect().right),
          };
        }),
      );
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      const got = await reading();
      check(`Latin names read left to right at ${width}px`, got.length === 3 && got.every((n) => n.ltr), JSON.stringify(got));
      check(`names keep to the right-hand edge at ${width}px`, got.every((n) => Math.abs(n.gap) <= 1), JSON.stringify(got));
      // The grade letter leaves the file count beside its word: grade, count, word from the right.
      const grades = await page.$$eval(".gr", (els) =>
        els.map((el) => {
          const t = el.lastChild;
          const left = (i) => {
            const r = document.createRange();
            r.setStart(t, i);
            r.setEnd(t, i + 1);
            return r.getBoundingClientRect().left;
          };
          const digit = t.data.search(/[0-9]/);
          const word = t.data.search(/[\u0600-\u06FF]/);
          const grade = (el.querySelector("bdi") || el).getBoundingClientRect().left;
          return { text: el.textContent, ok: digit >= 0 && word >= 0 && grade > left(digit) && left(digit) > left(word) };
        }),
      );
      check(`the grade line reads right to left at ${width}px`, grades.length === 3 && grades.every((g) => g.ok), JSON.stringify(grades));
      const bad = await overflow(page, ".tw");
      check(`nothing overflows the portfolio at ${width}px`, bad.length === 0, bad.join("; "));
    }
    await page.screenshot({ path: path.join(shotDir, "portfolio-phone.png"), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.screenshot({ path: path.join(shotDir, "portfolio-light.png"), fullPage: true });

    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const light = await bg();
    await page.click(".tog");
    const dark = await bg();
    const surf = await page.$eval(".card", (c) => getComputedStyle(c).backgroundColor);
    check("the portfolio's dark palette", (await page.evaluate(() => document.documentElement.classList.contains("dark"))) &&
      light === "rgb(249, 249, 247)" && dark === "rgb(13, 13, 13)" && surf === "rgb(26, 26, 25)", `${light} -> ${dark}, cards ${surf}`);
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      const bad = await overflow(page, ".tw");
      check(`nothing overflows the dark portfolio at ${width}px`, bad.length === 0, bad.join("; "));
    }
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.screenshot({ path: path.join(shotDir, "portfolio-dark.png"), fullPage: true });
    await page.click(".tog");
    check("the portfolio's light palette again", (await bg()) === light);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

async function main() {
  fs.mkdirSync(shotDir, { recursive: true });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "korvo-home-"));
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), "korvo-chromium-"));
  const report = path.join(outDir, "browser-report.html");
  const osv = await startOSV();
  let context;
  try {
    const env = { ...process.env, KORVO_HOME: home, KORVO_OSV_API: `http://127.0.0.1:${osv.address().port}` };
    // No model: the narrator must find nothing to talk to.
    env.KORVO_OLLAMA = "http://127.0.0.1:9";
    delete env.KORVO_API_KEY;
    delete env.KORVO_API_BASE;
    delete env.KORVO_OSV_WEB;
    const scan = await run(korvo, [fixture, "-audit", "-o", report], env);
    check("korvo scans the fixture", scan.code === 0 && fs.existsSync(report), `exit ${scan.code}\n${scan.out}`);
    if (!fs.existsSync(report)) return;

    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
      viewport: { width: 1280, height: 900 },
    });
    const page = context.pages()[0] || (await context.newPage());
    // The network is closed: web fonts are refused at once so the system fonts take over.
    let external = 0;
    await page.route("**/*", (route) => {
      if (route.request().url().startsWith("file:")) return route.continue();
      external++;
      return route.abort();
    });
    const { dialogs, errors } = watchPage(page);
    await page.goto("file://" + report, { waitUntil: "load" });

    const root = () => page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir, cls: document.documentElement.className }));
    const shown = (sel) => page.$eval(sel, (e) => getComputedStyle(e).display !== "none");
    const bodyDir = () => page.evaluate(() => getComputedStyle(document.body).direction);
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

    let r = await root();
    check("page opens in Arabic, right to left", r.lang === "ar" && r.dir === "rtl" && (await bodyDir()) === "rtl", JSON.stringify(r));
    check("only the Arabic texts show at first", (await shown(".kick [data-ar]")) && !(await shown(".kick [data-en]")));
    check("web fonts were requested and refused", external > 0, `${external} requests`);

    // Escaping: the hostile package name stays text.
    const hostile = await page.$$eval("#deptbl tbody tr", (rows) => rows.some((r) => r.textContent.includes("<img src=x onerror=alert(1)>")));
    const injected = await page.$$eval("body img", (imgs) => imgs.length);
    check("a hostile dependency name is shown as text", hostile && injected === 0, `shown=${hostile} imgs=${injected}`);

    // Advisory links: only http(s) addresses; the hostile one falls back to the OSV page.
    const links = await page.$$eval("#vtbl a", (as) => as.map((a) => ({ href: a.getAttribute("href"), text: a.textContent })));
    check("the vulnerability table lists the findings", links.length >= 3, `${links.length} links`);
    check("every advisory link is a web address", links.length > 0 && links.every((l) => /^https?:\/\//.test(l.href)), JSON.stringify(links));
    const fallback = links.find((l) => l.href === "https://osv.dev/vulnerability/GHSA-35jh-r3h4-6jhm");
    check("a javascript: advisory address falls back to the OSV page", !!fallback && fallback.text === "osv.dev ↗", JSON.stringify(links));

    await page.screenshot({ path: path.join(shotDir, "report-ar-light.png"), fullPage: true });

    // Language switch and back.
    await page.click(".ctl .btn:nth-child(2)");
    r = await root();
    check("the language button switches to English, left to right", r.cls.includes("en") && r.dir === "ltr" && r.lang === "en" && (await bodyDir()) === "ltr", JSON.stringify(r));
    check("only the English texts show in English", (await shown(".kick [data-en]")) && !(await shown(".kick [data-ar]")));
    await page.screenshot({ path: path.join(shotDir, "report-en-light.png"), fullPage: true });
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      const bad = await overflow(page, ".tw");
      check(`nothing overflows at ${width}px in English`, bad.length === 0, bad.join("; "));
    }
    await page.screenshot({ path: path.join(shotDir, "report-en-phone.png"), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.click(".ctl .btn:nth-child(2)");
    r = await root();
    check("the language button switches back to Arabic, right to left", !r.cls.includes("en") && r.dir === "rtl" && r.lang === "ar" && (await bodyDir()) === "rtl", JSON.stringify(r));
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      const bad = await overflow(page, ".tw");
      check(`nothing overflows at ${width}px in Arabic`, bad.length === 0, bad.join("; "));
    }
    await page.screenshot({ path: path.join(shotDir, "report-ar-phone.png"), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 900 });

    // Dark palette and back.
    const light = await bg();
    await page.click(".ctl .btn:nth-child(1)");
    const dark = await bg();
    check("the dark button switches the palette", (await root()).cls.includes("dark") && light === "rgb(249, 249, 247)" && dark === "rgb(13, 13, 13)", `${light} -> ${dark}`);
    await page.screenshot({ path: path.join(shotDir, "report-ar-dark.png"), fullPage: true });
    await page.click(".ctl .btn:nth-child(2)");
    await page.screenshot({ path: path.join(shotDir, "report-en-dark.png"), fullPage: true });
    await page.click(".ctl .btn:nth-child(2)");
    await page.click(".ctl .btn:nth-child(1)");
    check("the dark button switches back", !(await root()).cls.includes("dark") && (await bg()) === light);

    // Every search box hides the rows that do not match, and an empty box shows them all.
    const boxes = await page.$$eval("input.search", (els) => els.map((e) => e.id));
    check("the page has the three search boxes", ["depq", "vq", "noteq"].every((id) => boxes.includes(id)), boxes.join(","));
    const tables = { depq: "deptbl", vq: "vtbl", noteq: "notetbl" };
    for (const id of boxes) {
      const table = tables[id];
      const all = await visibleRows(page, table);
      // The term: the first cell of the last row, which the other rows should mostly lack.
      const term = table
        ? await page.$eval(`#${table} tbody tr:last-child td:nth-child(${id === "noteq" ? 2 : id === "vq" ? 2 : 1})`, (td) => td.textContent.trim().toLowerCase())
        : "";
      await page.click(`#${id}`);
      await page.keyboard.type(term.toUpperCase());
      const vis = await visibleRows(page, table);
      const okMatch = vis.length > 0 && vis.length < all.length && vis.every((t) => t.toLowerCase().includes(term));
      check(`typing in #${id} hides the rows that do not match`, okMatch, `term "${term}": ${vis.length} of ${all.length} shown`);
      await page.fill(`#${id}`, "");
      await page.press(`#${id}`, "Backspace");
      const back = await visibleRows(page, table);
      check(`emptying #${id} shows every row again`, back.length === all.length, `${back.length} of ${all.length}`);
    }

    // Print: no top bar, no search boxes.
    await page.emulateMedia({ media: "print" });
    check("print hides the top bar and the search boxes", !(await shown(".top")) && !(await shown("#depq")));
    await page.emulateMedia({ media: "screen" });

    await checkPortfolio(page, env);

    check("no dialog opened", dialogs.length === 0, dialogs.join("; "));
    check("the page script raised no error", errors.length === 0, errors.join("; "));
  } finally {
    if (context) await context.close();
    osv.close();
    fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(profileDir, { recursive: true, force: true });
  }
}

finish(main, "browser test ran to the end");
