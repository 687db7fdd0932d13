/*
 * Stores signed contact cards and reads them back through contacts(), which gives a server's
 * complete list or fails as a whole. Cards signed with fixed-seed keys go in through save_contact,
 * while put_legacy and raw SQL write the rows save_contact would not. Saving keeps one card per
 * device and server, and loading tries both the current and the legacy row form.
 */
#include "store/contacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/signed_bytes.h"
#include "store_fixture.h"

namespace qv {
namespace {

class ContactsTest : public test::StoreFixture {
 protected:
  // Apart from key, server and time the content is fixed, so two cards of one device on one server
  // differ in time and signature alone. The non-zero rendezvous key tells a current card from a
  // legacy one, whose key is all zero.
  SignedContactCard card(const SigningKey& key, std::uint64_t server, std::int64_t time) const {
    ContactCard c;
    c.server_id = server;
    c.device_key = key.public_key();
    c.profile = Profile{"Robin", 4, ""};
    c.addresses = {parse_socket_address("127.0.0.1:4000").value()};
    c.time = time;
    c.rendezvous_key.fill(0x11);
    return ContactCard::sign(kLabelContact, std::move(c), key);
  }

  // The row an older version wrote: no rendezvous key, signed over the legacy payload.
  void put_legacy(const SigningKey& key, std::uint64_t server, bool break_signature) {
    SignedContactCard legacy = card(key, server, kNow);
    legacy.card.rendezvous_key = {};
    // The signature made by card() covers the current payload, so the card is signed again, after
    // its rendezvous key is cleared.
    legacy.signature = key.sign(legacy_contact_payload(legacy.card));
    // One flipped bit keeps the row's length and layout, so it still decodes and the signature
    // check has to refuse it.
    if (break_signature) legacy.signature[0] ^= 1;
    Bytes row = to_bytes(legacy);
    // A signature takes the last 64 bytes and the rendezvous key the 32 before it. Cutting from 96
    // to 64 bytes before the end drops the key and moves the signature up.
    row.erase(row.end() - 96, row.end() - 64);
    exec("INSERT INTO contacts(server,peer,data) VALUES(?,?,?)",
         {static_cast<std::int64_t>(server), test::blob(key.public_key().bytes), row});
  }

  std::vector<SignedContactCard> listed(std::uint64_t server) {
    auto cards = contacts(store(), server);
    // ASSERT_TRUE needs a void function, so a failure is recorded here and an empty list returned.
    EXPECT_TRUE(cards) << cards.error().message;
    if (!cards) return {};
    // The order is the database's; compare as sets.
    std::sort(cards->begin(), cards->end(), [](const auto& a, const auto& b) {
      return a.card.device_key < b.card.device_key;
    });
    return *cards;
  }

  SigningKey ada_ = SigningKey::from_seed(Bytes32{1});
  SigningKey ben_ = SigningKey::from_seed(Bytes32{2});
  SigningKey cy_ = SigningKey::from_seed(Bytes32{3});
};

TEST_F(ContactsTest, ANewerCardOfADeviceReplacesItsOlderOne) {
  constexpr std::uint64_t kHigh = 0x8000000000000002;
  const SignedContactCard ada_old = card(ada_, kHigh, kNow);
  const SignedContactCard ada_new = card(ada_, kHigh, kNow + 1);
  const SignedContactCard ben = card(ben_, kHigh, kNow);
  const SignedContactCard ada_elsewhere = card(ada_, 5, kNow);
  // Server 5's card is saved before ada_new, so a replacement that went by device alone would lose
  // it.
  for (const SignedContactCard* c : {&ada_old, &ben, &ada_elsewhere, &ada_new}) {
    ASSERT_TRUE(save_contact(store(), *c));
  }
  std::vector<SignedContactCard> expected{ada_new, ben};
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return a.card.device_key < b.card.device_key;
  });
  EXPECT_EQ(listed(kHigh), expected);
  EXPECT_EQ(listed(5), std::vector<SignedContactCard>{ada_elsewhere});
  EXPECT_TRUE(listed(6).empty());
  // The row holds exactly the signed card.
  EXPECT_EQ(rows("SELECT data FROM contacts WHERE server=5"),
            std::vector<std::string>{to_hex(to_bytes(ada_elsewhere))});
}

TEST_F(ContactsTest, LegacyRowsComeBackOnlyWithAValidSignature) {
  ASSERT_TRUE(save_contact(store(), card(ada_, 5, kNow)));
  put_legacy(ben_, 5, false);
  auto cards = contacts(store(), 5);
  ASSERT_TRUE(cards) << cards.error().message;
  ASSERT_EQ(cards->size(), 2u);
  const auto legacy = std::find_if(cards->begin(), cards->end(), [&](const auto& c) {
    return c.card.device_key == ben_.public_key();
  });
  ASSERT_NE(legacy, cards->end());
  EXPECT_EQ(legacy->card.rendezvous_key, Bytes32{});
  EXPECT_TRUE(ContactCard::verify(*legacy, 5, clock_));

  // One forged legacy row fails the whole list, good rows and all.
  put_legacy(cy_, 5, true);
  auto failed = contacts(store(), 5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Invalid signature");
}

TEST_F(ContactsTest, ARowInNeitherFormFailsTheWholeList) {
  ASSERT_TRUE(save_contact(store(), card(ada_, 5, kNow)));
  // The peer has its full 32 bytes, so the one-byte record is what fails, with a decoding error
  // and not a signature error.
  exec("INSERT INTO contacts(server,peer,data) VALUES(5,zeroblob(32),x'05')");
  auto failed = contacts(store(), 5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error(DecodeError{DecodeErrorKind::UnexpectedEnd}));
}

}  // namespace
}  // namespace qv
