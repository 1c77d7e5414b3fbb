/*
 * Checks how the endpoint scanner turns source files into labelled Evidence, mostly through Scan
 * over a temporary Tree and partly by calling internal helpers directly. joinRoute is tested on
 * bare prefix and route strings. A table of framework cases writes each case's files, runs Scan on
 * the tree root, and expects the endpoints sorted by label. It also expects a by_aspect "endpoint"
 * count equal to their number. The remaining tests cover a label found in several files, very long
 * lines, Python method lists, bytes that are not UTF-8 inside routes, and a tree with no routes at
 * all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "logic/internal/endpoints.h"
#include "logic/logic.h"
#include "tree.h"

namespace korvo::logic {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Ep;
using testing::Tree;

// The prefix's trailing slashes and the route's leading slashes are dropped, and the route is
// trimmed of spaces. A route that is empty or blank leaves the prefix alone, and an empty prefix
// gives "/" plus the route. A prefix without a leading slash keeps none, as
// "api/[controller]/{id}" shows, and a route's trailing slash survives, as in "/api/users/".
TEST(JoinRoute, JoinsPrefixAndRoute) {
  struct Case {
    std::string prefix, route, want;
  };
  const std::vector<Case> cases = {
      {"/api/", "users", "/api/users"},
      {"/api", "/users", "/api/users"},
      {"/api///", "/users", "/api/users"},
      {"/api/", "", "/api"},
      {"", "", "/"},
      {"/", "", "/"},
      {"", "users", "/users"},
      {"", "/users", "/users"},
      {"api/[controller]", "{id}", "api/[controller]/{id}"},
      {"api/[controller]", "", "api/[controller]"},
      {"/api", "  items  ", "/api/items"},
      {"/api", "   ", "/api"},
      {"/api", "users/", "/api/users/"},
  };
  // Both inputs are streamed into the message so that a failure names the pair that broke.
  for (const Case& c : cases) {
    EXPECT_EQ(internal::joinRoute(c.prefix, c.route), c.want) << "prefix=" << c.prefix << " route=" << c.route;
  }
}

// A path relative to the tree root and the text written there.
struct File {
  std::string rel, content;
};

struct FrameworkCase {
  std::string name;
  std::vector<File> files;
  // Scan returns endpoints sorted by label, so this list must be written in that order for
  // ElementsAreArray to match.
  std::vector<Evidence> want;  // sorted by label, as Scan gives them
};

// Lines in Ep are 1-based and the evidence is the trimmed line. In Spring, the first
// RequestMapping is the prefix for the whole file, and a bare mapping gives the prefix alone, or
// "/" when there is no prefix. In Flask, a methods list gives one endpoint per method, in any
// case, and an empty list means GET. In NestJS, a Get line above the Controller line still counts,
// @Controller() gives "/", and a file without Controller gives nothing.
std::vector<FrameworkCase> FrameworkCases() {
  // In Django, only urls.py is read, include lines give nothing, and every leading caret is
  // stripped, so "^^/x$" becomes "/x$". In Rails, resources and resource both give RESOURCE, and
  // other/Routes.rb gives nothing. In Express, a route without a leading slash gives nothing and
  // template text is kept as written. In Go, HandleFunc and Handle give labels with no method. In
  // Laravel, the method is upper-cased and "x" is kept without a slash.
  return {
      {"Spring",
       {{"src/main/java/com/shop/UserController.java",
         "package com.shop;\n"
         "\n"
         "import org.springframework.web.bind.annotation.*;\n"
         "\n"
         "@RestController\n"
         "@RequestMapping(\"/api/\")\n"
         "public class UserController {\n"
         "    @GetMapping(\"users\")\n"
         "    public List<User> list() { return repo.findAll(); }\n"
         "\n"
         "    @GetMapping\n"
         "    public String root() { return \"ok\"; }\n"
         "\n"
         "    @PostMapping(value = \"/orders\")\n"
         "    public Order create(@RequestBody Order o) { return o; }\n"
         "\n"
         "    @DeleteMapping(path = \"{id}\")\n"
         "    public void delete(@PathVariable long id) {}\n"
         "\n"
         "    @PatchMapping(\"/users/{id}/\")\n"
         "    public void patch() {}\n"
         "}\n"},
        // The first RequestMapping of a file is the prefix, even on a method below a route.
        {"src/main/java/com/shop/LegacyController.java",
         "public class LegacyController {\n"
         "    @PutMapping(\"/a\")\n"
         "    public void a() {}\n"
         "    @RequestMapping(value = \"/legacy\")\n"
         "    public void b() {}\n"
         "    @GetMapping(\"b\")\n"
         "    public void c() {}\n"
         "}\n"},
        {"src/main/kotlin/Health.kt",
         "@RestController\n"
         "class HealthController {\n"
         "    @GetMapping\n"
         "    fun health() = \"up\"\n"
         "}\n"}},
       {Ep("DELETE /api/{id}", "src/main/java/com/shop/UserController.java", 17, "@DeleteMapping(path = \"{id}\")"),
        Ep("GET /", "src/main/kotlin/Health.kt", 3, "@GetMapping"),
        Ep("GET /api", "src/main/java/com/shop/UserController.java", 11, "@GetMapping"),
        Ep("GET /api/users", "src/main/java/com/shop/UserController.java", 8, "@GetMapping(\"users\")"),
        Ep("GET /legacy/b", "src/main/java/com/shop/LegacyController.java", 6, "@GetMapping(\"b\")"),
        Ep("PATCH /api/users/{id}/", "src/main/java/com/shop/UserController.java", 20,
           "@PatchMapping(\"/users/{id}/\")"),
        Ep("POST /api/orders", "src/main/java/com/shop/UserController.java", 14,
           "@PostMapping(value = \"/orders\")"),
        Ep("PUT /legacy/a", "src/main/java/com/shop/LegacyController.java", 2, "@PutMapping(\"/a\")")}},
      {"Flask and FastAPI",
       {{"app.py",
         "from flask import Flask\n"
         "app = Flask(__name__)\n"
         "\n"
         "@app.route(\"/login\", methods=[\"GET\", \"POST\"])\n"
         "def login(): ...\n"
         "\n"
         "@app.route('/home')\n"
         "def home(): ...\n"
         "\n"
         "@bp.route('/items/<int:id>', methods=('put', 'Delete'))\n"
         "def item(id): ...\n"
         "@app.route(\"/empty\", methods=[])\n"
         "def empty(): ...\n"},
        {"api/routes.py",
         "from fastapi import APIRouter\n"
         "router = APIRouter()\n"
         "\n"
         "@router.get(\"/items\")\n"
         "async def items(): ...\n"
         "@router.post( '/items' )\n"
         "async def create(): ...\n"}},
       {Ep("DELETE /items/<int:id>", "app.py", 10, "@bp.route('/items/<int:id>', methods=('put', 'Delete'))"),
        Ep("GET /empty", "app.py", 12, "@app.route(\"/empty\", methods=[])"),
        Ep("GET /home", "app.py", 7, "@app.route('/home')"),
        Ep("GET /items", "api/routes.py", 4, "@router.get(\"/items\")"),
        Ep("GET /login", "app.py", 4, "@app.route(\"/login\", methods=[\"GET\", \"POST\"])"),
        Ep("POST /items", "api/routes.py", 6, "@router.post( '/items' )"),
        Ep("POST /login", "app.py", 4, "@app.route(\"/login\", methods=[\"GET\", \"POST\"])"),
        Ep("PUT /items/<int:id>", "app.py", 10, "@bp.route('/items/<int:id>', methods=('put', 'Delete'))")}},
      {"ASP.NET",
       {{"Controllers/OrdersController.cs",
         "using Microsoft.AspNetCore.Mvc;\n"
         "\n"
         "[ApiController]\n"
         "[Route(\"api/[controller]\")]\n"
         "public class OrdersController : ControllerBase\n"
         "{\n"
         "    [HttpGet]\n"
         "    public IActionResult List() => Ok();\n"
         "\n"
         "    [HttpGet(\"{id}\")]\n"
         "    public IActionResult Get(int id) => Ok();\n"
         "\n"
         "    [HttpPost( \"bulk\" )]\n"
         "    public IActionResult Bulk() => Ok();\n"
         "}\n"}},
       {Ep("GET api/[controller]", "Controllers/OrdersController.cs", 7, "[HttpGet]"),
        Ep("GET api/[controller]/{id}", "Controllers/OrdersController.cs", 10, "[HttpGet(\"{id}\")]"),
        Ep("POST api/[controller]/bulk", "Controllers/OrdersController.cs", 13, "[HttpPost( \"bulk\" )]")}},
      {"NestJS",
       {{"src/users/users.controller.ts",
         "import { Controller, Get, Post } from '@nestjs/common';\n"
         "\n"
         "@Controller('users')\n"
         "export class UsersController {\n"
         "  @Get(':id')\n"
         "  findOne() {}\n"
         "\n"
         "  @Post()\n"
         "  create() {}\n"
         "}\n"},
        {"src/app.controller.ts",
         "@Get('early')\n"  // method lines before the controller line count too
         "@Controller()\n"
         "export class AppController {\n"
         "  @Get()\n"
         "  hello() {}\n"
         "}\n"},
        // Get decorators without a Controller line give nothing.
        {"src/health.ts", "export class Health {\n  @Get('ping')\n  ping() {}\n}\n"}},
       {Ep("GET /", "src/app.controller.ts", 4, "@Get()"),
        Ep("GET /early", "src/app.controller.ts", 1, "@Get('early')"),
        Ep("GET /users/:id", "src/users/users.controller.ts", 5, "@Get(':id')"),
        Ep("POST /users", "src/users/users.controller.ts", 8, "@Post()")}},
      {"Django",
       {{"shop/urls.py",
         "from django.urls import path, re_path, include\n"
         "\n"
         "urlpatterns = [\n"
         "    path('', include('shop.urls')),\n"
         "    path('admin/', admin.site.urls),\n"
         "    re_path(r'^api/', api_view),\n"
         "    path(\"\", views.index),\n"
         "    re_path(r'^^/x$', x),\n"
         "]\n"},
        // Only files named urls.py are read for URL patterns.
        {"shop/views.py", "urlpatterns = [path('hidden/', v)]\n"}},
       {Ep("URL /", "shop/urls.py", 7, "path(\"\", views.index),"),
        Ep("URL /admin/", "shop/urls.py", 5, "path('admin/', admin.site.urls),"),
        Ep("URL /api/", "shop/urls.py", 6, "re_path(r'^api/', api_view),"),
        Ep("URL /x$", "shop/urls.py", 8, "re_path(r'^^/x$', x),")}},
      {"Rails",
       {{"config/routes.rb",
         "Rails.application.routes.draw do\n"
         "  resources :users\n"
         "  get 'status', to: 'health#show'\n"
         "  post \"/login\" => \"sessions#create\"\n"
         "  resource :profile\n"
         "end\n"},
        {"other/Routes.rb", "  resources :ignored\n"}},
       {Ep("GET /status", "config/routes.rb", 3, "get 'status', to: 'health#show'"),
        Ep("POST /login", "config/routes.rb", 4, "post \"/login\" => \"sessions#create\""),
        Ep("RESOURCE /profile", "config/routes.rb", 5, "resource :profile"),
        Ep("RESOURCE /users", "config/routes.rb", 2, "resources :users")}},
      {"Express",
       {{"server.js",
         "const express = require('express');\n"
         "const app = express();\n"
         "app.get('/x', (req, res) => res.send('x'));\n"
         "router.all(\"/y\", handler);\n"
         "app.get('x', handler);\n"
         "api.post(`/t/${id}`, h);\n"
         "app.listen(3000);\n"}},
       {Ep("ALL /y", "server.js", 4, "router.all(\"/y\", handler);"),
        Ep("GET /x", "server.js", 3, "app.get('/x', (req, res) => res.send('x'));"),
        Ep("POST /t/${id}", "server.js", 6, "api.post(`/t/${id}`, h);")}},
      {"Go",
       {{"cmd/api/main.go",
         "package main\n"
         "\n"
         "func main() {\n"
         "\thttp.HandleFunc(\"/health\", health)\n"
         "\tr.GET(\"/ping\", ping)\n"
         "\tmux.Handle(\"/static/\", fs)\n"
         "}\n"}},
       {Ep("/health", "cmd/api/main.go", 4, "http.HandleFunc(\"/health\", health)"),
        Ep("/static/", "cmd/api/main.go", 6, "mux.Handle(\"/static/\", fs)"),
        Ep("GET /ping", "cmd/api/main.go", 5, "r.GET(\"/ping\", ping)")}},
      {"Laravel",
       {{"routes/web.php",
         "<?php\n"
         "Route::any('x', [C::class, 'x']);\n"
         "route::GET(\"/users\", fn() => 1);\n"}},
       {Ep("ANY x", "routes/web.php", 2, "Route::any('x', [C::class, 'x']);"),
        Ep("GET /users", "routes/web.php", 3, "route::GET(\"/users\", fn() => 1);")}},
  };
}

// Each case gets a fresh Tree. The "endpoint" count exists only when endpoints were found, and
// then it equals their number.
TEST(Endpoints, Frameworks) {
  for (const FrameworkCase& c : FrameworkCases()) {
    SCOPED_TRACE(c.name);
    Tree tree;
    for (const File& f : c.files) tree.Write(f.rel, f.content);
    auto arch = Scan(tree.root());
    ASSERT_TRUE(arch.ok());
    EXPECT_THAT(arch->endpoints, ElementsAreArray(c.want));
    if (c.want.empty()) {
      EXPECT_EQ(arch->by_aspect.count("endpoint"), 0u);
    } else {
      EXPECT_EQ(arch->by_aspect.at("endpoint"), static_cast<int>(c.want.size()));
    }
  }
}

TEST(Endpoints, SameLabelRecordedOnceAtFirstFileInWalkOrder) {
  Tree tree;
  tree.Write("b/server.js", "app.get('/users', list)\n");
  tree.Write("a/routes.ts", "\n\nrouter.get(\"/users\", h)\n");
  // The extractor's items of a file come before its rule pass, whatever their lines.
  tree.Write("c/users.controller.ts", "router.get('/c/users', h)\n@Controller('c')\nx\n@Get('users')\n");
  auto arch = Scan(tree.root());
  ASSERT_TRUE(arch.ok());
  EXPECT_THAT(arch->endpoints, ElementsAreArray({
                                   Ep("GET /c/users", "c/users.controller.ts", 4, "@Get('users')"),
                                   Ep("GET /users", "a/routes.ts", 3, "router.get(\"/users\", h)"),
                               }));
  EXPECT_EQ(arch->by_aspect.at("endpoint"), 2);
}

TEST(Endpoints, LongLinesReachExtractorsButNotTheRulePass) {
  Tree tree;
  std::string pad(2000, ' ');
  // Trimmed, these routes are short; untrimmed, each line is over 2000 bytes.
  tree.Write("web/app.js", "app.get('/long', h);" + pad + "\napp.get('/short', h);\n");
  tree.Write("web/Api.java", "@GetMapping(\"/long\")" + pad + "\n");
  auto arch = Scan(tree.root());
  ASSERT_TRUE(arch.ok());
  EXPECT_THAT(arch->endpoints, ElementsAreArray({
                                   Ep("GET /long", "web/Api.java", 1, "@GetMapping(\"/long\")"),
                                   Ep("GET /short", "web/app.js", 2, "app.get('/short', h);"),
                               }));
}

// Only whole method words in the list count, so "GETS" and "XPOST" are ignored and PATCH is kept.
// A list with no method words falls back to GET, as if the list were absent.
TEST(Endpoints, PythonMethodsListUsesWordsOnly) {
  // "GETS" and "XPOST" are not method words; the list capture is the matching context.
  const internal::LineList lines = {"@app.route('/w', methods=['GETS', 'XPOST', 'patch'])"};
  auto got = internal::pythonEndpoints("w.py", lines);
  EXPECT_THAT(got, ElementsAreArray({Ep("PATCH /w", "w.py", 1, std::string(lines[0]))}));

  const internal::LineList none = {"@app.route('/v', methods=['GETS'])"};
  EXPECT_THAT(internal::pythonEndpoints("v.py", none), ElementsAreArray({Ep("GET /v", "v.py", 1, std::string(none[0]))}));
}

// Bytes that are not valid UTF-8 stay inside the label, and the prefix from RequestMapping still
// joins with the method route across them.
TEST(Endpoints, NonUtf8BytesStayInsideRoutes) {
  // A Windows-1252 "é" (a lone 0xE9 byte) inside a route does not cut the route short.
  Tree tree;
  tree.Write("src/Cafe.java", "@RequestMapping(\"/caf\xe9\")\nclass Cafe {\n  @GetMapping(\"men\xfc\")\n}\n");
  auto arch = Scan(tree.root());
  ASSERT_TRUE(arch.ok());
  EXPECT_THAT(arch->endpoints,
              ElementsAreArray({Ep("GET /caf\xe9/men\xfc", "src/Cafe.java", 3, "@GetMapping(\"men\xfc\")")}));
}

// A tree without routes gives an empty list and no "endpoint" key at all, not a count of zero.
TEST(Endpoints, NoEndpointsMeansNoKey) {
  Tree tree;
  tree.Write("lib/util.ts", "export const x = 1;\n");
  auto arch = Scan(tree.root());
  ASSERT_TRUE(arch.ok());
  EXPECT_THAT(arch->endpoints, IsEmpty());
  EXPECT_EQ(arch->by_aspect.count("endpoint"), 0u);
}

}  // namespace
}  // namespace korvo::logic
