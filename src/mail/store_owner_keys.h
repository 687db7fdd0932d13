// The sealed owner keys kept in a profile's settings under "mail-owner-" and the server id, as
// the owner-key code (owner_key.h) reads and writes them.
//
// Thread-safety: as the Store it wraps, one thread at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "mail/owner_key.h"
#include "model/setting_values.h"
#include "store/store.h"

namespace qv {

class StoreOwnerKeys final : public OwnerKeySettings {
 public:
  explicit StoreOwnerKeys(Store& store) : store_(store) {}

  Result<std::optional<WrappedOwnerKey>> load_wrapped_owner_key(std::uint64_t server) override;
  Status save_wrapped_owner_key(std::uint64_t server, const WrappedOwnerKey& value) override;

 private:
  Store& store_;
};

}  // namespace qv
