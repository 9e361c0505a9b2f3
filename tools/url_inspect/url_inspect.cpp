// Reads JSON lines {"input": ..., "base": ...} and writes, per line, the fields of a URL
// object as Node.js names them, or {"failure": true}.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Blank lines produce no output, so results pair up with the non-blank input lines only.
    if (line.empty()) continue;
    nlohmann::json out;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // check turns into a failure line, and the loop carries on.
    const auto in = nlohmann::json::parse(line, nullptr, false);
    if (in.is_discarded() || !in.is_object() || !in.contains("input") || !in["input"].is_string()) {
      std::cout << R"({"failure":true,"error":"bad input line"})" << '\n';
      continue;
    }
    // Starts out as a failure so that a base that does not parse leaves it that way, and the input
    // is then not tried alone. A base that is not a string, such as null, counts as absent.
    std::expected<quorvel::url::Url, quorvel::url::ParseError> url =
        std::unexpected(quorvel::url::ParseError::Failure);
    if (in.contains("base") && in["base"].is_string()) {
      const auto base = quorvel::url::parse(in["base"].get<std::string>());
      if (base) url = quorvel::url::parse(in["input"].get<std::string>(), &*base);
    } else {
      url = quorvel::url::parse(in["input"].get<std::string>());
    }
    if (!url) {
      out["failure"] = true;
    } else {
      out["href"] = std::string(url->href());
      out["protocol"] = url->protocol();
      out["username"] = std::string(url->username());
      out["password"] = std::string(url->password());
      out["host"] = url->host();
      out["hostname"] = std::string(url->hostname());
      out["port"] = url->port();
      out["pathname"] = url->pathname();
      out["search"] = url->search();
      out["hash"] = url->hash();
      out["origin"] = url->origin().serialize();
    }
    // The indent of -1 keeps each object on one line. The replace handler substitutes U+FFFD for
    // invalid UTF-8, where the default would throw and end the run.
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
