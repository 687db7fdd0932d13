// The sentence shown when a system call fails: what we were trying to do, then the operating
// system's own reason, "Could not open \"/a/b\": Permission denied."
//
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace qv
