#include "platform/os_random.h"

#include <errno.h>
#include <sys/random.h>

#include <array>
#include <cstdlib>

#include "platform/fatal.h"
#include "platform/os_error.h"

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
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static_assert(kAlphabet.size() == 62);
  // 248 is the largest multiple of 62 that fits in a byte. Bytes from 248 up are thrown away:
  // folding them in with % would make the first eight characters a quarter more likely.
  static constexpr unsigned kUnbiasedLimit = 256 / kAlphabet.size() * kAlphabet.size();

  std::string result;
  result.reserve(count);
  std::array<std::uint8_t, 64> pool;
  while (result.size() < count) {
    fill_random(pool);
    for (std::uint8_t byte : pool) {
      if (byte >= kUnbiasedLimit) continue;
      result.push_back(kAlphabet[byte % kAlphabet.size()]);
      if (result.size() == count) break;
    }
  }
  return result;
}

}  // namespace qv
