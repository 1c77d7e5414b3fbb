// Reads arbitrary bytes as store.json. Besides crashes, hangs and sanitizer reports, it traps
// when the reader accepts text that is not JSON, or when what it read does not come back the
// same through a save and a second read.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "memory/internal/store.h"

namespace {

// Syntax tells whether nlohmann-json finds text well-formed. It refuses numbers beyond a
// double's range, which JSON allows (the store passes over such a number in an unknown member),
// so that refusal counts as well-formed.
struct Syntax : nlohmann::json_sax<nlohmann::json> {
  bool overflow = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    overflow = std::string_view(e.what()).find("number overflow") != std::string_view::npos;
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace internal = korvo::memory::internal;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvo::memory::Store s;
  if (!internal::decodeStore(text, &s).ok()) return 0;
  Syntax syntax;
  if (!nlohmann::json::sax_parse(text, &syntax, nlohmann::json::input_format_t::json, true) && !syntax.overflow) {
    __builtin_trap();
  }
  const std::string bytes = internal::encodeStore(s);
  korvo::memory::Store back;
  if (!internal::decodeStore(bytes, &back).ok()) __builtin_trap();
  if (back.systems != s.systems) __builtin_trap();
  if (internal::encodeStore(back) != bytes) __builtin_trap();
  return 0;
}
