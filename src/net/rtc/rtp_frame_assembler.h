// The codec-neutral half of turning received RTP packets back into whole video frames.
//
// A frame is the run of packets that share one timestamp and ends with the marker bit. The
// assembler follows the sequence numbers: a missing packet inside a frame, a frame whose end
// never came, a frame the codec could not read or one that grows past kMaxMediaFrameBytes is
// dropped whole (assembling stops at once and its memory is released), and the next frame that
// is handed out says it is not contiguous with the one before it, so that the receiver knows a
// gap lies between them. Late and repeated packets (older than the next expected number) are
// skipped without disturbing the frame in progress.
//
// A packet with nothing in it after its padding (browsers send such packets between frames to
// probe the path) is no part of any frame: it only moves the expected sequence number on, so
// frames on either side of it stay contiguous.
//
// The codec's depacketizer drives it per packet: padding for an empty payload; otherwise
// begin_packet, then (when told to) append the codec's bytes, then end_packet.
//
// Thread-safety: a plain value owned by one session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/rtc/rtp_packet.h"
#include "platform/bytes.h"

namespace qv {

// The largest frame a depacketizer puts together; larger ones are dropped.
inline constexpr std::size_t kMaxMediaFrameBytes = 1'048'576;

struct MediaFrame {
  Bytes data;
  bool key_frame = false;
  // False when a packet went missing since the last frame handed out, or when this is the
  // first frame: nothing before it can be decoded against.
  bool contiguous = false;
  std::uint32_t rtp_timestamp = 0;
};

class RtpFrameAssembler {
 public:
  struct Begin {
    bool append = false;     // the codec should add this packet's bytes
    bool new_frame = false;  // this packet opened a frame: the codec resets its own state
    bool late = false;       // older than expected: skip it, end_packet included
  };

  // `starts_frame`: the codec sees the beginning of a frame in this packet; a frame whose first
  // packet does not is missing its start and is dropped.
  Begin begin_packet(const RtpHeader& header, bool starts_frame);

  // Adds bytes to the frame in progress; false (and the frame dropped) when it would pass the
  // limit.
  bool append(ByteSpan bytes);

  // Takes a packet whose payload is empty.
  void padding(const RtpHeader& header);

  // The codec could not read the packet: the frame in progress is dropped.
  void break_frame();

  // Finishes the packet; returns the frame when this packet's marker completed an intact one.
  std::optional<MediaFrame> end_packet(const RtpHeader& header, bool key_frame);

 private:
  bool seen_any_ = false;
  std::uint16_t next_sequence_ = 0;
  bool active_ = false;  // a frame is being gathered (intact or not)
  bool intact_ = false;
  bool key_frame_ = false;
  std::uint32_t timestamp_ = 0;
  std::uint16_t first_sequence_ = 0;
  std::optional<std::uint16_t> last_handed_out_;  // sequence of the last frame's last packet
  Bytes data_;
};

}  // namespace qv
