/*
 * Builds the registration request from a signed policy without sending or storing anything. The
 * pairs from mailbox_verifiers become the request's boxes in the same order, while the token is
 * hashed from the device seed, the server id and the base URL.
 */
#include "mail/management_token.h"

#include <cstdint>

#include "crypto/hash.h"
#include "crypto/secret_buffer.h"

namespace qv {

Result<MailRequest::Manage> management_token(const SigningKey& device_key,
                                             const SignedPolicy& signed_policy,
                                             std::string_view base_url) {
  QV_TRY(const std::vector<MailboxVerifierPair> pairs,
         mailbox_verifiers(signed_policy.channels,
                           [](const ChannelRecord& record) -> const auto& {
                             return record.credential;
                           }));

  // The seed is the secret part, so the whole input is kept where it is wiped.
  const SecretArray<32> seed = device_key.seed();
  SecretBuffer material;
  // Room for the whole input is taken up front, so the appends need not grow the buffer while it
  // holds the seed.
  material.reserve(seed.size() + 8 + base_url.size());
  material.append(seed.span());
  ByteArray<8> server{};
  for (std::size_t i = 0; i < server.size(); ++i) {
    server[i] = static_cast<std::uint8_t>(signed_policy.policy.server_id >> (8 * (7 - i)));
  }
  material.append(server);
  // The only part of variable length comes last, so no separator is needed. The URL is used byte
  // for byte: another spelling of the same address gives another token.
  material.append(as_bytes(base_url));

  MailRequest::Manage manage;
  manage.token = blake3_derive_key(kMailboxManagementLabel, material.span());
  manage.counter = signed_policy.policy.revision;
  manage.boxes.reserve(pairs.size());
  for (const MailboxVerifierPair& pair : pairs) {
    manage.boxes.push_back(MailRequest::BoxKeys{pair.mailbox_seed, pair.verifier});
  }
  return manage;
}

}  // namespace qv
