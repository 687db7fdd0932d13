// A profile with something of everything a backup must carry or strip: an identity, a server
// this device owns (with a mailbox, so its owner key matters), a member's contact card, log
// rows, posts offering attachments, read marks, layouts, device-local settings, an invitation,
// a mailbox copy and a draft.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/attachments.h"
#include "backup_test_support.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "mail/owner_key.h"
#include "mail/store_owner_keys.h"
#include "model/contact_card.h"
#include "model/post.h"
#include "model/setting_values.h"
#include "model/signed_bytes.h"
#include "model/signed_policy.h"
#include "model/socket_address.h"
#include "store/contacts.h"
#include "store/drafts.h"
#include "store/servers.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv::test {

// Cast to a signed 64-bit integer this is -9223372036854775742, so an id that loses its top bit or
// its sign on the way through the database no longer compares equal.
inline constexpr std::uint64_t kServerId = 0x8000000000000042;  // above 2^63 on purpose
inline constexpr std::uint64_t kChannelId = 100;
// build() stores this text in the saved draft and nowhere else, so finding it in other output
// shows that the draft was carried along.
inline constexpr std::string_view kDraftMarker = "draft-text-that-never-leaves-the-device";
inline constexpr std::string_view kPassphrase = "correct horse battery staple";
// The profile's own now; its stored times (1000 and on) all lie before it.
inline constexpr std::int64_t kNow = 1'700'000'000'000;

// Runs `sql` with `blob` bound to its one parameter, or with none when the blob is empty.
inline void run_sql(Store& store, std::string_view sql, ByteSpan blob = {}) {
  // The ASSERT macros need a function returning void and leave only this one: after a failure the
  // caller still runs on, with the test already marked as failed.
  auto statement = store.database().prepare(sql);
  ASSERT_TRUE(statement) << statement.error().message;
  // An empty blob means that nothing is bound, so this helper cannot bind a zero-length value on
  // purpose.
  if (!blob.empty()) {
    ASSERT_TRUE(statement->bind_blob(1, blob));
  }
  auto done = statement->execute();
  ASSERT_TRUE(done) << done.error().message;
}

// The first column of every row of `sql`, integers in decimal.
inline std::vector<std::string> rows_of(Database& database, const std::string& sql) {
  std::vector<std::string> out;
  auto statement = database.prepare(sql);
  EXPECT_TRUE(statement) << statement.error().message;
  // EXPECT does not stop the function, so this return keeps a statement that failed to prepare
  // from being stepped; the caller then gets an empty list.
  if (!statement) return out;
  while (*statement->step()) {
    if (statement->column_type(0) == ColumnType::Text) {
      out.emplace_back(*statement->column_text(0));
    } else {
      out.push_back(std::to_string(statement->column_int64(0)));
    }
  }
  return out;
}

// Call build() first: store(), device() and make_policy() dereference optionals that only build()
// fills. The member key and the mailbox key are fixed and exist from construction.
class TestProfile {
 public:
  // The attachments that posts offer: shared by two messages, missing on disk, offered only
  // by a removed message, offered only by an event.
  const Bytes shared_file = pattern(2 * 262'144 + 1000, 3);
  const Bytes deleted_file = pattern(1000, 4);
  const Bytes event_file = pattern(1000, 5);
  // Hash of the same pattern(50, 6) that add_history offers in post 3; the two calls must change
  // together.
  const Bytes32 missing_hash = blake3_hash(pattern(50, 6));

  // The seed reaches only random_. Profiles built with different seeds still share the member key,
  // the mailbox key and the server id.
  explicit TestProfile(const std::filesystem::path& folder, std::uint8_t seed = 1)
      : folder_(folder), random_(filled32(seed)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // Fills the profile. The store stays open, as the device node keeps it during a backup.
  Store& build() {
    auto opened = Store::open(folder_);
    EXPECT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
    Store& store = *store_;
    // The device key has to be in place before add_owned_server, because make_policy signs with it
    // and names it as the owner.
    auto device = store.device_key(random_);
    EXPECT_TRUE(device);
    device_.emplace(std::move(*device));

    EXPECT_TRUE(store.set_setting(setting_key::kProfile, Profile{"Olive", 2, "hi"}));
    // The type is spelled out because a bare 40'000 would be deduced as int; 40,000 fits the 16
    // bits, whose top value is 65,535.
    EXPECT_TRUE(store.set_setting<std::uint16_t>(setting_key::kPort, 40'000));
    EXPECT_TRUE(store.set_setting(setting_key::kPublicAddress,
                                  SocketAddress::v4({203, 0, 113, 9}, 40'000)));
    EXPECT_TRUE(store.set_setting(setting_key::kAudio, AudioSettings{}));
    EXPECT_TRUE(store.set_setting(setting_key::kReviewInvitation, std::string("quorveline://x")));
    EXPECT_TRUE(store.set_setting(setting_key::layout(kServerId), PaneLayout{}));

    add_owned_server(store);
    add_history(store);
    return store;
  }

  Store& store() { return *store_; }
  const SigningKey& device() const { return *device_; }
  Clock& clock() { return clock_; }
  RandomSource& random() { return random_; }
  // Ends the store but keeps the device key, so device() and make_policy() still work afterwards,
  // while store() and the reference returned by build() must no longer be used.
  void close() { store_.reset(); }

  // Needs the device key from build(). Each call signs a policy with the same id, revision 1,
  // members and channel, so results differ in content by the mailbox address given; nullopt leaves
  // the server without one.
  SignedPolicy make_policy(std::optional<std::string> mailbox_url) {
    Policy policy;
    policy.server_id = kServerId;
    policy.owner = device_->public_key();
    policy.revision = 1;
    policy.name = "Weekend crew";
    policy.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, 0x3FF};
    policy.members[device_->public_key()] = Member{Profile{"Olive", 2, ""}, {}, 0, 1000, {}};
    policy.members[member_.public_key()] = Member{Profile{"Alice", 1, ""}, {}, 0, 2000, {}};
    policy.mailbox_url = std::move(mailbox_url);
    Channel general;
    general.id = kChannelId;
    general.kind = ChannelKind::Text;
    general.name = "general";
    auto signed_policy =
        SignedPolicy::finalize(*device_, std::move(policy), {general}, nullptr,
                               std::span<const std::uint8_t, 32>(mailbox_key_), random_);
    EXPECT_TRUE(signed_policy) << signed_policy.error().message;
    return *signed_policy;
  }

  Bytes32 file_hash(const Bytes& contents) const { return blake3_hash(contents); }

 private:
  void add_owned_server(Store& store) {
    EXPECT_TRUE(
        save_server(store, make_policy("https://mail.example.org"), std::nullopt, false, clock_));
    StoreOwnerKeys owner_keys(store);
    OwnerKey key;
    // The same bytes that make_policy passes to finalize, so the stored owner key matches the
    // mailbox key the policy was made with.
    key.key = SecretArray<32>(mailbox_key_);
    EXPECT_TRUE(store_owner_key(owner_keys, *device_, kServerId, key, random_));

    // The card names member_ as its device and is signed with that same key; its name and profile
    // values repeat the member's entry in the policy.
    ContactCard card;
    card.server_id = kServerId;
    card.device_key = member_.public_key();
    card.profile = Profile{"Alice", 1, ""};
    card.time = 1000;
    card.rendezvous_key = filled32(0x77);
    EXPECT_TRUE(save_contact(store, ContactCard::sign(kLabelContact, card, member_)));
  }

  // Writes the row directly instead of going through a node. For id 4 every id byte is 4, the time
  // is 1004 and the text is "message 4". The deleted flag goes both into the encoded post and into
  // its column, whereas the event exists only as a column.
  void add_post(Store& store, std::uint8_t id, const Bytes& file, bool deleted, bool event) {
    Post post;
    post.id.fill(id);
    post.channel_id = kChannelId;
    post.author = device_->public_key();
    post.time = 1000 + id;
    post.text = "message " + std::to_string(id);
    post.file = FileOffer{"file.bin", file.size(), blake3_hash(file)};
    post.deleted = deleted;
    // SQLite integers are signed 64-bit, so the server id is written in its signed form; the
    // unsigned decimal would be too large for an integer literal and would be read as a
    // floating-point number. The encoded post fills the single parameter.
    const std::string sql =
        "INSERT INTO posts(id, server, channel, ts, deleted, pinned, event, body, data) VALUES(x'" +
        to_hex(post.id) + "', " + std::to_string(static_cast<std::int64_t>(kServerId)) + ", " +
        std::to_string(kChannelId) + ", " + std::to_string(post.time) + ", " +
        (deleted ? "1" : "0") + ", 0, " + (event ? "5000" : "NULL") + ", 'body', ?)";
    run_sql(store, sql, encode_post(post));
  }

  void write_attachment(const Bytes& contents) {
    // The file is named by the hash of its contents, the same hash add_post puts into the offer,
    // which is how a post and its file find each other.
    std::filesystem::create_directories(attachment_folder(folder_));
    write_file(attachment_path(folder_, blake3_hash(contents)), contents);
  }

  void add_history(Store& store) {
    const std::string server = std::to_string(static_cast<std::int64_t>(kServerId));
    run_sql(store,
            "INSERT INTO log(id, server, channel, ts, target, moderator, data) VALUES("
            "x'01010101010101010101010101010101', " +
                server +
                ", 100, 1001, NULL, 0, "
                "x'abcdef')");
    // Posts 1 to 5 get the times 1001 to 1005. The first two offer the same contents, hence one
    // hash and one file on disk.
    add_post(store, 1, shared_file, false, false);
    add_post(store, 2, shared_file, false, false);
    add_post(store, 3, pattern(50, 6), false, false);  // hashes to missing_hash, never on disk
    add_post(store, 4, deleted_file, true, false);
    add_post(store, 5, event_file, false, true);
    write_attachment(shared_file);
    write_attachment(deleted_file);
    write_attachment(event_file);

    // The mark sits at 1005, the time of post 5, the newest one.
    run_sql(store, "INSERT INTO reads(server, channel, ts) VALUES(" + server + ", 100, 1005)");
    // The expiry lies far beyond kNow, so the invitation is still open by the profile's clock,
    // with three uses remaining.
    run_sql(store, "INSERT INTO invites(server, digest, expires, remaining) VALUES(" + server +
                       ", x'" + to_hex(filled32(9)) + "', 99999999999999, 3)");
    run_sql(store,
            "INSERT INTO mail_copies(id, server, channel, credential, payload, queued) "
            "VALUES(x'02020202020202020202020202020202', " +
                server + ", 100, x'00', x'00', 1)");
    Draft draft;
    draft.text = std::string(kDraftMarker);
    EXPECT_TRUE(save_draft(store, kServerId, kChannelId, draft));
  }

  std::filesystem::path folder_;
  SeededRandom random_;
  ManualClock clock_{kNow};
  std::optional<Store> store_;
  std::optional<SigningKey> device_;
  const SigningKey member_ = SigningKey::from_seed(filled32(0xA1));
  const Bytes32 mailbox_key_ = filled32(0x42);
};

}  // namespace qv::test
