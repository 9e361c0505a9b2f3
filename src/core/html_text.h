// Text placed into an HTML document the application writes itself.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Escapes `&`, `<`, `>` and `"`: safe in element text and in double-quoted attribute values.
std::string html_escape(std::string_view text);

}  // namespace quorvel
