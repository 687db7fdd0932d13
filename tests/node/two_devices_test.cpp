// Two real profiles over real QUIC on loopback.
#include <gtest/gtest.h>

#include "support/test_device.h"

namespace qv::test {
namespace {

// Every test starts with the owner's server already holding the member and a link that both ends
// report, so a test can change policy straight away.
class TwoDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened_owner = TestDevice::open();
    ASSERT_TRUE(opened_owner) << opened_owner.error().message;
    owner_ = std::move(*opened_owner);
    auto opened_member = TestDevice::open();
    ASSERT_TRUE(opened_member) << opened_member.error().message;
    member_ = std::move(*opened_member);
    server_ = owner_->create_server("Crew");
    owner_->admit(*member_, server_);
    member_->dial(*owner_, server_);
    // Each end reports the link from its own state, so the wait asks both; one end alone could be
    // ahead of the other.
    ASSERT_TRUE(run_until({owner_.get(), member_.get()}, [&] {
      return owner_->linked_to(*member_, server_) && member_->linked_to(*owner_, server_);
    }));
  }

  std::unique_ptr<TestDevice> owner_;
  std::unique_ptr<TestDevice> member_;
  std::uint64_t server_ = 0;
};

TEST_F(TwoDevicesTest, OwnersChangeReachesTheMember) {
  // Each side learnt the other's card on the way in.
  EXPECT_EQ(owner_->node().servers().at(server_).cards.count(member_->key()), 1u);
  EXPECT_EQ(member_->node().servers().at(server_).cards.count(owner_->key()), 1u);
  // The advertised addresses are loopback only.
  for (const SocketAddress& address : owner_->node().own_addresses()) {
    EXPECT_EQ(format_socket_address(address).rfind("127.0.0.1:", 0), 0u);
  }

  ASSERT_TRUE(
      owner_->node().change_server(server_, PolicyAction{PolicyAction::EditServer{"Renamed", 3}}));
  // The new name has to cross the link, so both devices are run until the member's own copy of the
  // policy shows it.
  EXPECT_TRUE(run_until({owner_.get(), member_.get()}, [&] {
    return member_->node().servers().at(server_).policy.policy.name == "Renamed";
  }));
}

TEST_F(TwoDevicesTest, MemberLeavesThroughTheOwner) {
  ASSERT_TRUE(member_->node().change_server(server_, PolicyAction{PolicyAction::Leave{}}));
  // Empty is the right test because the fixture gives the member just this one server.
  ASSERT_TRUE(
      run_until({owner_.get(), member_.get()}, [&] { return member_->node().servers().empty(); }));
  EXPECT_FALSE(owner_->node().servers().at(server_).is_member(member_->key()));
  // pop takes one notice, so a different one queued ahead of this would fail the test.
  EXPECT_EQ(member_->node().notices().pop(), "The server owner removed this device");
}

}  // namespace
}  // namespace qv::test
