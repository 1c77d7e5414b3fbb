#!/usr/bin/env python3
"""Writes a reproducible tree of mixed sources for the benchmarks.

usage: gentree.py DIR [FILES] [TOTAL_MB]
       gentree.py --one-file PATH MB
Files are spread over nested folders; most are ordinary sources of ten languages with a few
notes, routes and library mentions, a few are minified bundles or very long, and some sit in
folders the engines never enter (node_modules, .git). With --one-file, one Python source of
short lines of MB megabytes is written instead.
"""
import os
import random
import sys

one_file = len(sys.argv) > 1 and sys.argv[1] == "--one-file"
if one_file:
    sys.argv = [sys.argv[0], os.path.dirname(sys.argv[2]) or ".", "1", sys.argv[3], sys.argv[2]]
out = sys.argv[1]
files = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
total_mb = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
avg = total_mb * 1024 * 1024 // files
rnd = random.Random(42)

# Per language: declarations, plain statements, and rare lines that name a route or a library.
LANGS = {
    ".go": (["func handle{n}(w http.ResponseWriter, r *http.Request) {{", "type Item{n} struct {{"],
            ["\tx := compute({n})", "\tif err != nil {{", "\t\treturn err", "\t}}", "\tlog.Printf(\"%d\", x)", "}}"],
            ['\tr.GET("/items/{n}", handle{n})', "\tdb, _ := pgx.Connect(ctx, url)"]),
    ".py": (["def compute_{n}(value):", "class Model{n}:"],
            ["    total = value * {n}", "    if total > 10:", "        return total", "    items.append(total)", ""],
            ['@app.get("/things/{n}")', "import psycopg2"]),
    ".js": (["function render{n}(props) {{", "const load{n} = async (id) => fetch(id);"],
            ["  const x = props.value + {n};", "  if (x > 3) {{", "    return x;", "  }}", "}}", ""],
            ["app.get('/r/{n}', render{n});", "const redis = require('redis');"]),
    ".ts": (["export class Service{n} {{", "export function run{n}(id: number): number {{"],
            ["  const y: number = id * {n};", "  if (y > 3) {{", "    return y;", "  }}", "}}", ""],
            ["  @Get(':id')", "import {{ PrismaClient }} from '@prisma/client';"]),
    ".java": (["public class Account{n} {{", "    public int balance{n}(int x) {{"],
              ["        int y = x * {n};", "        if (y > 3) {{", "            return y;", "        }}", "    }}", "}}"],
              ['    @GetMapping("/acc/{n}")', "import org.springframework.kafka.core.KafkaTemplate;"]),
    ".cs": (["public class Order{n}", "    public async Task<int> Total{n}(int x)"],
            ["    {{", "        var y = x + {n};", "        if (y > 3) {{ return y; }}", "    }}", "}}"],
            ['    [HttpGet("{n}")]', "using StackExchange.Redis;"]),
    ".rb": (["class Widget{n}", "  def size{n}?"], ["    @x = {n}", "    return @x if @x > 3", "  end", "end"],
            ["  get 'status/{n}'", "require 'redis'"]),
    ".php": (["function price_{n}($x) {{", "class Cart{n} {{"], ["  $y = $x * {n};", "  return $y;", "}}"],
             ["Route::get('/p/{n}', 'C@x');", "$pdo = new PDO('mysql:host=db');"]),
    ".md": ([], ["Some prose about module {n}.", "", "- a point about {n}"], ["# Notes {n}"]),
    ".json": ([], ['  "key{n}": {n},'], []),
}
NOTES = ["// TODO: clean up {n}", "# FIXME: broken for {n}", "/* HACK: temporary {n} */", "// NOTE: see {n}",
         "# BUG: off by one in {n}"]
HASH_COMMENTS = {".py", ".rb"}

def content(ext, size):
    decls, body, rare = LANGS[ext]
    lines = []
    n = 0
    cur = 0
    while cur < size:
        n += 1
        r = rnd.random()
        if decls and r < 0.04:
            line = rnd.choice(decls)
        elif r < 0.042 and ext not in (".md", ".json"):
            line = rnd.choice(NOTES)
            if ext in HASH_COMMENTS:
                line = "# " + line.lstrip("/#* ").split("*/")[0]
        elif rare and r < 0.043:
            line = rnd.choice(rare)
        else:
            line = rnd.choice(body)
        line = line.format(n=n)
        lines.append(line)
        cur += len(line) + 1
    return "\n".join(lines) + "\n"

if one_file:
    os.makedirs(out, exist_ok=True)
    want = total_mb * 1024 * 1024
    with open(sys.argv[4], "w") as f:
        done = 0
        while done < want:
            piece = content(".py", min(1 << 20, want - done))
            f.write(piece)
            done += len(piece)
    print(f"{done / 1048576:.0f} MB in {sys.argv[4]}")
    sys.exit(0)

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
