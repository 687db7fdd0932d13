/*
 * Runs a real Client, with its worker thread, on a temporary profile folder, a fake network and a
 * clock that moves only when a test advances it. Tests look at the node through with_state, wake
 * the worker with unpark and poll against a real-time limit, because the worker's ticks happen on
 * another thread. Peers appear when a test pushes a link event into the fake network's queue,
 * which the next step of a node picks up. Thread checks read names from /proc, so they need Linux.
 * Where exact steps matter, a test closes the client and steps a separate Node by hand.
 */
#include "client/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "model/admission.h"
#include "model/invite.h"
#include "mail/store_owner_keys.h"
#include "store/attachments.h"
#include "store/hand_off.h"
#include "store/profile_lock.h"
#include "support/manual_clock.h"
#include "support/node_fakes.h"
#include "support/seeded_random.h"
#include "support/temp_dir.h"

namespace qv::test {
namespace {

// A loopback address, so mailbox requests stay on this machine. The starter server is expected to
// carry exactly this text.
constexpr std::string_view kMailbox = "https://127.0.0.1:1/mail";
// What Linux keeps of "quorveline-device": 15 bytes.
const std::string kShownWorkerName = std::string(kDeviceThreadName.substr(0, 15));

// Being a set, it tells whether a name is present and not how many threads bear it. A thread that
// ends between the listing and the read merely adds an empty name.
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

// Counts what the worker asks of the window.
class CountingRepaint final : public RepaintHandle {
 public:
  void request_repaint() override { ++repaints; }
  void request_attention() override { ++attentions; }
  // Atomic because the worker counts up while the test's thread reads.
  std::atomic<int> repaints{0};
  std::atomic<int> attentions{0};
};

Bytes32 test_seed() {
  Bytes32 seed{};
  seed[0] = 51;
  return seed;
}

// The fixture's members outlive every client declared in a test body, so the network, clock and
// random source remain valid until the worker is gone.
class ClientTest : public ::testing::Test {
 protected:
  // Every environment refers to the same clock, random source and fake network, so two nodes in
  // one test would also share one event queue.
  NodeEnvironment environment() {
    NodeEnvironment env{clock_, random_};
    env.start_transport = fake_transport(network_);
    return env;
  }

  // Uses the same profile folder on each call: a second start reopens what the first one stored,
  // or is refused while the first is still open.
  Result<std::unique_ptr<Client>> start(std::shared_ptr<RepaintHandle> repaint = nullptr) {
    return Client::start(dir_.path() / "profile", std::string(kMailbox), environment(),
                         std::move(repaint));
  }


  TempDir dir_;
  std::shared_ptr<FakeNetwork> network_ = std::make_shared<FakeNetwork>();
  ManualClock clock_{1'767'000'000'000};
  // Shared by every node of a test: a worker ticking a node without links draws nothing, so
  // only the test's own thread ever draws from it.
  SeededRandom random_{test_seed()};
};

// The inner block lets the first client go before the second start, which would otherwise be
// refused because the profile is in use. The count is still one afterwards, so the starter server
// was loaded and not made again.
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
      // Reads the owner key back from the store, which shows that it was saved and not merely held
      // in memory.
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
  // Measured with the steady clock, since clock_ stands still here and would never reach a limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((*client)->ticks() < 2 && std::chrono::steady_clock::now() < deadline) {
    (*client)->unpark();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The loop ends on success and on timeout alike; this check tells the two apart.
  ASSERT_GE((*client)->ticks(), 2u);
  EXPECT_EQ(thread_names().count(kShownWorkerName), 1u);
  EXPECT_EQ((*client)->last_park(), kParkIdle);
}

// Waits up to 5 s for `done`, waking the worker meanwhile.
template <class F>
bool wait_for(Client& client, F&& done) {
  // The condition is tested before the time limit, so one that already holds returns true at once
  // without waking the worker. It is called without the client's lock and has to use atomics or
  // call with_state itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    client.unpark();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(ClientTest, WorkerAsksForAFrameWhenSomethingChangedAndForAttentionOnAJoinLink) {
  auto repaint = std::make_shared<CountingRepaint>();
  auto client = start(repaint);
  ASSERT_TRUE(client) << client.error().message;
  // The starter server moved the change counter: the first tick asks for a frame.
  ASSERT_TRUE(wait_for(**client, [&] { return repaint->repaints > 0; }));

  // A notice waiting to be shown asks for a frame even though nothing else changed.
  const int before = repaint->repaints;
  (*client)->with_state([](ClientState& state) { state.node->notices().push("Hello"); });
  // The count was taken before the notice was pushed; taken afterwards, it might already include
  // the request this waits for.
  ASSERT_TRUE(wait_for(**client, [&] { return repaint->repaints > before; }));
  (*client)->with_state([](ClientState& state) { state.node->notices().pop(); });

  // A join link handed over by a second start asks for the user's attention.
  EXPECT_EQ(repaint->attentions, 0);
  Invite invite;
  invite.server_id = 42;
  invite.owner = PeerDevice(0x52).public_key();
  invite.addresses = {SocketAddress::v4({127, 0, 0, 1}, 4433)};
  invite.token.fill(0x5A);
  // One hour ahead in milliseconds, so the one-second advance further down leaves the invitation
  // valid.
  invite.expires = clock_.now_ms() + 3'600'000;
  const std::string link = encode_invite(invite);
  // Plays the part of the second start: it uses the running client's profile folder and clock but
  // makes no client of its own.
  const auto handed = hand_off_invitation(dir_.path() / "profile", link, clock_);
  ASSERT_TRUE(handed) << handed.error().message;
  ASSERT_TRUE(*handed);
  // The worker looks for handed-over links once a second.
  clock_.advance(std::chrono::seconds(1));
  // Polling alone would not be enough: the once-a-second look goes by the manual clock, and
  // without the advance above this would time out after 5 s.
  ASSERT_TRUE(wait_for(**client, [&] { return repaint->attentions > 0; }));
  EXPECT_EQ((*client)->with_state([](ClientState& state) { return state.pending_join_link; }),
            std::optional<std::string>(link));
}

// The first client has to stay in scope, as it is what keeps the profile taken. The exact text is
// compared because it is what start hands back to its caller.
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
  // Stays empty if the hook never runs, so the comparison with true fails in that case too, not
  // only when the worker is still there.
  std::optional<bool> worker_gone_at_shutdown;
  network_->on_shutdown = [&] {
    // A joined thread can stay listed in /proc for a moment while the kernel finishes its exit;
    // a worker still running would stay listed for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (thread_names().count(kShownWorkerName) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker_gone_at_shutdown = thread_names().count(kShownWorkerName) == 0;
  };
  (*client)->close();
  EXPECT_EQ(worker_gone_at_shutdown, true);
  EXPECT_EQ(network_->shutdowns, 1);
  // Read after close, when no worker is left to tick, so the unpark that follows must leave the
  // number as it is.
  const std::uint64_t ticks = (*client)->ticks();
  (*client)->unpark();
  EXPECT_EQ((*client)->ticks(), ticks);
  (*client)->close();  // a second close does nothing
  EXPECT_EQ(network_->shutdowns, 1);
  // Starting on the same folder while the closed client object still exists shows that close
  // itself released the profile, not the destructor.
  EXPECT_TRUE(start());
}

// A backup job still at work when the client closes is waited for, to its last step, before
// the profile is let go.
TEST_F(ClientTest, CloseWaitsForARunningBackupJob) {
  auto client = start();
  ASSERT_TRUE(client);
  std::atomic<bool> job_done{false};
  // Recorded inside the shutdown hook to prove the order: a flag read only after close could not
  // tell whether the job ended before or after the transport was shut.
  std::optional<bool> job_done_at_shutdown;
  network_->on_shutdown = [&] { job_done_at_shutdown = job_done.load(); };
  const Status started = (*client)->with_state([&](ClientState& state) {
    const std::string passphrase = "a long enough passphrase";
    state.backup.passphrase = SecretBuffer(as_bytes(passphrase));
    state.backup.confirmation = SecretBuffer(as_bytes(passphrase));
    return start_backup_job(
        state.backup,
        [&] {
          // The pause keeps the job busy while close is called, and the flag is set only after it,
          // so a true value means the job was waited for and not abandoned.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          job_done = true;
        },
        dir_.path(), dir_.path() / "profile", dir_.path() / "copy.qvbackup");
  });
  ASSERT_TRUE(started) << started.error().message;
  (*client)->close();
  EXPECT_TRUE(job_done.load());
  EXPECT_EQ(job_done_at_shutdown, true);
}

TEST_F(ClientTest, ParkDurationFollowsWhatTheDeviceIsDoing) {
  auto client = start();
  ASSERT_TRUE(client);
  (*client)->close();  // tick by hand from here
  // A second folder gives this node a profile of its own. With the client's worker joined, only
  // this thread draws from random_ and takes events from the shared network.
  TempDir other;
  auto node = Node::start(other.path() / "p", std::string(kMailbox), environment());
  ASSERT_TRUE(node) << node.error().message;
  auto server = (*node)->create_server_with_new_key("Crew", 1);
  ASSERT_TRUE(server);
  EXPECT_EQ(park_duration(**node), kParkIdle);

  // Keeps 0 if no voice channel is found; if there were several, the last one would win.
  std::uint64_t voice = 0;
  for (const ChannelRecord& record : (*node)->servers().at(*server).policy.channels) {
    if (record.channel.kind == ChannelKind::Voice) voice = record.channel.id;
  }
  ASSERT_TRUE((*node)->join_voice(VoiceSeat{*server, voice}));
  EXPECT_EQ(park_duration(**node), kParkMedia);
  // Voice is left before the broadcast starts, so the media pace seen next can come only from the
  // broadcast. The broadcast is ended in turn before the connected pace is checked.
  ASSERT_TRUE((*node)->join_voice(std::nullopt));
  ASSERT_TRUE((*node)->start_broadcast(*server, voice, "Live", 0));
  EXPECT_EQ(park_duration(**node), kParkMedia);
  (*node)->end_broadcast();

  // A confirmed peer on a link: the connected pace.
  const PeerDevice member(0x51);
  // Membership is needed for a link to be confirmed; the link itself is the test's own.
  auto key = (*node)->owner_mailbox_key(*server);
  ASSERT_TRUE(key);
  // Makes the follow-up policy that includes the member, signed with this node's device key. It
  // must be applied before the link event is stepped.
  auto next = admit((*node)->servers().at(*server).policy, (*node)->device_key(),
                    member.public_key(), member.profile, OwnerMailboxKey(key->key.span()),
                    clock_, random_);
  ASSERT_TRUE(next);
  ASSERT_TRUE((*node)->apply_owner_policy(*next));
  TestLink link(5, member.public_key(), *server, false);
  NetEvent up(NetEvent::LinkUp{ContactHello{member.card(*server, clock_.now_ms()), std::nullopt},
                               std::move(link.link)});
  // Pushing only queues the event; the node learns of the link in the step that follows.
  ASSERT_EQ(network_->events.try_push(up), PushStatus::kPushed);
  (*node)->step();
  EXPECT_EQ((*node)->connected_peers(*server), 1u);
  EXPECT_EQ(park_duration(**node), kParkConnected);
}

// The starter server's voice channel, for going live.
std::pair<std::uint64_t, std::uint64_t> starter_lounge(Client& client) {
  // Copies the two ids out under the lock, so nothing refers to the state afterwards. Takes the
  // first server and its first voice channel, with channel 0 when there is none; that zero is
  // typed so that both returns deduce the same pair.
  return client.with_state([](ClientState& state) {
    const auto& [id, server] = *state.node->servers().begin();
    for (const ChannelRecord& record : server.policy.channels) {
      if (record.channel.kind == ChannelKind::Voice) return std::pair{id, record.channel.id};
    }
    return std::pair{id, std::uint64_t{0}};
  });
}

// Unlike wait_for, this runs the condition inside with_state, so it may read the state directly
// and sees the fields it compares at one moment.
bool wait_for_state(Client& client, const std::function<bool(ClientState&)>& done) {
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
  // The source is a test pattern, so no camera or screen is needed. The preview that appears in
  // the state afterwards shows that frames are arriving.
  ASSERT_TRUE((*client)->go_live(server, lounge, "Pattern", CaptureKind::TestPattern, 0, 0));
  EXPECT_TRUE(wait_for_state(**client, [](ClientState& state) {
    return state.video_preview && state.video_preview->width == 640;
  }));
  // The name is cut to 15 bytes because Linux keeps no more of a thread's name; the full name
  // might never match.
  EXPECT_EQ(thread_names().count(std::string(kVideoThreadName.substr(0, 15))), 1u);
  (*client)->stop_live();
  // Checked once, without polling: the broadcast, the worker and the preview must all be gone by
  // the time stop_live returns.
  EXPECT_TRUE((*client)->with_state([](ClientState& state) {
    return !state.node->broadcasting() && !state.video_worker && !state.video_preview;
  }));
  EXPECT_EQ(thread_names().count(std::string(kVideoThreadName.substr(0, 15))), 0u);
}

TEST_F(ClientTest, ASourceThatCannotOpenEndsTheBroadcastWithItsText) {
  auto client = start();
  ASSERT_TRUE(client);
  (*client)->with_state([](ClientState& state) {
    // Replaced before going live, so the failure does not depend on whether the machine has a
    // camera.
    state.video_sources = [](CaptureKind, std::uint32_t) -> Result<std::unique_ptr<FrameSource>> {
      return fail("Could not open camera: cannot open the device");
    };
  });
  const auto [server, lounge] = starter_lounge(**client);
  // Going live still succeeds here; the failure to open the source arrives later, as a notice.
  ASSERT_TRUE((*client)->go_live(server, lounge, "Cam", CaptureKind::Camera, 0, 0));
  std::optional<std::string> notice;
  EXPECT_TRUE(wait_for_state(**client, [&](ClientState& state) {
    // pop takes the notice out of the queue, so the first one is kept across polls: the broadcast
    // may be seen to end only on a later round.
    if (!notice) notice = state.node->notices().pop();
    return notice && !state.node->broadcasting();
  }));
  EXPECT_EQ(notice, "Video stopped. Could not open camera: cannot open the device");
  // A refused title never starts the thread.
  EXPECT_EQ((*client)->go_live(server, lounge, "", CaptureKind::TestPattern, 0, 0).error().message,
            "Enter a stream title of 1–80 characters");
  // Also covers the camera attempt before it, whose worker must have been cleared from the same
  // field.
  EXPECT_TRUE((*client)->with_state([](ClientState& state) { return !state.video_worker; }));
}

// Names the temporary copy of a shared file, and looks on the way whether another thread can
// take the client's lock while the copy is made.
class LockProbe final : public RandomSource {
 public:
  // The client must outlive the probe. The destructor of a future from std::async waits for its
  // thread, so the probe must also be destroyed while the client's lock can be taken.
  explicit LockProbe(Client& client) : client_(client) {}

  void fill(std::span<std::uint8_t> out) override {
    // Only the first request for bytes starts the thread; later ones just pass random bytes on.
    if (!other_thread_.valid()) {
      other_thread_ = std::async(std::launch::async,
                                 [this] { client_.with_state([](ClientState&) {}); });
      // The time limit avoids a deadlock: if the sharing thread held the lock, the other thread
      // could not finish until this call returned, so after 5 s the answer is simply false.
      lock_was_free_ =
          other_thread_.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    system_random().fill(out);
  }
  // Tells a lock that was held from a probe that was never used, since lock_was_free() is false in
  // both cases.
  bool asked() const { return other_thread_.valid(); }
  bool lock_was_free() const { return lock_was_free_; }

 private:
  Client& client_;
  // Kept until the probe goes, after the share: had the lock been held, the other thread
  // would get it only then.
  std::future<void> other_thread_;
  bool lock_was_free_ = false;
};

TEST_F(ClientTest, SharingAFileCopiesItWithoutTheLock) {
  auto started = start();
  ASSERT_TRUE(started) << started.error().message;
  Client& client = **started;
  const PeerDevice member(0x52);
  std::uint64_t server = 0;
  std::uint64_t text = 0;
  // Finds the text channel and admits the member in one turn under the lock. An ASSERT that fails
  // in here leaves only the lambda, not the test.
  client.with_state([&](ClientState& state) {
    Node& node = *state.node;
    server = node.servers().begin()->first;
    for (const ChannelRecord& record : node.servers().at(server).policy.channels) {
      if (record.channel.kind == ChannelKind::Text) text = record.channel.id;
    }
    auto key = node.owner_mailbox_key(server);
    ASSERT_TRUE(key);
    auto next = admit(node.servers().at(server).policy, node.device_key(), member.public_key(),
                      member.profile, OwnerMailboxKey(key->key.span()), clock_, random_);
    ASSERT_TRUE(next);
    ASSERT_TRUE(node.apply_owner_policy(*next));
  });
  // A member online, so that the file has somewhere to go.
  TestLink online(6, member.public_key(), server, false);
  NetEvent up(NetEvent::LinkUp{ContactHello{member.card(server, clock_.now_ms()), std::nullopt},
                               std::move(online.link)});
  ASSERT_EQ(network_->events.try_push(up), PushStatus::kPushed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The client's own worker handles the event here, so the test polls for the connection instead
  // of stepping the node.
  while (client.with_state([&](ClientState& state) {
           return state.node->connected_peers(server);
         }) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    client.unpark();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The result is dropped on purpose: this takes away what was sent while the link came up, so
  // that the single packet counted below comes from the share.
  online.sent();

  TempDir files;
  const std::filesystem::path path = files.path() / "notes.txt";
  // The temporary stream closes at the end of the statement, so the contents are on disk before
  // the file is shared.
  std::ofstream(path) << "shared with the crew";
  {
    // The block ends the probe, and with it the wait for its thread, before the sent packets are
    // looked at.
    LockProbe probe(client);
    Status shared = client.share_file(server, text, path, "have a look", probe);
    ASSERT_TRUE(shared) << shared.error().message;
    ASSERT_TRUE(probe.asked());
    EXPECT_TRUE(probe.lock_was_free());
  }
  const auto packets = online.sent_of<ControlPacket::ChannelPacket>();
  ASSERT_EQ(packets.size(), 1u);
  const auto& body = std::get<EntryBody::Message>(packets[0].entry.body.value);
  ASSERT_TRUE(body.file);
  // The offer carries the bare file name, without the folder it was shared from.
  EXPECT_EQ(body.file->name, "notes.txt");
  // The sharing device keeps its own copy in the profile, stored under the hash the message
  // announces.
  EXPECT_TRUE(std::filesystem::exists(attachment_path(dir_.path() / "profile", body.file->hash)));
}

}  // namespace
}  // namespace qv::test
