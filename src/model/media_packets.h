// Voice and video packets: one encoded frame each, sent apart from the control packets.
#pragma once

#include <cstdint>

#include "encoding/codec.h"
#include "model/video_quality.h"

namespace qv {

// One 20 ms Opus frame (48 kHz, mono) of a voice call.
struct VoicePacket {
  std::uint64_t channel_id = 0;
  std::uint32_t sequence = 0;  // orders frames in the receiver's jitter buffer
  Bytes payload;

  friend bool operator==(const VoicePacket&, const VoicePacket&) = default;
};

// Senders keep voice payloads to this size; receivers decode voice messages up to the next.
inline constexpr std::size_t kMaxVoicePayload = 1100;
inline constexpr std::size_t kMaxVoiceMessage = 1200;

// One encoded frame (an H.264 access unit or a VP8 frame) of a broadcast.
struct VideoPacket {
  std::uint64_t stream_id = 0;
  std::uint64_t frame = 0;  // counts from 1 within its quality level
  bool keyframe = false;
  VideoQuality quality = VideoQuality::Hd;
  Bytes payload;
  // Not on the wire: the codec that produced the payload. A decoded packet says H.264 (false);
  // the sender uses it to pick the viewers whose link takes that codec.
  bool vp8 = false;

  friend bool operator==(const VideoPacket&, const VideoPacket&) = default;
};

void write_voice_frame(RecordWriter& w, const VoicePacket& packet);
void write_video_frame(RecordWriter& w, const VideoPacket& packet);
Bytes encode_voice_frame(const VoicePacket& packet);
Bytes encode_video_frame(const VideoPacket& packet);
// Bytes after the packet are ignored.
DecodeResult<VoicePacket> read_voice_frame(ByteSpan bytes);
DecodeResult<VideoPacket> read_video_frame(ByteSpan bytes);

template <>
struct RecordCodec<VoicePacket> {
  static void write(RecordWriter& w, const VoicePacket& p) { write_voice_frame(w, p); }
  static DecodeResult<VoicePacket> read(RecordReader& r);
};

template <>
struct RecordCodec<VideoPacket> {
  static void write(RecordWriter& w, const VideoPacket& p) { write_video_frame(w, p); }
  static DecodeResult<VideoPacket> read(RecordReader& r);
};

}  // namespace qv
