#!/usr/bin/env python3
"""Writes a reproducible tree of mixed sources for the benchmarks.

usage: gentree.py DIR [FILES] [TOTAL_MB]
Files are spread over nested folders; most are ordinary sources of ten languages with a few
notes, routes and library mentions, a few are minified bundles or very long, and some sit in
folders the engines never enter (node_modules, .git).
"""
import os
import random
import sys

out = sys.argv[1]
files = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
total_mb = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
avg = total_mb * 1024 * 1024 // files
rnd = random.Random(42)

LANGS = {
    ".go": ["func handle{n}(w http.ResponseWriter, r *http.Request) {{", "\tx := compute({n})", "\treturn", "}}",
            "type Item{n} struct {{", "\tName string", "}}", 'r.GET("/items/{n}", handle{n})'],
    ".py": ["def compute_{n}(value):", "    total = value * {n}", "    return total", "class Model{n}:",
            "    pass", '@app.get("/things/{n}")', "import psycopg2"],
    ".js": ["function render{n}(props) {{", "  const x = props.value + {n};", "  return x;", "}}",
            "const load{n} = async (id) => fetch(`/api/${{id}}`);", "app.get('/r/{n}', render{n});"],
    ".ts": ["export class Service{n} {{", "  run(id: number): number {{", "    return id * {n};", "  }}", "}}",
            "@Get(':id')", "const redis = createClient();"],
    ".java": ["public class Account{n} {{", "    public int balance(int x) {{", "        if (x > {n}) {{",
              "            return x;", "        }}", "        return {n};", "    }}", "}}", '@GetMapping("/acc/{n}")'],
    ".cs": ["public class Order{n}", "{{", "    public async Task<int> Total(int x)", "    {{",
            "        return x + {n};", "    }}", "}}", '[HttpGet("{n}")]'],
    ".rb": ["class Widget{n}", "  def size?", "    {n}", "  end", "end"],
    ".php": ["<?php", "function price_{n}($x) {{", "  return $x * {n};", "}}", "Route::get('/p/{n}', 'C@x');"],
    ".md": ["# Notes {n}", "Some prose about module {n}.", ""],
    ".json": ['{{"key{n}": {n}, "name": "v{n}"}}'],
}
NOTES = ["// TODO: clean up {n}", "# FIXME: broken for {n}", "/* HACK: temporary {n} */", "// NOTE: see {n}",
         "# BUG: off by one in {n}"]
COMMENT = {".py": "#", ".rb": "#", ".md": "", ".json": ""}

def content(ext, size):
    lines = []
    n = 0
    body = LANGS[ext]
    cur = 0
    while cur < size:
        n += 1
        if rnd.random() < 0.01 and ext not in (".md", ".json"):
            line = rnd.choice(NOTES).format(n=n)
            if COMMENT.get(ext) == "#":
                line = "#" + line.lstrip("/#*").split("*/")[0]
        else:
            line = rnd.choice(body).format(n=n)
        lines.append(line)
        cur += len(line) + 1
    return "\n".join(lines) + "\n"

exts = list(LANGS)
written = 0
for i in range(files):
    depth = rnd.randint(1, 4)
    parts = [f"mod{rnd.randint(0, 40)}" for _ in range(depth)]
    r = rnd.random()
    if r < 0.03:
        parts.insert(0, "node_modules")
    elif r < 0.04:
        parts.insert(0, ".git")
    d = os.path.join(out, *parts)
    os.makedirs(d, exist_ok=True)
    ext = rnd.choice(exts)
    size = int(rnd.expovariate(1 / avg)) + 64
    if i % 5000 == 0:
        name, data = f"bundle{i}.min.js", "var a=1;" * (size // 8 + 1)
    elif i % 7919 == 0:
        name, data = f"generated{i}.js", ("x" * 3_000_000) + "\n// TODO: regenerate\n"
    elif i % 997 == 0:
        name, data = "requirements.txt", "flask==2.0.1\nrequests>=2.31\n"
    elif i % 991 == 0:
        name, data = "package.json", '{"dependencies": {"express": "^4.17.1"}, "devDependencies": {"jest": "29"}}'
    else:
        name, data = f"file{i}{ext}", content(ext, size)
    with open(os.path.join(d, name), "w") as f:
        f.write(data)
    written += len(data)
print(f"{files} files, {written / 1048576:.0f} MB in {out}")
