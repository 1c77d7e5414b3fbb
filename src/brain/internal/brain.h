// The pieces of the model clients that tests reach directly: the model choice, the settings
// file's bytes, the stream reading shared by every dialect.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "brain/brain.h"

namespace korvo::brain::internal {

// chooseChat gives the chat model of the names a runtime lists, in its order: the first name
// holding the first preference any name holds, else the first name; empty for no names.
// chooseEmbedder gives the first name holding the first embedding kind any name holds, else
// empty. Both compare lower-cased names; the name keeps its own case.
std::string chooseChat(const std::vector<std::string>& names);
std::string chooseEmbedder(const std::vector<std::string>& names);

// encodeConfig gives the bytes SaveConfig writes; decodeConfig reads text as LoadConfig reads
// the file.
std::string encodeConfig(const Config& c);
Config decodeConfig(std::string_view text);

// A line handler of a streamed answer: false ends the reading (a terminator), not an error.
using LineFn = std::function<bool(std::string_view line)>;

// streamLines sends req through doer and hands each line of the body to on_line as soon as it
// has arrived (a final line without "\n" at the end). With need_ok, an answer with a status
// other than 200 is read no further than 300 bytes and gives a ProviderError. Gives the error
// that ended the reading, if any (the text the handler gathered stays the caller's).
Answer streamLines(base::Doer& doer, const base::HttpRequest& req, bool need_ok, const LineFn& on_line);

// postJSON is a POST of body with "Content-Type: application/json" and the extra headers,
// bounded by limit.
base::HttpRequest postJSON(const std::string& url, std::string body, std::chrono::milliseconds limit,
                           base::HttpHeaders extra = {});

}  // namespace korvo::brain::internal
