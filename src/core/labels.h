// The labels of the application's windows: the shell knows windows by these names.
#pragma once

#include <string_view>

namespace quorvel::labels {

inline constexpr std::string_view splash = "splash";
inline constexpr std::string_view main = "main";
inline constexpr std::string_view capture = "capture";
inline constexpr std::string_view preview = "preview";
inline constexpr std::string_view quick = "quick";
inline constexpr std::string_view notify = "notify";

}  // namespace quorvel::labels
