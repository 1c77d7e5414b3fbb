// The manifest parsers behind deps::Scan, exposed for tests and fuzzing.
//
// Each parser reads "just enough" of its format. The path form reads the manifest with `read`
// (so a missing, unreadable or oversized file yields nothing); the text form parses text already
// in memory. Both set every dependency's manifest to rel and never fail: whatever they cannot
// read yields nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "deps/deps.h"

namespace korvo::deps::internal {

// The largest manifest read; a bigger file yields nothing.
inline constexpr size_t kMaxManifestBytes = 524288;
// The longest line the line-based parsers read; a longer line ends the manifest, keeping what
// was found before it.
inline constexpr size_t kMaxManifestLine = 65536;

// read gives the file's text, or empty text when it cannot be read or exceeds 512 KiB.
std::string read(const std::string& path);

using TextParser = std::vector<Dependency> (*)(std::string_view text, const std::string& rel);
using PathParser = std::vector<Dependency> (*)(const std::string& path, const std::string& rel);

// Text forms.
std::vector<Dependency> parsePackageJSONText(std::string_view text, const std::string& rel);
std::vector<Dependency> parseComposerJSONText(std::string_view text, const std::string& rel);
std::vector<Dependency> parseGoModText(std::string_view text, const std::string& rel);
std::vector<Dependency> parseRequirementsText(std::string_view text, const std::string& rel);
std::vector<Dependency> parsePyprojectText(std::string_view text, const std::string& rel);
std::vector<Dependency> parseGemfileText(std::string_view text, const std::string& rel);
std::vector<Dependency> parseCargoTomlText(std::string_view text, const std::string& rel);
std::vector<Dependency> parseCsprojText(std::string_view text, const std::string& rel);
std::vector<Dependency> parsePackagesConfigText(std::string_view text, const std::string& rel);
std::vector<Dependency> parsePomXMLText(std::string_view text, const std::string& rel);

// Path forms: read the manifest, then parse its text.
std::vector<Dependency> parsePackageJSON(const std::string& path, const std::string& rel);
std::vector<Dependency> parseComposerJSON(const std::string& path, const std::string& rel);
std::vector<Dependency> parseGoMod(const std::string& path, const std::string& rel);
std::vector<Dependency> parseRequirements(const std::string& path, const std::string& rel);
std::vector<Dependency> parsePyproject(const std::string& path, const std::string& rel);
std::vector<Dependency> parseGemfile(const std::string& path, const std::string& rel);
std::vector<Dependency> parseCargoToml(const std::string& path, const std::string& rel);
std::vector<Dependency> parseCsproj(const std::string& path, const std::string& rel);
std::vector<Dependency> parsePackagesConfig(const std::string& path, const std::string& rel);
std::vector<Dependency> parsePomXML(const std::string& path, const std::string& rel);

// parserFor picks the parser for a manifest's base name: the exact names first, then any name
// ending in ".csproj", then "packages.config". Null for a file that is not a manifest.
PathParser parserFor(std::string_view name);
// textParserFor is parserFor's parser in its text form.
TextParser textParserFor(std::string_view name);

// One entry per format, for drivers that run every parser over the same text.
struct Format {
  std::string_view file_name;  // a base name the format is recognised by
  std::string_view ecosystem;
  TextParser parse;
};
inline constexpr Format kFormats[] = {
    {"package.json", "npm", parsePackageJSONText},
    {"go.mod", "go", parseGoModText},
    {"requirements.txt", "pip", parseRequirementsText},
    {"pom.xml", "maven", parsePomXMLText},
    {"composer.json", "composer", parseComposerJSONText},
    {"Gemfile", "gems", parseGemfileText},
    {"Cargo.toml", "cargo", parseCargoTomlText},
    {"pyproject.toml", "pip", parsePyprojectText},
    {"app.csproj", "nuget", parseCsprojText},
    {"packages.config", "nuget", parsePackagesConfigText},
};

}  // namespace korvo::deps::internal
