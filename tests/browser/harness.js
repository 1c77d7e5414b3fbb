// What the browser checks share: the pass/fail tally, its last line and exit status, and the
// search for elements that stick out of the viewport.
"use strict";

let passed = 0;
let failed = 0;

function check(name, ok, detail) {
  if (ok) {
    passed++;
    console.log(`ok    ${name}`);
  } else {
    failed++;
    console.log(`FAIL  ${name}${detail ? ": " + detail : ""}`);
  }
}

// finish runs main, counts a throw as one failed check named what, prints the tally and exits
// non-zero on any failure or when nothing was checked.
function finish(main, what) {
  main()
    .catch((e) => check(what, false, e.stack || String(e)))
    .finally(() => {
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed > 0 || passed === 0 ? 1 : 0);
    });
}

// overflow lists (up to six) elements reaching past the viewport's sides, and the page itself
// when it scrolls sideways; elements inside skip (a selector, for tables that scroll on their
// own) are left out.
async function overflow(page, skip = null) {
  return page.evaluate((skip) => {
    const w = document.documentElement.clientWidth;
    const bad = [];
    if (document.documentElement.scrollWidth > w) bad.push(`page scrollWidth ${document.documentElement.scrollWidth} > ${w}`);
    for (const el of document.body.querySelectorAll("*")) {
      if (skip && el.closest(skip)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.right > w + 1 || r.left < -1) {
        bad.push(`${el.tagName.toLowerCase()}.${el.className} [${Math.round(r.left)},${Math.round(r.right)}]`);
        if (bad.length > 5) break;
      }
    }
    return bad;
  }, skip);
}

// watchPage records what the page does that a check must see: each dialog's message (the dialog
// is dismissed at once) and each uncaught script error.
function watchPage(page) {
  const dialogs = [];
  const errors = [];
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  return { dialogs, errors };
}

module.exports = { check, finish, overflow, watchPage };
