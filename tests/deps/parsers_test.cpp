// The manifest parsers over realistic and tricky manifests, one table per format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deps/internal/parsers.h"

namespace {

using korvo::deps::Dependency;
namespace internal = korvo::deps::internal;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// Each dependency as "name|version", with "|dev" appended for a development one.
std::vector<std::string> Show(const std::vector<Dependency>& deps) {
  std::vector<std::string> out;
  // Builds the expected form from each field, so a dev entry named jest at ~29.7.0 becomes
  // "jest|~29.7.0|dev". An empty version still keeps its separator, which gives "left-pad|".
  for (const Dependency& d : deps) out.push_back(d.name + "|" + d.version + (d.dev ? "|dev" : ""));
  return out;
}

// One table row. what labels failures through SCOPED_TRACE, text is the whole manifest handed to
// the parser, and want holds Show strings. An empty want means the parser must return no
// dependencies at all.
struct Case {
  const char* what;
  std::string text;
  std::vector<std::string> want;  // in the parser's order
};

// Runs every case through parse, checking the found dependencies in order and that each one
// carries the manifest's path and the format's ecosystem.
void RunCases(internal::TextParser parse, const char* ecosystem, const std::vector<Case>& cases,
              bool ordered = true) {
  // The same fixed relative path goes to every parse call. The check below then proves that each
  // parser copies this argument into every Dependency's manifest field as is, rather than deriving
  // it from the text.
  const std::string rel = "svc/manifest";
  for (const Case& c : cases) {
    // All cases of one format share a single TEST, so the trace is what tells which row produced a
    // failing expectation.
    SCOPED_TRACE(c.what);
    std::vector<Dependency> got = parse(c.text, rel);
    // The JSON tables pass ordered=false, so their rows pin only which entries come out, not the
    // order the parser emits them in. Every other table also pins the order.
    if (ordered) {
      EXPECT_THAT(Show(got), ElementsAreArray(c.want));
    } else {
      EXPECT_THAT(Show(got), UnorderedElementsAreArray(c.want));
    }
    // This runs once per found dependency, so a row expecting nothing checks only the empty list.
    for (const Dependency& d : got) {
      EXPECT_EQ(d.manifest, rel);
      EXPECT_EQ(d.ecosystem, ecosystem);
    }
  }
}

TEST(PackageJSON, Manifests) {
  // Development entries come only from devDependencies. A dependency with an empty string version
  // is kept with an empty version.
  RunCases(internal::parsePackageJSONText, "npm",
           {
               {"dependencies and devDependencies",
                R"({"name":"shop","version":"1.0.0","scripts":{"test":"jest","n":1},
                    "dependencies":{"react":"^18.2.0","express":"4.18.2","left-pad":""},
                    "devDependencies":{"jest":"~29.7.0"}})",
                {"express|4.18.2", "left-pad|", "react|^18.2.0", "jest|~29.7.0|dev"}},
               {"a number in dependencies spoils the whole manifest",
                R"({"dependencies":{"react":"18","bad":1},"devDependencies":{"jest":"29"}})",
                {}},
               {"a nested object in devDependencies spoils it too",
                R"({"dependencies":{"react":"18"},"devDependencies":{"x":{"version":"1"}}})",
                {}},
               {"a null value is not text", R"({"dependencies":{"react":null}})", {}},
               {"a member that is not an object", R"({"dependencies":["react"],"devDependencies":{"j":"1"}})",
                {}},
               {"a null member declares nothing", R"({"dependencies":null,"devDependencies":{"jest":"29"}})",
                {"jest|29|dev"}},
               {"no members", R"({"name":"empty"})", {}},
               {"top level array", R"([{"dependencies":{"a":"1"}}])", {}},
               {"not JSON", "dependencies: {react: 18}", {}},
               {"empty text", "", {}},
               {"trailing garbage", R"({"dependencies":{"a":"1"}} x)", {}},
               {"escapes decoded", R"({"dependencies":{"@scope/pkg":"\u003e=1.0"}})", {"@scope/pkg|>=1.0"}},
           },
           /*ordered=*/false);
}

// Only require and require-dev are read. The php entry is dropped from require alone and by exact
// case, so the php entry in require-dev is kept as a development one, and "PHP" counts as an
// ordinary package. One non-string value, here true, empties the result the same way as in
// package.json.
TEST(ComposerJSON, Manifests) {
  RunCases(internal::parseComposerJSONText, "composer",
           {
               {"php is passed over in require only",
                R"({"require":{"php":">=8.1","ext-json":"*","laravel/framework":"^10.0"},
                    "require-dev":{"php":"8.2","phpunit/phpunit":"^10.5"}})",
                {"ext-json|*", "laravel/framework|^10.0", "php|8.2|dev", "phpunit/phpunit|^10.5|dev"}},
               {"PHP in another case is a package name", R"({"require":{"PHP":"1"}})", {"PHP|1"}},
               {"a non-text value spoils the manifest", R"({"require":{"a/b":"1"},"require-dev":{"c/d":true}})",
                {}},
               {"npm members are not read", R"({"dependencies":{"a":"1"}})", {}},
           },
           /*ordered=*/false);
}

// The first row mixes CRLF endings, single-line and block require forms, and other directives. A
// trailing // indirect marks an entry as development. Comment lines, replace, exclude, a path with
// no version and the localmod line all yield nothing by the expected list. Lines after a closing
// parenthesis are not requirements, and a block with no closing parenthesis is read to the end of
// the text.
TEST(GoMod, Manifests) {
  // Ordered comparison, so results follow source order: single-line requires first, then the
  // block's entries.
  RunCases(internal::parseGoModText, "go",
           {
               {"block, single line and indirect",
                "module example.com/shop\r\n"
                "\r\n"
                "go 1.22\r\n"
                "\r\n"
                "require github.com/gin-gonic/gin v1.9.1\r\n"
                "require golang.org/x/sys v0.15.0 // indirect\r\n"
                "require (\r\n"
                "\tgithub.com/stretchr/testify v1.8.4\r\n"
                "\t// a comment line\r\n"
                "\tgolang.org/x/text v0.14.0 // indirect\r\n"
                "\tlocalmod v0.0.0\r\n"
                "\texample.com/only-path\r\n"
                ")\r\n"
                "replace example.com/a => example.com/b v1.0.0\r\n"
                "exclude example.com/c v1.2.3\r\n",
                {"github.com/gin-gonic/gin|v1.9.1", "golang.org/x/sys|v0.15.0|dev",
                 "github.com/stretchr/testify|v1.8.4", "golang.org/x/text|v0.14.0|dev"}},
               {"indirect anywhere on the line",
                "require (\n  example.com/a v1.0.0 // indirect; kept for tests\n)\n",
                {"example.com/a|v1.0.0|dev"}},
               {"lines after the block are not requirements", "require (\n)\nexample.com/a v1.0.0\n", {}},
               {"an unclosed block runs to the end", "require (\nexample.com/a v1\nexample.com/b v2", {"example.com/a|v1",
                                                                                               "example.com/b|v2"}},
           });
}

// The expected list shows the rules. Comments, blank lines and option lines such as -r,
// --index-url and -e are skipped. Extras stay in the name. The version is the first one after the
// operator, so Django>=4.2,<5.0 gives 4.2 and pandas~=2.1 with an environment marker gives 2.1. A
// missing version gives latest, even for flask>= with nothing after it. Surrounding blanks, an
// inline # comment and a trailing CR are dropped.
TEST(Requirements, Manifests) {
  // The second row shows that URL and VCS lines, in any of several schemes, give nothing. A name
  // before @ is kept with latest, and a line that starts with an operator has no name and is
  // dropped.
  RunCases(internal::parseRequirementsText, "pip",
           {
               {"versions, ranges, extras and skipped lines",
                "# web stack\n"
                "-r base.txt\n"
                "--index-url https://pypi.example.com/simple\n"
                "-e ./localpkg\n"
                "\n"
                "Django>=4.2,<5.0\n"
                "requests[security]==2.31.0\n"
                "celery\n"
                "  numpy == 1.26.*  \n"
                "pandas~=2.1 ; python_version > '3.8'\n"
                "flask>=\n"
                "gunicorn==21.2.0  # pinned\r\n",
                {"Django|4.2", "requests[security]|2.31.0", "celery|latest", "numpy|1.26.*", "pandas|2.1",
                 "flask|latest", "gunicorn|21.2.0"}},
               {"URL and VCS lines give nothing",
                "git+https://github.com/org/repo.git#egg=repo\n"
                "hg+https://hg.example.com/repo#egg=r\n"
                "svn+svn://svn.example.com/repo#egg=s\n"
                "bzr+lp:project#egg=b\n"
                "git+git@github.com:org/private.git#egg=p\n"
                "https://example.com/pkg-1.0.tar.gz\n"
                "file:///opt/wheels/tool-2.0-py3-none-any.whl\n"
                "requests==2.0\n",
                {"requests|2.0"}},
               {"a named direct reference keeps its name", "pkg @ https://example.com/pkg.whl\n", {"pkg|latest"}},
               {"a line of punctuation gives nothing", "==1.0\n>=2\n", {}},
           });
}

TEST(Pyproject, Manifests) {
  // The last rows give nothing: a poetry-only table, a file without the key, a list with no
  // closing bracket, and a file where the word appears only inside strings.
  RunCases(internal::parsePyprojectText, "pip",
           {
               {"a bracket inside an entry does not end the list",
                "[project]\n"
                "name = \"api\"\n"
                "dependencies = [\n"
                "  \"fastapi>=0.110\",\n"
                "  \"uvicorn[standard]>=0.29\",\n"
                "  \"requests >= 2.0, <3\",\n"
                "  \"pydantic\",\n"
                "]\n"
                "[project.optional-dependencies]\n"
                "dev = [\"pytest\"]\n",
                {"fastapi|>=0.110", "uvicorn[standard]|>=0.29", "requests|>= 2.0, <3", "pydantic|latest"}},
               {"the word inside a string is passed over",
                "[project]\n"
                "dynamic = [\"version\", \"dependencies\"]\n"
                "description = 'lists dependencies'\n"
                "dependencies = [\"httpx==0.27\"]\n",
                {"httpx|==0.27"}},
               {"an escaped quote does not end a basic string",
                "[project]\n"
                "description = \"say \\\"dependencies]\\\" twice\"\n"
                "dependencies = [\"rich\"]\n",
                {"rich|latest"}},
               {"a line feed ends an open string: an apostrophe in a comment",
                "[project]\n"
                "# don't pin anything here\n"
                "dependencies = [\"click>=8\", \"attrs\"]\n",
                {"click|>=8", "attrs|latest"}},
               {"a line feed ends a string left open by a trailing backslash",
                "title = \"odd\\\n"
                "dependencies = [\"typer\"]\n",
                {"typer|latest"}},
               {"only a poetry table: the header's own bracket ends the search",
                "[tool.poetry.dependencies]\n"
                "python = \"^3.11\"\n"
                "flask = \"^3.0\"\n",
                {}},
               {"no word", "[project]\nname = \"x\"\n", {}},
               {"no closing bracket", "dependencies = [\"a\", \"b\"\n", {}},
               {"the word only inside strings", "x = [\"dependencies\"]\ny = 'dependencies'\n", {}},
           });
}

// Only gem lines count, quoted either way and possibly indented. A quoted second argument is the
// version and is kept whole with its operator, as in "~> 7.1.0". A gem with no quoted second
// argument, such as one with only require: false, gets latest. Commented gems and the source and
// ruby lines give nothing. Gems inside a group block are read but are not marked as development
// ones.
TEST(Gemfile, Manifests) {
  RunCases(internal::parseGemfileText, "gems",
           {
               {"constraints stay whole",
                "source \"https://rubygems.org\"\n"
                "ruby \"3.2.2\"\n"
                "gem \"rails\", \"~> 7.1.0\"\n"
                "gem 'puma'\n"
                "  gem \"pg\", '>= 1.1'\n"
                "gem \"devise\", require: false\n"
                "# gem \"old\", \"1.0\"\n"
                "group :test do\n"
                "  gem \"rspec-rails\", \"~> 6.0\"\n"
                "end\n",
                {"rails|~> 7.1.0", "puma|latest", "pg|>= 1.1", "devise|latest", "rspec-rails|~> 6.0"}},
           });
}

// Only plain string values under [dependencies] and [dev-dependencies] are read, the latter marked
// as development. An inline table such as tokio's is skipped, and a trailing # comment is dropped.
// [build-dependencies] and target-specific tables are not read. A repeated [dependencies] header
// resumes reading, so rand is picked up after the skipped sections.
TEST(CargoToml, Manifests) {
  RunCases(internal::parseCargoTomlText, "cargo",
           {
               {"dev-dependencies are development ones; tables are not read",
                "[package]\n"
                "name = \"shop\"\n"
                "version = \"0.1.0\"\n"
                "\n"
                "[dependencies]\n"
                "serde = \"1.0\"\n"
                "tokio = { version = \"1\", features = [\"full\"] }\n"
                "anyhow = \"1\" # errors\n"
                "\n"
                "[dev-dependencies]\n"
                "criterion = \"0.5\"\n"
                "\n"
                "[build-dependencies]\n"
                "cc = \"1.0\"\n"
                "\n"
                "[target.'cfg(unix)'.dependencies]\n"
                "libc = \"0.2\"\n"
                "\n"
                "[dependencies]\n"
                "rand = \"0.8\"\n",
                {"serde|1.0", "anyhow|1", "criterion|0.5|dev", "rand|0.8"}},
           });
}

// The name comes from Include. The version comes from a trimmed Version attribute, otherwise from
// a trimmed Version child that appears before the reference's end tag, and "managed" when neither
// exists. The project-level Version under PropertyGroup is never used. The later rows pin
// case-insensitive element and attribute names, and a quoted '>' that does not end the start tag.
// They also pin that a blank version counts as none, and that an unclosed reference stops at the
// next PackageReference rather than taking its child. References written with Update give nothing.
TEST(Csproj, Manifests) {
  RunCases(internal::parseCsprojText, "nuget",
           {
               {"each reference takes its own child Version",
                "<Project Sdk=\"Microsoft.NET.Sdk\">\n"
                "  <PropertyGroup><Version>9.9.9</Version></PropertyGroup>\n"
                "  <ItemGroup>\n"
                "    <PackageReference Include=\"Newtonsoft.Json\" Version=\" 13.0.3 \" />\n"
                "    <PackageReference Include=\"Dapper\" />\n"
                "    <PackageReference Include=\"Serilog\">\n"
                "      <Version> 3.1.1 </Version>\n"
                "    </PackageReference>\n"
                "    <PackageReference Include=\"Polly\">\n"
                "      <PrivateAssets>all</PrivateAssets>\n"
                "    </PackageReference>\n"
                "    <PackageReference Include=\"AutoMapper\">\n"
                "      <Version>12.0.1</Version>\n"
                "    </PackageReference>\n"
                "  </ItemGroup>\n"
                "</Project>\n",
                {"Newtonsoft.Json|13.0.3", "Dapper|managed", "Serilog|3.1.1", "Polly|managed", "AutoMapper|12.0.1"}},
               {"a blank child counts as none; element names in any case",
                "<packagereference include=\"Lower\"><version>  </version></packagereference>\n"
                "<PACKAGEREFERENCE INCLUDE=\"Upper\"><VERSION>2.0</VERSION></PACKAGEREFERENCE>\n",
                {"Lower|managed", "Upper|2.0"}},
               {"a '>' inside an attribute value does not end the start tag",
                "<PackageReference Include=\"Cond\" Condition=\"'$(X)' > '1'\"><Version>4.0</Version>"
                "</PackageReference>\n",
                {"Cond|4.0"}},
               {"an unclosed reference never takes the next one's version",
                "<PackageReference Include=\"Open\">\n"
                "<PackageReference Include=\"Next\"><Version>5.0</Version></PackageReference>\n",
                {"Open|managed", "Next|5.0"}},
               {"a blank Version attribute on a self-closing reference",
                "<PackageReference Include=\"Blank\" Version=\" \" />\n<Version>1.0</Version>\n", {"Blank|managed"}},
               {"a version after the end tag is not the child's",
                "<PackageReference Include=\"A\"></PackageReference><Version>7.0</Version>\n", {"A|managed"}},
               {"Update references are not read", "<PackageReference Update=\"X\" Version=\"1\" />\n", {}},
           });
}

// Element and attribute names match in any case. By the expected list, the entry whose version
// attribute comes before id yields nothing.
TEST(PackagesConfig, Manifests) {
  RunCases(internal::parsePackagesConfigText, "nuget",
           {
               {"entries in any case",
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                "<packages>\n"
                "  <package id=\"NUnit\" version=\"3.14.0\" targetFramework=\"net48\" />\n"
                "  <PACKAGE ID=\"Moq\" VERSION=\"4.20.70\" />\n"
                "  <package version=\"1.0\" id=\"Reversed\" />\n"
                "</packages>\n",
                {"NUnit|3.14.0", "Moq|4.20.70"}},
           });
}

// Names are groupId:artifactId. ${name} references are replaced from the properties block, and
// several may appear in one value: ${major}.${minor}.1 gives 2.15.1, and " 6.1.2 " is trimmed to
// 6.1.2. Entries under dependencyManagement supply versions but are never listed themselves. A
// dependency with no version, or whose property is undefined, takes the managed one; this is why
// slf4j-api appears twice with 2.0.9. A property that itself refers to another property is not
// expanded further, so chained ends as "managed", and so does any entry left with no version.
TEST(PomXML, Manifests) {
  // The second row shows the version child found in any position within its dependency, and an
  // unclosed dependency ending at the next <dependency> start with "managed". The later rows show
  // that a blank property value and a properties end tag before its start tag both leave
  // "managed", and that empty text gives nothing.
  RunCases(internal::parsePomXMLText, "maven",
           {
               {"properties and managed versions",
                "<project>\n"
                "  <version>1.0.0</version>\n"
                "  <properties>\n"
                "    <spring.version> 6.1.2 </spring.version>\n"
                "    <major>2</major><minor>15</minor>\n"
                "    <chained>${spring.version}</chained>\n"
                "  </properties>\n"
                "  <dependencyManagement>\n"
                "    <dependencies>\n"
                "      <dependency>\n"
                "        <groupId>org.slf4j</groupId>\n"
                "        <artifactId>slf4j-api</artifactId>\n"
                "        <version>2.0.9</version>\n"
                "      </dependency>\n"
                "      <dependency>\n"
                "        <groupId>com.fasterxml.jackson</groupId>\n"
                "        <artifactId>jackson-bom</artifactId>\n"
                "        <type>pom</type>\n"
                "        <scope>import</scope>\n"
                "        <version>${major}.${minor}.1</version>\n"
                "      </dependency>\n"
                "    </dependencies>\n"
                "  </dependencyManagement>\n"
                "  <dependencies>\n"
                "    <dependency>\n"
                "      <groupId>org.springframework</groupId>\n"
                "      <artifactId>spring-core</artifactId>\n"
                "      <version>${spring.version}</version>\n"
                "    </dependency>\n"
                "    <dependency>\n"
                "      <groupId>org.slf4j</groupId>\n"
                "      <artifactId>slf4j-api</artifactId>\n"
                "    </dependency>\n"
                "    <dependency>\n"
                "      <groupId>com.fasterxml.jackson</groupId>\n"
                "      <artifactId>jackson-bom</artifactId>\n"
                "    </dependency>\n"
                "    <dependency>\n"
                "      <groupId>org.slf4j</groupId>\n"
                "      <artifactId>slf4j-api</artifactId>\n"
                "      <version>${undefined.version}</version>\n"
                "    </dependency>\n"
                "    <dependency>\n"
                "      <groupId>org.example</groupId>\n"
                "      <artifactId>chained</artifactId>\n"
                "      <version>${chained}</version>\n"
                "    </dependency>\n"
                "    <dependency>\n"
                "      <groupId>org.example</groupId>\n"
                "      <artifactId>unmanaged</artifactId>\n"
                "    </dependency>\n"
                "  </dependencies>\n"
                "</project>\n",
                {"org.springframework:spring-core|6.1.2", "org.slf4j:slf4j-api|2.0.9",
                 "com.fasterxml.jackson:jackson-bom|2.15.1", "org.slf4j:slf4j-api|2.0.9",
                 "org.example:chained|managed", "org.example:unmanaged|managed"}},
               {"the own version child wherever it stands",
                "<dependencies>\n"
                "  <dependency>\n"
                "    <groupId>junit</groupId>\n"
                "    <artifactId>junit</artifactId>\n"
                "    <scope>test</scope>\n"
                "    <version>4.13.2</version>\n"
                "  </dependency>\n"
                "  <dependency>\n"
                "    <groupId>org.example</groupId>\n"
                "    <artifactId>no-version</artifactId>\n"
                "    <type>jar</type>\n"
                "  </dependency>\n"
                "  <dependency>\n"
                "    <groupId>org.example</groupId>\n"
                "    <artifactId>after</artifactId>\n"
                "    <version>1.1</version>\n"
                "  </dependency>\n"
                "  <dependency>\n"
                "    <groupId>org.example</groupId>\n"
                "    <artifactId>unclosed</artifactId>\n"
                "  <dependency>\n"
                "    <groupId>org.example</groupId>\n"
                "    <artifactId>last</artifactId><optional>true</optional><version> 3.0 </version>\n"
                "  </dependency>\n"
                "</dependencies>\n",
                {"junit:junit|4.13.2", "org.example:no-version|managed", "org.example:after|1.1",
                 "org.example:unclosed|managed", "org.example:last|3.0"}},
               {"a property whose value is blank leaves the version empty",
                "<properties><blank> </blank></properties>\n"
                "<dependency><groupId>g</groupId><artifactId>a</artifactId><version>${blank}</version></dependency>\n",
                {"g:a|managed"}},
               {"a properties end before its start collects nothing",
                "</properties><properties><v>1</v>\n"
                "<dependency><groupId>g</groupId><artifactId>a</artifactId><version>${v}</version></dependency>\n",
                {"g:a|managed"}},
               {"managed entries are never listed themselves",
                "<dependencyManagement><dependencies>"
                "<dependency><groupId>g</groupId><artifactId>m</artifactId><version>1</version></dependency>"
                "</dependencies></dependencyManagement>\n",
                {}},
               {"empty text", "", {}},
           });
}

// The only pass condition is that the parsers return an empty list, rather than crash, on input
// nested 100000 levels deep.
TEST(JSONManifests, DeepNestingYieldsNothing) {
  // A recursive decoder or destructor would overflow the stack here.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The deeply nested array stands where a dependency's string value belongs, so even if it
  // decoded it would still not be text.
  EXPECT_TRUE(internal::parsePackageJSONText(R"({"dependencies":{"a":)" + deep + "}}", "p").empty());
  EXPECT_TRUE(internal::parseComposerJSONText(R"({"require-dev":)" + deep + "}", "c").empty());
  // 200000 unclosed braces never form a complete object, so the result must be empty.
  EXPECT_TRUE(internal::parsePackageJSONText(std::string(200000, '{'), "p").empty());
}

// Base names match exactly and case-sensitively: Package.json, gemfile and App.CSPROJ find
// nothing. A .csproj file matches by its suffix with any stem. Any other name, including a variant
// like requirements-dev.txt or package.json.bak, gives nullptr.
TEST(ParserFor, PicksByBaseName) {
  struct {
    const char* name;
    internal::PathParser want;
  } cases[] = {
      {"package.json", internal::parsePackageJSON},
      {"go.mod", internal::parseGoMod},
      {"requirements.txt", internal::parseRequirements},
      {"pom.xml", internal::parsePomXML},
      {"composer.json", internal::parseComposerJSON},
      {"Gemfile", internal::parseGemfile},
      {"Cargo.toml", internal::parseCargoToml},
      {"pyproject.toml", internal::parsePyproject},
      {"Shop.Api.csproj", internal::parseCsproj},
      {"packages.config", internal::parsePackagesConfig},
      {"Package.json", nullptr},
      {"requirements-dev.txt", nullptr},
      {"gemfile", nullptr},
      {"App.CSPROJ", nullptr},
      {"package.json.bak", nullptr},
  };
  // Compares function pointers directly, and streams the name so a failure shows which base name
  // was mapped wrongly.
  for (const auto& c : cases) EXPECT_EQ(internal::parserFor(c.name), c.want) << c.name;
}

}  // namespace
