/*
 * Gathers packets into frames as a small state machine: begin_packet checks the sequence number
 * and opens a frame, append grows data_, and end_packet closes the frame on the marker. active_
 * says a frame is open and intact_ whether its bytes are still wanted, so a broken frame stays
 * open, empty, until its marker or a newer timestamp arrives.
 */
#include "net/rtc/rtp_frame_assembler.h"

#include <utility>

namespace qv {

RtpFrameAssembler::Begin RtpFrameAssembler::begin_packet(const RtpHeader& header,
                                                         bool starts_frame) {
  if (seen_any_) {
    // Sequence numbers wrap at 2^16: the signed distance tells late from early.
    const auto ahead = static_cast<std::int16_t>(header.sequence - next_sequence_);
    // With 65534 expected, sequence 1 is 3 ahead; with 2 expected, 65535 is 3 behind and so late.
    if (ahead < 0) return {.late = true};
    if (active_ && header.timestamp != timestamp_) active_ = false;  // its end never came
    if (active_ && ahead > 0) break_frame();
  }
  seen_any_ = true;
  next_sequence_ = static_cast<std::uint16_t>(header.sequence + 1);

  Begin begin;
  if (!active_) {
    active_ = true;
    intact_ = starts_frame;
    key_frame_ = false;
    timestamp_ = header.timestamp;
    first_sequence_ = header.sequence;
    data_.clear();
    begin.new_frame = true;
  }
  begin.append = intact_;
  return begin;
}

void RtpFrameAssembler::padding(const RtpHeader& header) {
  if (seen_any_) {
    const auto ahead = static_cast<std::int16_t>(header.sequence - next_sequence_);
    if (ahead < 0) return;
    if (active_ && ahead > 0) break_frame();
  }
  seen_any_ = true;
  next_sequence_ = static_cast<std::uint16_t>(header.sequence + 1);
  // After a frame ending at 10, padding 11 moves the mark to 11, so a frame starting at 12 still
  // counts as contiguous.
  if (!active_ && last_handed_out_ &&
      header.sequence == static_cast<std::uint16_t>(*last_handed_out_ + 1)) {
    last_handed_out_ = header.sequence;
  }
}

bool RtpFrameAssembler::append(ByteSpan bytes) {
  if (!intact_) return false;
  // data_ never exceeds the limit, so this subtraction cannot wrap.
  if (bytes.size() > kMaxMediaFrameBytes - data_.size()) {
    break_frame();
    return false;
  }
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return true;
}

void RtpFrameAssembler::break_frame() {
  intact_ = false;
  // Swapping with a temporary frees the capacity, which clear() would keep.
  Bytes().swap(data_);
}

std::optional<MediaFrame> RtpFrameAssembler::end_packet(const RtpHeader& header, bool key_frame) {
  if (!active_ || header.timestamp != timestamp_) return std::nullopt;
  key_frame_ = key_frame_ || key_frame;
  if (!header.marker) return std::nullopt;
  active_ = false;
  if (!intact_) return std::nullopt;
  MediaFrame frame;
  frame.data = std::move(data_);
  data_ = Bytes();
  frame.key_frame = key_frame_;
  frame.contiguous =
      last_handed_out_ && first_sequence_ == static_cast<std::uint16_t>(*last_handed_out_ + 1);
  frame.rtp_timestamp = timestamp_;
  last_handed_out_ = header.sequence;
  return frame;
}

}  // namespace qv
