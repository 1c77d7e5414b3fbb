#!/usr/bin/env bash
# Benchmarks on a generated tree of about 100,000 files / 1 GB of mixed sources:
#   1. the walk and the profile against find over the same tree;
#   2. the full direct scan (all engines) against one ripgrep pass of the notes pattern,
#      with the scan's peak memory;
#   3. korvo run over 50 watched copies of the sample tree, with a short and a long history;
#   4. every other bench/*_bench binary (for example the report page).
set -euo pipefail
build=${1:-build-bench}
tree=${KORVO_BENCH_TREE:-$build/tree}
files=${BENCH_FILES:-100000}
mb=${BENCH_MB:-1024}

if [ ! -f "$tree/.complete-$files-$mb" ]; then
  rm -rf "$tree"
  python3 bench/gentree.py "$tree" "$files" "$mb"
  touch "$tree/.complete-$files-$mb"
fi
export KORVO_BENCH_TREE=$tree

secs() { python3 - "$@" <<'PY'
import subprocess, sys, time
t = time.perf_counter()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(f"{time.perf_counter() - t:.3f}")
PY
}

echo "== walk and profile vs find"
find "$tree" >/dev/null  # warm the cache
find_s=$(secs find "$tree" -type f)
nfiles=$(find "$tree" -type f | wc -l)
echo "find: ${find_s}s for $nfiles files ($(python3 -c "print(int($nfiles/$find_s))") files/s)"
"$build/walk_bench"

echo
echo "== full scan vs ripgrep (notes pattern)"
# Best of several runs of each (this machine's speed drifts from run to run), the scan's peak
# memory from its best run.
runs=${BENCH_RUNS:-5}
pattern='(?i)(?://|#|<!--|/\*|\*)\s*(TODO|FIXME|HACK|XXX|BUG|NOTE|WARNING|WARN|DEPRECATED)[:\s\-]+(.*)'
rg -uu -c -e "$pattern" "$tree" >/dev/null || true  # warm
out=$(mktemp -d)
best() {  # best "seconds max-kB cpu-seconds" of $runs runs of the command
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M %U %S" -o "$out/time" "$@" >/dev/null 2>&1 || true
    awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$out/time"
  done | sort -n | head -1
}
read -r rg_s _ rg_cpu < <(best rg -uu -c -e "$pattern" "$tree")
read -r scan_s scan_kb scan_cpu < <(best "$build/korvo" "$tree" -o "$out/r.html")
read -r json_s json_kb json_cpu < <(best "$build/korvo" "$tree" -o "$out/r.html" -json "$out/r.json")
echo "best of $runs runs each"
echo "rg:           ${rg_s}s (cpu ${rg_cpu}s)"
echo "scan:         ${scan_s}s (cpu ${scan_cpu}s), peak memory $((scan_kb / 1024)) MB"
echo "scan + -json: ${json_s}s (cpu ${json_cpu}s), peak memory $((json_kb / 1024)) MB"
python3 -c "r=$scan_s/$rg_s; print(f'scan/rg = {r:.2f}x (target <= 2x); peak memory target <= 100 MB')"

echo
echo "== the direct scan on two real-world shapes vs ripgrep over the notes engine's files"
# A web application (Django + TypeScript, bundles, source maps, fonts, lock files) and a Go
# project whose vendor folder holds most of its files. ripgrep searches the files the notes
# engine reads (same skipped folders, same extensions, no .min. files), two threads each, warm
# cache; the scan writes the page and the evidence file. Best of $runs runs; CPU is user+sys.
notes_rg=(rg -uu -c -j2)
for d in .git node_modules vendor dist build target __pycache__ .venv venv .next out .nuxt coverage .gradle bin obj \
  '.ostrel*' '.tevra*'; do notes_rg+=(-g "!$d/"); done
for e in go py js jsx ts tsx java kt rb php cs cpp c h swift rs vue svelte sql sh yml yaml html css scala dart mjs cjs; do
  notes_rg+=(--iglob "*.$e")
done
notes_rg+=(--iglob '!*.min.*' -e "$pattern")
best_ms() {  # best "wall-ms cpu-ms peak-kB" of $runs runs (the least CPU; the least wall; the peak of the least-CPU run)
  python3 - "$runs" "$@" <<'PY'
import os, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
best = None
walls = []
for _ in range(runs):
    t = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1); os.dup2(fd, 2)
        os.execvp(cmd[0], cmd)
    _, _, ru = os.wait4(pid, 0)
    walls.append((time.perf_counter() - t) * 1000)
    cpu = (ru.ru_utime + ru.ru_stime) * 1000
    if best is None or cpu < best[0]:
        best = (cpu, ru.ru_maxrss)
print(f"{min(walls):.0f} {best[0]:.0f} {best[1]}")
PY
}
shape_out=$(mktemp -d)
for shape in webapp goproject; do
  dir=$build/$shape
  if [ ! -f "$build/.complete-$shape" ]; then  # the mark stays out of the tree, which it would change
    rm -rf "$dir"
    python3 bench/gentree.py --shape "$shape" "$dir" >/dev/null
    touch "$build/.complete-$shape"
  fi
  "${notes_rg[@]}" "$dir" >/dev/null || true  # warm
  read -r rw rc _ < <(best_ms "${notes_rg[@]}" "$dir")
  read -r kw kc kkb < <(best_ms "$build/korvo" "$dir" -o "$shape_out/r.html" -json "$shape_out/r.json")
  echo "$shape ($(find "$dir/" -type f | wc -l) files, $(du -sm "$dir/" | cut -f1) MB): rg ${rw} ms (cpu ${rc} ms), scan ${kw} ms (cpu ${kc} ms), peak memory $((kkb / 1024)) MB"
  python3 -c "print(f'  scan/rg: wall {$kw/max($rw,1):.2f}x, cpu {$kc/max($rc,1):.2f}x (target <= 1.0x)')"
done
"${notes_rg[@]}" "$tree" >/dev/null || true  # warm
read -r trw trc _ < <(best_ms "${notes_rg[@]}" "$tree")
echo "100,000-file tree: rg ${trw} ms (cpu ${trc} ms), scan + -json ${json_s}s (cpu ${json_cpu}s, above)"
python3 -c "print(f'  scan/rg: wall {$json_s*1000/max($trw,1):.2f}x, cpu {$json_cpu*1000/max($trc,1):.2f}x (target <= 1.0x)')"
mkdir -p "$shape_out/empty"
read -r ew ec ekb < <(best_ms "$build/korvo" "$shape_out/empty" -o "$shape_out/r.html" -json "$shape_out/r.json")
read -r hw hc _ < <(best_ms "$build/korvo" --help)
echo "empty scan: ${ew} ms (cpu ${ec} ms), peak memory $((ekb / 1024)) MB; the program's start alone (--help): ${hw} ms (cpu ${hc} ms)"
rm -rf "$shape_out"

echo
echo "== one 300 MB source file of short lines"
# Large files are read in windows: the scan holds a window, not the file.
big=${KORVO_BENCH_BIG:-$build/bigfile}
if [ ! -f "$big/.complete" ]; then
  rm -rf "$big"
  python3 bench/gentree.py --one-file "$big/big.py" 300
  touch "$big/.complete"
fi
cat "$big/big.py" >/dev/null  # warm
/usr/bin/time -f "%e %M" -o "$out/time" "$build/korvo" "$big" -o "$out/big.html" -json "$out/big.json" >/dev/null 2>&1 || true
read -r big_s big_kb < "$out/time"
echo "scan + -json: ${big_s}s, peak memory $((big_kb / 1024)) MB (target < 200 MB)"
rm -rf "$out"
echo "== korvo run over 50 watched copies of the sample tree"
# The same 50 scans with a short history and with 1,000 snapshots per system (a store of some
# 20 MB): the difference is what the store costs a run (loading, recording, the portfolio page).
agent=$(mktemp -d)
agent_env=(env KORVO_HOME="$agent/home" KORVO_OSV_API=http://127.0.0.1:1 KORVO_OLLAMA=http://127.0.0.1:1)
for i in $(seq -w 1 50); do
  cp -r examples/shopfront "$agent/shop-$i"
  "${agent_env[@]}" "$build/korvo" watch "$agent/shop-$i" -o "$agent/report.html" >/dev/null
done
cp "$agent/home/store.json" "$agent/short.json"
python3 - "$agent/short.json" "$agent/long.json" <<'PY'
import json, sys
store = json.load(open(sys.argv[1], encoding="utf-8"))
for system in store["systems"].values():
    system["snapshots"] = system["snapshots"][:1] * 1000
json.dump(store, open(sys.argv[2], "w", encoding="utf-8"), indent=2, ensure_ascii=False)
PY
best_run() {  # best "seconds cpu-seconds" of $runs runs of korvo run, the store put back to $1 before each
  for _ in $(seq "$runs"); do
    cp "$1" "$agent/home/store.json"
    /usr/bin/time -f "%e %U %S" -o "$agent/time" "${agent_env[@]}" "$build/korvo" run >/dev/null 2>&1 || true
    awk '{printf "%s %.2f\n", $1, $2 + $3}' "$agent/time"
  done | sort -n | head -1
}
read -r short_s short_cpu < <(best_run "$agent/short.json")
read -r long_s long_cpu < <(best_run "$agent/long.json")
store_mb=$(python3 -c "import os; print(f'{os.path.getsize(\"$agent/long.json\") / 1e6:.1f}')")
rm -rf "$agent"
echo "best of $runs runs each"
echo "run, 50 systems x 1 snapshot:      ${short_s}s (cpu ${short_cpu}s)"
echo "run, 50 systems x 1,000 snapshots: ${long_s}s (cpu ${long_cpu}s), store.json ${store_mb} MB"
python3 -c "print(f'the store\'s share of a run with the long history: {max(0.0, ($long_s - $short_s) / $long_s) * 100:.0f}% of the time, {max(0.0, ($long_cpu - $short_cpu) / max($long_cpu, 0.01)) * 100:.0f}% of the cpu')"

for b in "$build"/*_bench; do
  case "$b" in */walk_bench) continue ;; esac
  echo
  echo "== $(basename "$b")"
  "$b"
done
