/*
 * Admits or refuses entries for a channel. authorize_entry moves from plain field comparisons to
 * Entry::validate, then hands the permission bits it returned to the policy.
 */
#include "model/entry_authorization.h"

namespace qv {

Status authorize_entry(const Entry& entry, const Policy& policy, const Channel* channel,
                       Clock& clock) {
  if (entry.server_id != policy.server_id || entry.revision < 1 ||
      entry.revision > policy.revision) {
    return fail("Wrong server or policy revision");
  }
  // The null test must stay first: it guards this id comparison and the dereferences below.
  if (channel == nullptr || channel->id != entry.channel_id) return fail("Unknown channel");
  if (channel->kind != ChannelKind::Text) return fail("Choose a text channel first");
  QV_TRY(const Permissions needed, Entry::validate(entry, clock));
  if (!policy.can(entry.author, *channel, needed, clock)) {
    return fail("You don\u2019t have permission in this channel");
  }
  return ok();
}

bool entries_in_channel_unique(std::span<const Entry> entries, std::uint64_t server_id,
                               std::uint64_t channel_id, std::set<Id16>& seen) {
  for (const Entry& entry : entries) {
    if (entry.server_id != server_id || entry.channel_id != channel_id) return false;
    // insert reports false for an id already present, so passing the same set again also catches
    // repeats between pages.
    if (!seen.insert(Entry::id(entry)).second) return false;
  }
  return true;
}

}  // namespace qv
