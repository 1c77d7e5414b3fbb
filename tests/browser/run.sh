#!/usr/bin/env bash
# Browser tests of the report page, the comparison page and the console: tests/browser/run.sh
# <build-dir>. Scans tests/browser/fixture (and compares two versions of a small project) with
# <build-dir>/korvo, runs its console against stand-ins on 127.0.0.1, drives headless Chromium
# over the pages and writes screenshots to <build-dir>/screenshots/. Exits non-zero on any
# failure.
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: tests/browser/run.sh <build-dir>" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" 2>/dev/null && pwd)" || { echo "no build directory: $1"; echo "0 passed, 1 failed"; exit 1; }
korvo="$build/korvo"

if [ ! -x "$korvo" ]; then
  echo "no korvo binary at $korvo"
  echo "0 passed, 1 failed"
  exit 1
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "no /usr/bin/chromium (scripts/install-deps.sh installs it)"
  echo "0 passed, 1 failed"
  exit 1
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) || { echo "npm ci failed"; echo "0 passed, 1 failed"; exit 1; }
fi

status=0
node "$here/check.js" "$korvo" "$here/fixture" "$build" || status=1
node "$here/diff_check.js" "$korvo" "$build" || status=1
node "$here/console_check.js" "$korvo" "$here/fixture" "$build" || status=1
exit $status
