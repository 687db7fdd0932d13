// Result and Error: the value-type outcome of every fallible operation.
//
// An Error carries the user-facing sentence exactly as it is shown. Exceptions never cross a
// module boundary; code that can fail returns Result<T> (or Status for no value).
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace qv {

struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = tl::expected<T, Error>;

using Status = Result<void>;

// Shorthand for `return fail("...");` in a function returning Result<T>.
inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

inline Status ok() { return {}; }

}  // namespace qv
