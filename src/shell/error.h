// The error value every layer returns; built from the platform's own error text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quorvel {

// What kind of failure: callers that only mind whether something exists test for NotFound
// instead of asking first.
enum class ErrorKind { Failed, NotFound };

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Failed;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

inline std::unexpected<Error> not_found(std::string message) {
  return std::unexpected<Error>(Error{std::move(message), ErrorKind::NotFound});
}

inline bool is_not_found(const Error& error) { return error.kind == ErrorKind::NotFound; }

}  // namespace quorvel
