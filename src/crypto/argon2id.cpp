/*
 * Derives a 32-byte key from a password and salt with libargon2, and turns its error codes into
 * messages for the user.
 */
#include "crypto/argon2id.h"

#include <argon2.h>

#include <string>

namespace qv {

static_assert(ARGON2_VERSION_NUMBER == 0x13, "keys derived earlier would no longer match");

Result<SecretArray<32>> argon2id_derive(ByteSpan password, ByteSpan salt, std::uint32_t t_cost,
                                        std::uint32_t m_cost_kib, std::uint32_t lanes) {
  SecretArray<32> key;
  // All three costs shape the key, so unlocking again needs the same values as well as the same
  // password and salt.
  const int rc = argon2id_hash_raw(t_cost, m_cost_kib, lanes, password.data(), password.size(),
                                   salt.data(), salt.size(), key.data(), key.size());
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) {
    return fail("There is not enough free memory to unlock with the passphrase.");
  }
  if (rc != ARGON2_OK) {
    return fail(std::string("The passphrase could not be processed: ") +
                argon2_error_message(rc) + ".");
  }
  return key;
}

}  // namespace qv
