#include "platform/linux/desktop_entry.h"

#include "core/utf8.h"

namespace quorvel::linux_system {

Result<std::string> unescape_string_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out.push_back(value[i]);
      continue;
    }
    if (i + 1 == value.size()) return fail("dangling backslash");
    switch (value[++i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        // Other escapes are reserved for list separators in other value types;
        // keep them as written, as the reference parsers do.
        out.push_back('\\');
        out.push_back(value[i]);
        break;
    }
  }
  return out;
}

std::string escape_string_value(std::string_view text) {
  std::string value;
  value.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value.push_back(c);
    }
  }
  return value;
}

Result<std::string> quote_exec_argument(std::string_view argument) {
  if (argument.empty()) return fail("empty Exec argument");
  if (!utf8::is_valid(argument)) return fail("not valid UTF-8: " + std::string(argument));
  std::string quoted = "\"";
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    // Desktop files have no escape for other control characters.
    if (byte < 0x20 && c != '\n' && c != '\t' && c != '\r') {
      return fail("holds a control character: " + std::string(argument));
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');  // field codes start with '%'
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

Result<DesktopEntry> parse_desktop_entry(std::string_view text) {
  if (!utf8::is_valid(text)) return fail("not valid UTF-8");
  DesktopEntry entry;
  bool seen_main_group = false;
  bool in_main_group = false;
  bool seen_any_group = false;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') {
      if (end == text.size()) break;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') {
        return fail("line " + std::to_string(line_number) + ": bad group header");
      }
      const std::string_view name = line.substr(1, line.size() - 2);
      if (name == "Desktop Entry") {
        if (seen_main_group) return fail("duplicate [Desktop Entry] group");
        // The main group has to come first.
        if (seen_any_group) return fail("[Desktop Entry] is not the first group");
        seen_main_group = true;
        in_main_group = true;
      } else {
        in_main_group = false;
      }
      seen_any_group = true;
      if (end == text.size()) break;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !seen_any_group) {
      return fail("line " + std::to_string(line_number) + ": not a key=value line");
    }
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    if (key.empty()) return fail("line " + std::to_string(line_number) + ": empty key");
    if (in_main_group) entry.keys.insert_or_assign(std::string(key), std::string(value));
    if (end == text.size()) break;
  }
  if (!seen_main_group) return fail("no [Desktop Entry] group");
  return entry;
}

Result<std::vector<std::string>> split_exec_value(std::string_view exec) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (exec[i] == '"') {
      ++i;
      bool closed = false;
      while (i < exec.size()) {
        const char c = exec[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i == exec.size()) return fail("Exec: dangling backslash in quotes");
          const char escaped = exec[i++];
          if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\') {
            return fail("Exec: invalid escape in quotes");
          }
          argument.push_back(escaped);
        } else {
          argument.push_back(c);
        }
      }
      if (!closed) return fail("Exec: unterminated quote");
      if (i < exec.size() && exec[i] != ' ') return fail("Exec: text after a closing quote");
    } else {
      while (i < exec.size() && exec[i] != ' ') {
        const char c = exec[i++];
        if (c == '"' || c == '\\' || c == '`' || c == '$') {
          return fail("Exec: reserved character outside quotes");
        }
        argument.push_back(c);
      }
    }
    // Field codes: "%%" is a literal percent sign, "%x" a code; a lone "%" is malformed.
    for (std::size_t k = 0; k < argument.size(); ++k) {
      if (argument[k] != '%') continue;
      if (k + 1 == argument.size()) return fail("Exec: lone percent sign");
      ++k;
    }
    arguments.push_back(std::move(argument));
  }
  if (arguments.empty()) return fail("Exec is empty");
  return arguments;
}

Result<std::vector<std::string>> parse_desktop_exec_value(std::string_view value) {
  auto unescaped = unescape_string_value(value);
  if (!unescaped) return std::unexpected(unescaped.error());
  auto arguments = split_exec_value(*unescaped);
  if (!arguments) return arguments;
  for (auto& argument : *arguments) {
    std::string literal;
    for (std::size_t k = 0; k < argument.size(); ++k) {
      if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') ++k;
      literal.push_back(argument[k]);
    }
    argument = std::move(literal);
  }
  return arguments;
}

}  // namespace quorvel::linux_system
