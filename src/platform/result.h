// Result and Error: the value-type outcome of every fallible operation.
//
// An Error carries the user-facing sentence exactly as it is shown, and a small code for the
// callers that must tell one kind of failure from another: they branch on the code, never on
// the sentence, so a reworded sentence cannot change what the program does. Exceptions never
// cross a module boundary; code that can fail returns Result<T> (or Status for no value).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace qv {

enum class ErrorCode : std::uint8_t {
  // A refusal or failure whose sentence says all there is to say.
  Other = 0,
  // The device itself failed (its database, its file system, its operating system): the
  // sentence describes this device and is for its own user only, never for a peer.
  Local,
  // A change the rules do not allow its author; what refused it is in the sentence.
  NotPermitted,
  // A request this device turned down by its own checks: the sentence is the answer for
  // whoever asked, a peer included.
  Refused,
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::Other;

  // Two errors are the same outcome when they say the same to the user.
  friend bool operator==(const Error& a, const Error& b) { return a.message == b.message; }
};

template <class T>
using Result = tl::expected<T, Error>;

using Status = Result<void>;

// Shorthand for `return fail("...");` in a function returning Result<T>.
inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}
inline tl::unexpected<Error> fail(ErrorCode code, std::string message) {
  return tl::unexpected<Error>(Error{std::move(message), code});
}

inline Status ok() { return {}; }

}  // namespace qv

// QV_TRY(declaration, expression): evaluates a tl::expected; on failure returns its error from
// the enclosing function (converted to that function's error type), otherwise moves the value
// into the declaration.  QV_TRY(auto id, reader.read_varint_u64());
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define QV_TRY(declaration, expression) \
  QV_TRY_IMPL(QV_CONCAT(qv_try_result_, __LINE__), declaration, expression)
#define QV_TRY_IMPL(tmp, declaration, expression)             \
  auto tmp = (expression);                                    \
  if (!tmp) return ::tl::unexpected(std::move(tmp).error()); \
  declaration = std::move(*tmp)

// QV_CHECK(expression): the same for an expression whose value is not needed.
#define QV_CHECK(expression) QV_CHECK_IMPL(QV_CONCAT(qv_check_result_, __LINE__), expression)
#define QV_CHECK_IMPL(tmp, expression) \
  do {                                 \
    auto tmp = (expression);           \
    if (!tmp) return ::tl::unexpected(std::move(tmp).error()); \
  } while (false)
