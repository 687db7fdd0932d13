/*
 * Buffers one speaker's packets by sequence number and turns them into a steady run of frames.
 * push() files arrivals and decides when the stream must start over; next_frame() waits out
 * priming, then advances one sequence per call whether or not its packet came.
 */
#include "media/audio/voice_receiver.h"

#include <algorithm>

namespace qv {

VoiceReceiver::VoiceReceiver(std::unique_ptr<FrameDecoder> decoder, AudioInstant now)
    : last_arrival_(now), priming_start_(now), decoder_(std::move(decoder)) {}

Result<VoiceReceiver> new_voice_decoder(AudioInstant now) {
  QV_TRY(auto decoder, new_opus_decoder());
  return VoiceReceiver(std::move(decoder), now);
}

void VoiceReceiver::restart_priming(AudioInstant now) {
  playing_ = 0;
  buffer_.clear();
  priming_start_ = now;
}

void VoiceReceiver::push(VoicePacket packet, AudioInstant now) {
  const std::uint32_t s = packet.sequence;
  if (now - last_arrival_ > kReceiverPause) {
    restart_priming(now);
  } else if (playing()) {
    // The signed difference survives wraparound: with 0xFFFFFFFF due, packet 2 is 3 ahead. With
    // 100 due, 99 is dropped, 110 is kept and 111 starts over.
    const auto d = static_cast<std::int32_t>(s - next_sequence_);
    if (d > kMaxLead) {
      restart_priming(now);
    } else if (d < 0) {
      return;  // already played past it; a late packet does not count as arrival either
    }
  }
  if (buffer_.size() > kMaxHeldPackets) {
    buffer_.erase(buffer_.begin());
    playing_ = 0;  // the next sequence is chosen again when playout restarts
  }
  last_arrival_ = now;
  buffer_.insert_or_assign(s, std::move(packet.payload));
}

AudioFrame VoiceReceiver::next_frame(AudioInstant now) {
  AudioFrame frame{};
  if (!playing()) {
    if (buffer_.empty()) return frame;
    // Three held packets start playout at once; one or two wait until 50 ms have passed.
    if (buffer_.size() <= 2 && now - priming_start_ < kPrimingWait) return frame;
    next_sequence_ = buffer_.begin()->first;
  }
  const std::uint32_t s = next_sequence_;
  playing_ = 1;
  next_sequence_ = s + 1;
  bool decoded = false;
  if (auto held = buffer_.find(s); held != buffer_.end()) {
    misses_ = 0;
    decoded = decoder_->decode(held->second, frame);
    buffer_.erase(held);
  } else {
    if (misses_ < 255) ++misses_;
    // Three misses in a row are filled in; the fourth gives silence and returns to priming.
    if (misses_ > kMaxMisses) {
      playing_ = 0;
      priming_start_ = now;
      return frame;
    }
    // The following packet stays in the buffer, because the next call decodes it as its own frame.
    if (auto following = buffer_.find(s + 1); following != buffer_.end()) {
      decoded = decoder_->decode_fec(following->second, frame);
    } else {
      decoded = decoder_->conceal(frame);
    }
  }
  if (!decoded) frame.fill(0.0f);
  if (frame_rms(frame) > kVoicedRms) last_voiced_ = now;
  return frame;
}

}  // namespace qv
