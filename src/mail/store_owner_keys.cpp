#include "mail/store_owner_keys.h"

#include "store/settings.h"

namespace qv {

Result<std::optional<WrappedOwnerKey>> StoreOwnerKeys::load_wrapped_owner_key(
    std::uint64_t server) {
  auto loaded = store_.get_setting<WrappedOwnerKey>(setting_key::mail_owner(server));
  // A stored value too damaged to split into nonce and sealed key is as unreadable as one
  // that does not open: the user hears the same, not the record reader's sentence. Failures
  // of the database itself keep their own.
  if (!loaded && loaded.error().code != ErrorCode::Local) {
    return fail(std::string(kOwnerKeyUnlockFailed));
  }
  return loaded;
}

Status StoreOwnerKeys::save_wrapped_owner_key(std::uint64_t server, const WrappedOwnerKey& value) {
  return store_.set_setting(setting_key::mail_owner(server), value);
}

}  // namespace qv
