#include "crypto/crypto_init.h"

#include <sodium.h>

#include "platform/fatal.h"

namespace qv {

void crypto_init() {
  // A function-local static gives the once-only, thread-safe start we want, and after the
  // first call costs a single load instead of libsodium's own lock on every call.
  static const bool started = [] {
    if (sodium_init() < 0) fatal_exit("The cryptography library could not start.");
    return true;
  }();
  (void)started;
}

}  // namespace qv
