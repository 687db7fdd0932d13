/*
 * Writes voice and video packets as bare fields in a fixed order and reads them back in that same
 * order. The RecordCodec specialisations hand writing to the two write functions, so each wire
 * layout is set in one place and must change together with its read.
 */
#include "model/media_packets.h"

namespace qv {

void write_voice_frame(RecordWriter& w, const VoicePacket& packet) {
  w.write_varint(packet.channel_id);
  w.write_varint(packet.sequence);
  w.write_bytes(packet.payload);
}

void write_video_frame(RecordWriter& w, const VideoPacket& packet) {
  w.write_varint(packet.stream_id);
  w.write_varint(packet.frame);
  w.write_bool(packet.keyframe);
  write_video_quality(w, packet.quality);
  w.write_bytes(packet.payload);
}

Bytes encode_voice_frame(const VoicePacket& packet) { return to_bytes(packet); }
Bytes encode_video_frame(const VideoPacket& packet) { return to_bytes(packet); }
DecodeResult<VoicePacket> read_voice_frame(ByteSpan bytes) { return from_bytes<VoicePacket>(bytes); }
DecodeResult<VideoPacket> read_video_frame(ByteSpan bytes) { return from_bytes<VideoPacket>(bytes); }

DecodeResult<VoicePacket> RecordCodec<VoicePacket>::read(RecordReader& r) {
  VoicePacket p;
  QV_TRY(p.channel_id, r.read_varint_u64());
  QV_TRY(p.sequence, r.read_varint_u32());
  QV_TRY(p.payload, r.read_bytes());
  return p;
}

// No field carries a tag: stream_id and frame are both varints, so swapping them on one side only
// would go unnoticed.
DecodeResult<VideoPacket> RecordCodec<VideoPacket>::read(RecordReader& r) {
  VideoPacket p;
  QV_TRY(p.stream_id, r.read_varint_u64());
  QV_TRY(p.frame, r.read_varint_u64());
  QV_TRY(p.keyframe, r.read_bool());
  QV_TRY(p.quality, read_video_quality(r));
  QV_TRY(p.payload, r.read_bytes());
  return p;
}

}  // namespace qv
