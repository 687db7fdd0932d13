// Posting and channel delivery: what the user writes becomes a signed entry, goes into the log
// and out to the members who may read it.
#include "node/posting.h"

#include <utility>

#include "model/draft.h"
#include "model/entry_authorization.h"
#include "node/node.h"
#include "store/channel_log.h"
#include "store/drafts.h"
#include "store/post_queries.h"

namespace qv {

namespace {

// A link that delivered a packet within the activity window. A clock that reads earlier than
// the last packet cannot measure the age, and such a link counts as active.
bool recently_active(const LinkState& link, std::chrono::steady_clock::time_point now) {
  return now < link.last_packet_at || now - link.last_packet_at < kActiveWindow;
}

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

LinkState* Node::find_link(std::uint64_t link_id) {
  const auto found = links_.find(link_id);
  return found == links_.end() ? nullptr : &found->second;
}

Node::DeliveryRoute Node::channel_delivery_route(std::uint64_t server, std::uint64_t channel) {
  const auto state = servers_.find(server);
  if (state == servers_.end()) return DeliveryRoute::None;
  const SignedPolicy& policy = state->second.policy;
  const Instant now = clock_.now();
  for (const auto& [id, link] : links_) {
    if (link.server_id != server || !link.confirmed || !link.is_open()) continue;
    if (link.peer == device_public_key() || !recently_active(link, now)) continue;
    if (!policy.can_in_channel(link.peer, channel, VIEW_CHANNELS, clock_)) continue;
    return DeliveryRoute::Direct;
  }
  // The mailbox route opens with the mailbox work; until then an entry with no active viewer
  // waits as a draft.
  return DeliveryRoute::None;
}

Status Node::submit_post(std::uint64_t server, std::uint64_t channel, EntryBody body) {
  const auto state = servers_.find(server);
  if (state == servers_.end()) return fail("Server not found");
  const SignedPolicy& signed_policy = state->second.policy;

  std::optional<Id16> target;
  if (const auto* edit = body.as<EntryBody::Edit>()) target = edit->target;
  if (const auto* removal = body.as<EntryBody::Removal>()) target = removal->target;

  Entry entry =
      Entry::sign(device_key_, signed_policy.policy, channel, std::move(body), clock_, random_);
  if (target) {
    QV_TRY(const std::optional<Post> original, post(store_, server, *target));
    if (!original || original->channel_id != channel) {
      return fail("The original post is missing");
    }
    const bool moderator =
        signed_policy.can_in_channel(device_public_key(), channel, MODERATE, clock_);
    if (!change_permitted(*original, entry, moderator)) return fail("Cannot change this post");
  }
  const ChannelRecord* record = signed_policy.channel_record(channel);
  QV_CHECK(authorize_entry(entry, signed_policy.policy, record ? &record->channel : nullptr,
                           clock_));

  const bool offers_file = [&] {
    const auto* message = entry.body.as<EntryBody::Message>();
    return message && message->file.has_value();
  }();
  const std::optional<Draft> draft = draft_of(entry);
  // The mailbox route opens with the mailbox work; a file offer never takes it, since the
  // file's bytes only travel between devices that are online together.
  if (channel_delivery_route(server, channel) != DeliveryRoute::Direct) {
    if (offers_file) return fail(std::string(kFileSharingNeedsMember));
    if (draft) QV_CHECK(save_draft(store_, server, channel, *draft));
    return fail(std::string(kWaitForMailboxOrMember));
  }

  // A stored draft of the channel becomes this send attempt, so that appending the entry
  // removes it in the same transaction; otherwise text sent long ago would come back in the
  // composer. With no draft stored there is nothing to remove, and no flush to pay for.
  if (draft) {
    const auto stored = drafts(store_);
    if (!stored || stored->count({server, channel}) != 0) {
      QV_CHECK(save_draft(store_, server, channel, *draft));
    }
  }
  QV_CHECK(send_to_channel_members(server, entry, std::nullopt, U128{}));
  QV_CHECK(mark_read(store_, server, channel, clock_));
  announce_presence();
  return {};
}

// Made here or received, an entry takes the same path: the store's checks are the same, and
// the views are told of either.
Status Node::send_to_channel_members(std::uint64_t server, const Entry& entry,
                                     std::optional<std::uint64_t> arriving_link, U128 reached) {
  const auto state = servers_.find(server);
  if (state == servers_.end()) return fail("Unknown server");
  const SignedPolicy& signed_policy = state->second.policy;
  if (entry.server_id != server || !signed_policy.channel_record(entry.channel_id) ||
      !signed_policy.can_in_channel(device_public_key(), entry.channel_id, VIEW_CHANNELS,
                                    clock_)) {
    return fail("Unexpected channel");
  }
  QV_TRY(const bool appended, append_entry(store_, entry, signed_policy, std::nullopt, clock_));
  if (!appended) return {};
  note_change();

  // The delivered-to bits index the member list of one revision: under another they would
  // name other members.
  const U128 passed_on = entry.revision == signed_policy.policy.revision ? reached : U128{};
  const ControlPacket packet(ControlPacket::ChannelPacket{entry, passed_on});
  const Instant now = clock_.now();
  for (auto& [id, link] : links_) {
    if (link.server_id != server || !link.confirmed || !link.is_open()) continue;
    if (arriving_link && id == *arriving_link) continue;
    if (link.peer == device_public_key() || !state->second.is_member(link.peer)) continue;
    if (!recently_active(link, now)) continue;
    if (!signed_policy.can_in_channel(link.peer, entry.channel_id, VIEW_CHANNELS, clock_)) {
      continue;
    }
    // A refused send ends that link only; the others still get the entry.
    link.link->send_control(packet);
  }
  return {};
}

Result<std::optional<Post>> Node::load_post(std::uint64_t server, const Id16& post_id,
                                            const PublicKey& viewer) {
  const auto state = servers_.find(server);
  if (state == servers_.end()) return std::optional<Post>{};
  QV_TRY(std::optional<Post> stored, post(store_, server, post_id));
  if (!stored ||
      !state->second.policy.can_in_channel(viewer, stored->channel_id, VIEW_CHANNELS, clock_)) {
    return std::optional<Post>{};
  }
  return stored;
}

}  // namespace qv
