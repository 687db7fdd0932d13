/*
 * Turns the record into bytes and back purely by position, so write_portable_profile and
 * read_portable_profile must handle the same fields in the same order; a field moved in one alone
 * makes the other misread what follows.
 */
#include "backup/portable_record.h"

#include <utility>

namespace qv {

namespace {

// The plain array is only a step on the way to the self-wiping buffer, so it is wiped before the
// return.
DecodeResult<SecretArray<32>> read_secret32(RecordReader& r) {
  QV_TRY(ByteSpan raw, r.read_raw(32));
  Bytes32 bytes;
  std::copy(raw.begin(), raw.end(), bytes.begin());
  SecretArray<32> secret(bytes);
  secure_wipe(bytes);
  return secret;
}

}  // namespace

void write_portable_profile(RecordWriter& w, const PortableProfile& profile) {
  w.write_raw(profile.identity.span());
  w.write_option(profile.rtc_secret,
                 [](RecordWriter& out, const SecretArray<32>& secret) { out.write_raw(secret.span()); });
  write_profile(w, profile.profile);
  w.write_bool(profile.away);
  write_signed_policies(w, profile.servers);
  write_contacts(w, profile.contacts);
  w.write_map(
      profile.owner_keys, [](RecordWriter& out, std::uint64_t id) { out.write_varint(id); },
      [](RecordWriter& out, const WrappedOwnerKey& key) { write_wrapped_owner_key(out, key); });
}

// The first field that does not read ends the call with its error, and the fields filled in so far
// go away with the local record.
DecodeResult<PortableProfile> read_portable_profile(RecordReader& r) {
  PortableProfile profile;
  QV_TRY(profile.identity, read_secret32(r));
  QV_TRY(profile.rtc_secret, r.read_option(read_secret32));
  QV_TRY(profile.profile, read_profile(r));
  QV_TRY(profile.away, r.read_bool());
  QV_TRY(profile.servers, read_signed_policies(r));
  QV_TRY(profile.contacts, read_contacts(r));
  QV_TRY(profile.owner_keys,
         r.read_map([](RecordReader& in) { return in.read_varint_u64(); }, read_wrapped_owner_key));
  return profile;
}

}  // namespace qv
