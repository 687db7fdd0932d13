// VideoMedia: the worker's video steps, for the own broadcast and for the stream watched.
//
// With the lock held (tick): a broadcast that ended drops its VideoWorker; while live, the
// slot mask follows the viewers (stored by exchange; a change or a viewer's wish sets the
// key-frame request), at most one preview is kept for the user's own view, every waiting
// encoded frame goes to Node::send_video_frame, and an error text ends the broadcast with a
// notice. While watching, adaptation gets its per-tick call and the received frames are taken
// for decoding.
//
// Without the lock (decode_received_video): the frames are decoded in arrival order, the state
// reset first when a frame belongs to another stream or level; only the newest picture is
// kept. With the lock again (publish_decoded_video): the picture goes to ClientState (its
// buffer swapped with the one shown before, so nothing is allocated per frame) and is
// reported as shown; after a decoding error the streamer is asked for a key frame, at most
// every kKeyframeRetry.
//
// A dropped VideoWorker waits for its thread (at most one frame): that wait happens in
// open_devices(), outside the lock.
//
// Thread-safety: every member runs on the worker; tick() and publish_decoded_video() with the
// client's lock held, the other two without it, touching only this object.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "media/video/video_decoder.h"
#include "media/video/video_worker.h"
#include "model/media_packets.h"
#include "node/media_interface.h"
#include "platform/clock.h"

namespace qv {

struct ClientState;

inline constexpr std::chrono::milliseconds kKeyframeRetry{500};

class VideoMedia {
 public:
  VideoMedia(ClientState& state, Clock& clock) : state_(state), clock_(clock) {}

  void tick(Node& node, std::chrono::steady_clock::time_point now);
  void release_stopped_worker() { stopped_.reset(); }
  void decode_received_video();
  void publish_decoded_video(Node& node);

 private:
  void drive_broadcast(Node& node);

  ClientState& state_;
  Clock& clock_;
  std::unique_ptr<VideoWorker> stopped_;  // waits for open_devices() to be joined
  std::vector<VideoPacket> to_decode_;
  VideoDecoderState decoder_;
  std::uint64_t decoder_stream_ = 0;
  std::uint8_t decoder_level_ = 0;
  // The newest picture and a spare: the buffers go round between them and ClientState, so
  // a steady stream decodes without allocating.
  RgbaPicture newest_;
  RgbaPicture scratch_;
  bool have_newest_ = false;
  bool decode_failed_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_keyframe_request_;
};

// The client's media engine: voice and video side by side.
class ClientMedia final : public MediaEngine {
 public:
  ClientMedia(std::unique_ptr<MediaEngine> audio, ClientState& state, Clock& clock);
  void tick(Node& node, std::chrono::steady_clock::time_point now) override;
  void open_devices() override;
  void decode_received_video() override { video_.decode_received_video(); }
  void publish_decoded_video(Node& node) override {
    audio_->publish_decoded_video(node);
    video_.publish_decoded_video(node);
  }

 private:
  std::unique_ptr<MediaEngine> audio_;
  VideoMedia video_;
};

}  // namespace qv
