#include "platform/os_random.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdlib>

#include "platform/fatal.h"
#include "platform/os_error.h"
#include "platform/random_source.h"

namespace qv {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // Older kernels return at most 32 MiB per call, and any may stop early when a signal
    // arrives, so a single call is not enough for a large buffer.
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      report_fatal(os_error("Could not get random numbers from the operating system", errno)
                       .message);
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::string random_alphanumeric(std::size_t count) {
  return random_alphanumeric(count, system_random());
}

}  // namespace qv
