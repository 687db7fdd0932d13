// Saving the user's profile and public address, and telling every server's peers.
//
// The name, avatar and address are on every card we sign, so a change means a fresh card for
// each server; the peers take it because its time is later than the one they hold.
#include <utility>
#include <vector>

#include "node/node.h"
#include "store/settings.h"

namespace qv {

Status Node::save_profile(Profile profile, std::optional<SocketAddress> public_address) {
  QV_CHECK(profile.validate());
  // The address goes on our cards for peers to dial: one that can reach no device would only
  // make them wait.
  if (public_address && !address_usable(*public_address)) {
    return fail("Use a routable IP and port");
  }
  QV_CHECK(store_.set_setting(setting_key::kProfile, profile));
  if (public_address) {
    QV_CHECK(store_.set_setting(setting_key::kPublicAddress, *public_address));
  } else {
    QV_CHECK(store_.delete_setting(setting_key::kPublicAddress));
  }
  profile_ = std::move(profile);
  public_address_ = public_address;
  std::vector<std::uint64_t> ids;
  for (const auto& [id, state] : servers_) ids.push_back(id);
  for (const std::uint64_t id : ids) QV_CHECK(publish_contact_card(id));
  note_change();
  return {};
}

}  // namespace qv
