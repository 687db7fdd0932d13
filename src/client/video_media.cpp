/*
 * Moves video between the node, the capture worker and ClientState. tick() sends the own
 * broadcast's encoded frames and collects received packets, decode_received_video() turns those
 * into pictures, and publish_decoded_video() hands over the newest. The steps pass their results
 * on through to_decode_, newest_ and two flags, so packets taken in a tick are shown only after
 * the other two have run in that order.
 */
#include "client/video_media.h"

#include <utility>

#include "client/client.h"

namespace qv {

void VideoMedia::drive_broadcast(Node& node) {
  if (!node.broadcasting()) {
    if (state_.video_worker) {
      stopped_ = std::move(state_.video_worker);
      state_.video_preview.reset();
    }
    return;
  }
  if (!state_.video_worker) return;
  VideoWorker& worker = *state_.video_worker;
  const std::uint8_t mask = node.stream_slot_mask();
  const bool mask_changed = worker.controls().slot_mask.exchange(mask) != mask;
  // take_keyframe_needed() stands first so that it is called on every pass; after mask_changed,
  // the short-circuit would skip it whenever the mask moved.
  if (node.take_keyframe_needed() || mask_changed) worker.controls().keyframe_request = true;
  if (std::optional<BgraFrame> preview = worker.previews().try_pop()) {
    state_.video_preview = std::move(*preview);
    ++state_.video_preview_serial;
  }
  const std::uint64_t stream_id = node.streams().broadcast()->stream_id;
  while (std::optional<EncodedFrame> frame = worker.frames().try_pop()) {
    VideoPacket packet;
    packet.stream_id = frame->broadcast_id;
    packet.frame = frame->counter;
    packet.keyframe = frame->keyframe;
    packet.quality = static_cast<VideoQuality>(frame->level);
    packet.payload = std::move(frame->data);
    packet.vp8 = frame->vp8;
    // A frame whose broadcast id differs from the current stream's is taken off the queue but not
    // sent.
    if (packet.stream_id == stream_id) node.send_video_frame(packet);
  }
  // Read after the frames, so those queued before the failure are still sent while the broadcast
  // exists.
  if (std::optional<std::string> error = worker.errors().try_pop()) {
    node.notices().push_owned(std::move(*error));
    node.end_broadcast();
    stopped_ = std::move(state_.video_worker);
    state_.video_preview.reset();
  }
}

void VideoMedia::tick(Node& node, std::chrono::steady_clock::time_point) {
  drive_broadcast(node);
  if (!node.watching()) {
    // Nothing watched: the picture goes, and so does the decoder with what it holds.
    to_decode_.clear();
    if (state_.video_frame) state_.video_frame.reset();
    state_.video_frame_at.reset();
    // This branch runs on every tick without a watched stream, so the decoder is reset only when
    // it holds something.
    if (decoder_.codec != DecodedCodec::None || decoder_.h264 || decoder_.vp8) decoder_.reset();
    return;
  }
  node.adapt_stream_quality(false);
  while (std::optional<VideoPacket> packet = node.take_received_video()) {
    to_decode_.push_back(std::move(*packet));
  }
}

void VideoMedia::decode_received_video() {
  for (const VideoPacket& packet : to_decode_) {
    const auto level = static_cast<std::uint8_t>(packet.quality);
    if (packet.stream_id != decoder_stream_ || level != decoder_level_) {
      decoder_.reset();
      decoder_stream_ = packet.stream_id;
      decoder_level_ = level;
    }
    const ReceivedFrame frame{packet.payload, packet.stream_id, packet.frame, packet.keyframe,
                              packet.vp8, level};
    auto decoded = decode_video_frame_into(decoder_, frame, scratch_);
    // Three outcomes: an error resets the decoder and sets the flag, true means scratch_ holds a
    // picture, and false leaves the newest picture as it was.
    if (!decoded) {
      decoder_.reset();
      decode_failed_ = true;
    } else if (*decoded) {
      std::swap(newest_, scratch_);
      have_newest_ = true;
    }
  }
  to_decode_.clear();
}

void VideoMedia::publish_decoded_video(Node& node) {
  if (have_newest_) {
    // The picture shown until now comes back as a buffer for the next one.
    if (!state_.video_frame) state_.video_frame.emplace();
    std::swap(*state_.video_frame, newest_);
    state_.video_frame_at = clock_.now();
    ++state_.video_frame_serial;
    have_newest_ = false;
    node.adapt_stream_quality(true);
  }
  // The flag is cleared even when the request is held back, so a later request needs a new
  // failure. With failures at 0, 300 and 600 ms, the first and the last send one.
  if (decode_failed_) {
    decode_failed_ = false;
    const auto now = clock_.now();
    if (!last_keyframe_request_ || now - *last_keyframe_request_ > kKeyframeRetry) {
      last_keyframe_request_ = now;
      node.request_keyframe();
    }
  }
}

ClientMedia::ClientMedia(std::unique_ptr<MediaEngine> audio, ClientState& state, Clock& clock)
    : audio_(std::move(audio)), video_(state, clock) {}

void ClientMedia::tick(Node& node, std::chrono::steady_clock::time_point now) {
  audio_->tick(node, now);
  video_.tick(node, now);
}

void ClientMedia::open_devices() {
  audio_->open_devices();
  video_.release_stopped_worker();
}

}  // namespace qv
