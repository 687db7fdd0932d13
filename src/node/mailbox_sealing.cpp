/*
 * Turns a log entry into a mailbox copy: the channel's credential is looked up, the entry is
 * sealed with it, and the envelope is filed with the verifier of its box.
 */
#include "node/mailbox_sealing.h"

#include <utility>

#include "mail/envelope.h"

namespace qv {

Result<const ChannelCredential*> channel_credential(const ServerMap& servers,
                                                    std::uint64_t server, std::uint64_t channel) {
  const auto state = servers.find(server);
  if (state == servers.end()) return fail("Server not found");
  const ChannelRecord* record = state->second.policy.channel_record(channel);
  if (!record || !record->credential) return fail(std::string(kNoChannelKey));
  // The pointer reaches into servers, so it holds only while that policy is left unchanged.
  return &*record->credential;
}

Result<MailCopy> seal_channel_entry(const ServerMap& servers, std::uint64_t server,
                                    const Entry& entry, RandomSource& random) {
  QV_TRY(const ChannelCredential* keys, channel_credential(servers, server, entry.channel_id));
  QV_TRY(MailRequest::PostCopy post,
         seal_channel_message(*keys, servers.at(server).policy, entry, random));
  MailCopy copy;
  copy.payload = std::move(post.envelope);
  copy.id = Entry::id(entry);
  // Only the verifier is kept, not box_id; resend_copies compares it to notice changed keys.
  copy.credential = derive_mailbox_verifier(post.box_id);
  copy.channel = entry.channel_id;
  return copy;
}

}  // namespace qv
