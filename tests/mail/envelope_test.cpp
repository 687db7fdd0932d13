#include "mail/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/sender_authorization.h"
#include "model/channel_credential.h"
#include "model/sender_proof.h"
#include "mail_server_fixture.h"

namespace qv {
namespace {

using test::error_of;
using test::filled;

class EnvelopeTest : public test::MailServerFixture {
 protected:
  Bytes sealed(const Entry& entry, const ChannelCredential& with) {
    const SenderProof proof = *authorize_sender(keys(), newer, entry);
    return seal_envelope(with, entry, proof, random)->envelope;
  }
};

TEST_F(EnvelopeTest, EveryMailboxKindOpensAndProvesItsSender) {
  const Entry root = message_by(alice, "hi");
  const Id16 target = Entry::id(root);
  const Entry entries[] = {
      root,
      entry_by(alice, EntryBody::Message{"a reply", target, {}}),
      entry_by(alice, EntryBody::Edit{target, "hi!"}),
      entry_by(alice, EntryBody::Removal{target}),
      entry_by(alice, EntryBody::Reaction{target, 1, true}),
      entry_by(bob, EntryBody::Pin{target, true}),
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.body.index());
    auto post = seal_channel_message(keys(), newer, entry, random);
    ASSERT_TRUE(post) << post.error().message;
    EXPECT_EQ(post->box_id, *box_access_key(keys()));
    auto opened = open_envelope(keys(), post->envelope);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->entry, entry);
    // A reader still on revision 1 takes the entry on the strength of the proof alone.
    auto moderator = verify_sender_proof(opened->proof, local, opened->entry, clock);
    ASSERT_TRUE(moderator) << moderator.error().message;
    EXPECT_EQ(*moderator, entry.author == bob.public_key());
  }
}

TEST_F(EnvelopeTest, SizesOutsideTheEnvelopeRangeAreRefusedBeforeDecrypting) {
  EXPECT_EQ(error_of(open_envelope(keys(), Bytes(43, 0))), "Bad envelope");
  EXPECT_EQ(error_of(open_envelope(keys(), Bytes(20'481, 0))), "Bad envelope");
  // Epoch 0, a nonce and a tag with nothing under it: the right size, but no valid tag.
  EXPECT_EQ(error_of(open_envelope(keys(), Bytes(44, 0))), "Authentication failed");
}

TEST_F(EnvelopeTest, AnyChangedByteOrOtherKeysFailAuthentication) {
  // Keys that reach every epoch, so that a changed epoch byte names an epoch they can derive
  // (a later epoch than a credential reaches is refused before decrypting, by its own error).
  const ChannelCredential all_epochs =
      ChannelCredential::issue(mailbox_key(), keys().mailbox_seed, 0xFFFFFFFF);
  const Bytes envelope = sealed(message_by(alice, "hello"), all_epochs);
  ASSERT_TRUE(open_envelope(all_epochs, envelope));
  for (std::size_t i = 0; i < envelope.size(); ++i) {
    Bytes changed = envelope;
    changed[i] ^= 0x01;
    EXPECT_EQ(error_of(open_envelope(all_epochs, changed)), "Authentication failed")
        << "byte " << i;
  }
  const ChannelCredential other_channel =
      ChannelCredential::issue(mailbox_key(), filled(0x99), 0xFFFFFFFF);
  EXPECT_EQ(error_of(open_envelope(other_channel, envelope)), "Authentication failed");
}

TEST_F(EnvelopeTest, AnEpochBeyondTheCredentialAsksForNewKeys) {
  const Bytes32& seed = keys().mailbox_seed;
  const ChannelCredential at_seven = ChannelCredential::issue(mailbox_key(), seed, 7);
  const ChannelCredential at_six = ChannelCredential::issue(mailbox_key(), seed, 6);
  const Bytes envelope = sealed(message_by(alice, "later"), at_seven);
  EXPECT_TRUE(open_envelope(at_seven, envelope));
  EXPECT_EQ(error_of(open_envelope(at_six, envelope)), "Reconnect to update channel keys");
  // An older envelope still opens with newer keys.
  const Bytes old = sealed(message_by(alice, "earlier"), at_six);
  EXPECT_TRUE(open_envelope(at_seven, old));
}

TEST_F(EnvelopeTest, OnlyChannelMessagesAreSealedAndOpened) {
  const Entry root = message_by(alice, "hi");
  const Event event{"Game night", kNow + 3'600'000, 90, ""};
  const Entry refused[] = {
      entry_by(alice, EntryBody::Message{"a file", {}, FileOffer{"a.txt", 3, filled(5)}}),
      entry_by(alice, EntryBody::Event{event}),
      entry_by(alice, EntryBody::EventEdit{Entry::id(root), event}),
      entry_by(alice, EntryBody::Rsvp{Entry::id(root), RsvpAnswer::Going}),
  };
  // Keys that derive nothing and a policy that knows no sender: the kind alone must refuse.
  ChannelCredential no_keys = keys();
  no_keys.subtree_keys.clear();
  ASSERT_FALSE(ChannelCredential::epoch_key(no_keys, no_keys.epoch));
  SignedPolicy no_members = newer;
  no_members.policy.members.clear();
  for (const Entry& entry : refused) {
    EXPECT_EQ(error_of(seal_channel_message(no_keys, no_members, entry, random)),
              "Only channel messages use the mailbox");
    // Sealed by other means, the reader refuses it all the same.
    EXPECT_EQ(error_of(open_envelope(keys(), sealed(entry, keys()))), "Unexpected envelope");
  }
}

TEST_F(EnvelopeTest, TheEntryMustCarryItsAuthorsSignature) {
  Entry forged = message_by(alice, "hi");
  forged.body = EntryBody::Message{"changed after signing", {}, {}};
  const SenderProof proof = *authorize_sender(keys(), newer, forged);
  const Bytes envelope = seal_envelope(keys(), forged, proof, random)->envelope;
  EXPECT_EQ(error_of(open_envelope(keys(), envelope)), "Invalid signature");
}

TEST_F(EnvelopeTest, ALongerEnvelopeThanTheMailboxTakesIsRefused) {
  Entry entry = message_by(alice, "x");
  const SenderProof proof = *authorize_sender(keys(), newer, entry);
  entry.body = EntryBody::Message{std::string(20'480, 'x'), {}, {}};
  EXPECT_EQ(error_of(seal_envelope(keys(), entry, proof, random)), "Message too long for mailbox");
}

}  // namespace
}  // namespace qv
