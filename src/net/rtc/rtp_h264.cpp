/*
 * Converts between Annex B access units and RTP payloads in both directions. Sending,
 * packetize_h264 splits the unit into NAL units, collects small ones in a group and fragments
 * large ones, and add_packet takes a sequence number for each packet in the order it is built.
 * Receiving, push asks the assembler whether the packet's bytes are wanted, append_payload unpacks
 * them by payload type, and a false result there breaks the whole frame. in_fragment_ carries the
 * state of an FU-A sequence from one packet to the next.
 */
#include "net/rtc/rtp_h264.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "net/rtc/big_endian.h"

namespace qv {
namespace {

constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;
constexpr std::uint8_t kIdrSlice = 5;
constexpr std::array<std::uint8_t, 4> kStartCode{0, 0, 0, 1};

std::uint8_t nal_type(std::uint8_t header) { return header & 0x1F; }

// Where the next 00 00 01 at or after `from` begins, or the stream's size.
std::size_t find_start_code(ByteSpan s, std::size_t from) {
  // Writing i + 2 < size instead of i < size - 2 keeps a span shorter than two bytes from
  // wrapping.
  for (std::size_t i = from; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i;
  }
  return s.size();
}

void add_packet(RtpSender& sender, std::uint32_t timestamp, ByteSpan payload,
                std::vector<Bytes>& packets) {
  Bytes packet;
  append_rtp_packet(sender.next_header(timestamp, false), payload, packet);
  packets.push_back(std::move(packet));
}

// Sends a group of NAL units that fits one packet: alone as itself, several as a STAP-A.
void flush_group(std::vector<ByteSpan>& group, RtpSender& sender, std::uint32_t timestamp,
                 std::vector<Bytes>& packets) {
  if (group.empty()) return;
  if (group.size() == 1) {
    add_packet(sender, timestamp, group.front(), packets);
  } else {
    std::uint8_t forbidden = 0;
    std::uint8_t importance = 0;
    // Byte 0 is held for the STAP-A header, which is known once every unit has been seen.
    Bytes payload{0};
    for (ByteSpan nal : group) {
      forbidden |= nal[0] & 0x80;
      // The aggregate takes the highest importance inside it: units starting 0x67 and 0x41 give
      // 0x60, so the header becomes 0x78.
      importance = std::max<std::uint8_t>(importance, nal[0] & 0x60);
      append_be16(payload, static_cast<std::uint16_t>(nal.size()));
      payload.insert(payload.end(), nal.begin(), nal.end());
    }
    payload[0] = static_cast<std::uint8_t>(forbidden | importance | kStapA);
    add_packet(sender, timestamp, payload, packets);
  }
  group.clear();
}

}  // namespace

std::vector<ByteSpan> split_annex_b(ByteSpan s) {
  std::vector<ByteSpan> nals;
  std::size_t at = find_start_code(s, 0);
  if (at == s.size()) {
    if (!s.empty()) nals.push_back(s);
    return nals;
  }
  while (at < s.size()) {
    const std::size_t begin = at + 3;
    const std::size_t next = find_start_code(s, begin);
    // In 00 00 01 67 42 00 00 00 01 68 the next code is found at 6; trimming moves the end back to
    // 5 and leaves 67 42. Empty units are skipped, so callers may read nal[0].
    std::size_t end = next;
    while (end > begin && s[end - 1] == 0) --end;  // trailing zeros and a 4-byte code's lead
    if (end > begin) nals.push_back(s.subspan(begin, end - begin));
    at = next;
  }
  return nals;
}

void packetize_h264(ByteSpan access_unit, std::uint32_t timestamp, RtpSender& sender,
                    std::vector<Bytes>& packets, std::size_t budget) {
  // Two bytes of each fragment go to the FU-A headers; a budget of 14 would make piece 0 and the
  // fragment loop endless.
  assert(budget > kRtpHeaderBytes + 2);
  const std::size_t room = budget - kRtpHeaderBytes;
  const std::size_t first = packets.size();
  std::vector<ByteSpan> group;
  std::size_t group_bytes = 1;  // a STAP-A's own header byte
  for (ByteSpan nal : split_annex_b(access_unit)) {
    if (nal.size() > room) {
      // Units already grouped come earlier in the stream, so they must take their sequence numbers
      // before the fragments do.
      flush_group(group, sender, timestamp, packets);
      group_bytes = 1;
      const std::uint8_t indicator = static_cast<std::uint8_t>((nal[0] & 0xE0) | kFuA);
      const std::uint8_t type = nal_type(nal[0]);
      const std::size_t piece = room - 2;
      // Starts at 1 because the indicator and the FU header carry the NAL header's bits. With room
      // for 1172 bytes, a 3000-byte unit starting 0x65 goes out as 1170, 1170 and 659 bytes behind
      // 7C 85, 7C 05 and 7C 45.
      for (std::size_t at = 1; at < nal.size(); at += piece) {
        const std::size_t n = std::min(piece, nal.size() - at);
        std::uint8_t header = type;
        if (at == 1) header |= 0x80;
        if (at + n == nal.size()) header |= 0x40;
        Bytes payload{indicator, header};
        payload.insert(payload.end(), nal.begin() + static_cast<std::ptrdiff_t>(at),
                       nal.begin() + static_cast<std::ptrdiff_t>(at + n));
        add_packet(sender, timestamp, payload, packets);
      }
      continue;
    }
    // Alone the unit fits; beside others only when the whole STAP-A still does.
    if (!group.empty() && group_bytes + 2 + nal.size() > room) {
      flush_group(group, sender, timestamp, packets);
      group_bytes = 1;
    }
    group.push_back(nal);
    group_bytes += 2 + nal.size();
  }
  flush_group(group, sender, timestamp, packets);
  // Which packet is last is known only now, so the marker is set in the finished bytes. The size
  // check keeps an empty access unit from marking a packet that was in the vector before the call.
  if (packets.size() > first) packets.back()[1] |= 0x80;  // the marker ends the access unit
}

bool H264Depacketizer::append_nal(ByteSpan nal, bool& key_frame) {
  if (nal.empty()) return false;
  if (nal_type(nal[0]) == kIdrSlice) key_frame = true;
  return assembler_.append(kStartCode) && assembler_.append(nal);
}

// Returns false when the payload is malformed, out of place or over the size limit; units appended
// before the failure are discarded by push, which breaks the frame.
bool H264Depacketizer::append_payload(ByteSpan payload, bool& key_frame) {
  if (payload.empty()) return false;
  const std::uint8_t type = nal_type(payload[0]);
  if (type >= 1 && type <= 23) return !in_fragment_ && append_nal(payload, key_frame);
  if (type == kStapA) {
    if (in_fragment_) return false;
    std::size_t at = 1;
    if (at == payload.size()) return false;
    while (at < payload.size()) {
      if (payload.size() - at < 2) return false;
      const std::size_t size = read_be16(payload, at);
      at += 2;
      if (size == 0 || size > payload.size() - at) return false;
      if (!append_nal(payload.subspan(at, size), key_frame)) return false;
      at += size;
    }
    return true;
  }
  if (type == kFuA) {
    if (payload.size() < 3) return false;
    const bool start = (payload[1] & 0x80) != 0;
    const bool end = (payload[1] & 0x40) != 0;
    if (start == in_fragment_) return false;  // a start inside a unit, or a middle without one
    if (start) {
      // Rebuilds the NAL header from both bytes: 7C 85 gives 0x60 | 0x05 = 0x65.
      const std::uint8_t header =
          static_cast<std::uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F));
      if (nal_type(header) == kIdrSlice) key_frame = true;
      if (!assembler_.append(kStartCode) || !assembler_.append(ByteSpan(&header, 1))) {
        return false;
      }
    }
    in_fragment_ = !end;
    return assembler_.append(payload.subspan(2));
  }
  return false;  // STAP-B, MTAPs and FU-B belong to other packetization modes
}

std::optional<MediaFrame> H264Depacketizer::push(const RtpPacketView& packet) {
  const ByteSpan payload = packet.payload;
  if (payload.empty()) {
    assembler_.padding(packet.header);
    return std::nullopt;
  }
  // The payload has no frame-start flag, so every packet may open a frame except an FU-A without
  // its start bit.
  const bool continues_fragment =
      payload.size() >= 2 && nal_type(payload[0]) == kFuA && (payload[1] & 0x80) == 0;
  const auto begin = assembler_.begin_packet(packet.header, !continues_fragment);
  if (begin.late) return std::nullopt;
  // A frame whose end was lost can leave this set, and the new frame's first unit would then be
  // refused.
  if (begin.new_frame) in_fragment_ = false;
  bool key_frame = false;
  if (begin.append && !append_payload(payload, key_frame)) {
    assembler_.break_frame();
    in_fragment_ = false;
  }
  // Must run before end_packet, which would otherwise hand out a frame with a truncated unit.
  if (packet.header.marker && in_fragment_) {
    assembler_.break_frame();  // the access unit ended inside a fragmented unit
    in_fragment_ = false;
  }
  return assembler_.end_packet(packet.header, key_frame);
}

}  // namespace qv
