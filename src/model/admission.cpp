/*
 * Builds a signed policy either from a changed copy of the current one or from a fresh base with
 * default channels. Both paths gather a Policy and a list of bare channels, then hand them to
 * SignedPolicy::finalize with the owner's key. The previous policy goes along when there is one.
 */
#include "model/admission.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

namespace {

struct DefaultChannel {
  std::string_view name;
  ChannelKind kind;
  std::string_view topic;
};

// Array order decides the positions that create_default() hands out.
constexpr std::array<DefaultChannel, 6> kDefaultChannels = {{
    {"general", ChannelKind::Text, "A place for everyone"},
    {"gaming", ChannelKind::Text, ""},
    {"music", ChannelKind::Text, ""},
    {"random", ChannelKind::Text, ""},
    {"Lounge", ChannelKind::Voice, ""},
    {"Game room", ChannelKind::Voice, ""},
}};

}  // namespace

Result<SignedPolicy> admit(const SignedPolicy& current, const SigningKey& owner_key,
                           const PublicKey& key, Profile profile,
                           OwnerMailboxKey owner_mailbox_key, Clock& clock, RandomSource& random) {
  Policy policy = current.policy;
  if (policy.bans.count(key) != 0) return fail("You are banned from this server");
  if (policy.members.count(key) != 0) return fail("Already a member");
  // With 127 members the newcomer becomes the 128th; with 128 there is no room.
  if (policy.members.size() >= kMaxServerMembers) return fail("Server is full");
  policy.members.emplace(key, stamp_with_now(std::move(profile), clock));
  policy.revision += 1;

  std::vector<Channel> channels;
  channels.reserve(current.channels.size());
  // finalize takes bare channels, so they are copied out of the records in their present order.
  for (const ChannelRecord& record : current.channels) channels.push_back(record.channel);
  return SignedPolicy::finalize(owner_key, std::move(policy), std::move(channels), &current,
                                owner_mailbox_key, random);
}

Result<SignedPolicy> create_default(const SigningKey& owner_key, Profile profile,
                                    std::string name, std::uint8_t colour, Clock& clock,
                                    RandomSource& random) {
  Policy policy = Policy::new_base(owner_key.public_key(), std::move(profile), std::move(name),
                                   colour, random, clock);
  std::vector<Channel> channels;
  channels.reserve(kDefaultChannels.size());
  std::uint16_t position = 0;
  for (const DefaultChannel& d : kDefaultChannels) {
    // Positions run on across both kinds: general is 0, random 3, Lounge 4 and Game room 5.
    Channel channel = Channel::make(d.kind, d.name, position++, random);
    channel.topic = std::string(d.topic);
    channels.push_back(std::move(channel));
  }
  // A new server has no earlier policy and no mailbox key, hence nullptr and nullopt.
  return SignedPolicy::finalize(owner_key, std::move(policy), std::move(channels), nullptr,
                                std::nullopt, random);
}

}  // namespace qv
