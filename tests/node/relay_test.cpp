// Passing a live entry on: who gets it from a device that received it, and what the set of
// members it has reached says when it goes on. A node on the fake network, owner of a server
// with three members linked to it; the entry comes from the first.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/entry.h"
#include "node/reached_set.h"
#include "node_fixture.h"

namespace qv::test {
namespace {

class RelayTest : public NodeFixture {
 protected:
  void SetUp() override {
    start_owner();
    for (const PeerDevice* member : {&a_, &b_, &c_}) admit(*member);
    links_.push_back(accept_link(1, a_));
    links_.push_back(accept_link(2, b_));
    links_.push_back(accept_link(3, c_));
    for (const ChannelRecord& record : policy().channels) {
      if (record.channel.kind == ChannelKind::Text) general_ = record.channel.id;
    }
    for (auto& link : links_) link->sent();
  }

  U128 set_of(std::initializer_list<const PublicKey*> members) {
    U128 set;
    for (const PublicKey* member : members) reached_add(set, policy().policy, *member);
    return set;
  }

  Entry entry_from_a(const std::string& text, std::uint64_t revision_behind = 0) {
    Policy signed_under = policy().policy;
    signed_under.revision -= revision_behind;
    return Entry::sign(a_.key, signed_under, general_,
                       EntryBody::Message{text, std::nullopt, std::nullopt}, clock_, random_);
  }

  // The set each link got the entry with; none for a link that got nothing.
  std::vector<std::optional<U128>> relayed() {
    std::vector<std::optional<U128>> got;
    for (auto& link : links_) {
      const auto packets = link->sent_of<ControlPacket::ChannelPacket>();
      EXPECT_LE(packets.size(), 1u);
      got.push_back(packets.empty() ? std::nullopt : std::optional<U128>(packets[0].reached));
    }
    return got;
  }

  const PublicKey& own() { return node_->device_public_key(); }

  const PeerDevice a_{0x31};
  const PeerDevice b_{0x32};
  const PeerDevice c_{0x33};
  std::vector<std::unique_ptr<TestLink>> links_;
  std::uint64_t general_ = 0;
};

TEST_F(RelayTest, GoesOnlyToMembersNotYetReachedAndSaysWhoHasIt) {
  const PublicKey& a = a_.public_key();
  const PublicKey& b = b_.public_key();
  const PublicKey& c = c_.public_key();
  const U128 everyone = set_of({&own(), &a, &b, &c});
  struct Case {
    const char* what;
    U128 reached;
    std::uint64_t revision_behind;
    std::vector<std::optional<U128>> expected;  // per link: a, b, c
  };
  const std::vector<Case> cases = {
      {"an empty set: to everyone, naming them all", U128{}, 0,
       {std::nullopt, everyone, everyone}},
      {"the sender reached b: to c only", set_of({&a, &b}), 0,
       {std::nullopt, std::nullopt, everyone}},
      {"everyone reached: to no one", everyone, 0, {std::nullopt, std::nullopt, std::nullopt}},
      {"another revision: the set means nothing, to everyone with none", set_of({&a, &b, &c}),
       1, {std::nullopt, U128{}, U128{}}},
  };
  int n = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const Entry entry = entry_from_a("case " + std::to_string(n++), test.revision_behind);
    receive(1, ControlPacket::ChannelPacket{entry, test.reached});
    node_->step();
    EXPECT_EQ(relayed(), test.expected);
  }
}

TEST_F(RelayTest, TheAuthorNamesItselfAndEveryoneItSendsTo) {
  ASSERT_TRUE(node_->submit_post(server_, general_,
                                 EntryBody::Message{"mine", std::nullopt, std::nullopt}));
  const PublicKey& a = a_.public_key();
  const PublicKey& b = b_.public_key();
  const PublicKey& c = c_.public_key();
  const U128 everyone = set_of({&own(), &a, &b, &c});
  EXPECT_EQ(relayed(), (std::vector<std::optional<U128>>{everyone, everyone, everyone}));
}

}  // namespace
}  // namespace qv::test
