// The worker with the audio engine, on fake audio hosts the test configures: what it opens when
// the user joins voice, how it parks, and what it does when devices fail.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "desk_host.h"
#include "media/audio/audio_engine.h"
#include "media/audio/find_audio_device.h"
#include "support/manual_clock.h"
#include "support/node_fakes.h"
#include "support/seeded_random.h"
#include "support/temp_dir.h"

namespace qv::test {
namespace {

constexpr std::string_view kMailbox = "https://127.0.0.1:1/mail";

// A fixed seed, all zero but its first byte, gives the test's random source the same start in each
// run.
Bytes32 test_seed() {
  Bytes32 seed{};
  seed[0] = 52;
  return seed;
}

class VoiceWorkerTest : public ::testing::Test {
 protected:
  // Each host the worker makes gets these devices; both are the defaults.
  void start(bool microphone, bool speakers) {
    // Written without the lock, so call start() only while no client is running. A second start
    // then counts its own hosts from zero.
    hosts_made_ = 0;
    // The two flags are captured by value because the worker can call this after start() has
    // returned. The caller gets ownership of the host, and host_ keeps only a plain pointer to it
    // for the tests to look through.
    auto hosts = [this, microphone, speakers] {
      auto host = desk_host(microphone, speakers);
      std::lock_guard lock(hosts_mutex_);
      ++hosts_made_;
      host_ = host.get();
      return std::unique_ptr<AudioHost>(std::move(host));
    };
    NodeEnvironment env{clock_, random_};
    env.start_transport = fake_transport(network_);
    auto started =
        Client::start(dir_.path() / "profile", std::string(kMailbox), std::move(env), nullptr, hosts);
    ASSERT_TRUE(started) << started.error().message;
    client_ = std::move(*started);
  }

  // Takes the node's first server, so the profile must already hold one. The ASSERT and FAIL
  // return from the lambda alone: a failed join is recorded, but the test goes on to its next
  // wait.
  void join_lounge() {
    client_->with_state([](ClientState& state) {
      Node& node = *state.node;
      const ServerState& server = node.servers().begin()->second;
      for (const ChannelRecord& record : server.policy.channels) {
        if (record.channel.kind != ChannelKind::Voice) continue;
        ASSERT_TRUE(node.join_voice(VoiceSeat{server.id(), record.channel.id}));
        return;
      }
      FAIL() << "no voice channel";
    });
  }

  // Keeps the worker ticking until `done` holds under the lock, for at most five seconds.
  bool wait_for(const std::function<bool(ClientState&)>& done) {
    // The limit runs on the steady clock because clock_ is manual and no test here advances it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      // `done` runs inside with_state, and some conditions lock hosts_mutex_ there. Never call
      // with_state while holding hosts_mutex_, or the two locks would be taken in opposite orders.
      if (client_->with_state(done)) return true;
      client_->unpark();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Waits for the notice `text`, taking the notices before it.
  bool wait_for_notice(const std::string& text) {
    // Popped notices are gone for later waits, and those queued behind the match stay. Waiting
    // twice for the same text therefore needs the worker to post it twice.
    std::vector<std::string> seen;
    const bool found = wait_for([&](ClientState& state) {
      while (auto notice = state.node->notices().pop()) {
        seen.push_back(*notice);
        if (*notice == text) return true;
      }
      return false;
    });
    // On a timeout, list what did arrive, so that a changed wording shows up in the failure.
    if (!found) {
      for (const std::string& notice : seen) ADD_FAILURE() << "notice: " << notice;
    }
    return found;
  }

  int hosts_made() {
    std::lock_guard lock(hosts_mutex_);
    return hosts_made_;
  }

  TempDir dir_;
  std::shared_ptr<FakeNetwork> network_ = std::make_shared<FakeNetwork>();
  ManualClock clock_{1'767'000'000'000};
  SeededRandom random_{test_seed()};
  std::mutex hosts_mutex_;
  int hosts_made_ = 0;
  FakeAudioHost* host_ = nullptr;  // the newest host; valid while its engine runs
  // Declared last so that it is destroyed first: the host factory it was given uses this fixture's
  // mutex, counter and pointer.
  std::unique_ptr<Client> client_;
};

TEST_F(VoiceWorkerTest, InVoiceTheWorkerOpensBothDevicesAndParksFourMilliseconds) {
  start(true, true);
  join_lounge();
  // host_ is null until the worker makes its first host, hence the check before asking for
  // streams.
  ASSERT_TRUE(wait_for([&](ClientState&) {
    std::lock_guard lock(hosts_mutex_);
    return host_ && host_->stream(AudioDirection::Input) &&
           host_->stream(AudioDirection::Output) && client_->last_park() == kParkMedia;
  }));
  // One host serves both directions.
  EXPECT_EQ(hosts_made(), 1);

  // An empty seat leaves voice. The worker must then go back to the idle park without making
  // another host.
  client_->with_state([](ClientState& state) { ASSERT_TRUE(state.node->join_voice(std::nullopt)); });
  EXPECT_TRUE(wait_for([&](ClientState&) { return client_->last_park() == kParkIdle; }));
  EXPECT_EQ(hosts_made(), 1);
}

TEST_F(VoiceWorkerTest, WithoutSpeakersTheUserLeavesVoice) {
  start(true, false);
  join_lounge();
  // Missing speakers end the voice seat, whereas a missing microphone, in the next test, only
  // mutes the user.
  ASSERT_TRUE(wait_for_notice(std::string(kCouldNotOpenSpeakers) + ": " +
                              std::string(kNoAudioOutput)));
  client_->with_state([](ClientState& state) { EXPECT_FALSE(state.node->voice()); });
}

TEST_F(VoiceWorkerTest, WithoutAMicrophoneTheUserListensMutedUntilUnmuting) {
  start(false, true);
  join_lounge();
  const std::string listening = std::string(kListeningOnly) + std::string(kNoMicrophone);
  ASSERT_TRUE(wait_for_notice(listening));
  client_->with_state([](ClientState& state) {
    EXPECT_TRUE(state.node->voice());
    EXPECT_TRUE(state.node->muted());
    EXPECT_FALSE(state.node->deafened());
  });
  // Falling back to listening must not make a second host.
  EXPECT_EQ(hosts_made(), 1);

  // Wanting to talk again retries the microphone with a fresh host.
  client_->with_state([](ClientState& state) { state.node->set_mute_deafen(false, false); });
  // The factory still leaves out the microphone, so the retry ends in the same notice. The first
  // one was already popped, so this match is a new one.
  ASSERT_TRUE(wait_for_notice(listening));
  EXPECT_EQ(hosts_made(), 2);
}

TEST_F(VoiceWorkerTest, AStreamErrorLeavesVoiceWithItsText) {
  start(true, true);
  join_lounge();
  // The block below uses the output stream without a null check, so it must be open first.
  ASSERT_TRUE(wait_for([&](ClientState&) {
    std::lock_guard lock(hosts_mutex_);
    return host_ && host_->stream(AudioDirection::Output);
  }));
  {
    std::lock_guard lock(hosts_mutex_);
    host_->stream(AudioDirection::Output)->fail("The audio device stopped");
  }
  // The text given to fail() must reach the user unchanged behind the prefix.
  ASSERT_TRUE(wait_for_notice(std::string(kDeviceDisconnected) + "The audio device stopped"));
  client_->with_state([](ClientState& state) { EXPECT_FALSE(state.node->voice()); });
}

TEST_F(VoiceWorkerTest, SavedAudioSettingsAreWhatTheNextStartReads) {
  start(true, true);
  AudioSettings saved;
  saved.input_device = "Mic";
  saved.input_gain = 0.5f;
  saved.push_to_talk = true;
  client_->with_state([&](ClientState& state) {
    // The volume is keyed by the device's own public key, which is read from the running node.
    saved.member_volumes[state.node->device_public_key()] = 1.5f;
    ASSERT_TRUE(state.node->save_audio_settings(saved));
  });
  // start() replaces client_ only after the new client is up, so without this reset two clients
  // would hold the same profile at once.
  client_.reset();
  start(true, true);
  // dir_ is unchanged, so the second client reads the profile the first one wrote.
  client_->with_state([&](ClientState& state) { EXPECT_EQ(state.audio, saved); });
}

}  // namespace
}  // namespace qv::test
