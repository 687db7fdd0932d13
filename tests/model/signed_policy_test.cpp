/*
 * Exercises the whole life of a signed server policy: the owner finalizes it, each member gets a
 * reduced copy, and that copy is verified and compared with the member's grant digest. The fixture
 * builds one small server with an owner, two members and four channels; tests derive later
 * revisions with next or damage a copy and sign it again. Mailbox keys are followed from revision
 * to revision, because finalize takes them from the previous policy. The last part covers
 * encoding, the packet size limit and the channel predicates. Keys and randomness come from fixed
 * seeds, so runs are repeatable.
 */
#include "model/signed_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "crypto/random.h"
#include "model/packet_limits.h"
#include "model/sender_set.h"
#include "model/sender_tree.h"
#include "model/signed_bytes.h"
#include "support/hex.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

// The same n gives the same key in every run. The fixture uses 1 for the owner, 2 and 3 for
// members and 4 for a stranger, so no two of them share a key.
PublicKey device(std::uint8_t n) { return SigningKey::from_seed(filled(n)).public_key(); }

const Bytes32 kMailboxKey = filled(0x42);
// The result is a view, not a copy, so it must point at storage that outlives the call, which the
// namespace-level constant does. Tests pass std::nullopt in its place when the owner's device
// lacks the key.
OwnerMailboxKey mailbox_key() { return std::span<const std::uint8_t, 32>(kMailboxKey); }

const std::string kUrl = "https://mail.example.org";
constexpr std::uint64_t kServer = 77;
constexpr std::uint64_t kCrewRole = 3;
constexpr std::uint64_t kGeneral = 100;  // text, everyone
constexpr std::uint64_t kCrew = 200;     // text, hidden, role Crew (Alice)
constexpr std::uint64_t kSide = 300;     // text, hidden, listed: Bob
constexpr std::uint64_t kLounge = 400;   // voice, everyone

Channel make_channel(std::uint64_t id, ChannelKind kind, std::string name, std::uint16_t position) {
  Channel c;
  c.id = id;
  c.kind = kind;
  c.name = std::move(name);
  c.position = position;
  return c;
}

// Keeps the order in which the records are held, so comparisons check sorting as well as content.
std::vector<std::uint64_t> ids_of(const SignedPolicy& sp) {
  std::vector<std::uint64_t> ids;
  for (const ChannelRecord& r : sp.channels) ids.push_back(r.channel.id);
  return ids;
}

// Success becomes the empty string. Comparing with "" therefore checks for success and prints the
// actual message when the check fails.
std::string error_of(const Status& s) { return s ? std::string() : s.error().message; }
std::string error_of(const Result<SignedPolicy>& r) { return r ? std::string() : r.error().message; }

class SignedPolicyTest : public testing::Test {
 protected:
  using Change = std::function<void(Policy&, std::vector<Channel>&)>;

  // Passing std::nullopt gives a server without a mailbox, whose text channels then carry no
  // credential.
  Policy base_policy(std::optional<std::string> url) const {
    Policy p;
    p.server_id = kServer;
    p.owner = owner.public_key();
    p.revision = 1;
    p.name = "Weekend crew";
    p.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, 0x3FF};
    p.roles[kCrewRole] = Role{kCrewRole, "Crew", 1, 0};
    p.members[owner.public_key()] = Member{Profile{"Olive", 0, ""}, {}, 0, 1000, {}};
    p.members[alice] = Member{Profile{"Alice", 1, ""}, {kCrewRole}, 0, 2000, {}};
    p.members[bob] = Member{Profile{"Bob", 2, ""}, {}, 0, 3000, {}};
    p.mailbox_url = std::move(url);
    return p;
  }

  // Alice reaches crew only through her role and Bob reaches side only through the member list, so
  // the two ways into a hidden channel are tested apart.
  std::vector<Channel> base_channels() const {
    Channel crew = make_channel(kCrew, ChannelKind::Text, "crew", 1);
    crew.hidden = true;
    crew.roles = {kCrewRole};
    Channel side = make_channel(kSide, ChannelKind::Text, "side", 2);
    side.hidden = true;
    side.members = {bob};
    // Out of order on purpose: finalize sorts.
    return {make_channel(kLounge, ChannelKind::Voice, "Lounge", 3), side, crew,
            make_channel(kGeneral, ChannelKind::Text, "general", 0)};
  }

  // Makes revision 1 with no previous policy. After sorting, the records are general, crew, side
  // and Lounge at indexes 0 to 3, and later tests rely on those indexes.
  SignedPolicy make(std::optional<std::string> url = kUrl) {
    auto sp = SignedPolicy::finalize(owner, base_policy(url), base_channels(), nullptr,
                                     mailbox_key(), random);
    EXPECT_TRUE(sp) << sp.error().message;
    return *sp;
  }

  // The next revision after `change`, as the owner's device would make it.
  Result<SignedPolicy> next(const SignedPolicy& previous, const Change& change,
                            OwnerMailboxKey key = mailbox_key()) {
    // The revision is raised before change runs, so a test may still overwrite it.
    Policy p = previous.policy;
    p.revision += 1;
    std::vector<Channel> channels;
    // Only the plain channels are handed on. Credentials reach finalize through previous, which is
    // what lets it decide whether to keep, advance or replace them.
    for (const ChannelRecord& r : previous.channels) channels.push_back(r.channel);
    change(p, channels);
    return SignedPolicy::finalize(owner, std::move(p), std::move(channels), &previous, key, random);
  }

  // Signs everything again after a test has altered it, sender sets excepted.
  void resign(SignedPolicy& sp) const {
    for (ChannelRecord& r : sp.channels) r.signature = sign_record_bytes(owner, r.signed_bytes());
    sp.signature = sign_record_bytes(owner, sp.policy.signed_bytes());
  }
  // Call this before resign, so that the records are signed when their sender sets are already in
  // their final state.
  void resign_senders(ChannelCredential& c) const {
    c.sender_set = SenderSet::sign(kLabelMailSenders, c.sender_set->set, owner);
  }

  // Returns a reference into sp, so changes through it alter the policy itself. The channel must
  // have a credential, since the optional is dereferenced without a check; an unknown id throws.
  ChannelCredential& credential_of(SignedPolicy& sp, std::uint64_t id) const {
    for (ChannelRecord& r : sp.channels) {
      if (r.channel.id == id) return *r.credential;
    }
    throw std::logic_error("no such channel");
  }

  ManualClock clock{1'700'000'000'000};
  SeededRandom random{filled(0x99)};
  SigningKey owner = SigningKey::from_seed(filled(0x01));
  PublicKey alice = device(0x02);
  PublicKey bob = device(0x03);
  // Has a valid key but no member entry in the base policy.
  PublicKey stranger = device(0x04);
};

TEST_F(SignedPolicyTest, EachMemberGetsACopyThatVerifiesAndMatchesItsDigest) {
  const SignedPolicy full = make();
  EXPECT_EQ(ids_of(full), (std::vector<std::uint64_t>{kGeneral, kCrew, kSide, kLounge}));
  for (const ChannelRecord& r : full.channels) {
    EXPECT_EQ(r.server_id, kServer);
    EXPECT_EQ(r.revision, 1u);
  }

  struct Case {
    PublicKey member;
    std::vector<std::uint64_t> sees;
  };
  // The owner sees side without being on its list. Alice lacks side and Bob lacks crew, because
  // each of those is hidden from them.
  const Case cases[] = {
      {owner.public_key(), {kGeneral, kCrew, kSide, kLounge}},
      {alice, {kGeneral, kCrew, kLounge}},
      {bob, {kGeneral, kSide, kLounge}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_hex(c.member.bytes).substr(0, 8));
    const SignedPolicy copy = channel_grants_for(full, c.member);
    EXPECT_EQ(ids_of(copy), c.sees);
    // Dropping records leaves the policy signature valid, so one signature serves every member's
    // copy.
    EXPECT_EQ(copy.signature, full.signature);
    EXPECT_EQ(error_of(copy.verify(owner.public_key(), kServer, c.member)), "");
    EXPECT_TRUE(grant_inventory_digest(copy, c.member));

    // verify checks the records that are present and does not notice one that is missing. Only the
    // digest in the member's own policy entry reveals that the copy is incomplete, so a receiver
    // needs both checks.
    SignedPolicy short_one = copy;
    short_one.channels.pop_back();
    EXPECT_EQ(error_of(short_one.verify(owner.public_key(), kServer, c.member)), "");
    EXPECT_FALSE(grant_inventory_digest(short_one, c.member));
  }

  // The owner's full copy holds channels that Alice and Bob may not see.
  EXPECT_EQ(error_of(full.verify(owner.public_key(), kServer, alice)), "Unexpected channel");
  EXPECT_EQ(error_of(full.verify(owner.public_key(), kServer, bob)), "Unexpected channel");
  EXPECT_FALSE(grant_inventory_digest(channel_grants_for(full, bob), alice));
  // A key without a member entry has no digest to compare with.
  EXPECT_FALSE(grant_inventory_digest(full, stranger));
}

// A record is named by BLAKE3 of its signature (first 16 bytes), and a member's grant digest
// is the first 16 bytes of BLAKE3 key derivation under "Quorveline grant inventory v1" over
// the member's key and its records' names in ascending order. The values were computed with
// an independent BLAKE3 ("b3sum", with --derive-key for the digests).
TEST(GrantInventory, MatchesAnIndependentDigest) {
  // Built by hand instead of through finalize, so that every hashed byte is known.
  // grant_inventory_digest accepts the fill bytes as signatures: it hashes them and leaves
  // checking them to verify.
  SignedPolicy copy;
  PublicKey member;
  member.bytes.fill(0x05);
  copy.policy.members[member] = Member{};
  for (const std::uint8_t fill : {0x11, 0x22}) {
    ChannelRecord record;
    std::fill(record.signature.begin(), record.signature.end(), fill);
    copy.channels.push_back(record);
  }
  // The names sort opposite to the insertion order, because 26... comes before 47.... Hashing the
  // records as held would therefore fail the first case below, and hashing them in reverse would
  // fail the second.
  EXPECT_EQ(to_hex(copy.channels[0].id()), "4789f56f4e75ea91d744e941eef5fc1c");
  EXPECT_EQ(to_hex(copy.channels[1].id()), "266126acd7c86d08d92cdeabecc22ceb");
  EXPECT_EQ(kGrantInventoryLabel, "Quorveline grant inventory v1");

  const struct {
    const char* what;
    std::size_t records;
    bool reversed;
    const char* digest;
  } cases[] = {
      {"both records", 2, false, "23995c11ffd574a1a79e38710abf2c98"},
      {"both records, held in the other order", 2, true, "23995c11ffd574a1a79e38710abf2c98"},
      {"no record", 0, false, "fd765ff830cec0537d3069f9c8ad9623"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignedPolicy held = copy;
    // With 0 records, only the member's key is hashed. The digest is still a definite value, so an
    // empty inventory has to match like any other.
    held.channels.resize(c.records);
    if (c.reversed) std::reverse(held.channels.begin(), held.channels.end());
    Id16 digest{};
    const Bytes bytes = test::hex(c.digest);
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    held.policy.members[member].grant_digest = digest;
    EXPECT_TRUE(grant_inventory_digest(held, member));
    // Flipping the lowest bit of the last byte shows that all the way to byte 15 the stored digest
    // counts.
    digest[15] ^= 1;
    held.policy.members[member].grant_digest = digest;
    EXPECT_FALSE(grant_inventory_digest(held, member));
  }
}

TEST_F(SignedPolicyTest, FinalizeRefusals) {
  const auto text = [](std::uint64_t id) {
    return make_channel(id, ChannelKind::Text, "t" + std::to_string(id), 0);
  };
  // Ids run from 1 to count and every position is 0, so count is the only thing that can push the
  // list over a limit.
  const auto many = [&](int count) {
    std::vector<Channel> out;
    for (int i = 1; i <= count; ++i) out.push_back(text(static_cast<std::uint64_t>(i)));
    return out;
  };
  struct Case {
    const char* name;
    std::function<void(Policy&, std::vector<Channel>&)> change;
    bool wrong_signer;
    bool with_mailbox_key;
    std::string expected;  // empty: accepted
  };
  // Each case starts from a valid policy and changes one thing. The channel limit is tested on
  // both sides, 128 accepted and 129 refused. An empty list and a list with only voice channels
  // give the same message, because both lack a text channel. A zero revision is reported with the
  // server name text.
  const Case cases[] = {
      {"signed by another key", [](Policy&, std::vector<Channel>&) {}, true, true,
       "The server owner must sign this change"},
      {"invalid policy", [](Policy& p, std::vector<Channel>&) { p.revision = 0; }, false, true,
       "Choose a server name of 1–48 characters"},
      {"128 channels", [&](Policy&, std::vector<Channel>& c) { c = many(128); }, false, true, ""},
      {"129 channels", [&](Policy&, std::vector<Channel>& c) { c = many(129); }, false, true,
       "Channel limit reached"},
      {"voice only",
       [](Policy&, std::vector<Channel>& c) {
         c = {make_channel(1, ChannelKind::Voice, "Lounge", 0)};
       },
       false, true, "Keep at least one text channel"},
      {"no channels", [](Policy&, std::vector<Channel>& c) { c.clear(); }, false, true,
       "Keep at least one text channel"},
      // Members refuse two records of one channel, so the owner must not sign them.
      {"duplicate channel id",
       [&](Policy&, std::vector<Channel>& c) { c = {text(5), text(6), text(5)}; }, false, true,
       "Stale or duplicate channel"},
      {"invalid channel", [](Policy&, std::vector<Channel>& c) { c[0].name = " "; }, false, true,
       "Channel names need 1–40 characters"},
      {"mailbox without its key", [](Policy&, std::vector<Channel>&) {}, false, false,
       "Missing private mailbox key"},
  };
  // A well-formed key that is not the owner named in the policy.
  const SigningKey impostor = SigningKey::from_seed(filled(0x0F));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Policy and channels are rebuilt for every case, because change edits them and finalize then
    // takes them by move.
    Policy p = base_policy(kUrl);
    std::vector<Channel> channels = base_channels();
    c.change(p, channels);
    const auto result =
        SignedPolicy::finalize(c.wrong_signer ? impostor : owner, std::move(p), std::move(channels),
                               nullptr, c.with_mailbox_key ? mailbox_key() : std::nullopt, random);
    EXPECT_EQ(error_of(result), c.expected);
  }
}

TEST_F(SignedPolicyTest, OrdersChannelsByPositionThenId) {
  const auto sp = SignedPolicy::finalize(
      owner, base_policy(std::nullopt),
      {make_channel(5, ChannelKind::Text, "a", 2), make_channel(9, ChannelKind::Text, "b", 1),
       make_channel(3, ChannelKind::Text, "c", 1)},
      nullptr, std::nullopt, random);
  ASSERT_TRUE(sp) << sp.error().message;
  // Channels 3 and 9 share position 1, so the lower id goes first; channel 5 follows at position
  // 2.
  EXPECT_EQ(ids_of(*sp), (std::vector<std::uint64_t>{3, 9, 5}));
}

TEST_F(SignedPolicyTest, TextChannelsOfAServerWithAMailboxCarryKeysAndASignedSenderSet) {
  const SignedPolicy without = make(std::nullopt);
  for (const ChannelRecord& r : without.channels) EXPECT_FALSE(r.credential) << r.channel.name;

  SignedPolicy with = make(kUrl);
  for (const ChannelRecord& r : with.channels) {
    SCOPED_TRACE(r.channel.name);
    if (r.channel.kind == ChannelKind::Voice) {
      EXPECT_FALSE(r.credential);
      continue;
    }
    ASSERT_TRUE(r.credential);
    const ChannelCredential& c = *r.credential;
    EXPECT_EQ(c.epoch, 0u);
    // Issuing again from the same owner key, seed and epoch gives the same keys, so the credential
    // can be compared with a fresh derivation.
    EXPECT_EQ(c.subtree_keys, ChannelCredential::issue(kMailboxKey, c.mailbox_seed, 0).subtree_keys);
    ASSERT_TRUE(c.sender_set);
    EXPECT_TRUE(SenderSet::verify(*c.sender_set, kLabelMailSenders, owner.public_key()));
    const SenderSet& set = c.sender_set->set;
    EXPECT_EQ(set.server_id, kServer);
    EXPECT_EQ(set.channel_id, r.channel.id);
    EXPECT_EQ(set.revision, 1u);
    // The signed set must name the verifier that belongs to this credential's own keys; verify
    // refuses a set that names another one.
    EXPECT_EQ(mailbox_verifier(c), set.verifier);
    // The root can be rebuilt from the policy and the channel, which is how a wrong root can be
    // noticed.
    EXPECT_EQ(build_sender_path(with.policy, r.channel, 0)->root, set.sender_root);
  }
  // Each channel has its own seed, so keys for general do not double as keys for the hidden crew
  // channel.
  EXPECT_NE(credential_of(with, kGeneral).mailbox_seed, credential_of(with, kCrew).mailbox_seed);
}

TEST_F(SignedPolicyTest, MailboxKeysFollowWhoCouldSeeTheChannel) {
  // Kept means same seed, epoch and keys. NextEpoch keeps the seed and raises the epoch by one,
  // for when somebody who could see the channel no longer can. Fresh is a new seed at epoch 0.
  // None means no credential at all.
  enum class Keys { Kept, NextEpoch, Fresh, None };
  struct Case {
    const char* name;
    Change change;
    std::map<std::uint64_t, Keys> expected;  // per text channel
  };
  const auto all = [](Keys k) {
    return std::map<std::uint64_t, Keys>{{kGeneral, k}, {kCrew, k}, {kSide, k}};
  };
  // Gaining access leaves keys alone, while losing it advances only the channels that the person
  // could see. Removing Alice thus moves general and crew to the next epoch and leaves side as it
  // was. Moving the mailbox replaces every seed, even though nobody lost access.
  const Case cases[] = {
      {"rename", [](Policy& p, std::vector<Channel>&) { p.name = "New name"; }, all(Keys::Kept)},
      {"Bob gets the role that shows him crew",
       [&](Policy& p, std::vector<Channel>&) { p.members[bob].roles = {kCrewRole}; }, all(Keys::Kept)},
      // Alice saw general and crew but never side.
      {"Alice removed",
       [&](Policy& p, std::vector<Channel>&) { p.members.erase(alice); },
       {{kGeneral, Keys::NextEpoch}, {kCrew, Keys::NextEpoch}, {kSide, Keys::Kept}}},
      {"Alice banned",
       [&](Policy& p, std::vector<Channel>&) {
         p.members.erase(alice);
         p.bans[alice] = "Alice";
       },
       {{kGeneral, Keys::NextEpoch}, {kCrew, Keys::NextEpoch}, {kSide, Keys::Kept}}},
      {"side hidden from Bob",
       [](Policy&, std::vector<Channel>& c) {
         for (Channel& ch : c) {
           // side stays hidden with an empty list, so Bob loses it while the owner still sees it.
           if (ch.id == kSide) ch.members.clear();
         }
       },
       {{kGeneral, Keys::Kept}, {kCrew, Keys::Kept}, {kSide, Keys::NextEpoch}}},
      {"mailbox moved",
       [](Policy& p, std::vector<Channel>&) { p.mailbox_url = "https://other.example.org"; },
       all(Keys::Fresh)},
      {"mailbox removed", [](Policy& p, std::vector<Channel>&) { p.mailbox_url.reset(); },
       all(Keys::None)},
      {"side becomes a voice channel",
       [](Policy&, std::vector<Channel>& c) {
         for (Channel& ch : c) {
           if (ch.id == kSide) ch.kind = ChannelKind::Voice;
         }
       },
       {{kGeneral, Keys::Kept}, {kCrew, Keys::Kept}, {kSide, Keys::None}}},
      {"side is new to the previous policy",
       [](Policy&, std::vector<Channel>& c) {
         for (Channel& ch : c) {
           // Credentials follow the channel id. Under the new id 301 the channel has no
           // predecessor, although its name and members are unchanged.
           if (ch.id == kSide) ch.id = 301;
         }
       },
       {{kGeneral, Keys::Kept}, {kCrew, Keys::Kept}, {301, Keys::Fresh}}},
  };

  const SignedPolicy previous = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same previous policy at revision 1, so cases do not build on each
    // other.
    const auto result = next(previous, c.change);
    ASSERT_TRUE(result) << result.error().message;
    // The owner sees every channel, so verifying as the owner covers all records without an
    // "Unexpected channel" refusal.
    EXPECT_EQ(error_of(result->verify(owner.public_key(), kServer, owner.public_key())), "");
    for (const auto& [id, keys] : c.expected) {
      SCOPED_TRACE(testing::Message() << "channel " << id);
      const ChannelRecord* now = result->channel_record(id);
      ASSERT_NE(now, nullptr);
      if (keys == Keys::None) {
        EXPECT_FALSE(now->credential);
        continue;
      }
      ASSERT_TRUE(now->credential);
      const ChannelCredential& after = *now->credential;
      // The sender set is made anew for every revision, whatever happened to the keys.
      ASSERT_TRUE(after.sender_set);
      // 2 is the new policy revision. verify refuses a set from another revision, so an old set
      // cannot be carried over even when its keys are.
      EXPECT_EQ(after.sender_set->set.revision, 2u);
      EXPECT_TRUE(SenderSet::verify(*after.sender_set, kLabelMailSenders, owner.public_key()));

      // Null for channel 301, which did not exist before. The cases that compare with it therefore
      // assert it first, and Fresh does not use it.
      const ChannelRecord* was = previous.channel_record(id);
      switch (keys) {
        case Keys::Kept:
          ASSERT_NE(was, nullptr);
          EXPECT_EQ(after.mailbox_seed, was->credential->mailbox_seed);
          EXPECT_EQ(after.epoch, was->credential->epoch);
          EXPECT_EQ(after.subtree_keys, was->credential->subtree_keys);
          // The signed revision went from 1 to 2, so the signature differs even though the keys
          // are the same.
          EXPECT_NE(after.sender_set->signature, was->credential->sender_set->signature);
          break;
        case Keys::NextEpoch:
          ASSERT_NE(was, nullptr);
          EXPECT_EQ(after.mailbox_seed, was->credential->mailbox_seed);
          // Every credential in previous is at epoch 0, so the expected epoch here is 1.
          EXPECT_EQ(after.epoch, was->credential->epoch + 1);
          EXPECT_EQ(after.subtree_keys,
                    ChannelCredential::issue(kMailboxKey, after.mailbox_seed, after.epoch).subtree_keys);
          break;
        case Keys::Fresh:
          EXPECT_EQ(after.epoch, 0u);
          // Compares with the seeds of all previous channels, so taking over a neighbour's seed
          // would fail too.
          for (const ChannelRecord& r : previous.channels) {
            if (r.credential) {
              EXPECT_NE(after.mailbox_seed, r.credential->mailbox_seed);
            }
          }
          break;
        case Keys::None:
          break;
      }
    }
  }
}

TEST_F(SignedPolicyTest, TheLastEpochCannotBeLeftAgain) {
  const auto removing_alice = [&](Policy& p, std::vector<Channel>&) { p.members.erase(alice); };
  // Jumps straight to an epoch that could not be reached one revision at a time in a test. The
  // seed is kept, so finalize sees the same mailbox at a late epoch.
  const auto at_epoch = [&](std::uint32_t epoch) {
    SignedPolicy sp = make();
    ChannelCredential& c = credential_of(sp, kCrew);
    c = ChannelCredential::issue(kMailboxKey, c.mailbox_seed, epoch);
    return sp;
  };

  const auto to_last = next(at_epoch(0xFFFFFFFE), removing_alice);
  ASSERT_TRUE(to_last) << to_last.error().message;
  // 0xFFFFFFFE + 1 is the largest 32-bit value, so this step is still allowed and ends at the last
  // epoch.
  EXPECT_EQ(to_last->channel_record(kCrew)->credential->epoch, 0xFFFFFFFFu);
  EXPECT_EQ(to_last->channel_record(kCrew)->credential->subtree_keys.size(), 1u);

  // One more step would wrap to 0 and reuse the first epoch. finalize refuses the whole change
  // instead, so Alice stays a member in the previous policy.
  EXPECT_EQ(error_of(next(at_epoch(0xFFFFFFFF), removing_alice)), "Mailbox epoch exhausted");

  // Nobody losing access keeps even the last epoch usable.
  const auto renamed = next(at_epoch(0xFFFFFFFF), [](Policy& p, std::vector<Channel>&) { p.name = "Still here"; });
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->channel_record(kCrew)->credential->epoch, 0xFFFFFFFFu);
}

// An unchanged server keeps its keys, yet finalize still asks for the owner's mailbox key whenever
// there is a mailbox. Without a mailbox the key is not needed.
TEST_F(SignedPolicyTest, KeysThatCouldBeKeptStillNeedTheOwnerMailboxKey) {
  const SignedPolicy previous = make();
  EXPECT_EQ(error_of(next(previous, [](Policy&, std::vector<Channel>&) {}, std::nullopt)),
            "Missing private mailbox key");
  const SignedPolicy plain = make(std::nullopt);
  EXPECT_EQ(error_of(next(plain, [](Policy&, std::vector<Channel>&) {}, std::nullopt)), "");
}

TEST_F(SignedPolicyTest, VerifyRefusals) {
  using Mutation = std::function<void(SignedPolicy&)>;
  // An empty expected string means that verify accepts the mutated policy.
  struct Case {
    const char* name;
    Mutation mutate;
    std::string expected;
  };
  const auto general = [this](SignedPolicy& sp) -> ChannelCredential& { return credential_of(sp, kGeneral); };
  // A mutation without resign is meant to stop at a signature check; one with resign has valid
  // signatures and reaches the rule behind them. The list of 129 repeats one record, yet the count
  // is reported, so the limit is checked before duplicates. A copy with no records passes, as
  // completeness is left to the grant digest.
  const Case cases[] = {
      {"untouched", [](SignedPolicy&) {}, ""},
      {"no records at all", [](SignedPolicy& sp) { sp.channels.clear(); }, ""},
      {"policy altered", [](SignedPolicy& sp) { sp.policy.name = "Other"; }, "Invalid signature"},
      {"signed but invalid policy",
       [&](SignedPolicy& sp) {
         sp.policy.revision = 0;
         // The records follow the policy to revision 0, so that they do not disagree with it and
         // the policy's own check is what fails.
         for (ChannelRecord& r : sp.channels) r.revision = 0;
         resign(sp);
       },
       "Choose a server name of 1–48 characters"},
      {"129 records",
       [](SignedPolicy& sp) {
         while (sp.channels.size() < 129) sp.channels.push_back(sp.channels[0]);
       },
       "Too many channels"},
      {"record of another revision",
       [&](SignedPolicy& sp) {
         // The record is validly signed by the owner, but its revision 2 differs from the policy's
         // 1. This is what stops records of different revisions from being mixed.
         sp.channels[1].revision += 1;
         resign(sp);
       },
       "Stale or duplicate channel"},
      {"record of another server",
       [&](SignedPolicy& sp) {
         sp.channels[2].server_id += 1;
         resign(sp);
       },
       "Stale or duplicate channel"},
      {"second record of one channel",
       [](SignedPolicy& sp) { sp.channels.push_back(sp.channels[0]); },
       "Stale or duplicate channel"},
      {"record altered", [](SignedPolicy& sp) { sp.channels[0].channel.topic = "x"; },
       "Invalid signature"},
      {"signed but invalid channel",
       [&](SignedPolicy& sp) {
         sp.channels[0].channel.name = "";
         resign(sp);
       },
       "Channel names need 1–40 characters"},
      {"text channel without keys",
       [&](SignedPolicy& sp) {
         sp.channels[0].credential.reset();
         resign(sp);
       },
       "Invalid mailbox grant"},
      {"voice channel with keys",
       [&](SignedPolicy& sp) {
         // Index 3 is Lounge, the voice channel, which must have no credential even when the
         // mailbox exists.
         sp.channels[3].credential = sp.channels[0].credential;
         resign(sp);
       },
       "Invalid mailbox grant"},
      {"keys without a mailbox",
       [&](SignedPolicy& sp) {
         // The text channels keep their credentials, which no longer agree with a policy that
         // names no mailbox.
         sp.policy.mailbox_url.reset();
         resign(sp);
       },
       "Invalid mailbox grant"},
      {"one key too many",
       [&](SignedPolicy& sp) {
         // The added key makes the list longer than epoch 0 calls for.
         general(sp).subtree_keys.push_back(filled(7));
         resign(sp);
       },
       "Invalid channel credentials"},
      {"no sender set",
       [&](SignedPolicy& sp) {
         general(sp).sender_set.reset();
         resign(sp);
       },
       "Missing channel authorization"},
      {"sender set altered",
       [&](SignedPolicy& sp) {
         // Only the records and the policy are signed again. The sender set keeps its old
         // signature, which no longer matches its revision.
         general(sp).sender_set->set.revision += 1;
         resign(sp);
       },
       "Invalid signature"},
      {"sender set of another revision",
       [&](SignedPolicy& sp) {
         general(sp).sender_set->set.revision += 1;
         resign_senders(general(sp));
         resign(sp);
       },
       "Invalid channel authorization"},
      {"sender set of another channel",
       [&](SignedPolicy& sp) {
         // A correctly signed set for crew placed in general: the signature holds, so only the
         // comparison with the surrounding channel can refuse it.
         general(sp).sender_set->set.channel_id = kCrew;
         resign_senders(general(sp));
         resign(sp);
       },
       "Invalid channel authorization"},
      {"another channel's verifier",
       [&](SignedPolicy& sp) {
         // Crew's verifier is genuine but does not belong to general's keys, so the set and the
         // credential around it disagree.
         general(sp).sender_set->set.verifier = credential_of(sp, kCrew).sender_set->set.verifier;
         resign_senders(general(sp));
         resign(sp);
       },
       "Invalid channel authorization"},
      {"sender root of other members",
       [&](SignedPolicy& sp) {
         // One flipped bit makes the root differ from the one that the policy's members give for
         // this channel.
         general(sp).sender_set->set.sender_root[0] ^= 1;
         resign_senders(general(sp));
         resign(sp);
       },
       "Invalid channel authorization"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case mutates its own new policy, so no damage carries over to the next one.
    SignedPolicy sp = make();
    c.mutate(sp);
    EXPECT_EQ(error_of(sp.verify(owner.public_key(), kServer, owner.public_key())), c.expected);
  }

  const SignedPolicy sp = make();
  // The caller states which owner and server it expects. A policy that is valid in itself is still
  // refused when either one differs.
  EXPECT_EQ(error_of(sp.verify(alice, kServer, owner.public_key())), "Mismatched server identity");
  EXPECT_EQ(error_of(sp.verify(owner.public_key(), kServer + 1, owner.public_key())),
            "Mismatched server identity");
}

TEST_F(SignedPolicyTest, EncodingRoundTripsAndRefusesABadCredentialTag) {
  const SignedPolicy sp = make();
  // The reader restores signatures along with the content, which is why the decoded policy can be
  // verified again without the owner's key.
  const Bytes bytes = to_bytes(sp);
  const auto back = from_bytes<SignedPolicy>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sp);
  EXPECT_EQ(error_of(back->verify(owner.public_key(), kServer, owner.public_key())), "");

  // A record is its body, then the signature; the credential's option tag is the byte right
  // after the channel.
  ChannelRecord record = sp.channels[3];  // the voice channel: no credential
  RecordWriter body;
  // Writes the body without the signature, so the last byte is the absent credential's tag, 0.
  write_channel_record(body, record);
  Bytes raw = body.bytes();
  ASSERT_EQ(raw.back(), 0);
  // An option tag is 0 or 1, so 2 has to be refused rather than read as "present".
  raw.back() = 2;
  raw.insert(raw.end(), record.signature.begin(), record.signature.end());
  EXPECT_EQ(from_bytes<ChannelRecord>(raw).error().kind, DecodeErrorKind::BadOption);
  // 64 signature bytes follow the tag, so it is the 65th byte from the end. Restoring it shows
  // that the tag alone caused the refusal.
  raw[raw.size() - 65] = 0;
  EXPECT_EQ(from_bytes<ChannelRecord>(raw), record);

  // The map of signed policies keeps the later value of a repeated server id.
  SignedPolicy later = sp;
  // Changed without signing again: reading only decodes, and checking signatures stays with
  // verify.
  later.policy.revision = 9;
  RecordWriter w;
  w.write_count(2);
  w.write_varint(kServer);
  write_signed_policy(w, sp);
  w.write_varint(kServer);
  write_signed_policy(w, later);
  RecordReader r(w.bytes());
  const auto map = read_signed_policies(r);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at(kServer).policy.revision, 9u);
  // Both entries were consumed, including the one whose value was replaced, so whatever follows
  // the map would be read from the right place.
  EXPECT_TRUE(r.at_end());
}

// A server at every limit at once: 128 members with the longest names and about texts and 47
// roles each, 48 roles, 512 bans, and 128 channels with the longest names and topics that list
// every member and role and override every role. Characters of four bytes everywhere.
struct Crowd {
  Policy policy;
  std::vector<Channel> channels;
};

// Each character takes four UTF-8 bytes, so wide(48) is 192 bytes. That a name of this size is
// accepted shows that limits count characters, not bytes.
std::string wide(std::size_t chars) {
  std::string s;
  for (std::size_t i = 0; i < chars; ++i) s += "\xF0\x9F\x98\x80";  // U+1F600
  return s;
}

Crowd crowd(const SigningKey& owner) {
  Crowd c;
  Policy& p = c.policy;
  p.server_id = kServer;
  p.owner = owner.public_key();
  p.revision = 1;
  p.name = wide(48);
  p.mailbox_url = kUrl;
  p.roles[kEveryoneRole] = Role{kEveryoneRole, wide(32), 0, 0x3FF};
  std::set<std::uint64_t> role_ids;
  // i runs from 1 to 47, which with the everyone role makes 48. Ids this close to the 64-bit
  // maximum need ten bytes as a varint, the longest form.
  for (std::uint64_t i = 1; i < 48; ++i) {
    const std::uint64_t id = UINT64_MAX - i;
    p.roles[id] = Role{id, wide(32), 0, 0};
    role_ids.insert(id);
  }
  std::set<PublicKey> keys;
  for (int i = 0; i < 128; ++i) {
    Bytes32 seed = filled(0x60);
    seed[0] = static_cast<std::uint8_t>(i);
    // The owner takes the first of the 128 places, so the crowd does not exceed the member limit
    // by one. The owner is also the one member given no extra roles.
    const PublicKey key = i == 0 ? owner.public_key() : SigningKey::from_seed(seed).public_key();
    p.members[key] = Member{Profile{wide(32), 0, wide(80)}, i == 0 ? std::set<std::uint64_t>{} : role_ids,
                            INT64_MAX, INT64_MAX, {}};
    keys.insert(key);
  }
  for (int i = 0; i < 512; ++i) {
    Bytes32 seed = filled(0x70);
    seed[0] = static_cast<std::uint8_t>(i);
    // 512 bans need more than one byte to tell them apart: ban 511 has FF in seed[0] and 01 in
    // seed[1]. The 0x70 fill keeps these seeds distinct from the members' 0x60 ones.
    seed[1] = static_cast<std::uint8_t>(i >> 8);
    p.bans[SigningKey::from_seed(seed).public_key()] = wide(32);
  }
  for (int i = 0; i < 128; ++i) {
    // Counting ids down from the maximum keeps all 128 distinct. The highest position is 60127,
    // which still fits into 16 bits.
    Channel ch = make_channel(UINT64_MAX - static_cast<std::uint64_t>(i), ChannelKind::Text, wide(40),
                              static_cast<std::uint16_t>(60000 + i));
    ch.topic = wide(160);
    ch.hidden = true;
    ch.roles = role_ids;
    ch.members = keys;
    for (const std::uint64_t id : role_ids) ch.overrides[id] = ChannelOverride{0x800, 0x400};
    c.channels.push_back(std::move(ch));
  }
  return c;
}

TEST_F(SignedPolicyTest, AServerTooLargeForOnePacketIsRefused) {
  // Without a mailbox the crowd just fits into one packet.
  Crowd plain = crowd(owner);
  plain.policy.mailbox_url.reset();
  const auto fits = SignedPolicy::finalize(owner, plain.policy, plain.channels, nullptr, std::nullopt, random);
  ASSERT_TRUE(fits) << fits.error().message;
  // The added 1 leaves room for one byte beside the encoded policy in the packet.
  EXPECT_LE(to_bytes(*fits).size() + 1, kMaxControlPacketBytes);

  // Its mailbox keys, after many epochs, take it over: the owner must not sign a state that no
  // member could ever receive.
  Crowd full = crowd(owner);
  // At epoch 0 the same crowd with a mailbox is still accepted, so the refusal below comes from
  // the later epoch and not from having a mailbox.
  auto previous = SignedPolicy::finalize(owner, full.policy, full.channels, nullptr, mailbox_key(), random);
  ASSERT_TRUE(previous) << previous.error().message;
  for (ChannelRecord& r : previous->channels) {
    // Nobody loses access in the next revision, so finalize keeps these credentials at their late
    // epoch, where the keys take up more room than at epoch 0.
    r.credential = ChannelCredential::issue(kMailboxKey, r.credential->mailbox_seed, 0xFFFFFFFE);
  }
  // Must follow the previous policy's revision 1.
  full.policy.revision = 2;
  EXPECT_EQ(error_of(SignedPolicy::finalize(owner, full.policy, full.channels, &*previous, mailbox_key(), random)),
            "This server is too large to share. Remove channels, members or bans first");
}

TEST_F(SignedPolicyTest, ChannelPredicates) {
  Policy p = base_policy(std::nullopt);
  // The time-out ends one millisecond after the current time, so the table below is evaluated
  // while Bob is still timed out.
  p.members[bob].timeout_until = clock.now_ms() + 1;
  const auto sp = SignedPolicy::finalize(owner, p, base_channels(), nullptr, std::nullopt, random);
  ASSERT_TRUE(sp) << sp.error().message;

  struct Case {
    PublicKey key;
    std::uint64_t channel;
    bool live, events, voice;
  };
  // Alice may go live in both kinds of channel, but events need the text channel and joining by
  // voice needs the voice channel. Hidden, unknown and timed-out cases refuse all three.
  const Case cases[] = {
      {alice, kGeneral, true, true, false},
      {alice, kLounge, true, false, true},
      {alice, kSide, false, false, false},   // hidden from her
      {alice, 12345, false, false, false},   // no such channel
      {bob, kGeneral, false, false, false},  // timed out
      {bob, kLounge, false, false, false},
      {stranger, kGeneral, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel);
    EXPECT_EQ(may_go_live(*sp, c.key, c.channel, clock), c.live);
    EXPECT_EQ(may_plan_events(*sp, c.key, c.channel, clock), c.events);
    EXPECT_EQ(may_join_voice_channel(*sp, c.key, c.channel, clock), c.voice);
  }

  // A time-out still leaves reading and watching; it ends at its own millisecond.
  EXPECT_TRUE(sp->can_in_channel(bob, kGeneral, VIEW_CHANNELS | WATCH_STREAMS, clock));
  EXPECT_FALSE(sp->can_in_channel(bob, kGeneral, SEND_MESSAGES, clock));
  // The clock now equals timeout_until exactly, and sending is allowed again: the time-out covers
  // only times before that value.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(sp->can_in_channel(bob, kGeneral, SEND_MESSAGES, clock));
  // No permission is asked for here, yet the answer is no, because the channel does not exist.
  EXPECT_FALSE(sp->can_in_channel(bob, 12345, 0, clock));
  // The result points into the policy's own list and not at a copy, so it is valid only as long as
  // that list is. Index 2 is side's place after sorting.
  EXPECT_EQ(sp->channel_record(kSide), &sp->channels[2]);
  EXPECT_EQ(sp->channel_record(12345), nullptr);
}

}  // namespace
}  // namespace qv
