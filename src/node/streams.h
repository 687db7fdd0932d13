// Streams: going live, watching a member's stream, and the quality a viewer receives.
//
// Owns, on the streamer's side: the broadcast (server, channel, title, stream id, level), the
// flag that a key frame is wanted, and the counters of video queued and frames dropped; per
// link, what the peer watches of ours (LinkState::media, set by its watch requests). On the
// viewer's side: the stream watched (streamer, server, stream id, channel, level), the level
// asked for when watching began (the ceiling adaptation never goes above), the adaptation
// timers, a watch waiting for its streamer to come back (kPendingWatchTime after its link
// dropped), and the queue of received frames waiting for the worker's decoder.
//
// Every frame goes out once encoded and is shared by its viewers; each viewer's right to
// watch is checked again before each frame and whenever rights may have changed, so a member
// who lost View channels or Watch streams stops receiving at once. A viewer whose link
// refused a frame gets only key frames until one goes through.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "crypto/public_key.h"
#include "model/control_packet.h"
#include "model/media_packets.h"
#include "model/video_quality.h"
#include "net/net_event.h"
#include "node/link_state.h"
#include "node/node_context.h"
#include "platform/result.h"

namespace qv {

class Presences;

inline constexpr std::chrono::seconds kPendingWatchTime{35};
inline constexpr std::size_t kReceivedVideoCapacity = 64;
inline constexpr std::size_t kMaxStreamTitle = 80;
// Adaptation: a gap this long steps down; a gap longer than the window gap restarts the smooth
// window; a step up needs this many frames in the window and 30 s × 2^min(changes, 3) of it.
inline constexpr std::chrono::seconds kStepDownGap{4};
inline constexpr std::chrono::milliseconds kSmoothWindowGap{1800};
inline constexpr std::uint32_t kStepUpFrames = 20;
inline constexpr std::chrono::seconds kStepUpWindow{30};
inline constexpr std::chrono::seconds kKeyframeRequestGap{2};

struct Broadcast {
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  std::uint64_t stream_id = 0;
  std::string title;
  std::uint8_t level = 0;
};

struct WatchedStream {
  PublicKey streamer;
  std::uint64_t server = 0;
  std::uint64_t stream_id = 0;
  std::uint64_t channel = 0;
  std::uint8_t level = 0;
};

struct PendingWatch {
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t server = 0;
  PublicKey streamer;
  std::uint64_t stream_id = 0;
  std::uint64_t channel = 0;
  std::uint8_t level = 0;
};

// The lower of two qualities (the larger level number).
inline std::uint8_t lower_quality(std::uint8_t a, std::uint8_t b) { return a > b ? a : b; }

class Streams {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // `presences` announces our presence after a change; it may be built after this part.
  Streams(NodeContext& context, Presences& presences, bool adaptive)
      : context_(context), presences_(presences), adaptive_(adaptive) {}
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  // --- Streamer ---

  // Starts a broadcast of `title` in the voice channel; the new stream id. "Enter a stream
  // title of 1–80 characters", or "You cannot stream here" without Go live there.
  Result<std::uint64_t> start_broadcast(std::uint64_t server, std::uint64_t channel,
                                        std::string title, std::uint8_t level);
  void end_broadcast();
  // Hands one encoded frame of the current stream to each viewer at its level and codec.
  void send_video_frame(const VideoPacket& frame);
  Status handle_watch_request(LinkState& link, const ControlPacket::WatchRequest& request);
  void handle_keyframe_request(const LinkState& link, const ControlPacket::KeyFrameRequest& ask);
  // A browser viewer's media side asks for a key frame of our broadcast: the viewer lost its
  // picture, so it gets only key frames until one goes through, and the encoder makes one.
  void keyframe_wanted(LinkState& link);
  // The encoder slots our viewers want (bit L for H.264 at level L, L + 3 for VP8).
  std::uint8_t slot_mask() const;
  // Whether a key frame was wanted since the last call.
  bool take_keyframe_needed();

  const std::optional<Broadcast>& broadcast() const { return broadcast_; }
  std::uint64_t video_bytes_queued() const { return bytes_queued_; }
  std::uint64_t frames_dropped() const { return frames_dropped_; }

  // --- Viewer ---

  // Asks the streamer `streamer` of `server` for its stream at `level` (or its own, lower).
  Status watch(std::uint64_t server, const PublicKey& streamer, std::uint8_t level);
  void stop_watching();
  void request_keyframe();
  // A shown frame (`shown`), or the worker's per-tick call without one.
  void adapt(bool shown);
  Status set_adaptive(bool on);
  // Clears a pending watch whose time ran out or whose rights are gone.
  void check_pending();
  // Keeps a frame of the watched stream that arrived on `link`.
  void receive_video(const LinkState& link, VideoPacket packet);
  // The same for a frame of a browser streamer's video track, numbered by its session.
  void receive_browser_video(const LinkState& link, NetEvent::BrowserVideo video);
  std::optional<VideoPacket> take_received();
  std::size_t received_count() const { return received_.size(); }
  // The link of a watched stream went: the watch waits kPendingWatchTime for the streamer.
  void link_dropped(const LinkState& link);
  // A presence came from `peer`: a pending watch of its stream resumes or ends. False when
  // resuming failed, and the peer's link should go.
  bool presence_received(std::uint64_t server, const PublicKey& peer);

  // Ends the broadcast, stops viewers and stops watching where rights are gone.
  void revalidate();

  const std::optional<WatchedStream>& watched() const { return watched_; }
  const std::optional<PendingWatch>& pending_watch() const { return pending_; }
  std::uint8_t ceiling() const { return ceiling_; }
  bool adaptive() const { return adaptive_; }

 private:
  bool may_go_live(const PublicKey& key, std::uint64_t server, std::uint64_t channel) const;
  bool may_watch(const PublicKey& key, std::uint64_t server, std::uint64_t channel) const;
  const StreamInfo* streamer_stream(std::uint64_t server, const PublicKey& streamer) const;
  std::optional<std::uint64_t> streamer_link() const;
  bool send_watch_request(std::uint64_t stream_id, std::uint8_t level, std::uint64_t link_id);
  void reset_timers(Instant now);
  // Asks the streamer for `level`; false when the step cannot be carried out now.
  bool step_to(std::uint8_t level);
  bool viewer_allowed(const LinkState& link) const;

  NodeContext& context_;
  Presences& presences_;

  std::optional<Broadcast> broadcast_;
  bool keyframe_needed_ = false;
  std::uint64_t bytes_queued_ = 0;
  std::uint64_t frames_dropped_ = 0;

  std::optional<WatchedStream> watched_;
  std::uint8_t ceiling_ = 0;
  bool adaptive_ = true;
  Instant last_shown_{};
  Instant window_start_{};
  std::uint32_t window_frames_ = 0;
  std::uint32_t changes_ = 0;
  std::optional<Instant> last_keyframe_request_;
  std::optional<PendingWatch> pending_;
  std::deque<VideoPacket> received_;
};

}  // namespace qv
