/*
 * Packs a profile's identity, settings, servers, contacts and text history into one
 * passphrase-sealed file, and unpacks such a file into a store that has no identity yet. Export
 * works on a staged copy of the live database: it builds a record from that copy, appends the log
 * rows straight after it, seals both in one call and writes the result beside the target. Import
 * runs the same path backwards and verifies every server and contact again before saving it. In
 * both directions the signing key is derived from the identity seed first, because the policy,
 * owner key and membership checks need it. The whole file and its plaintext are held in memory,
 * which the portable size limit bounds.
 */
#include "backup/portable_profile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/backup_io.h"
#include "backup/block_stream.h"
#include "backup/database_copy.h"
#include "backup/new_backup_file.h"
#include "backup/portable_log.h"
#include "backup/portable_record.h"
#include "backup/stage_folder.h"
#include "mail/store_owner_keys.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "mail/owner_key.h"
#include "model/contact_card.h"
#include "model/profile.h"
#include "platform/os_error.h"
#include "platform/quoted_path.h"
#include "store/contacts.h"
#include "store/servers.h"
#include "store/settings.h"
#include "store/sqlite.h"

namespace qv {

namespace {

// Offset of the salt in the header: magic at 0 to 7, the 16-byte salt at 8 to 23, the 24-byte
// nonce at 24 to 47. Sealing and opening both compute their positions from it.
constexpr std::size_t kMagicBytes = 8;

constexpr const char* kMissingOwnerKey = "Missing owner key";

// Looks only for the row and does not decode it, so an identity value that cannot be read still
// counts as one.
Result<bool> has_identity(Store& store) {
  QV_TRY(Statement select, store.database().prepare("SELECT 1 FROM settings WHERE k = ?"));
  QV_CHECK(select.bind_text(1, setting_key::kIdentity));
  return select.step();
}

// Writes `bytes` to a new file beside `target`, flushes it to the disk and moves it onto
// `target` without replacing anything (new_backup_file.h).
Status write_new_file(const std::filesystem::path& target, ByteSpan bytes, RandomSource& random) {
  QV_TRY(TemporaryFile temporary, create_backup_file_beside(target, random));
  // The writer takes over the descriptor while `temporary` keeps the name, so an early return
  // below still leaves the file to be deleted by its owner.
  BackupWriter writer(OwnedFd(temporary.take_descriptor()), target);
  QV_CHECK(writer.write(bytes));
  QV_CHECK(writer.sync_and_close());
  return move_backup_into_place(temporary, target);
}

// The identity seed as a key, read from its secret buffer.
SigningKey signing_key_of(const SecretArray<32>& seed) { return SigningKey::from_seed(seed.array()); }

// Adds one server to `out`, with its wrapped owner key where needed and its members' cards. A
// policy or owner key that fails its check ends the export, while an unsuitable card is merely
// left out.
Status collect_server(Store& store, const SigningKey& device, const SignedPolicy& server,
                      PortableProfile& out, Clock& clock) {
  const Policy& policy = server.policy;
  const PublicKey& own = device.public_key();
  QV_CHECK(server.verify(policy.owner, policy.server_id, own));

  if (policy.owner == own && policy.mailbox_url) {
    StoreOwnerKeys owner_keys(store);
    // Unlocking it proves that the stored value still belongs to this identity, so the
    // imported profile will be able to use it too.
    QV_TRY(const std::optional<OwnerKey> key, load_owner_key(owner_keys, device, policy.server_id));
    if (!key) return fail(kMissingOwnerKey);
    // The wrapped form travels, exactly as stored; the unlocked key above serves only as the
    // check.
    QV_TRY(const std::optional<WrappedOwnerKey> stored,
           store.get_setting<WrappedOwnerKey>(setting_key::mail_owner(policy.server_id)));
    if (!stored) return fail(kMissingOwnerKey);
    out.owner_keys[policy.server_id] = *stored;
  }

  QV_TRY(const std::vector<SignedContactCard> cards, contacts(store, policy.server_id));
  for (const SignedContactCard& card : cards) {
    // Import refuses the whole file over one own, non-member or unverifiable card, so these two
    // filters must stay at least as strict as its checks.
    if (card.card.device_key == own || !policy.members.contains(card.card.device_key)) continue;
    if (!ContactCard::verify(card, policy.server_id, clock)) continue;
    out.contacts.push_back(card);
  }
  out.servers[policy.server_id] = server;
  return ok();
}

}  // namespace

Result<SecretBuffer> build_portable_profile(Store& store, Clock& clock) {
  PortableProfile record;
  {
    // The block ends the optional's life as soon as the seed has moved into the record.
    QV_TRY(std::optional<SecretArray<32>> identity,
           store.get_secret_setting<32>(setting_key::kIdentity));
    if (!identity) return fail("Missing profile identity");
    record.identity = std::move(*identity);
  }
  const SigningKey device = signing_key_of(record.identity);
  QV_TRY(record.rtc_secret, store.get_secret_setting<32>(setting_key::kRtcSecret));
  QV_TRY(const std::optional<Profile> profile, store.get_setting<Profile>(setting_key::kProfile));
  record.profile = profile ? *profile : default_profile(device.public_key());
  QV_TRY(const std::optional<bool> away, store.get_setting<bool>(setting_key::kAway));
  record.away = away.value_or(false);

  QV_TRY(const std::vector<SignedPolicy> stored, servers(store));
  for (const SignedPolicy& server : stored) {
    QV_CHECK(collect_server(store, device, server, record, clock));
  }

  SecretBuffer plaintext;
  {
    // The encoding holds the identity seed in an ordinary buffer, so the size test is kept in
    // `fits` and the buffer is wiped before either outcome returns.
    Bytes encoded = to_bytes(record);
    const bool fits = encoded.size() <= kMaxPortablePlaintextBytes;
    if (fits) plaintext.append(encoded);
    secure_wipe(encoded);
    if (!fits) return fail("Profile exceeds the 32 MiB portable limit");
  }
  // Rows follow the record with no separator and share its limit: a record of 33,000,000 bytes
  // leaves 554,368 for history.
  QV_CHECK(export_log(store, record.servers, device.public_key(), plaintext, clock));
  return plaintext;
}

Result<Bytes> seal_portable_profile(ByteSpan plaintext, std::string_view passphrase,
                                    RandomSource& random) {
  if (plaintext.size() > kMaxPortablePlaintextBytes) return fail("Profile too large");
  BackupSalt salt{};
  Bytes24 nonce{};
  random.fill(salt);
  random.fill(nonce);
  QV_TRY(const SecretArray<kAeadKeyBytes> key,
         passphrase_stream_key(passphrase, salt, kPortableProfileKeyLabel));

  // Header, ciphertext and tag: 1,000 bytes of plaintext give 48 + 1,000 + 16 = 1,064.
  Bytes file(kPortableHeaderBytes + plaintext.size() + kAeadTagBytes);
  std::copy(kPortableProfileMagic.begin(), kPortableProfileMagic.end(), file.begin());
  std::copy(salt.begin(), salt.end(), file.begin() + kMagicBytes);
  std::copy(nonce.begin(), nonce.end(), file.begin() + kMagicBytes + salt.size());
  // The header is authenticated with the ciphertext, so a changed magic, salt or nonce makes
  // opening fail. It is a view into `file` and must be filled in before sealing.
  const ByteSpan header(file.data(), kPortableHeaderBytes);
  if (!aead_seal_into(key.array(), nonce, header, plaintext,
                      std::span(file).subspan(kPortableHeaderBytes))) {
    return fail("Could not encrypt profile");
  }
  return file;
}

Status export_portable_profile(const std::filesystem::path& profile_folder,
                               const std::filesystem::path& target, std::string_view passphrase,
                               RandomSource& random, Clock& clock) {
  struct stat info;
  // lstat makes a dangling link count as an existing target. Asking here spares the database copy
  // and key derivation; the final move checks again, since the name may be taken meanwhile.
  if (::lstat(target.c_str(), &info) == 0) return fail(std::string(kBackupTargetExists));
  if (errno != ENOENT) return os_failure("Could not look at " + quoted(target), errno);

  QV_TRY(const StageFolder stage, make_stage_dir(profile_folder));
  // Declared outside the block so that the copied store and the plaintext are gone before the
  // sealed file is written, and the store is closed before `stage` ends.
  Bytes file;
  {
    QV_CHECK(copy_live_database(profile_folder / kProfileDatabaseFileName,
                                stage.path() / kProfileDatabaseFileName));
    QV_TRY(Store copy, Store::open(stage.path()));
    QV_TRY(const SecretBuffer plaintext, build_portable_profile(copy, clock));
    QV_TRY(file, seal_portable_profile(plaintext.span(), passphrase, random));
  }
  return write_new_file(target, file, random);
}

Status import_portable_profile(Store& store, ByteSpan file, std::string_view passphrase,
                               Clock& clock) {
  QV_TRY(const bool identity, has_identity(store));
  if (identity) return fail("Choose an empty profile");
  // The smallest accepted file is 48 + 16 + 1 = 65 bytes. The size tests come first because the
  // magic comparison and the header copies below read without further bounds checks.
  if (file.size() < kPortableHeaderBytes + kAeadTagBytes + 1 ||
      file.size() > kMaxPortableProfileBytes ||
      !std::equal(kPortableProfileMagic.begin(), kPortableProfileMagic.end(), file.begin())) {
    return fail("Select a portable .qvbackup file up to 32 MiB");
  }

  BackupSalt salt{};
  Bytes24 nonce{};
  std::copy_n(file.begin() + kMagicBytes, salt.size(), salt.begin());
  std::copy_n(file.begin() + kMagicBytes + salt.size(), nonce.size(), nonce.begin());
  QV_TRY(const SecretArray<kAeadKeyBytes> key,
         passphrase_stream_key(passphrase, salt, kPortableProfileKeyLabel));
  const ByteSpan sealed = file.subspan(kPortableHeaderBytes);
  SecretBuffer plaintext(sealed.size() - kAeadTagBytes);
  // A wrong passphrase and an altered file both fail here and get the same message.
  if (!aead_open_into(key.array(), nonce, file.first(kPortableHeaderBytes), sealed,
                      plaintext.span())) {
    return fail(std::string(kBackupDamaged));
  }

  // `taken.rest` is what follows the record: the log rows, read last.
  QV_TRY(const Taken<PortableProfile> taken, take_from_bytes<PortableProfile>(plaintext.span()));
  const PortableProfile& record = taken.value;
  const SigningKey device = signing_key_of(record.identity);
  const PublicKey& own = device.public_key();
  // Checked before the first write, so a bad profile leaves the store untouched.
  QV_CHECK(record.profile.validate());

  QV_CHECK(store.set_setting(setting_key::kIdentity, record.identity.array()));
  if (record.rtc_secret) {
    QV_CHECK(store.set_setting(setting_key::kRtcSecret, record.rtc_secret->array()));
  }
  QV_CHECK(store.set_setting(setting_key::kProfile, record.profile));
  QV_CHECK(store.set_setting(setting_key::kAway, record.away));

  StoreOwnerKeys owner_keys(store);
  for (const auto& [id, server] : record.servers) {
    const Policy& policy = server.policy;
    QV_CHECK(server.verify(policy.owner, id, own));
    if (policy.owner == own && policy.mailbox_url) {
      const auto wrapped = record.owner_keys.find(id);
      if (wrapped == record.owner_keys.end()) return fail(kMissingOwnerKey);
      // Stored before it is unlocked, because load_owner_key reads it through the store. A key
      // that does not open for this identity thus fails the import.
      QV_CHECK(store.set_setting(setting_key::mail_owner(id), wrapped->second));
      QV_TRY(const std::optional<OwnerKey> owner_key, load_owner_key(owner_keys, device, id));
      if (!owner_key) return fail(kMissingOwnerKey);
    }
    QV_CHECK(save_server(store, server, std::nullopt, true, clock));
  }

  // Contacts are held to the file's own servers: a card from a device that is not a member there
  // fails the import rather than being skipped.
  for (const SignedContactCard& card : record.contacts) {
    QV_CHECK(ContactCard::verify(card, card.card.server_id, clock));
    const auto server = record.servers.find(card.card.server_id);
    if (card.card.device_key == own || server == record.servers.end() ||
        !server->second.policy.members.contains(card.card.device_key)) {
      return fail("Unknown contact");
    }
    QV_CHECK(save_contact(store, card));
  }

  // The rows have a transaction of their own, which does not cover the settings, servers and
  // contacts saved above.
  return import_portable_log(store, taken.rest, record.servers, own, clock);
}

}  // namespace qv
