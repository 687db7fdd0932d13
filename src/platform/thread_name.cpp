#include "platform/thread_name.h"

#include <pthread.h>

namespace qv {

namespace {

// The kernel's buffer is 16 bytes including the terminating zero.
constexpr std::size_t kMaxThreadNameBytes = 15;

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void set_current_thread_name(std::string_view name) {
  // The name goes to the system as a C string, so anything after a zero byte is not part of it.
  name = name.substr(0, name.find('\0'));
  std::size_t length = name.size();
  if (length > kMaxThreadNameBytes) {
    length = kMaxThreadNameBytes;
    // Back up to the start of the character that would be cut, so the name stays valid UTF-8.
    while (length > 0 && is_utf8_continuation(name[length])) --length;
  }
  const std::string terminated(name.substr(0, length));
  ::pthread_setname_np(::pthread_self(), terminated.c_str());
}

std::string current_thread_name() {
  char buffer[kMaxThreadNameBytes + 1] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace qv
