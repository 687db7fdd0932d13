// Client: the interface's handle on the open profile, and the device worker that drives it.
//
// The client owns the node inside ClientState, behind one lock that the interface holds for a
// whole frame and the worker for most of its tick. The worker thread ("quorveline-device")
// repeats one tick: the node's step, the hand-off check, the media steps, then it parks for as
// long as the tick says. Nothing wakes it on a network event, since events simply wait for the
// next tick; the interface unparks it after every frame so that what the user just did goes out
// at once.
//
// Closing (close() or the destructor) stops the worker and joins it first, then waits for a
// backup job still at work, then drops the node, which shuts the transport down and releases
// the profile.
//
// Thread-safety: every member may be called from any thread except the worker itself; the
// state is reached only through with_state(), which takes the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backup/backup_job.h"
#include "client/audio_media.h"
#include "client/video_media.h"
#include "media/video/frame_source.h"
#include "media/video/video_frame.h"
#include "media/video/video_worker.h"
#include "crypto/public_key.h"
#include "model/setting_values.h"
#include "node/node.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kDeviceThreadName = "quorveline-device";
inline constexpr std::chrono::milliseconds kParkMedia{4};
inline constexpr std::chrono::milliseconds kParkConnected{16};
inline constexpr std::chrono::milliseconds kParkIdle{80};
inline constexpr std::chrono::seconds kReviewInvitationInterval{1};
// The colour of the starter server: the first of the picker's server colours.
inline constexpr std::uint8_t kStarterServerColour = 1;

struct ClientState {
  std::unique_ptr<Node> node;
  // Devices by name, gains and member volumes, as the voice settings saved them.
  AudioSettings audio;
  // The voice settings set audio_devices_wanted when they open; the worker then lists the
  // system's devices off the lock and stores them in audio_devices (see AudioMedia).
  bool audio_devices_wanted = false;
  std::optional<AudioDeviceNames> audio_devices;
  // Held while the push-to-talk key is down; the window sets it.
  bool talk_key_held = false;
  // Written by the worker while in voice: when each peer was last heard, and our own level.
  std::map<PublicKey, std::chrono::steady_clock::time_point> speaking_times;
  float microphone_level = 0;
  std::optional<std::string> pending_join_link;
  std::optional<std::chrono::steady_clock::time_point> last_review_check;
  std::uint8_t presence_mask = 0;
  bool presence_mask_changed = false;
  // The own broadcast's capture thread while live, and its newest preview.
  std::unique_ptr<VideoWorker> video_worker;
  std::optional<BgraFrame> video_preview;
  // The newest decoded picture of the stream watched.
  std::optional<RgbaPicture> video_frame;
  // When the newest picture arrived, and a count that moves with every new picture or preview
  // (the window copies a picture into its texture once).
  std::optional<std::chrono::steady_clock::time_point> video_frame_at;
  std::uint64_t video_frame_serial = 0;
  std::uint64_t video_preview_serial = 0;
  // Opens what go_live() captures from: this machine's screens, windows and camera.
  SourceOpener video_sources;
  // The backup panel's job; its thread is joined when the client closes.
  BackupJob backup;
};

// The window's side of the worker: the worker asks for a frame when something the window shows
// may have changed, and for the user's attention when another start of the program handed over
// a join link. Both are called on the worker thread, with the lock held, and must return at once
// (they only post a wake-up to the window's event loop).
class RepaintHandle {
 public:
  virtual ~RepaintHandle() = default;
  virtual void request_repaint() = 0;
  virtual void request_attention() = 0;
};

// Client::go_live for a caller that holds the client's lock already (the dialogs).
Status go_live_locked(ClientState& state, std::uint64_t server, std::uint64_t channel,
                      std::string title, CaptureKind kind, std::uint32_t id, std::uint8_t level);

// How long the worker parks after a tick: short while media flows, longer while peers are
// connected or a join waits, longest when the device is alone.
std::chrono::milliseconds park_duration(const Node& node);

class Client {
 public:
  // Starts the node, gives a profile without servers its starter server, reads the audio
  // settings and starts the worker. `repaint`, when given, hears from the worker after every
  // tick in which the node's change counter moved or a notice waits, and when a join link
  // arrives; without one (tests, benchmarks) nobody is told. Unless `env` brings its own media
  // engine, the node's is the audio engine, opening its devices through hosts made by
  // `audio_hosts`.
  static Result<std::unique_ptr<Client>> start(const std::filesystem::path& profile_folder,
                                               std::string mailbox_base_url, NodeEnvironment env,
                                               std::shared_ptr<RepaintHandle> repaint = nullptr,
                                               AudioHostFactory audio_hosts = portaudio_hosts());

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Stops and joins the worker and a running backup job's thread, then drops the node. Later
  // calls do nothing.
  void close();

  // Runs `f(ClientState&)` with the lock held and returns what it returns.
  template <class F>
  decltype(auto) with_state(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

  // Goes live in the voice channel with the source (`kind`, `id`) at `level`. A failure to
  // start the capture ends the broadcast again, with the capture's text.
  Status go_live(std::uint64_t server, std::uint64_t channel, std::string title,
                 CaptureKind kind, std::uint32_t id, std::uint8_t level);
  void stop_live();

  // Shares the file at `path` in the channel with `text`: the checks and the posting take the
  // lock, the copy into the profile's attachments (up to a whole file's worth read, written,
  // flushed and hashed) is made without it, so frames and the worker go on meanwhile. `random`
  // names the temporary copy and is used from the calling thread (system_random() in the
  // program). Not after close().
  Status share_file(std::uint64_t server, std::uint64_t channel, const std::filesystem::path& path,
                    std::string text, RandomSource& random);

  // Wakes the worker for a tick now.
  void unpark();

  // One tick of the worker, taking the lock itself; returns how long to park.
  std::chrono::milliseconds worker_tick();

  // Ticks the worker has completed, for tests that wait on it.
  std::uint64_t ticks() const { return ticks_.load(); }
  // The last park duration the worker chose.
  std::chrono::milliseconds last_park() const {
    return std::chrono::milliseconds(last_park_ms_.load());
  }

 private:
  Client() = default;
  void run_worker();
  void publish_presence_mask();

  std::mutex mutex_;
  ClientState state_;
  std::shared_ptr<RepaintHandle> repaint_;
  std::uint64_t repainted_counter_ = 0;  // the change counter the window last heard of

  std::atomic<bool> running_{false};
  std::mutex park_mutex_;
  std::condition_variable park_;
  bool unparked_ = false;
  std::thread worker_;
  std::atomic<std::uint64_t> ticks_{0};
  std::atomic<std::int64_t> last_park_ms_{0};
};

}  // namespace qv
