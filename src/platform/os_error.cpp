#include "platform/os_error.h"

#include <string.h>

namespace qv {

namespace {

// strerror_r comes in two shapes: the XSI one returns a status and fills the buffer, the GNU one
// returns a pointer that may or may not be the buffer. Overloading on the return type lets the
// same call compile against either C library without a preprocessor test.
[[maybe_unused]] const char* message_from(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}

[[maybe_unused]] const char* message_from(const char* message, const char*) { return message; }

}  // namespace

std::string describe_os_error(int error_number) {
  char buffer[256] = {};
  const char* message = message_from(strerror_r(error_number, buffer, sizeof buffer), buffer);
  if (message == nullptr || *message == '\0') {
    return "System error " + std::to_string(error_number);
  }
  return message;
}

Error os_error(std::string_view attempt, int error_number) {
  std::string sentence(attempt);
  sentence += ": ";
  sentence += describe_os_error(error_number);
  sentence += '.';
  return Error{std::move(sentence), ErrorCode::Local};
}

}  // namespace qv
