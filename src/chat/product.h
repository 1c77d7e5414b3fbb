// The maker of the assistant, as the assistant names it when asked who made it or who it is.
// Product settings: the one place to change them.
#pragma once

#include <string_view>

namespace korvo::chat {

struct Maker {
  std::string_view studio = "نيرام";     // the studio's name, shown between «»
  std::string_view web = "niram.ai";       // its web address, as shown to the user
  std::string_view country = "السعودية";  // its home country, in Arabic
};

inline constexpr Maker kMaker{};

}  // namespace korvo::chat
