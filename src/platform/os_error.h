// The sentence shown when a system call fails: what we were trying to do, then the operating
// system's own reason, "Could not open \"/a/b\": Permission denied."
//
// Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "platform/result.h"

namespace qv {

// The system's description of an errno value.
std::string describe_os_error(int error_number);

// `attempt` is the first part of the sentence, without the full stop.
Error os_error(std::string_view attempt, int error_number);

// Shorthand for `return os_failure("Could not ...", errno);` in a function returning Result<T>.
inline tl::unexpected<Error> os_failure(std::string_view attempt, int error_number) {
  return tl::unexpected<Error>(os_error(attempt, error_number));
}

// A failed system call kept as a value for callers that may word their own sentence: the errno
// value beside the sentence os_error() makes of it. Where that sentence is what the user should
// read, the failure passes on as an Error (it converts, so QV_TRY and QV_CHECK take it as it
// is); where the user asked for something other than what failed (a backup, not the temporary
// file it is written to), the caller words its own sentence from error_number.
struct OsFailure {
  int error_number = 0;
  Error error;

  operator Error() const& { return error; }
  operator Error() && { return std::move(error); }
};

template <class T>
using OsResult = tl::expected<T, OsFailure>;
using OsStatus = OsResult<void>;

// Shorthand for `return os_failed("Could not ...", errno);` in a function returning OsResult<T>.
inline tl::unexpected<OsFailure> os_failed(std::string_view attempt, int error_number) {
  return tl::unexpected<OsFailure>(OsFailure{error_number, os_error(attempt, error_number)});
}

}  // namespace qv
