#include "model/sender_proof.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "crypto/random.h"
#include "model/permissions.h"
#include "model/sender_tree.h"
#include "model/signed_bytes.h"
#include "support/sample_mail_server.h"

namespace qv {
namespace {

using test::filled;

std::string error_of(const Result<bool>& r) { return r ? std::string() : r.error().message; }

// A server with a mailbox (support/sample_mail_server.h): the reader holds revision 1; the
// members post under revision 2, whose sender set the owner signed after one more member was
// admitted.
class SenderProofTest : public testing::Test, public test::SampleMailServer {
 protected:
  // What a member attaches: its leaf under revision 2 and the path to the signed root.
  SenderProof proof_for(const SigningKey& author) const {
    const ChannelRecord* record = newer.channel_record(kGeneral);
    std::size_t index = 0;
    for (const auto& [key, member] : newer.policy.members) {
      if (key == author.public_key()) break;
      ++index;
    }
    SenderPath path = *build_sender_path(newer.policy, record->channel, index);
    SenderProof proof;
    proof.permissions =
        channel_permissions(newer.policy, author.public_key(), record->channel) & 0xFFF;
    proof.value = static_cast<std::uint64_t>(
        newer.policy.members.at(author.public_key()).timeout_until);
    proof.leaf_index = static_cast<std::uint8_t>(index);
    proof.path = path.siblings;
    proof.senders = *record->credential->sender_set;
    return proof;
  }
};

TEST_F(SenderProofTest, ValidProofsGiveTheModeratorFlag) {
  EXPECT_EQ(verify_sender_proof(proof_for(alice), local, message_by(alice, "hi"), clock), false);
  // Bob is not in the reader's policy at all; the proof alone admits him, as a moderator.
  EXPECT_EQ(verify_sender_proof(proof_for(bob), local, message_by(bob, "hi"), clock), true);
}

TEST_F(SenderProofTest, Refusals) {
  struct Case {
    const char* what;
    std::function<void(SenderProof&, Entry&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"entry under the reader's own revision",
       [](SenderProof&, Entry& e) { e.revision = 1; }, "Unexpected permission proof"},
      {"entry of another server", [](SenderProof&, Entry& e) { e.server_id = 5; },
       "Unexpected permission proof"},
      {"eight siblings", [](SenderProof& p, Entry&) { p.path.resize(8); }, "Invalid proof length"},
      {"index beyond the path", [](SenderProof& p, Entry&) { p.leaf_index = 4; },
       "Invalid proof length"},
      {"channel without a record", [](SenderProof&, Entry& e) { e.channel_id = 999; },
       "No mailbox for this channel"},
      {"sender set not signed by the owner",
       [](SenderProof& p, Entry&) { p.senders.signature[0] ^= 1; }, "Invalid signature"},
      {"wrong sibling", [](SenderProof& p, Entry&) { p.path[0][0] ^= 1; },
       "Invalid sender proof"},
      {"wrong index", [](SenderProof& p, Entry&) { p.leaf_index ^= 1; }, "Invalid sender proof"},
      {"one more permission bit", [](SenderProof& p, Entry&) { p.permissions |= MODERATE; },
       "Invalid sender proof"},
      {"another time-out end", [](SenderProof& p, Entry&) { p.value = 1; },
       "Invalid sender proof"},
  };
  for (const Case& c : cases) {
    SenderProof proof = proof_for(alice);
    Entry entry = message_by(alice, "hi");
    c.change(proof, entry);
    EXPECT_EQ(error_of(verify_sender_proof(proof, local, entry, clock)), c.error) << c.what;
  }
  // Someone else's key on the author's proof.
  EXPECT_EQ(error_of(verify_sender_proof(proof_for(alice), local, message_by(bob, "hi"), clock)),
            "Invalid sender proof");
}

TEST_F(SenderProofTest, ProvenBitsTimeOutAndKindDecide) {
  // Revision 3 signs Alice out of Send messages, and Bob into a time-out of one minute.
  Policy p = newer.policy;
  p.revision = 3;
  p.roles[kEveryoneRole].permissions = 0x3FF & ~SEND_MESSAGES;
  p.roles[kModeratorRole].permissions |= SEND_MESSAGES;
  p.members[bob.public_key()].timeout_until = kNow + 60'000;
  newer = *SignedPolicy::finalize(owner, p, {newer.channels[0].channel}, &newer, mailbox_key(),
                                  random);
  EXPECT_EQ(error_of(verify_sender_proof(proof_for(alice), local, message_by(alice, "hi"), clock)),
            "Sender lacks permission");
  EXPECT_EQ(error_of(verify_sender_proof(proof_for(bob), local, message_by(bob, "hi"), clock)),
            "Sender lacks permission");
  clock.advance(std::chrono::milliseconds(60'000));  // at the time-out's end it is over
  EXPECT_EQ(verify_sender_proof(proof_for(bob), local, message_by(bob, "hi"), clock), true);

  // A file offer never travels through the mailbox.
  Entry with_file = Entry::sign(
      bob, newer.policy, kGeneral,
      EntryBody::Message{"file", {}, FileOffer{"a.txt", 3, filled(5)}}, clock, random);
  EXPECT_EQ(error_of(verify_sender_proof(proof_for(bob), local, with_file, clock)),
            "Sender lacks permission");
}

}  // namespace
}  // namespace qv
