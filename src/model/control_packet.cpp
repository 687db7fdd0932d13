/*
 * Turns control packets into bytes and back. Writing puts down the variant's index and lets
 * std::visit choose the FieldWriter overload for the kind; reading takes the index and runs the
 * matching case, which reads the fields in the order the overload wrote them. Since the bytes
 * carry no field names, that order and each kind's place in ControlPacket::Value are all that ties
 * the two sides together, so both must change as one. A second write path, file_part_frame, lays
 * out one kind by hand and must agree with its overload too.
 */
#include "model/control_packet.h"

namespace qv {
namespace {

void write_stream_info(RecordWriter& w, const StreamInfo& stream) {
  w.write_varint(stream.channel);
  w.write_varint(stream.stream_id);
  w.write_string(stream.title);
  write_video_quality(w, stream.quality);
}

DecodeResult<StreamInfo> read_stream_info(RecordReader& r) {
  StreamInfo stream;
  // Same order as write_stream_info: both numbers are varints, so swapping them would still
  // decode, only into the wrong fields.
  QV_TRY(stream.channel, r.read_varint_u64());
  QV_TRY(stream.stream_id, r.read_varint_u64());
  QV_TRY(stream.title, r.read_string());
  QV_TRY(stream.quality, read_video_quality(r));
  return stream;
}

void write_presence(RecordWriter& w, const Presence& presence) {
  w.write_option_u64(presence.voice_channel);
  w.write_bool(presence.muted);
  w.write_bool(presence.deafened);
  // write_stream_info is handed over as the writer of the contained value, so it takes the stream
  // itself and never sees the optional.
  w.write_option(presence.stream, write_stream_info);
  w.write_option_u64(presence.watching);
  w.write_bool(presence.away);
}

DecodeResult<Presence> read_presence(RecordReader& r) {
  Presence presence;
  QV_TRY(presence.voice_channel, r.read_option_u64());
  QV_TRY(presence.muted, r.read_bool());
  QV_TRY(presence.deafened, r.read_bool());
  QV_TRY(presence.stream, r.read_option(read_stream_info));
  QV_TRY(presence.watching, r.read_option_u64());
  QV_TRY(presence.away, r.read_bool());
  return presence;
}

void write_u64_list(RecordWriter& w, const std::vector<std::uint64_t>& values) {
  w.write_list(values, [](RecordWriter& out, std::uint64_t value) { out.write_varint(value); });
}

// Counted like every list: a huge count reserves nothing it cannot fill.
DecodeResult<std::vector<std::uint64_t>> read_u64_list(RecordReader& r) {
  return r.read_list([](RecordReader& in) { return in.read_varint_u64(); });
}

// Writes the fields of each kind; the index has been written before.
struct FieldWriter {
  // A reference, so the writer must outlive this object; write_control_packet builds one just for
  // a single visit. It also lets the const overloads below append to the writer.
  RecordWriter& w;

  // std::visit needs an overload for each alternative, so a kind added to ControlPacket::Value
  // without one here does not compile. The switch in read_control_packet gives no such help.
  void operator()(const ControlPacket::Welcome& p) const {
    write_signed_policy(w, p.policy);
    write_signed_contact(w, p.card);
  }
  void operator()(const ControlPacket::Policy& p) const { write_signed_policy(w, p.policy); }
  void operator()(const ControlPacket::Contacts& p) const { write_contacts(w, p.cards); }
  void operator()(const ControlPacket::Presence& p) const { write_presence(w, p.presence); }
  void operator()(const ControlPacket::Action& p) const { write_policy_action(w, p.action); }
  void operator()(const ControlPacket::InviteRequest& p) const {
    w.write_varint(p.uses);
    w.write_varint(p.lifetime_hours);
  }
  void operator()(const ControlPacket::InviteReply& p) const { w.write_string(p.code); }
  void operator()(const ControlPacket::Error& p) const { w.write_string(p.message); }
  void operator()(const ControlPacket::Removed& p) const { w.write_varint(p.revision); }
  void operator()(const ControlPacket::HistoryRequest& p) const {
    w.write_varint(p.channel);
    w.write_option_id16(p.before);
    w.write_option_id16(p.summary);
  }
  void operator()(const ControlPacket::HaveIds& p) const {
    w.write_varint(p.channel);
    w.write_option_id16(p.cursor);
    write_id16_list(w, p.ids);
  }
  void operator()(const ControlPacket::HistoryPage& p) const {
    w.write_varint(p.channel);
    write_entries(w, p.entries);
  }
  void operator()(const ControlPacket::SyncChannels& p) const { write_u64_list(w, p.channels); }
  void operator()(const ControlPacket::EntryRequest& p) const {
    w.write_varint(p.channel);
    write_id16_list(w, p.ids);
  }
  void operator()(const ControlPacket::ChannelPacket& p) const {
    // The signed form is needed because read_entry, on the other side, expects the signature
    // before `reached`.
    write_signed_entry(w, p.entry);
    w.write_varint_u128(p.reached);
  }
  void operator()(const ControlPacket::WatchRequest& p) const {
    // Must stay in step with read_watch, which reads the same two fields; the outer option tells a
    // watch from a stop.
    w.write_option(p.watch, [](RecordWriter& out, const ControlPacket::WatchRequest::Watch& v) {
      out.write_varint(v.stream_id);
      write_video_quality(out, v.quality);
    });
  }
  void operator()(const ControlPacket::KeyFrameRequest& p) const { w.write_varint(p.stream_id); }
  void operator()(const ControlPacket::FilePartRequest& p) const {
    w.write_id16(p.post);
    w.write_varint(p.offset);
  }
  void operator()(const ControlPacket::FilePart& p) const {
    w.write_id16(p.post);
    w.write_varint(p.offset);
    // The count and the data go out together here; file_part_frame writes the same count with
    // write_count and leaves the data to its caller.
    w.write_bytes(p.data);
  }
  // Empty but required by std::visit. The packet is then its index byte alone, 19.
  void operator()(const ControlPacket::Noop&) const {}
};

DecodeResult<ControlPacket::WatchRequest::Watch> read_watch(RecordReader& r) {
  ControlPacket::WatchRequest::Watch watch;
  QV_TRY(watch.stream_id, r.read_varint_u64());
  QV_TRY(watch.quality, read_video_quality(r));
  return watch;
}

}  // namespace

void write_control_packet(RecordWriter& w, const ControlPacket& packet) {
  // Below 128 a varint is the number itself in one byte, so write_u8 gives what read_enum_index
  // can read. A count of 128 is still fine, as the highest index is then 127.
  static_assert(ControlPacket::kKindCount <= 128, "every index must fit one byte");
  w.write_u8(static_cast<std::uint8_t>(packet.index()));
  std::visit(FieldWriter{w}, packet.value);
}

FilePartFrame file_part_frame(const Id16& post, std::uint64_t offset, std::size_t length) {
  // The kind's index, the identifier, two varints of at most ten bytes each, then the data.
  RecordWriter w(1 + post.size() + 20 + length);
  // Taken from an empty FilePart rather than written as 18, so it follows the variant if the kinds
  // move.
  w.write_u8(static_cast<std::uint8_t>(ControlPacket(ControlPacket::FilePart{}).index()));
  w.write_id16(post);
  w.write_varint(offset);
  // The count is fixed here, before any data exists, so the caller must fill exactly `length`
  // bytes: with fewer, the zeros left at the end would be read as data.
  w.write_count(length);
  FilePartFrame frame{std::move(w).take(), 0};
  // Must be taken before the resize, while the size is still that of the header alone. With offset
  // 300 and length 1000, each varint takes two bytes, so this is 1 + 16 + 2 + 2 = 21 and the
  // packet ends up 1021 bytes long, within the 1037 asked for above.
  frame.data_offset = frame.encoded.size();
  frame.encoded.resize(frame.data_offset + length);
  return frame;
}

DecodeResult<ControlPacket> read_control_packet(RecordReader& r) {
  using P = ControlPacket;
  QV_TRY(const std::uint32_t index, r.read_enum_index(P::kKindCount));
  switch (index) {
    // The case numbers are positions in ControlPacket::Value written out by hand. Inserting a kind
    // in the middle shifts all later ones, here and on the wire.
    case 0: {
      P::Welcome p;
      QV_TRY(p.policy, read_signed_policy(r));
      QV_TRY(p.card, read_contact(r));
      // Kinds that own strings, lists or other large values are moved into the packet; those made
      // of a few plain numbers and identifiers are simply copied, as in case 5.
      return P(std::move(p));
    }
    case 1: {
      P::Policy p;
      QV_TRY(p.policy, read_signed_policy(r));
      return P(std::move(p));
    }
    case 2: {
      P::Contacts p;
      QV_TRY(p.cards, read_contacts(r));
      return P(std::move(p));
    }
    case 3: {
      // This is the packet kind, which wraps the qv::Presence that read_presence returns.
      P::Presence p;
      QV_TRY(p.presence, read_presence(r));
      return P(std::move(p));
    }
    case 4: {
      P::Action p;
      QV_TRY(p.action, read_policy_action(r));
      return P(std::move(p));
    }
    case 5: {
      P::InviteRequest p;
      // The 16-bit reader matches the type of the fields, though the writer uses the same
      // write_varint as for wider numbers.
      QV_TRY(p.uses, r.read_varint_u16());
      QV_TRY(p.lifetime_hours, r.read_varint_u16());
      return P(p);
    }
    case 6: {
      P::InviteReply p;
      QV_TRY(p.code, r.read_string());
      return P(std::move(p));
    }
    case 7: {
      P::Error p;
      QV_TRY(p.message, r.read_string());
      return P(std::move(p));
    }
    case 8: {
      P::Removed p;
      QV_TRY(p.revision, r.read_varint_u64());
      return P(p);
    }
    case 9: {
      P::HistoryRequest p;
      QV_TRY(p.channel, r.read_varint_u64());
      QV_TRY(p.before, r.read_option_id16());
      QV_TRY(p.summary, r.read_option_id16());
      return P(p);
    }
    case 10: {
      P::HaveIds p;
      QV_TRY(p.channel, r.read_varint_u64());
      QV_TRY(p.cursor, r.read_option_id16());
      QV_TRY(p.ids, read_id16_list(r));
      return P(std::move(p));
    }
    case 11: {
      P::HistoryPage p;
      QV_TRY(p.channel, r.read_varint_u64());
      QV_TRY(p.entries, read_entries(r));
      return P(std::move(p));
    }
    case 12: {
      P::SyncChannels p;
      QV_TRY(p.channels, read_u64_list(r));
      return P(std::move(p));
    }
    case 13: {
      P::EntryRequest p;
      QV_TRY(p.channel, r.read_varint_u64());
      QV_TRY(p.ids, read_id16_list(r));
      return P(std::move(p));
    }
    case 14: {
      P::ChannelPacket p;
      // Reads the signature as well, so the reader stands at `reached` afterwards.
      QV_TRY(p.entry, read_entry(r));
      QV_TRY(p.reached, r.read_varint_u128());
      return P(std::move(p));
    }
    case 15: {
      P::WatchRequest p;
      QV_TRY(p.watch, r.read_option(read_watch));
      return P(p);
    }
    case 16: {
      P::KeyFrameRequest p;
      QV_TRY(p.stream_id, r.read_varint_u64());
      return P(p);
    }
    case 17: {
      P::FilePartRequest p;
      QV_TRY(p.post, r.read_id16());
      QV_TRY(p.offset, r.read_varint_u64());
      return P(p);
    }
    case 18: {
      P::FilePart p;
      QV_TRY(p.post, r.read_id16());
      QV_TRY(p.offset, r.read_varint_u64());
      QV_TRY(p.data, r.read_bytes());
      return P(std::move(p));
    }
    // A kind added after Noop would raise kKindCount and so pass read_enum_index, then land here
    // and come back as Noop; it needs its own case.
    default:  // 19: read_enum_index has refused everything beyond it
      return P(P::Noop{});
  }
}

Result<ControlPacket> read_whole_control_packet(ByteSpan bytes) {
  // Decoding comes first, so a malformed packet reports its own error even when more bytes follow
  // it.
  QV_TRY(Taken<ControlPacket> taken, take_from_bytes<ControlPacket>(bytes));
  // The bytes 19, 0 fail here: 19 is a complete Noop and the 0 is left over.
  if (!taken.rest.empty()) return fail(std::string(kTrailingControlBytes));
  // `taken.value` is a member, not a local variable, so without std::move it would be copied.
  return std::move(taken.value);
}

}  // namespace qv
