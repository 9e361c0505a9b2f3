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

// A value or an error, which the caller has to look at: discarding one is a compile error
// (cast to void where ignoring it is the decision). Everything std::expected offers.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

inline std::unexpected<Error> not_found(std::string message) {
  return std::unexpected<Error>(Error{std::move(message), ErrorKind::NotFound});
}

inline bool is_not_found(const Error& error) { return error.kind == ErrorKind::NotFound; }

// Returns the error of `expression` (a Result) from the enclosing function, which returns a
// Result; the one way to hand an error up early.
#define QUORVEL_TRY(expression)                                             \
  do {                                                                      \
    if (auto quorvel_try_result = (expression); !quorvel_try_result)        \
      return std::unexpected<::quorvel::Error>(quorvel_try_result.error()); \
  } while (false)

}  // namespace quorvel
