#include "client/client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "model/admission.h"
#include "mail/store_owner_keys.h"
#include "store/profile_lock.h"
#include "support/manual_clock.h"
#include "support/node_fakes.h"
#include "support/seeded_random.h"
#include "support/temp_dir.h"

namespace qv::test {
namespace {

constexpr std::string_view kMailbox = "https://mailbox.example.org/mail";
// What Linux keeps of "quorveline-device": 15 bytes.
const std::string kShownWorkerName = std::string(kDeviceThreadName.substr(0, 15));

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

Bytes32 test_seed() {
  Bytes32 seed{};
  seed[0] = 51;
  return seed;
}

class ClientTest : public ::testing::Test {
 protected:
  NodeEnvironment environment() {
    NodeEnvironment env{clock_, random_};
    env.start_transport = fake_transport(network_);
    return env;
  }

  Result<std::unique_ptr<Client>> start() {
    return Client::start(dir_.path() / "profile", std::string(kMailbox), environment());
  }

  TempDir dir_;
  std::shared_ptr<FakeNetwork> network_ = std::make_shared<FakeNetwork>();
  ManualClock clock_{1'767'000'000'000};
  // Shared by every node of a test: a worker ticking a node without links draws nothing, so
  // only the test's own thread ever draws from it.
  SeededRandom random_{test_seed()};
};

TEST_F(ClientTest, FreshProfileGetsTheStarterServerOnce) {
  {
    auto client = start();
    ASSERT_TRUE(client) << client.error().message;
    (*client)->with_state([&](ClientState& state) {
      Node& node = *state.node;
      ASSERT_EQ(node.servers().size(), 1u);
      const ServerState& server = node.servers().begin()->second;
      EXPECT_EQ(server.policy.policy.name, "Rov Aredoda");
      EXPECT_EQ(server.policy.policy.mailbox_url, std::string(kMailbox));
      EXPECT_TRUE(node.is_owner(server));
      StoreOwnerKeys keys(node.store());
      EXPECT_TRUE(load_owner_key(keys, node.device_key(), server.id()).value());
    });
  }
  auto again = start();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)->with_state([](ClientState& state) { return state.node->servers().size(); }),
            1u);
}

TEST_F(ClientTest, WorkerRunsUnderItsNameAndParksLongWhenAlone) {
  auto client = start();
  ASSERT_TRUE(client) << client.error().message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((*client)->ticks() < 2 && std::chrono::steady_clock::now() < deadline) {
    (*client)->unpark();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE((*client)->ticks(), 2u);
  EXPECT_EQ(thread_names().count(kShownWorkerName), 1u);
  EXPECT_EQ((*client)->last_park(), kParkIdle);
}

TEST_F(ClientTest, SecondClientOnTheSameProfileFailsWithTheStoresMessage) {
  auto first = start();
  ASSERT_TRUE(first);
  auto second = start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kProfileAlreadyOpen);
}

TEST_F(ClientTest, CloseJoinsTheWorkerThenShutsTheTransportAndFreesTheProfile) {
  auto client = start();
  ASSERT_TRUE(client);
  std::optional<bool> worker_gone_at_shutdown;
  network_->on_shutdown = [&] {
    worker_gone_at_shutdown = thread_names().count(kShownWorkerName) == 0;
  };
  (*client)->close();
  EXPECT_EQ(worker_gone_at_shutdown, true);
  EXPECT_EQ(network_->shutdowns, 1);
  const std::uint64_t ticks = (*client)->ticks();
  (*client)->unpark();
  EXPECT_EQ((*client)->ticks(), ticks);
  (*client)->close();  // a second close does nothing
  EXPECT_EQ(network_->shutdowns, 1);
  EXPECT_TRUE(start());
}

TEST_F(ClientTest, ParkDurationFollowsWhatTheDeviceIsDoing) {
  auto client = start();
  ASSERT_TRUE(client);
  (*client)->close();  // tick by hand from here
  TempDir other;
  auto node = Node::start(other.path() / "p", std::string(kMailbox), environment());
  ASSERT_TRUE(node) << node.error().message;
  auto server = (*node)->create_server_with_new_key("Crew", 1);
  ASSERT_TRUE(server);
  EXPECT_EQ(park_duration(**node), kParkIdle);

  std::uint64_t voice = 0;
  for (const ChannelRecord& record : (*node)->servers().at(*server).policy.channels) {
    if (record.channel.kind == ChannelKind::Voice) voice = record.channel.id;
  }
  ASSERT_TRUE((*node)->join_voice(VoiceSeat{*server, voice}));
  EXPECT_EQ(park_duration(**node), kParkMedia);
  ASSERT_TRUE((*node)->join_voice(std::nullopt));
  ASSERT_TRUE((*node)->start_broadcast(*server, voice, "Live", 0));
  EXPECT_EQ(park_duration(**node), kParkMedia);
  (*node)->end_broadcast();

  // A confirmed peer on a link: the connected pace.
  const PeerDevice member(0x51);
  // Membership is needed for a link to be confirmed; the link itself is the test's own.
  auto key = (*node)->owner_mailbox_key(*server);
  ASSERT_TRUE(key);
  auto next = admit((*node)->servers().at(*server).policy, (*node)->device_key(),
                    member.public_key(), member.profile, OwnerMailboxKey(key->key.span()),
                    clock_, random_);
  ASSERT_TRUE(next);
  ASSERT_TRUE((*node)->apply_owner_policy(*next));
  TestLink link(5, member.public_key(), *server, false);
  NetEvent up(NetEvent::LinkUp{ContactHello{member.card(*server, clock_.now_ms()), std::nullopt},
                               std::move(link.link)});
  ASSERT_EQ(network_->events.try_push(up), PushStatus::kPushed);
  (*node)->step();
  EXPECT_EQ((*node)->connected_peers(*server), 1u);
  EXPECT_EQ(park_duration(**node), kParkConnected);
}

// The starter server's voice channel, for going live.
std::pair<std::uint64_t, std::uint64_t> starter_lounge(Client& client) {
  return client.with_state([](ClientState& state) {
    const auto& [id, server] = *state.node->servers().begin();
    for (const ChannelRecord& record : server.policy.channels) {
      if (record.channel.kind == ChannelKind::Voice) return std::pair{id, record.channel.id};
    }
    return std::pair{id, std::uint64_t{0}};
  });
}

bool wait_for(Client& client, const std::function<bool(ClientState&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (client.with_state(done)) return true;
    client.unpark();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST_F(ClientTest, GoingLiveRunsTheVideoThreadUntilStopLive) {
  auto client = start();
  ASSERT_TRUE(client) << client.error().message;
  const auto [server, lounge] = starter_lounge(**client);
  ASSERT_TRUE((*client)->go_live(server, lounge, "Pattern", CaptureKind::TestPattern, 0, 0));
  EXPECT_TRUE(wait_for(**client, [](ClientState& state) {
    return state.video_preview && state.video_preview->width == 640;
  }));
  EXPECT_EQ(thread_names().count(std::string(kVideoThreadName.substr(0, 15))), 1u);
  (*client)->stop_live();
  EXPECT_TRUE((*client)->with_state([](ClientState& state) {
    return !state.node->broadcasting() && !state.video_worker && !state.video_preview;
  }));
  EXPECT_EQ(thread_names().count(std::string(kVideoThreadName.substr(0, 15))), 0u);
}

TEST_F(ClientTest, ASourceThatCannotOpenEndsTheBroadcastWithItsText) {
  auto client = start();
  ASSERT_TRUE(client);
  (*client)->with_state([](ClientState& state) {
    state.video_sources = [](CaptureKind, std::uint32_t) -> Result<std::unique_ptr<FrameSource>> {
      return fail("Could not open camera: cannot open the device");
    };
  });
  const auto [server, lounge] = starter_lounge(**client);
  ASSERT_TRUE((*client)->go_live(server, lounge, "Cam", CaptureKind::Camera, 0, 0));
  std::optional<std::string> notice;
  EXPECT_TRUE(wait_for(**client, [&](ClientState& state) {
    if (!notice) notice = state.node->notices().pop();
    return notice && !state.node->broadcasting();
  }));
  EXPECT_EQ(notice, "Video stopped. Could not open camera: cannot open the device");
  // A refused title never starts the thread.
  EXPECT_EQ((*client)->go_live(server, lounge, "", CaptureKind::TestPattern, 0, 0).error().message,
            "Enter a stream title of 1–80 characters");
  EXPECT_TRUE((*client)->with_state([](ClientState& state) { return !state.video_worker; }));
}

}  // namespace
}  // namespace qv::test
