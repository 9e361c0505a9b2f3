// The error value every layer returns; built from the platform's own error text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quorvel {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace quorvel
