#include "mail/store_owner_keys.h"

#include "store/settings.h"

namespace qv {

Result<std::optional<WrappedOwnerKey>> StoreOwnerKeys::load_wrapped_owner_key(
    std::uint64_t server) {
  return store_.get_setting<WrappedOwnerKey>(setting_key::mail_owner(server));
}

Status StoreOwnerKeys::save_wrapped_owner_key(std::uint64_t server, const WrappedOwnerKey& value) {
  return store_.set_setting(setting_key::mail_owner(server), value);
}

}  // namespace qv
