#include "node/posting.h"

#include <string>
#include <utility>
#include <vector>

#include "mail/envelope.h"
#include "model/draft.h"
#include "model/entry_authorization.h"
#include "model/envelope_body.h"
#include "node/mailbox_jobs.h"
#include "node/mailbox_sealing.h"
#include "node/reached_set.h"
#include "store/channel_log.h"
#include "store/drafts.h"
#include "store/post_queries.h"

namespace qv {
namespace {

// The draft a message or an edit leaves behind when it cannot be sent yet, tied to the entry
// made for it as its send attempt: should that entry reach the log some other way, the draft
// goes with it. Other bodies leave none: there is no composer text to keep for a reaction or
// a pin.
std::optional<Draft> draft_of(const Entry& entry) {
  if (const auto* message = entry.body.as<EntryBody::Message>()) {
    return Draft{message->text, message->reply_to, std::nullopt, Entry::id(entry)};
  }
  if (const auto* edit = entry.body.as<EntryBody::Edit>()) {
    return Draft{edit->text, std::nullopt, edit->target, Entry::id(entry)};
  }
  return std::nullopt;
}

}  // namespace

DeliveryRoute Posting::channel_delivery_route(std::uint64_t server, std::uint64_t channel) {
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end() || !mailboxes_.tracks(server)) return DeliveryRoute::None;
  const SignedPolicy& policy = state->second.policy;
  const auto now = context_.clock.now();
  for (const auto& [id, link] : context_.links) {
    if (link.server_id != server || !link.confirmed || !link.is_open()) continue;
    if (link.peer == context_.device_public_key() || !link.recently_active(now)) continue;
    if (!state->second.is_member(link.peer)) continue;
    if (!policy.can_in_channel(link.peer, channel, VIEW_CHANNELS, context_.clock)) continue;
    return DeliveryRoute::Direct;
  }
  return mailboxes_.ready(server, channel) ? DeliveryRoute::MailboxOnly : DeliveryRoute::None;
}

Result<Id16> Posting::submit_post(std::uint64_t server, std::uint64_t channel, EntryBody body) {
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end()) return fail("Server not found");
  const SignedPolicy& signed_policy = state->second.policy;

  std::optional<Id16> target;
  if (const auto* edit = body.as<EntryBody::Edit>()) target = edit->target;
  if (const auto* removal = body.as<EntryBody::Removal>()) target = removal->target;

  Entry entry = Entry::sign(context_.device_key, signed_policy.policy, channel, std::move(body),
                            context_.clock, context_.random);
  if (target) {
    QV_TRY(const std::optional<Post> original, post(context_.store, server, *target));
    if (!original || original->channel_id != channel) {
      return fail("The original post is missing");
    }
    const bool moderator = signed_policy.can_in_channel(context_.device_public_key(), channel,
                                                        MODERATE, context_.clock);
    if (!change_permitted(*original, entry, moderator)) return fail("Cannot change this post");
  }
  const ChannelRecord* record = signed_policy.channel_record(channel);
  QV_CHECK(authorize_entry(entry, signed_policy.policy, record ? &record->channel : nullptr,
                           context_.clock));
  const Id16 id = Entry::id(entry);

  const bool offers_file = [&] {
    const auto* message = entry.body.as<EntryBody::Message>();
    return message && message->file.has_value();
  }();
  const std::optional<Draft> draft = draft_of(entry);
  const DeliveryRoute route = channel_delivery_route(server, channel);
  // A file offer needs the route to be direct: the file's bytes only travel between devices
  // that are online together.
  if (offers_file && route != DeliveryRoute::Direct) {
    return fail(std::string(kFileSharingNeedsMember));
  }
  if (route == DeliveryRoute::None) {
    if (draft) QV_CHECK(save_draft(context_.store, server, channel, *draft));
    return fail(std::string(kWaitForMailboxOrMember));
  }
  // Events and answers to them are not carried by the mailbox; only a member can take them.
  if (route == DeliveryRoute::MailboxOnly && !carried_by_mailbox(entry.body)) {
    return fail(std::string(kWaitForMember));
  }

  if (route == DeliveryRoute::MailboxOnly) {
    // The draft stays, tied to this entry, until the mailbox has it: storing the entry then
    // removes it, and a failed send leaves the text where the user wrote it.
    if (draft) QV_CHECK(save_draft(context_.store, server, channel, *draft));
    QV_CHECK(send_via_mailbox(server, entry));
  } else {
    // A stored draft of the channel becomes this send attempt, so that appending the entry
    // removes it in the same transaction; otherwise text sent long ago would come back in the
    // composer. With no draft stored there is nothing to remove, and no flush to pay for.
    if (draft) {
      const auto stored = drafts(context_.store);
      if (!stored || stored->count({server, channel}) != 0) {
        QV_CHECK(save_draft(context_.store, server, channel, *draft));
      }
    }
    // Members who are offline now fetch the entry from the mailbox later. A copy that cannot
    // be sealed does not hold up the direct delivery; history sync still carries the entry.
    std::optional<MailCopy> copy;
    if (carried_by_mailbox(entry.body) && mailboxes_.ready(server, channel)) {
      if (auto sealed = seal_channel_entry(context_.servers, server, entry, context_.random)) {
        copy = std::move(*sealed);
      }
    }
    QV_CHECK(send_to_channel_members(server, entry, std::nullopt, U128{}, copy));
    if (copy) {
      if (MailboxStatus* status = mailboxes_.status(server)) status->copies_dirty = true;
    }
  }
  QV_CHECK(mark_read(context_.store, server, channel, context_.clock));
  presences_.announce();
  return id;
}

Status Posting::send_via_mailbox(std::uint64_t server, const Entry& entry) {
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end()) return fail("Server not found");
  std::string base_url = context_.mailbox_base_url;
  QV_TRY(const ChannelCredential* keys,
         channel_credential(context_.servers, server, entry.channel_id));
  QV_TRY(MailRequest::PostCopy post,
         seal_channel_message(*keys, state->second.policy, entry, context_.random));
  const MailboxStatus* status = mailboxes_.status(server);
  if (!status) return fail(std::string(kNoMailboxAccess));

  MailJob job;
  job.kind = MailJobKind::PostCopy;
  job.head = PostCopyHead{status->generation, entry, server};
  job.base_url = std::move(base_url);
  job.request = MailRequest(std::move(post));
  QV_CHECK(lanes_.submit(std::move(job)));
  mailboxes_.pending_sends()[Entry::id(entry)] = PendingMailSend{server, entry.channel_id};
  context_.note_change();
  return {};
}

// Made here or received, an entry takes the same path: the store's checks are the same, and
// the views are told of either.
Status Posting::send_to_channel_members(std::uint64_t server, const Entry& entry,
                                        std::optional<std::uint64_t> arriving_link,
                                        U128 reached, const std::optional<MailCopy>& copy) {
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end()) return fail("Unknown server");
  const SignedPolicy& signed_policy = state->second.policy;
  if (entry.server_id != server || !signed_policy.channel_record(entry.channel_id) ||
      !signed_policy.can_in_channel(context_.device_public_key(), entry.channel_id,
                                    VIEW_CHANNELS, context_.clock)) {
    return fail("Unexpected channel");
  }
  QV_TRY(const bool appended,
         append_entry(context_.store, entry, signed_policy, copy, context_.clock));
  if (!appended) return {};
  context_.note_change();
  relay(server, entry, arriving_link, reached);
  return {};
}

void Posting::relay(std::uint64_t server, const Entry& entry,
                    std::optional<std::uint64_t> arriving_link, U128 reached) {
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end()) return;
  const SignedPolicy& signed_policy = state->second.policy;
  // The set of members the entry has reached indexes the member list of one revision: under
  // another it would name other members, so it goes on empty and everyone is sent to, as an
  // empty set from a peer that does not fill it in also means.
  const Policy& policy = signed_policy.policy;
  const bool same_revision = entry.revision == policy.revision;
  U128 known = same_revision ? reached : U128{};
  const PublicKey& own_key = context_.device_public_key();
  std::vector<LinkState*> recipients;
  const auto now = context_.clock.now();
  for (auto& [id, link] : context_.links) {
    if (link.server_id != server || !link.confirmed || !link.is_open()) continue;
    if (arriving_link && id == *arriving_link) continue;
    if (link.peer == own_key || !state->second.is_member(link.peer)) continue;
    if (reached_has(known, policy, link.peer)) continue;
    if (!link.recently_active(now)) continue;
    if (!signed_policy.can_in_channel(link.peer, entry.channel_id, VIEW_CHANNELS,
                                      context_.clock)) {
      continue;
    }
    recipients.push_back(&link);
  }
  if (recipients.empty()) return;
  // Whoever receives it from here learns that we, the peer it came from and every member we
  // queue it to have it, and passes it on only to the rest.
  if (same_revision) {
    reached_add(known, policy, own_key);
    if (arriving_link) {
      if (const LinkState* from = context_.links.find(*arriving_link)) {
        reached_add(known, policy, from->peer);
      }
    }
    for (const LinkState* link : recipients) reached_add(known, policy, link->peer);
  }
  const ControlPacket packet(ControlPacket::ChannelPacket{entry, known});
  // A refused send ends that link only; the others still get the entry.
  for (LinkState* link : recipients) link->link->send_control(packet);
}

Result<std::optional<Post>> Posting::load_post(std::uint64_t server, const Id16& post_id,
                                               const PublicKey& viewer) {
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end()) return std::optional<Post>{};
  QV_TRY(std::optional<Post> stored, post(context_.store, server, post_id));
  if (!stored || !state->second.policy.can_in_channel(viewer, stored->channel_id, VIEW_CHANNELS,
                                                      context_.clock)) {
    return std::optional<Post>{};
  }
  return stored;
}

}  // namespace qv
