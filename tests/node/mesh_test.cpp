// A server's devices in a full mesh over real QUIC on loopback: one link per pair however the
// links came about, and live entries that reach everyone without going round the mesh.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/entry.h"
#include "store/post_queries.h"
#include "support/device_mesh.h"
#include "support/test_device.h"

namespace qv::test {
namespace {

// The identifier of the one stored post of `channel` with `text`; none when there is not
// exactly one.
std::optional<Id16> only_post(TestDevice& device, std::uint64_t server, std::uint64_t channel,
                              const std::string& text) {
  auto found = channel_posts(device.node().store(), server, channel, "", false, 100'000);
  EXPECT_TRUE(found) << found.error().message;
  std::optional<Id16> id;
  std::size_t count = 0;
  for (const Post& post : found ? *found : std::vector<Post>{}) {
    if (post.text != text) continue;
    id = post.id;
    ++count;
  }
  return count == 1 ? id : std::nullopt;
}

Result<Id16> say(TestDevice& device, std::uint64_t server, std::uint64_t channel,
                 const std::string& text) {
  return device.node().submit_post(server, channel,
                                   EntryBody::Message{text, std::nullopt, std::nullopt});
}

class MeshTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kDevices = 8;

  void SetUp() override {
    auto opened = DeviceMesh::open(kDevices);
    ASSERT_TRUE(opened) << opened.error().message;
    mesh_ = std::move(*opened);
    ASSERT_TRUE(mesh_->join());
    ASSERT_TRUE(mesh_->run([&] { return mesh_->all_joined() && mesh_->full_mesh(); }));
    ASSERT_TRUE(mesh_->run([&] { return mesh_->doubled_links() == 0; }))
        << mesh_->doubled_links() << " doubled links";
  }

  // Posts `text` from `author` and waits until every device holds it once. Returns the
  // ChannelPackets that carried it, over all devices.
  std::size_t post_everywhere(TestDevice& author, const std::string& text, Id16& id) {
    const std::uint64_t server = mesh_->server();
    const std::uint64_t channel = mesh_->general();
    const auto sent = say(author, server, channel, text);
    EXPECT_TRUE(sent) << sent.error().message;
    const bool everywhere = mesh_->run([&] {
      for (std::size_t i = 0; i < mesh_->size(); ++i) {
        if (!only_post(mesh_->device(i), server, channel, text)) return false;
      }
      return true;
    });
    EXPECT_TRUE(everywhere) << text << " did not reach every device once";
    id = only_post(author, server, channel, text).value_or(Id16{});
    // Let any relay still under way arrive, so it is counted.
    mesh_->run([] { return false; }, std::chrono::milliseconds(300));
    std::size_t packets = 0;
    for (std::size_t i = 0; i < mesh_->size(); ++i) {
      packets += mesh_->device(i).channel_packets_received(id);
    }
    return packets;
  }

  std::unique_ptr<DeviceMesh> mesh_;
};

TEST_F(MeshTest, OnePostIsSentAtMostTwicePerOtherMemberAndReachesACutOffMemberByRelay) {
  TestDevice& author = mesh_->device(3);
  const std::size_t at_most = 2 * (kDevices - 1);

  Id16 first;
  const std::size_t full = post_everywhere(author, "to all of you", first);
  EXPECT_GE(full, kDevices - 1);
  EXPECT_LE(full, at_most);
  EXPECT_EQ(author.channel_packets_received(first), 0u) << "the entry came back to its author";

  // The author no longer reaches one member directly: the others pass the entry on to it.
  TestDevice& cut_off = mesh_->device(6);
  author.cut_link(cut_off, mesh_->server());
  Id16 second;
  const std::size_t relayed = post_everywhere(author, "one of you is missing", second);
  EXPECT_LE(relayed, at_most);
  EXPECT_GE(cut_off.channel_packets_received(second), 1u);
}

// Two devices dial each other at the same moment, so that both dials succeed: both ends keep
// the link the smaller key dialled and drop the other, and what was sent on the one dropped
// while they overlapped still arrives. The larger key's device is held back while the smaller
// one takes the larger one's dial and posts on it; when the larger one catches up, that link is
// the one it must give up, with the posts still on their way on it. Only the two of them are
// in the server, so nothing reaches the other through a third device, and the smaller one does
// not tick while the larger one catches up, so the history exchange cannot bring the posts
// either.
TEST(DoubledLinkTest, BothEndsKeepTheSameLinkAndLoseNothingOnTheOther) {
  auto opened = DeviceMesh::open(2);
  ASSERT_TRUE(opened) << opened.error().message;
  DeviceMesh& mesh = **opened;
  ASSERT_TRUE(mesh.join());
  ASSERT_TRUE(mesh.run([&] { return mesh.all_joined() && mesh.full_mesh(); }));
  const bool first_smaller = mesh.device(0).key() < mesh.device(1).key();
  TestDevice& smaller = mesh.device(first_smaller ? 0 : 1);
  TestDevice& larger = mesh.device(first_smaller ? 1 : 0);
  const std::uint64_t server = mesh.server();
  const std::uint64_t channel = mesh.general();

  smaller.cut_link(larger, server);
  smaller.dial(larger, server);
  larger.dial(smaller, server);
  ASSERT_TRUE(run_until({&smaller}, [&] {
    return smaller.links_to(larger, server) == 2 && smaller.linked_to(larger, server);
  }));
  run_until({&smaller}, [] { return false; }, std::chrono::milliseconds(100));
  std::vector<std::string> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back("while doubled " + std::to_string(i));
    ASSERT_TRUE(say(smaller, server, channel, sent.back()));
  }
  const auto holds_all = [&] {
    for (const std::string& text : sent) {
      if (!only_post(larger, server, channel, text)) return false;
    }
    return true;
  };
  EXPECT_TRUE(run_until({&larger}, holds_all, std::chrono::seconds(5)))
      << "posts on the link given up were lost";

  ASSERT_TRUE(mesh.run([&] {
    return smaller.links_to(larger, server) == 1 && larger.links_to(smaller, server) == 1;
  })) << smaller.links_to(larger, server) << " and " << larger.links_to(smaller, server)
      << " links after settling";
  EXPECT_TRUE(smaller.linked_to(larger, server));
  EXPECT_TRUE(larger.linked_to(smaller, server));
  // The one left is the one the smaller key dialled, seen from either end.
  for (const auto& [id, link] : smaller.node().links()) {
    if (link.server_id == server && link.peer == larger.key()) {
      EXPECT_TRUE(link.dialed_here);
    }
  }
  for (const auto& [id, link] : larger.node().links()) {
    if (link.server_id == server && link.peer == smaller.key()) {
      EXPECT_FALSE(link.dialed_here);
    }
  }
  // And it carries what comes next, both ways.
  ASSERT_TRUE(say(larger, server, channel, "after"));
  ASSERT_TRUE(say(smaller, server, channel, "and back"));
  EXPECT_TRUE(mesh.run([&] {
    return only_post(smaller, server, channel, "after") &&
           only_post(larger, server, channel, "and back");
  }));
}

}  // namespace
}  // namespace qv::test
