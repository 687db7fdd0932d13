/*
 * Moves a profile through a portable file and checks what travels, what stays behind and what is
 * refused. build fills a store with two servers, contacts, log entries and device-local data, some
 * of which an export must drop. export_portable_profile then writes a file for import_backup;
 * other tests take the plaintext apart with parts, change it, seal it again with the right
 * passphrase and import it into a new store, so that the content checks are reached. Tests call
 * build themselves, as some need a variant, and it must run before anything that uses store or
 * device.
 */
#include "backup/portable_profile.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backup/full_backup.h"
#include "backup/portable_log.h"
#include "backup/portable_record.h"
#include "mail/store_owner_keys.h"
#include "platform/clock.h"
#include "mail/owner_key.h"
#include "model/contact_card.h"
#include "model/entry.h"
#include "model/signed_bytes.h"
#include "model/signed_policy.h"
#include "store/channel_log.h"
#include "store/contacts.h"
#include "store/drafts.h"
#include "store/servers.h"
#include "store/settings.h"
#include "support/temp_dir.h"
#include "test_profile.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::filled32;
using test::kPassphrase;
using test::read_file;
using test::rows_of;
using test::run_sql;
using test::write_file;

constexpr std::int64_t kNow = 1'700'000'000'000;
// SQLite integers are signed, so this id is stored as -9223372036854775742 and sorts before
// kJoined.
constexpr std::uint64_t kOwned = 0x8000000000000042;  // this device owns it; above 2^63
constexpr std::uint64_t kJoined = 77;                 // this device is a member
constexpr std::uint64_t kGeneral = 100;
constexpr std::uint64_t kVoice = 101;
constexpr std::uint64_t kJoinedText = 200;
constexpr std::uint64_t kHidden = 201;  // a channel of kJoined this device may not view
constexpr const char* kDamaged = "Incorrect passphrase or damaged backup";

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  // The iterator would throw for a missing folder; here that counts as empty.
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

Channel channel(std::uint64_t id, ChannelKind kind, const char* name, bool hidden = false) {
  Channel out;
  out.id = id;
  out.kind = kind;
  out.name = name;
  out.hidden = hidden;
  return out;
}

// The form of a log row in the plaintext: the entry's bytes and one byte for the moderator flag.
// Taking a plain byte lets a test write values other than 0 and 1.
Bytes row_of(const Entry& entry, std::uint8_t moderator) {
  Bytes row = to_bytes(entry);
  row.push_back(moderator);
  return row;
}

// A profile that owns one server (with a mailbox, two text channels' worth of history, a voice
// channel) and belongs to another (with a channel it may not see), with contact cards to keep
// and to drop, history entries that may and may not travel, and device-local data.
class PortableProfileTest : public testing::Test {
 public:  // the cases' tables reach into the fixture
  void SetUp() override { std::filesystem::create_directories(out); }

  // Without mailbox the owned server has no mailbox address and no owner key is stored; without
  // with_profile the profile setting is left out. The store stays open in the fixture when this
  // returns.
  Store& build(bool mailbox = true, bool with_profile = true) {
    auto opened = Store::open(profile_folder);
    EXPECT_TRUE(opened) << opened.error().message;
    store.emplace(std::move(*opened));
    Store& s = *store;
    // A new store has no identity yet, so this makes one; the policies, the device's own card and
    // the owner key below depend on it.
    auto key = s.device_key(random);
    EXPECT_TRUE(key);
    device.emplace(std::move(*key));

    if (with_profile) {
      EXPECT_TRUE(s.set_setting(setting_key::kProfile, Profile{"Olive", 2, "hi"}));
    }
    // Of these settings the secret and the away flag travel; port, audio and layout belong to the
    // device and must not arrive.
    EXPECT_TRUE(s.set_setting(setting_key::kRtcSecret, filled32(0x33)));
    EXPECT_TRUE(s.set_setting(setting_key::kAway, true));
    EXPECT_TRUE(s.set_setting<std::uint16_t>(setting_key::kPort, 40'000));
    EXPECT_TRUE(s.set_setting(setting_key::kAudio, AudioSettings{}));
    EXPECT_TRUE(s.set_setting(setting_key::layout(kOwned), PaneLayout{}));

    owned = finalize(*device, kOwned, mailbox ? std::optional<std::string>("https://mail.example.org")
                                              : std::nullopt,
                     {alice.public_key(), bob.public_key()},
                     {channel(kGeneral, ChannelKind::Text, "general"),
                      channel(kVoice, ChannelKind::Voice, "lounge")});
    EXPECT_TRUE(save_server(s, owned, std::nullopt, false, clock));
    if (mailbox) {
      StoreOwnerKeys owner_keys(s);
      OwnerKey owner_key;
      // The same 32 bytes that finalize uses for the mailbox, sealed here for the device's
      // identity.
      owner_key.key = SecretArray<32>(filled32(0x42));
      EXPECT_TRUE(store_owner_key(owner_keys, *device, kOwned, owner_key, random));
    }
    // The full policy stays in a local to sign an entry for the hidden channel; the store gets
    // only the version cut down to what this device may see.
    const SignedPolicy joined_full =
        finalize(owner_b, kJoined, std::nullopt, {device->public_key()},
                 {channel(kJoinedText, ChannelKind::Text, "news"),
                  channel(kHidden, ChannelKind::Text, "staff", true)});
    joined = channel_grants_for(joined_full, device->public_key());
    EXPECT_TRUE(save_server(s, joined, std::nullopt, false, clock));

    alice_card = card(alice, kOwned);
    EXPECT_TRUE(save_contact(s, alice_card));
    owner_b_card = card(owner_b, kJoined);
    EXPECT_TRUE(save_contact(s, owner_b_card));
    // save_contact takes this card and the two after it without complaint, so leaving them out is
    // up to the export.
    EXPECT_TRUE(save_contact(s, card(stranger, kOwned)));  // not a member
    EXPECT_TRUE(save_contact(s, card(*device, kOwned)));   // the device's own
    // bob is a member, so the broken signature is the only reason to drop this card.
    SignedContactCard forged = card(bob, kOwned);
    forged.signature[0] ^= 1;
    EXPECT_TRUE(save_contact(s, forged));

    // History that travels, in the order it was stored.
    m1 = append(owned, *device, kGeneral, EntryBody::Message{"hello", {}, {}});
    m2 = append(owned, alice, kGeneral, EntryBody::Message{"hi Olive", {}, {}});
    append(owned, *device, kGeneral, EntryBody::Edit{Entry::id(m1), "hello, edited"});
    append(owned, alice, kGeneral, EntryBody::Reaction{Entry::id(m1), 1, true});
    append(owned, *device, kGeneral, EntryBody::Removal{Entry::id(m2)});  // a moderator's
    append(joined, owner_b, kJoinedText, EntryBody::Message{"welcome", {}, {}});

    // History that stays behind: a voice channel, a revision the server has not reached, a
    // channel this device may not view, a server it does not hold.
    voice_entry = sign(owned.policy, *device, kVoice, 0);
    // Revision 1 + 1 = 2, while the stored policy is at 1.
    future_entry = sign(owned.policy, *device, kGeneral, 1);
    hidden_entry = sign(joined_full.policy, owner_b, kHidden, 0);
    Policy elsewhere = owned.policy;
    elsewhere.server_id = 999;
    for (const Entry* odd : {&voice_entry, &future_entry, &hidden_entry}) {
      // append_log_entry is given no policy, so it cannot turn these entries away. They come after
      // the six good ones, which lets a test cut them off by count.
      EXPECT_TRUE(append_log_entry(s, *odd, false));
    }
    EXPECT_TRUE(append_log_entry(s, sign(elsewhere, *device, kGeneral, 0), false));

    // Written as signed, because 9223372036854775874 is beyond SQLite's integers and would be read
    // as a floating-point number.
    const std::string server = std::to_string(static_cast<std::int64_t>(kOwned));
    run_sql(s, "INSERT INTO invites(server, digest, expires, remaining) VALUES(" + server +
                   ", x'" + to_hex(filled32(9)) + "', 99999999999999, 3)");
    run_sql(s, "INSERT INTO mail_copies(id, server, channel, credential, payload, queued) "
               "VALUES(x'02020202020202020202020202020202', " + server + ", 100, x'00', x'00', 1)");
    Draft draft;
    draft.text = "never leaves";
    EXPECT_TRUE(save_draft(s, kOwned, kGeneral, draft));
    return s;
  }

  // Makes a signed policy at revision 1 with the owner and the others as members. The mailbox
  // address and the mailbox key are given together or not at all.
  SignedPolicy finalize(const SigningKey& owner, std::uint64_t id,
                        std::optional<std::string> mailbox, std::vector<PublicKey> others,
                        std::vector<Channel> channels) {
    Policy policy;
    policy.server_id = id;
    policy.owner = owner.public_key();
    policy.revision = 1;
    policy.name = "Weekend crew";
    policy.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, 0x3FF};
    policy.members[owner.public_key()] = Member{Profile{"Owner", 2, ""}, {}, 0, 1000, {}};
    for (const PublicKey& key : others) {
      policy.members[key] = Member{Profile{"Member", 1, ""}, {}, 0, 2000, {}};
    }
    policy.mailbox_url = std::move(mailbox);
    // Declared outside the if, because the span only points at it and finalize is called later.
    const Bytes32 mailbox_key = filled32(0x42);
    OwnerMailboxKey owner_mailbox_key;
    if (policy.mailbox_url) owner_mailbox_key = std::span<const std::uint8_t, 32>(mailbox_key);
    auto made = SignedPolicy::finalize(owner, std::move(policy), std::move(channels), nullptr,
                                       owner_mailbox_key, random);
    EXPECT_TRUE(made) << made.error().message;
    return *made;
  }

  // Signs for whatever server it is given, member or not, so tests can also make cards with a good
  // signature that an import must refuse.
  SignedContactCard card(const SigningKey& key, std::uint64_t server) {
    ContactCard body;
    body.server_id = server;
    body.device_key = key.public_key();
    body.profile = Profile{"Someone", 1, ""};
    body.time = 1000;
    body.rendezvous_key = filled32(0x77);
    return ContactCard::sign(kLabelContact, body, key);
  }

  // A message under `policy` with its revision raised by `ahead`.
  Entry sign(Policy policy, const SigningKey& author, std::uint64_t channel_id, int ahead) {
    // The policy is a copy, so the caller's revision stays as it was.
    policy.revision += static_cast<std::uint64_t>(ahead);
    return Entry::sign(author, policy, channel_id, EntryBody::Message{"odd", {}, {}}, clock, random);
  }

  Entry append(const SignedPolicy& policy, const SigningKey& author, std::uint64_t channel_id,
               EntryBody body) {
    Entry entry = Entry::sign(author, policy.policy, channel_id, std::move(body), clock, random);
    auto appended = append_entry(*store, entry, policy, std::nullopt, clock);
    // Success of the call is not enough: the bool it returns must be true too.
    EXPECT_TRUE(appended && *appended) << (appended ? "" : appended.error().message);
    return entry;
  }

  // The store's plaintext taken apart: the record and the rows after it.
  struct Parts {
    PortableProfile record;
    Bytes rows;
  };
  Parts parts() {
    auto plaintext = build_portable_profile(*store, clock);
    EXPECT_TRUE(plaintext) << plaintext.error().message;
    // rest is what follows the record; it is copied into rows before plaintext goes out of scope.
    auto taken = take_from_bytes<PortableProfile>(plaintext->span());
    EXPECT_TRUE(taken);
    return {std::move(taken->value), Bytes(taken->rest.begin(), taken->rest.end())};
  }

  // The reverse of parts: record first, then rows, with no length between them. The seal is a
  // proper one, so a changed record or row is met by the import's content checks.
  Bytes seal(const Parts& p) {
    Bytes plaintext = to_bytes(p.record);
    plaintext.insert(plaintext.end(), p.rows.begin(), p.rows.end());
    auto file = seal_portable_profile(plaintext, kPassphrase, random);
    EXPECT_TRUE(file) << file.error().message;
    return *file;
  }

  // Imports `file` into a new store of its own.
  Status import_into_new_store(ByteSpan file, const std::string& name) {
    // name must be new for each call, since an import wants an empty profile. imported keeps the
    // store even after a refusal.
    auto fresh = Store::open(dir.path() / name);
    EXPECT_TRUE(fresh);
    imported.reset();
    imported.emplace(std::move(*fresh));
    return import_portable_profile(*imported, file, kPassphrase, clock);
  }

  // Leftovers of an export: staging folders in the profile, temporary files beside the target.
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (const std::string& name : names_in(profile_folder)) {
      if (name.rfind(".profile-stage-", 0) == 0) found.push_back(name);
    }
    for (const std::string& name : names_in(out)) {
      if (name.find(".tmp") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  // Declared before the stores, so it is destroyed after them and their files are closed when the
  // folder goes.
  test::TempDir dir;
  const std::filesystem::path profile_folder = dir.path() / "profile";
  const std::filesystem::path data = dir.path() / "data";
  const std::filesystem::path out = dir.path() / "out";
  const std::filesystem::path target = out / "moved.qvbackup";
  ManualClock clock{kNow};
  SeededRandom random{filled32(0xC0)};
  std::optional<Store> store;
  std::optional<Store> imported;
  std::optional<SigningKey> device;
  // Fixed seeds give the same keys on every run. alice and bob are members of the owned server,
  // stranger of none, and owner_b owns the joined one.
  const SigningKey alice = SigningKey::from_seed(filled32(0xA1));
  const SigningKey bob = SigningKey::from_seed(filled32(0xA3));
  const SigningKey stranger = SigningKey::from_seed(filled32(0xA2));
  const SigningKey owner_b = SigningKey::from_seed(filled32(0xB1));
  // These hold default values until build sets them.
  SignedPolicy owned, joined;
  SignedContactCard alice_card, owner_b_card;
  Entry m1, m2, voice_entry, future_entry, hidden_entry;
};

TEST_F(PortableProfileTest, AProfileMovesIntoANewProfileFolderWithoutItsDeviceLocalData) {
  build();
  // rowid order is the order of insertion, and the flag is joined to the id, so one comparison
  // covers order, identity and flag.
  const std::vector<std::string> log_before =
      rows_of(store->database(), "SELECT hex(id) || moderator FROM log ORDER BY rowid");
  // The fixture's store is still open on the same folder while the export reads it.
  ASSERT_TRUE(export_portable_profile(profile_folder, target, kPassphrase, random, clock));
  EXPECT_EQ(names_in(out), std::set<std::string>{"moved.qvbackup"});
  EXPECT_TRUE(leftovers().empty());
  const Bytes file = read_file(target);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "QVMOVE01");

  std::filesystem::create_directories(data);
  auto restored = import_backup(data, target, kPassphrase, random, clock);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->parent_path(), data);
  EXPECT_EQ(restored->filename().string().rfind("restored-", 0), 0u);
  // Only the new folder: no stage stays behind in the data folder either.
  EXPECT_EQ(names_in(data), std::set<std::string>{restored->filename().string()});

  auto opened = Store::open(*restored);
  ASSERT_TRUE(opened) << opened.error().message;
  Store& s = *opened;
  EXPECT_EQ(s.device_key(random)->public_key(), device->public_key());
  EXPECT_EQ(*s.get_setting<Bytes32>(setting_key::kRtcSecret), filled32(0x33));
  EXPECT_EQ(*s.get_setting<Profile>(setting_key::kProfile), (Profile{"Olive", 2, "hi"}));
  EXPECT_EQ(*s.get_setting<bool>(setting_key::kAway), true);
  EXPECT_EQ(*servers(s), (std::vector<SignedPolicy>{owned, joined}));  // signed order: 2^63 first
  EXPECT_EQ(*contacts(s, kOwned), std::vector<SignedContactCard>{alice_card});
  EXPECT_EQ(*contacts(s, kJoined), std::vector<SignedContactCard>{owner_b_card});
  StoreOwnerKeys owner_keys(s);
  // Loading the key opens its seal with the restored identity, so both must have arrived and still
  // belong together.
  auto owner_key = load_owner_key(owner_keys, *s.device_key(random), kOwned);
  ASSERT_TRUE(owner_key && *owner_key);
  EXPECT_EQ((*owner_key)->key.array(), filled32(0x42));

  // The history that may travel, in its order, with the flags its authors hold.
  std::vector<std::string> travelled = log_before;
  // Ten entries were stored and the last four may not travel: voice channel, later revision,
  // hidden channel, unknown server.
  travelled.resize(6);
  EXPECT_EQ(rows_of(s.database(), "SELECT hex(id) || moderator FROM log ORDER BY rowid"),
            travelled);
  // The rows in the file are log entries, so the edited text and the deletion must come from
  // applying them again in order.
  EXPECT_EQ(post(s, kOwned, Entry::id(m1))->value().text, "hello, edited");
  EXPECT_TRUE(post(s, kOwned, Entry::id(m2))->value().deleted);

  // Not carried: device-local settings, layouts, invitations, mailbox copies, drafts.
  EXPECT_EQ(rows_of(s.database(), "SELECT k FROM settings ORDER BY k"),
            (std::vector<std::string>{"away", "identity", setting_key::mail_owner(kOwned),
                                      "profile", "rtc-secret-v1"}));
  EXPECT_TRUE(rows_of(s.database(), "SELECT 1 FROM invites").empty());
  EXPECT_TRUE(rows_of(s.database(), "SELECT 1 FROM mail_copies").empty());
  EXPECT_TRUE(rows_of(s.database(), "SELECT 1 FROM drafts").empty());
}

TEST_F(PortableProfileTest, AProfileWithoutItsSettingTravelsWithTheDefaultOne) {
  // No profile setting is stored, so the imported store must end up with the default that belongs
  // to the device's public key.
  build(true, false);
  auto file = seal(parts());
  ASSERT_TRUE(import_into_new_store(file, "imported"));
  EXPECT_EQ(*imported->get_setting<Profile>(setting_key::kProfile),
            default_profile(device->public_key()));
}

TEST_F(PortableProfileTest, AnOwnedServerWithoutAMailboxNeedsNoOwnerKey) {
  build(false);
  ASSERT_TRUE(export_portable_profile(profile_folder, target, kPassphrase, random, clock));
  // An absent key is no error here; with a mailbox the same state gives "Missing owner key", as
  // the next test shows.
  EXPECT_TRUE(parts().record.owner_keys.empty());
}

TEST_F(PortableProfileTest, AFailedExportLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(PortableProfileTest&)> prepare;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"target exists", [](PortableProfileTest& t) { write_file(t.target, Bytes{1}); },
       "Choose a new backup filename"},
      {"owner key lost",
       [](PortableProfileTest& t) {
         EXPECT_TRUE(t.store->delete_setting(setting_key::mail_owner(kOwned)));
       },
       "Missing owner key"},
      {"owner key of another identity",
       [](PortableProfileTest& t) {
         // The key bytes are the right ones and only the sealing identity differs, so the refusal
         // is about the seal.
         StoreOwnerKeys owner_keys(*t.store);
         OwnerKey other;
         other.key = SecretArray<32>(filled32(0x42));
         EXPECT_TRUE(store_owner_key(owner_keys, t.alice, kOwned, other, t.random));
       },
       "Could not unlock the private mailbox key"},
      {"no identity",
       [](PortableProfileTest& t) {
         EXPECT_TRUE(t.store->delete_setting(setting_key::kIdentity));
       },
       "Missing profile identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // prepare breaks the profile for good, so each case starts from a new one.
    std::filesystem::remove_all(profile_folder);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    store.reset();
    build();
    c.prepare(*this);
    // Taken after prepare: in the first case the file already at the target has to survive.
    const std::set<std::string> before = names_in(out);
    const Status exported = export_portable_profile(profile_folder, target, kPassphrase, random, clock);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().message, c.error);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(names_in(out), before);
  }
}

TEST_F(PortableProfileTest, ADamagedFileRestoresNothing) {
  build();
  ASSERT_TRUE(export_portable_profile(profile_folder, target, kPassphrase, random, clock));
  const Bytes good = read_file(target);
  std::filesystem::create_directories(data);

  const auto flipped = [&](std::size_t at) {
    Bytes bytes = good;
    bytes[at] ^= 0x01;
    return bytes;
  };
  const auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
  Bytes trailing = good;
  trailing.push_back(0);
  struct Case {
    const char* name;
    Bytes file;
    std::string passphrase;
    const char* error;
  };
  const std::string pass(kPassphrase);
  const char* kRefused = "Select a portable .qvbackup file up to 32 MiB";
  // The magic is at 0, the salt at 8, the nonce at 24, the ciphertext from 48, and a 16-byte tag
  // ends the file. So 64 bytes hold no content and are refused by size, while 65 hold one byte and
  // fail at the tag. A trailing byte counts as sealed data, so the tag fails there as well.
  const std::vector<Case> cases = {
      {"magic", flipped(0), pass, "Choose a Quorveline .qvbackup file"},
      {"salt", flipped(8), pass, kDamaged},
      {"nonce", flipped(24), pass, kDamaged},
      {"ciphertext", flipped(48), pass, kDamaged},
      {"tag", flipped(good.size() - 1), pass, kDamaged},
      {"cut after the salt", cut(24), pass, kRefused},
      {"cut after the nonce", cut(48), pass, kRefused},
      {"cut to 64 bytes", cut(64), pass, kRefused},
      {"cut to 65 bytes", cut(65), pass, kDamaged},
      {"cut by one byte", cut(good.size() - 1), pass, kDamaged},
      {"one trailing byte", trailing, pass, kDamaged},
      {"wrong passphrase", good, "incorrect horse battery staple", kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path source = out / "damaged.qvbackup";
    std::filesystem::remove(source);
    write_file(source, c.file);
    auto restored = import_backup(data, source, c.passphrase, random, clock);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, c.error);
    // The folder was empty before the first case, so this covers a stage as well as a profile.
    EXPECT_TRUE(names_in(data).empty());
  }
}

// Files sealed with the right passphrase but holding what an export never writes.
TEST_F(PortableProfileTest, AnImportRefusesWhatAnExportLeavesOut) {
  build();
  struct Case {
    const char* name;
    std::function<void(PortableProfileTest&, Parts&)> change;
    std::string error;
  };
  // The entry is captured by value, as some callers pass a temporary.
  const auto add_row = [](const Entry& entry, std::uint8_t flag) {
    return [entry, flag](PortableProfileTest&, Parts& p) {
      const Bytes row = row_of(entry, flag);
      p.rows.insert(p.rows.end(), row.begin(), row.end());
    };
  };
  // The key is captured by reference and must outlive the table; alice and stranger are fixture
  // members.
  const auto add_card = [](const SigningKey& key, std::uint64_t server) {
    return [&key, server](PortableProfileTest& t, Parts& p) {
      p.record.contacts.push_back(t.card(key, server));
    };
  };
  Profile nameless{"", 1, ""};
  // alice is a member and the server is known, so only the signature can fail.
  SignedContactCard forged = card(alice, kOwned);
  forged.signature[5] ^= 1;
  // A new entry: a changed copy of a stored one would repeat its identifier.
  Entry altered =
      Entry::sign(alice, owned.policy, kGeneral, EntryBody::Message{"signed", {}, {}}, clock, random);
  // Changed after signing, so the signature covers the old text.
  std::get<EntryBody::Message>(altered.body.value).text = "altered";
  // Where a validator gives the text, the expected error is taken from it, so the table does not
  // repeat its wording. The repeated entry m1 is already among the exported rows.
  const std::vector<Case> cases = {
      {"a voice channel's entry", add_row(voice_entry, 0), "Invalid portable message"},
      {"an entry of a revision not reached", add_row(future_entry, 0), "Invalid portable message"},
      {"an entry of a channel it may not view", add_row(hidden_entry, 0),
       "Invalid portable message"},
      {"a repeated entry", add_row(m1, 1), "Invalid portable message"},
      {"an entry whose signature fails", add_row(altered, 0),
       Entry::validate(altered, clock).error().message},
      {"a moderator byte above 1", add_row(Entry::sign(alice, owned.policy, kGeneral,
                                                       EntryBody::Message{"x", {}, {}}, clock,
                                                       random),
                                           2),
       "Found a bool that wasn't 0 or 1"},
      {"a row without its moderator byte",
       [](PortableProfileTest&, Parts& p) { p.rows.pop_back(); },
       "Hit the end of buffer, expected more data"},
      {"entries of a server not in the file",
       [](PortableProfileTest&, Parts& p) {
         // The server's log row stays, while its contacts go too; otherwise a card of the lost
         // server could be what is refused.
         p.record.servers.erase(kJoined);
         std::erase_if(p.record.contacts,
                       [](const SignedContactCard& c) { return c.card.server_id == kJoined; });
       },
       "Missing server"},
      {"a non-member's card", add_card(stranger, kOwned), "Unknown contact"},
      {"the device's own card",
       [](PortableProfileTest& t, Parts& p) { p.record.contacts.push_back(t.card(*t.device, kOwned)); },
       "Unknown contact"},
      {"a card of a server not in the file", add_card(alice, 999), "Unknown contact"},
      {"a card whose signature fails",
       [forged](PortableProfileTest&, Parts& p) { p.record.contacts.push_back(forged); },
       ContactCard::verify(forged, kOwned, clock).error().message},
      {"no owner key for an owned server with a mailbox",
       [](PortableProfileTest&, Parts& p) { p.record.owner_keys.clear(); }, "Missing owner key"},
      {"an owner key that does not open",
       [](PortableProfileTest&, Parts& p) { p.record.owner_keys[kOwned].sealed[0] ^= 1; },
       "Could not unlock the private mailbox key"},
      {"a policy filed under another server",
       [](PortableProfileTest& t, Parts& p) {
         // The policy says server 77 and is filed under 78. Rows and contacts are cleared so that
         // they cannot cause the refusal.
         p.record.servers.erase(kJoined);
         p.record.servers[78] = t.joined;
         p.rows.clear();
         p.record.contacts.clear();
       },
       joined.verify(joined.policy.owner, 78, device->public_key()).error().message},
      {"a profile that breaks the rules",
       [nameless](PortableProfileTest&, Parts& p) { p.record.profile = nameless; },
       nameless.validate().error().message},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so changes do not add up.
    Parts p = parts();
    c.change(*this, p);
    // Each case gets a folder of its own, case-0, case-1 and so on, untouched by an earlier
    // import.
    const Status result = import_into_new_store(seal(p), "case-" + std::to_string(n++));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
  }
}

TEST_F(PortableProfileTest, AnImportGoesOnlyIntoAnEmptyProfile) {
  build();
  const Bytes file = seal(parts());
  ASSERT_TRUE(import_into_new_store(file, "first"));
  // The same good file that was just accepted, so only the filled store can be the cause.
  const Status again = import_portable_profile(*imported, file, kPassphrase, clock);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Choose an empty profile");
}

TEST_F(PortableProfileTest, AFileWithoutHistoryImportsAnEmptyLog) {
  build();
  Parts p = parts();
  // With no rows the plaintext ends right after the record, which makes a complete file and not a
  // cut one.
  p.rows.clear();
  ASSERT_TRUE(import_into_new_store(seal(p), "imported"));
  EXPECT_TRUE(rows_of(imported->database(), "SELECT 1 FROM log").empty());
  EXPECT_EQ(servers(*imported)->size(), 2u);
}

// The moderator flag comes from the policy, not from the file: a member who claims it gets
// neither the flag nor the removal of someone else's message that only the flag would allow.
TEST_F(PortableProfileTest, TheFileCannotMakeAnAuthorAModerator) {
  build();
  Parts p = parts();
  // alice did not write m1 and is no moderator of this server, so only the flag claimed in the
  // file could let this removal count.
  const Entry removal =
      Entry::sign(alice, owned.policy, kGeneral, EntryBody::Removal{Entry::id(m1)}, clock, random);
  const Entry claim =
      Entry::sign(alice, owned.policy, kGeneral, EntryBody::Message{"mine", {}, {}}, clock, random);
  for (const Entry* entry : {&removal, &claim}) {
    const Bytes row = row_of(*entry, 1);
    p.rows.insert(p.rows.end(), row.begin(), row.end());
  }
  ASSERT_TRUE(import_into_new_store(seal(p), "imported"));
  Store& s = *imported;
  // The file as a whole is accepted: the removal is left out, and the message is stored with the
  // flag set to 0.
  EXPECT_FALSE(post(s, kOwned, Entry::id(m1))->value().deleted);
  EXPECT_FALSE(*has_log_entry(s, Entry::id(removal)));
  EXPECT_EQ(rows_of(s.database(), "SELECT moderator FROM log WHERE id = x'" +
                                      to_hex(Entry::id(claim)) + "'"),
            std::vector<std::string>{"0"});
}

TEST_F(PortableProfileTest, HistoryAndPlaintextStopAtTheLimit) {
  build();
  // Measured first, as the size of this store's rows decides how full the buffers below must be.
  const std::size_t rows = parts().rows.size();
  // The same two policies as in the store, so that export_log picks the same rows as parts did.
  const PortableServers map = {{kOwned, owned}, {kJoined, joined}};
  {
    // export_log appends to what is already there. If the rows took 2,000 bytes, the buffer would
    // start 2,000 below the limit and end right at it; one byte more, as in the next block, must
    // be refused.
    SecretBuffer exact(kMaxPortablePlaintextBytes - rows);
    ASSERT_TRUE(export_log(*store, map, device->public_key(), exact, clock));
    EXPECT_EQ(exact.size(), kMaxPortablePlaintextBytes);
  }
  {
    SecretBuffer over(kMaxPortablePlaintextBytes - rows + 1);
    const Status refused = export_log(*store, map, device->public_key(), over, clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kHistoryTooLarge);
  }
  const Bytes largest(kMaxPortablePlaintextBytes);
  auto sealed = seal_portable_profile(largest, kPassphrase, random);
  ASSERT_TRUE(sealed) << sealed.error().message;
  // The file is 64 bytes longer than its plaintext, 48 before the ciphertext and 16 for the tag,
  // so the largest plaintext gives exactly the largest file.
  EXPECT_EQ(sealed->size(), kMaxPortableProfileBytes);
  const Bytes larger(kMaxPortablePlaintextBytes + 1);
  auto refused = seal_portable_profile(larger, kPassphrase, random);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Profile too large");
}

}  // namespace
}  // namespace qv
