// Browser test of the comparison page: writes two versions of one small project, compares them
// with korvo diff, opens the page in headless Chromium and checks both languages, both
// palettes, the row tags, escaping and the layout at laptop and phone widths. Writes
// screenshots to <build>/screenshots/diff-*.png.
//
// usage: node diff_check.js <korvo binary> <output dir>
"use strict";

const { chromium } = require("playwright-core");
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { check, finish, overflow, watchPage } = require("./harness");

const [korvo, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
const shotDir = path.join(outDir, "screenshots");


function run(cmd, args, opts) {
  return new Promise((resolve) => {
    const p = spawn(cmd, args, { ...opts, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    p.stdout.on("data", (c) => (out += c));
    p.stderr.on("data", (c) => (out += c));
    p.on("error", (e) => resolve({ code: -1, out: String(e) }));
    p.on("close", (code) => resolve({ code, out }));
  });
}

function write(root, rel, text) {
  const p = path.join(root, rel);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, text);
}

// Two versions: an endpoint gone and one new, a dependency upgraded, one dropped and one with a
// hostile name added, a note resolved and one added (long, to test wrapping at phone width).
function versions(root) {
  write(root, "shop-1.0/server.js",
    "const express = require('express');\nconst app = express();\n" +
    "app.get('/api/products', (req, res) => res.json([]));\n" +
    "app.post('/api/login', (req, res) => res.sendStatus(200));\n" +
    "// FIXME: the session cookie is not marked secure\napp.listen(3000);\n");
  write(root, "shop-1.0/package.json", JSON.stringify({ dependencies: { express: "4.17.1", lodash: "4.17.20", "left-pad": "1.3.0" } }));
  write(root, "shop-1.1/server.js",
    "const express = require('express');\nconst app = express();\n" +
    "app.get('/api/products', (req, res) => res.json([]));\n" +
    "app.delete('/api/products/:id/reviews/:reviewId/attachments', (req, res) => res.sendStatus(204));\n" +
    "// TODO: <b>cache</b> the product list for a minute, and invalidate it whenever an administrator edits a product or its stock\n" +
    "app.listen(3000);\n");
  write(root, "shop-1.1/package.json", JSON.stringify({ dependencies: { express: "4.18.2", lodash: "4.17.20", "<script>": "1.0.0" } }));
}

// Elements sticking out of the viewport.
async function main() {
  fs.mkdirSync(shotDir, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvo-diff-"));
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), "korvo-chromium-"));
  let context;
  try {
    versions(work);
    const env = { ...process.env, KORVO_HOME: path.join(work, "home"), KORVO_OSV_API: "http://127.0.0.1:9", KORVO_OLLAMA: "http://127.0.0.1:9" };
    const diff = await run(korvo, ["diff", "shop-1.0", "shop-1.1"], { cwd: work, env });
    const pagePath = path.join(work, "shop-1.1", "shop-1.1-diff.html");
    check("korvo diff writes the comparison page", diff.code === 0 && fs.existsSync(pagePath), `exit ${diff.code}\n${diff.out}`);
    check("korvo diff prints its summary line", /  Δ health \d+ → \d+ · endpoints \+1\/-1 · deps \+1\/-1\/~1 · notes \+1\/-1\n/.test(diff.out), diff.out);
    if (!fs.existsSync(pagePath)) return;

    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync"],
      viewport: { width: 1280, height: 900 },
    });
    const page = context.pages()[0] || (await context.newPage());
    await page.route("**/*", (route) => (route.request().url().startsWith("file:") ? route.continue() : route.abort()));
    const { dialogs, errors } = watchPage(page);
    await page.goto("file://" + pagePath, { waitUntil: "load" });

    const root = () => page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir, cls: document.documentElement.className }));
    const shown = (sel) => page.$eval(sel, (e) => getComputedStyle(e).display !== "none");
    const bodyDir = () => page.evaluate(() => getComputedStyle(document.body).direction);
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const tagColour = (cls) => page.$eval(`.tag.${cls}`, (e) => getComputedStyle(e).backgroundColor);
    const widths = async (label) => {
      for (const width of [1280, 390]) {
        await page.setViewportSize({ width, height: 900 });
        const bad = await overflow(page);
        check(`nothing overflows at ${width}px in ${label}`, bad.length === 0, bad.join("; "));
      }
      await page.setViewportSize({ width: 1280, height: 900 });
    };

    let r = await root();
    check("the page opens in Arabic, right to left", r.lang === "ar" && r.dir === "rtl" && (await bodyDir()) === "rtl", JSON.stringify(r));
    check("only the Arabic texts show at first", (await shown(".sec h2 [data-ar]")) && !(await shown(".sec h2 [data-en]")));
    check("the page has no script element", (await page.$$eval("script", (s) => s.length)) === 0);
    const rows = await page.$$eval(".row", (els) => els.map((e) => e.textContent));
    check("every change has its row", rows.length === 7, JSON.stringify(rows));
    check("a dependency named <script> is shown as text", rows.some((t) => t.startsWith("ADDED<script>")), JSON.stringify(rows));
    check("no markup from the reports took effect", (await page.$$eval(".row b, .row img", (e) => e.length)) === 0);
    const light = { add: await tagColour("add"), rem: await tagColour("rem"), chg: await tagColour("chg") };
    check("the tags wear the light palette", light.add === "rgb(30, 127, 92)" && light.rem === "rgb(208, 59, 59)" && light.chg === "rgb(185, 126, 16)", JSON.stringify(light));
    await widths("Arabic");
    await page.screenshot({ path: path.join(shotDir, "diff-ar-light.png"), fullPage: true });
    await page.setViewportSize({ width: 390, height: 900 });
    await page.screenshot({ path: path.join(shotDir, "diff-ar-phone.png"), fullPage: true });
    await page.setViewportSize({ width: 1280, height: 900 });

    await page.click(".ctl .btn:nth-child(2)");
    r = await root();
    check("the language button switches to English, left to right", r.cls.includes("en") && r.dir === "ltr" && r.lang === "en" && (await bodyDir()) === "ltr", JSON.stringify(r));
    check("only the English texts show in English", (await shown(".sec h2 [data-en]")) && !(await shown(".sec h2 [data-ar]")));
    await widths("English");
    await page.screenshot({ path: path.join(shotDir, "diff-en-light.png"), fullPage: true });

    const before = await bg();
    await page.click(".ctl .btn:nth-child(1)");
    const dark = { page: await bg(), add: await tagColour("add"), rem: await tagColour("rem"), chg: await tagColour("chg") };
    check("the dark button switches the palette", (await root()).cls.includes("dark") && before === "rgb(249, 249, 247)" && dark.page === "rgb(13, 13, 13)", `${before} -> ${dark.page}`);
    check("the tags wear the dark palette", dark.add === "rgb(63, 191, 143)" && dark.rem === "rgb(224, 100, 92)" && dark.chg === "rgb(224, 168, 63)", JSON.stringify(dark));
    await page.screenshot({ path: path.join(shotDir, "diff-en-dark.png"), fullPage: true });
    await page.click(".ctl .btn:nth-child(2)");
    r = await root();
    check("the language button switches back to Arabic, right to left", !r.cls.includes("en") && r.dir === "rtl" && r.lang === "ar", JSON.stringify(r));
    await page.screenshot({ path: path.join(shotDir, "diff-ar-dark.png"), fullPage: true });
    await page.click(".ctl .btn:nth-child(1)");
    check("the dark button switches back", !(await root()).cls.includes("dark") && (await bg()) === before);

    await page.emulateMedia({ media: "print" });
    check("print hides the top bar", !(await shown(".top")));
    await page.emulateMedia({ media: "screen" });

    check("no dialog opened", dialogs.length === 0, dialogs.join("; "));
    check("the page raised no error", errors.length === 0, errors.join("; "));
  } finally {
    if (context) await context.close();
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(profileDir, { recursive: true, force: true });
  }
}

finish(main, "comparison page test ran to the end");
