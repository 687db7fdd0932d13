/*
 * Owns the node and the one worker thread that drives it. Client::start builds everything before
 * the thread exists; from then on the worker and the interface share state_ under mutex_, while
 * park_mutex_ guards only the worker's sleep. Each pass steps the node, runs media in locked and
 * unlocked stretches, asks for a repaint if something changed, and chooses how long to sleep.
 * close() undoes this in order: worker, backup job, then video worker and node.
 */
#include "client/client.h"

#include <system_error>
#include <utility>

#include "client/presence_mask.h"
#include "media/video/capture_sources.h"
#include "node/files/shared_files.h"
#include "platform/thread_name.h"
#include "store/settings.h"

namespace qv {

// The first match wins, so a node in voice gets the media pause even when it also has connected
// peers.
std::chrono::milliseconds park_duration(const Node& node) {
  if (node.voice() || node.watching() || node.broadcasting()) return kParkMedia;
  if (node.join_pending() || node.any_connected_peers()) return kParkConnected;
  return kParkIdle;
}

Result<std::unique_ptr<Client>> Client::start(const std::filesystem::path& profile_folder,
                                              std::string mailbox_base_url, NodeEnvironment env,
                                              std::shared_ptr<RepaintHandle> repaint,
                                              AudioHostFactory audio_hosts) {
  // Made before the node, because the media engines keep a reference to its state_; being on the
  // heap, that state keeps its address when the pointer is returned. An env that brings its own
  // media leaves audio_hosts unused.
  std::unique_ptr<Client> client(new Client());
  if (!env.media) {
    env.media = std::make_unique<ClientMedia>(
        std::make_unique<AudioMedia>(client->state_, env.clock, std::move(audio_hosts)),
        client->state_, env.clock);
  }
  QV_TRY(std::unique_ptr<Node> node,
         Node::start(profile_folder, std::move(mailbox_base_url), std::move(env)));
  if (node->servers().empty()) {
    QV_CHECK(
        node->create_server_with_new_key(std::string(kStarterServerName), kStarterServerColour));
  }
  AudioSettings audio;
  // Settings that no longer read fall back to the defaults: a damaged audio record is no
  // reason to keep the user out of the profile.
  if (auto stored = node->store().get_setting<AudioSettings>(setting_key::kAudio); !stored) {
    node->notices().push_owned(std::move(stored.error().message));
  } else if (*stored) {
    audio = std::move(**stored);
  }

  client->state_.node = std::move(node);
  client->state_.audio = std::move(audio);
  client->state_.video_sources = open_capture_source;
  client->repaint_ = std::move(repaint);
  // Set before the thread starts, since run_worker ends as soon as it reads false. The state above
  // is filled in without the lock because no other thread can see it yet.
  client->running_ = true;
  try {
    // The raw pointer stays valid for the thread's whole life: the destructor calls close(), which
    // joins it.
    client->worker_ = std::thread([raw = client.get()] { raw->run_worker(); });
  } catch (const std::system_error&) {
    client->running_ = false;
    return fail("Couldn’t start the audio and network worker");
  }
  return client;
}

Status Client::go_live(std::uint64_t server, std::uint64_t channel, std::string title,
                       CaptureKind kind, std::uint32_t id, std::uint8_t level) {
  std::lock_guard lock(mutex_);
  return go_live_locked(state_, server, channel, std::move(title), kind, id, level);
}

// For callers that already hold the client's lock. The broadcast starts first because the video
// worker needs its stream id; if capture then fails, the broadcast is ended again so that none is
// left without a picture source. A refused broadcast leaves the current video worker as it is.
Status go_live_locked(ClientState& state, std::uint64_t server, std::uint64_t channel,
                      std::string title, CaptureKind kind, std::uint32_t id, std::uint8_t level) {
  if (!state.node) return fail("Server not found");
  Node& node = *state.node;
  QV_TRY(const std::uint64_t stream_id,
         node.start_broadcast(server, channel, std::move(title), level));
  state.video_worker.reset();
  state.video_preview.reset();
  auto worker = start_video_worker(kind, id, stream_id, node.clock(), state.video_sources);
  if (!worker) {
    node.end_broadcast();
    return tl::unexpected(std::move(worker.error()));
  }
  state.video_worker = std::move(*worker);
  return {};
}

void Client::stop_live() {
  std::unique_ptr<VideoWorker> stopped;
  {
    std::lock_guard lock(mutex_);
    if (state_.node) state_.node->end_broadcast();
    stopped = std::move(state_.video_worker);
    state_.video_preview.reset();
  }
  // `stopped` goes here, outside the lock: its thread ends within a frame, and the worker
  // need not wait for that.
}

Client::~Client() { close(); }

// Can be called again: the thread is then no longer joinable, and the rest is already empty. The
// worker is joined before the node is dropped because its pass uses the node, also outside the
// lock.
void Client::close() {
  if (worker_.joinable()) {
    running_ = false;
    // Without this the worker would sleep out its current pause before noticing that running_ is
    // false.
    unpark();
    worker_.join();
  }
  // Joined outside the lock: the job's last step asks the interface for a frame, and that may
  // need the lock.
  std::jthread backup;
  {
    std::lock_guard lock(mutex_);
    backup = std::move(state_.backup.thread);
  }
  if (backup.joinable()) backup.join();
  std::lock_guard lock(mutex_);
  state_.video_worker.reset();
  state_.node.reset();
}

// Works in three steps so that the lock is not held while the file is stored: check under the
// lock, store without it, post under it again. Checking first means a refused post costs no file
// work. The profile path is copied out because the node may only be used under the lock.
Status Client::share_file(std::uint64_t server, std::uint64_t channel,
                          const std::filesystem::path& path, std::string text,
                          RandomSource& random) {
  std::filesystem::path profile;
  QV_CHECK(with_state([&](ClientState& state) -> Status {
    QV_CHECK(state.node->check_share(server, channel, text));
    profile = state.node->store().folder();
    return {};
  }));
  QV_TRY(FileOffer offer, store_shared_file(profile, path, random));
  return with_state([&](ClientState& state) {
    return state.node->post_shared_file(server, channel, std::move(offer), std::move(text));
  });
}

// The flag is set under the mutex, so a wake-up cannot fall between the worker's check and its
// sleep. One that comes during a pass is kept and makes the next wait return at once; several
// before that wait count as one.
void Client::unpark() {
  {
    std::lock_guard lock(park_mutex_);
    unparked_ = true;
  }
  park_.notify_one();
}

void Client::run_worker() {
  set_current_thread_name(kDeviceThreadName);
  while (running_) {
    const std::chrono::milliseconds park = worker_tick();
    last_park_ms_ = park.count();
    ++ticks_;
    std::unique_lock lock(park_mutex_);
    park_.wait_for(lock, park, [&] { return unparked_ || !running_; });
    unparked_ = false;
  }
}

// Needs the lock and an open node. The flag is only ever set here, so a change stays marked until
// its reader clears it.
void Client::publish_presence_mask() {
  const std::uint8_t mask = presence_mask(*state_.node);
  if (mask != state_.presence_mask) {
    state_.presence_mask = mask;
    state_.presence_mask_changed = true;
  }
}

std::chrono::milliseconds Client::worker_tick() {
  std::unique_lock lock(mutex_);
  if (!state_.node) return kParkIdle;
  Node& node = *state_.node;
  node.step();

  const auto now = node.clock().now();
  // A link still waiting is not overwritten, as no new one is taken meanwhile.
  if (!state_.pending_join_link &&
      (!state_.last_review_check || now - *state_.last_review_check >= kReviewInvitationInterval)) {
    // Noted before the attempt, so a failing read gives one notice per interval and not one per
    // pass.
    state_.last_review_check = now;
    auto taken = node.store().take_review_invitation();
    if (!taken) {
      node.notices().push_owned(std::move(taken.error().message));
    } else if (*taken) {
      state_.pending_join_link = std::move(**taken);
      node.note_change();
      if (repaint_) repaint_->request_attention();
    }
  }

  publish_presence_mask();
  node.media().tick(node, now);
  // Opening devices and decoding can take long, and the interface must be able to use the state
  // meanwhile. close() joins this thread before dropping the node, so it does not take it away
  // during this stretch.
  lock.unlock();
  node.media().open_devices();
  node.media().decode_received_video();
  lock.lock();
  if (!state_.node) return kParkIdle;
  node.media().publish_decoded_video(node);
  // Waiting notices ask for a frame on every pass until they are taken, even when the counter
  // still equals the one last painted.
  if (repaint_ && (node.change_counter() != repainted_counter_ || !node.notices().empty())) {
    repainted_counter_ = node.change_counter();
    repaint_->request_repaint();
  }
  return park_duration(node);
}

}  // namespace qv
