// PortableProfile: the one record at the front of a portable profile's plaintext.
//
// It carries what a user needs to be the same device elsewhere: the device's secret key and
// signaling secret, the profile and away flag, the servers (each as its signed policy), the
// member contact cards, and the sealed owner keys of the servers this device owns, exactly as
// they are stored in the settings. The channel history follows the record in the plaintext as
// rows of its own (portable_log.h).
//
// Layout, in the order of the fields below: identity (32 raw bytes), rtc secret (option of 32
// raw bytes), profile, away (bool), servers (map of server id to signed policy), contacts (list
// of signed cards), owner keys (map of server id to the 24-byte nonce and the sealed bytes).
// Maps come back sorted by server id; a repeated id keeps the value read last.
//
// The two secrets live in buffers that wipe themselves, so a decoded record leaves nothing of
// them behind; the encoded bytes are the caller's to wipe.
//
// Thread-safety: a value type and pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "crypto/secret_buffer.h"
#include "encoding/codec.h"
#include "model/contact_card.h"
#include "model/profile.h"
#include "model/setting_values.h"
#include "model/signed_policy.h"

namespace qv {

struct PortableProfile {
  SecretArray<32> identity;                  // the Ed25519 seed of the device key
  std::optional<SecretArray<32>> rtc_secret;  // the signaling secret, when the device has one
  Profile profile;
  bool away = false;
  std::map<std::uint64_t, SignedPolicy> servers;
  std::vector<SignedContactCard> contacts;
  std::map<std::uint64_t, WrappedOwnerKey> owner_keys;
};

void write_portable_profile(RecordWriter& w, const PortableProfile& profile);
DecodeResult<PortableProfile> read_portable_profile(RecordReader& r);

template <>
struct RecordCodec<PortableProfile> {
  static void write(RecordWriter& w, const PortableProfile& v) { write_portable_profile(w, v); }
  static DecodeResult<PortableProfile> read(RecordReader& r) { return read_portable_profile(r); }
};

}  // namespace qv
