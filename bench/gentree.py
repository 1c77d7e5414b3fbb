#!/usr/bin/env python3
"""Writes a reproducible tree of mixed sources for the benchmarks.

usage: gentree.py DIR [FILES] [TOTAL_MB]
       gentree.py --one-file PATH MB
       gentree.py --shape webapp|goproject DIR
Files are spread over nested folders; most are ordinary sources of ten languages with a few
notes, routes and library mentions, a few are minified bundles or very long, and some sit in
folders the engines never enter (node_modules, .git). With --one-file, one Python source of
short lines of MB megabytes is written instead.
"""
import os
import random
import sys

one_file = len(sys.argv) > 1 and sys.argv[1] == "--one-file"
shape = sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == "--shape" else None
if shape:
    sys.argv = [sys.argv[0], sys.argv[3]]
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

def text_of(size, pick):
    """Lines from pick(n) (a template, formatted with its line number n) up to size bytes."""
    lines, n, cur = [], 0, 0
    while cur < size:
        n += 1
        line = pick(n).format(n=n)
        lines.append(line)
        cur += len(line) + 1
    return "\n".join(lines) + "\n"

def content(ext, size):
    decls, body, rare = LANGS[ext]
    def pick(n):
        r = rnd.random()
        if decls and r < 0.04:
            return rnd.choice(decls)
        if r < 0.042 and ext not in (".md", ".json"):
            line = rnd.choice(NOTES)
            return "# " + line.lstrip("/#* ").split("*/")[0] if ext in HASH_COMMENTS else line
        if rare and r < 0.043:
            return rnd.choice(rare)
        return rnd.choice(body)
    return text_of(size, pick)

# --shape webapp|goproject DIR: a tree of one real-world shape instead of the mixed one.
#   webapp: about 2,000 files / 40 MB, a Django back end and a TypeScript front end in their
#     usual layout, a few minified bundles and source maps of several MB, fonts and images,
#     lock files.
#   goproject: about 13,000 files / 100 MB, a Go service whose vendor folder holds most of the
#     files (never entered), third-party code that is read, and built binaries in bin/ that
#     only the profile counts.
PY_BODY = ["    total = value * {n}", "    if total > 10:", "        return total", "    items.append(total)",
           "    qs = Model{n}.objects.filter(owner=request.user)", "", "    logger.info('done %s', value)"]
TS_BODY = ["  const y: number = id * {n};", "  if (y > 3) {{", "    return y;", "  }}", "}}", "",
           "  this.items = this.items.filter((i) => i.id !== {n});", "import {{ Component{n} }} from './c{n}';"]
GO_BODY = ["\tx := compute({n})", "\tif err != nil {{", "\t\treturn fmt.Errorf(\"step {n}: %w\", err)", "\t}}",
           "\tlog.Printf(\"%d\", x)", "}}", ""]

def source(size, decls, body, rare, note_fmt):
    def pick(n):
        r = rnd.random()
        if r < 0.05:
            return rnd.choice(decls)
        if r < 0.051:  # about one note in a thousand lines, as in real projects
            return note_fmt.format(kind=rnd.choice(["TODO", "FIXME", "HACK", "NOTE", "BUG"]), n=n)
        if r < 0.052:
            return rnd.choice(rare)
        return rnd.choice(body)
    return text_of(size, pick)

def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    return len(data)

def py(size):
    return source(size, ["def view_{n}(request):", "class Model{n}(models.Model):", "    def save_{n}(self):"], PY_BODY,
                  ['    path("api/items/{n}/", views.item_{n}),', "from django.db import models",
                   "import celery"], "    # {kind}: revisit {n}")

def ts(size):
    return source(size, ["export class Service{n} {{", "export function run{n}(id: number): number {{",
                         "const handler{n} = async (req: Request) => {{"], TS_BODY,
                  ["  await fetch(`/api/items/{n}/`);", "import axios from 'axios';"], "  // {kind}: revisit {n}")

def go(size):
    return source(size, ["func (s *Server) handle{n}(w http.ResponseWriter, r *http.Request) {{", "type Item{n} struct {{",
                         "func compute{n}(x int) (int, error) {{"], GO_BODY,
                  ['\tmux.HandleFunc("/v1/items/{n}", s.handle{n})', '\t"github.com/jackc/pgx/v5"'],
                  "\t// {kind}: revisit {n}")

def minified(size):
    piece = "function(e,t,n){var r=n(12),o=n(7);e.exports=function(a){return r(a)||o(a)}},"
    return "!function(){" + piece * (size // len(piece)) + "}();\n"

def sourcemap(size):
    piece = "AAAA,SAASA,EAAEC,GAAG;AACnB,IAAI,"
    return '{"version":3,"sources":["webpack://app/./src/index.ts"],"mappings":"' + piece * (size // len(piece)) + '"}\n'

class Tree:
    """Files written under a folder, counted with their bytes."""
    def __init__(self, out):
        self.out, self.count, self.written = out, 0, 0
    def add(self, rel, data):
        self.written += put(os.path.join(self.out, rel), data)
        self.count += 1

def webapp(out):
    tree = Tree(out)
    add = tree.add
    apps = [f"app{i}" for i in range(24)]
    for app in apps:  # the Django back end: about 700 files
        for name in ["models.py", "views.py", "urls.py", "admin.py", "serializers.py", "apps.py", "forms.py",
                     "__init__.py", "tasks.py", "signals.py"]:
            add(f"backend/{app}/{name}", py(int(rnd.expovariate(1 / 6000)) + 200))
        for m in range(rnd.randint(6, 14)):
            add(f"backend/{app}/migrations/{m:04d}_auto.py", py(int(rnd.expovariate(1 / 3000)) + 200))
        for t in range(rnd.randint(3, 8)):
            add(f"backend/{app}/tests/test_{t}.py", py(int(rnd.expovariate(1 / 5000)) + 200))
        for t in range(rnd.randint(2, 6)):
            add(f"backend/{app}/templates/{app}/page{t}.html", "<div>{% block content %}{{ x }}{% endblock %}</div>\n" * rnd.randint(5, 80))
    add("backend/settings.py", py(8000))
    add("backend/manage.py", py(500))
    for area in [f"feature{i}" for i in range(56)]:  # the TypeScript front end: about 1,300 files
        for k in range(rnd.randint(12, 32)):
            ext = rnd.choice([".ts", ".tsx", ".ts", ".scss"])
            data = ts(int(rnd.expovariate(1 / 5000)) + 200) if ext != ".scss" else ".a { color: red; }\n" * rnd.randint(10, 200)
            add(f"frontend/src/{area}/part{k}{ext}", data)
            if ext == ".tsx" and rnd.random() < 0.3:
                add(f"frontend/src/{area}/part{k}.test.tsx", ts(2000))
    # Built bundles and their maps, committed beside the static files (a few MB each).
    for i, mb in enumerate([4, 2, 1]):
        add(f"static/js/chunk{i}.min.js", minified(mb << 20))
        add(f"static/js/chunk{i}.min.js.map", sourcemap((mb << 20) + (mb << 19)))
    add("static/js/app.bundle.js", minified(3 << 20))  # not named .min.: every engine reads it
    add("static/js/app.bundle.js.map", sourcemap(4 << 20))
    add("static/css/site.min.css", ".x{margin:0}" * 80000)
    for i in range(60):  # fonts and images
        ext = rnd.choice([".woff2", ".ttf", ".png", ".jpg", ".svg", ".ico"])
        data = rnd.randbytes(rnd.randint(4000, 180000)) if ext != ".svg" else '<svg><path d="M0 0L1 1"/></svg>\n' * 200
        add(f"static/{'fonts' if ext in ('.woff2', '.ttf') else 'img'}/asset{i}{ext}", data)
    add("package.json", '{"dependencies": {"react": "^18.2.0", "axios": "^1.6.0", "next": "14.0.1"}, '
                        '"devDependencies": {"typescript": "5.3.2", "jest": "29.7.0"}}\n')
    add("package-lock.json", "{\n" + "".join(f'  "node_modules/pkg{i}": {{"version": "1.{i}.0", "resolved": "https://example.invalid/pkg{i}-1.{i}.0.tgz", "integrity": "sha512-{"A" * 64}"}},\n' for i in range(9000)) + '  "end": {}\n}\n')
    add("requirements.txt", "django==4.2.7\ncelery==5.3.4\npsycopg2-binary==2.9.9\nrequests>=2.31\n")
    add("poetry.lock", "".join(f'[[package]]\nname = "dep{i}"\nversion = "0.{i}.1"\n\n' for i in range(3000)))
    add("docker-compose.yml", "services:\n  web:\n    build: .\n")
    add("Dockerfile", "FROM python:3.12\n# TODO: pin the base image\n")
    add(".github/workflows/ci.yml", "on: push\njobs: {}\n")
    for i in range(40):  # a few git objects: never entered
        add(f".git/objects/{i:02x}/obj{i}", rnd.randbytes(2000))
    return tree.count, tree.written

def goproject(out):
    tree = Tree(out)
    add = tree.add
    add("go.mod", "module example.invalid/svc\n\ngo 1.21\n\nrequire (\n\tgithub.com/gin-gonic/gin v1.9.1\n"
                  "\tgithub.com/jackc/pgx/v5 v5.5.0\n)\n")
    add("go.sum", "".join(f"github.com/dep{i}/mod v1.{i}.0 h1:{'x' * 43}=\n" for i in range(4000)))
    add("Makefile", "build:\n\tgo build ./...\n")
    add(".github/workflows/ci.yml", "on: push\n")
    for pkg in [f"pkg/p{i}" for i in range(60)] + [f"internal/i{i}" for i in range(40)] + [f"cmd/c{i}" for i in range(8)]:
        for k in range(rnd.randint(10, 30)):
            add(f"{pkg}/file{k}.go", go(int(rnd.expovariate(1 / 7000)) + 200))
            if rnd.random() < 0.4:
                add(f"{pkg}/file{k}_test.go", go(int(rnd.expovariate(1 / 5000)) + 200))
    for lib in range(30):  # third-party code kept beside the project's own: read like it
        for k in range(rnd.randint(10, 40)):
            add(f"third_party/lib{lib}/src{k}.go", go(int(rnd.expovariate(1 / 6000)) + 200))
    # The vendor folder: most of the files, never entered.
    for mod in range(300):
        for k in range(rnd.randint(15, 45)):
            add(f"vendor/github.com/org{mod % 40}/mod{mod}/f{k}.go", go(int(rnd.expovariate(1 / 4500)) + 100))
    for i in range(4):  # built binaries: counted by the profile, skipped by the engines
        add(f"bin/svc{i}", rnd.randbytes(8 << 20))
    for i in range(40):
        add(f"docs/page{i}.md", "Some prose.\n" * rnd.randint(20, 400))
    return tree.count, tree.written

if shape:
    made, size = {"webapp": webapp, "goproject": goproject}[shape](out)
    print(f"{made} files, {size / 1048576:.0f} MB in {out}")
    sys.exit(0)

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
