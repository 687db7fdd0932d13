// ControlPacket: the one message type that two devices of a server exchange over a peer link
// (a QUIC connection, or a data channel to a browser member).
//
// A packet is its kind's index (one byte when written, a u32 varint when read: every index is
// below 128, but a longer form of the same number is still that number), then the kind's fields
// in the order they are declared below. Nothing surrounds it: no length, version or checksum;
// the transport frames each packet and refuses any above kMaxControlPacketBytes
// (packet_limits.h).
//
// The structures only carry what the fields hold. What a device does with each kind, and the
// checks that depend on who sent it (only the owner may remove a device, a listed channel must
// be one both sides may view, a stream title must be 1 to 80 characters), belong to the node.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "encoding/codec.h"
#include "model/contact_card.h"
#include "model/entry.h"
#include "model/policy_actions.h"
#include "model/signed_policy.h"
#include "encoding/u128.h"
#include "model/video_quality.h"
#include "platform/result.h"

namespace qv {

// A member's own live stream in one server.
struct StreamInfo {
  std::uint64_t channel = 0;  // the voice channel the stream belongs to
  std::uint64_t stream_id = 0;
  std::string title;
  VideoQuality quality = VideoQuality::Hd;

  friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
};

// What a device tells the other members of a server about its user.
struct Presence {
  std::optional<std::uint64_t> voice_channel;  // the voice channel the user is in
  bool muted = false;                          // also set while deafened
  bool deafened = false;
  std::optional<StreamInfo> stream;
  std::optional<std::uint64_t> watching;  // the stream id the user watches
  bool away = false;

  friend bool operator==(const Presence&, const Presence&) = default;
};

struct ControlPacket {
  // The answer to a join: the server as the receiver may see it, and the sender's own card.
  struct Welcome {
    SignedPolicy policy;
    SignedContactCard card;
    friend bool operator==(const Welcome&, const Welcome&) = default;
  };
  struct Policy {
    SignedPolicy policy;
    friend bool operator==(const Policy&, const Policy&) = default;
  };
  struct Contacts {
    std::vector<SignedContactCard> cards;
    friend bool operator==(const Contacts&, const Contacts&) = default;
  };
  struct Presence {
    qv::Presence presence;
    friend bool operator==(const Presence&, const Presence&) = default;
  };
  // A management change, for the owner to apply with the sender as the actor.
  struct Action {
    PolicyAction action;
    friend bool operator==(const Action&, const Action&) = default;
  };
  // Asks the owner for an invitation; the bounds are checked by the owner.
  struct InviteRequest {
    std::uint16_t uses = 0;
    std::uint16_t lifetime_hours = 0;
    friend bool operator==(const InviteRequest&, const InviteRequest&) = default;
  };
  struct InviteReply {
    std::string code;  // as encode_invite makes it
    friend bool operator==(const InviteReply&, const InviteReply&) = default;
  };
  // A sentence for the peer's user.
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  // The owner took the receiving device out of the server at this policy revision.
  struct Removed {
    std::uint64_t revision = 0;
    friend bool operator==(const Removed&, const Removed&) = default;
  };

  // The history exchange: a request names a channel with a paging identifier or the sender's
  // log summary, the answer offers entry identifiers, the missing ones are asked for, and the
  // entries come back in pages.
  struct HistoryRequest {
    std::uint64_t channel = 0;
    std::optional<Id16> before;   // an entry identifier to page back from
    std::optional<Id16> summary;  // the sender's summary of its log of the channel
    friend bool operator==(const HistoryRequest&, const HistoryRequest&) = default;
  };
  struct HaveIds {
    std::uint64_t channel = 0;
    std::optional<Id16> cursor;
    std::vector<Id16> ids;
    friend bool operator==(const HaveIds&, const HaveIds&) = default;
  };
  struct HistoryPage {
    std::uint64_t channel = 0;
    std::vector<Entry> entries;  // signed; their signatures are checked by whoever takes them
    friend bool operator==(const HistoryPage&, const HistoryPage&) = default;
  };
  // The channels the sender offers for the history exchange.
  struct SyncChannels {
    std::vector<std::uint64_t> channels;
    friend bool operator==(const SyncChannels&, const SyncChannels&) = default;
  };
  struct EntryRequest {
    std::uint64_t channel = 0;
    std::vector<Id16> ids;
    friend bool operator==(const EntryRequest&, const EntryRequest&) = default;
  };
  // One live entry. Bit i of `reached` stands for the i-th member of the server's member list:
  // the members it has been delivered to, so relays skip them.
  struct ChannelPacket {
    Entry entry;
    U128 reached;
    friend bool operator==(const ChannelPacket&, const ChannelPacket&) = default;
  };
  // With a value: send me this stream at this quality. Without: I stop watching.
  struct WatchRequest {
    struct Watch {
      std::uint64_t stream_id = 0;
      VideoQuality quality = VideoQuality::Hd;
      friend bool operator==(const Watch&, const Watch&) = default;
    };
    std::optional<Watch> watch;
    friend bool operator==(const WatchRequest&, const WatchRequest&) = default;
  };
  struct KeyFrameRequest {
    std::uint64_t stream_id = 0;
    friend bool operator==(const KeyFrameRequest&, const KeyFrameRequest&) = default;
  };
  // Asks the device sharing a post's file for its bytes from `offset` on.
  struct FilePartRequest {
    Id16 post{};  // the identifier of the post's root entry
    std::uint64_t offset = 0;
    friend bool operator==(const FilePartRequest&, const FilePartRequest&) = default;
  };
  struct FilePart {
    Id16 post{};
    std::uint64_t offset = 0;
    Bytes data;
    friend bool operator==(const FilePart&, const FilePart&) = default;
  };
  // Carries nothing and asks nothing of the receiver.
  struct Noop {
    friend bool operator==(const Noop&, const Noop&) = default;
  };

  // The kinds in the order of their index on the wire (0 to 19).
  using Value = std::variant<Welcome, Policy, Contacts, Presence, Action, InviteRequest,
                             InviteReply, Error, Removed, HistoryRequest, HaveIds, HistoryPage,
                             SyncChannels, EntryRequest, ChannelPacket, WatchRequest,
                             KeyFrameRequest, FilePartRequest, FilePart, Noop>;
  static constexpr std::uint32_t kKindCount = std::variant_size_v<Value>;

  Value value;

  ControlPacket() = default;
  template <class T>
    requires std::is_constructible_v<Value, T&&>
  ControlPacket(T&& kind) : value(std::forward<T>(kind)) {}  // NOLINT: implicit on purpose

  // The index this packet is written with.
  std::uint32_t index() const { return static_cast<std::uint32_t>(value.index()); }
  // The kind when the packet is one, else null.
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const ControlPacket&, const ControlPacket&) = default;
};

// What a data-channel receiver reports when a message holds more than one packet.
inline constexpr std::string_view kTrailingControlBytes = "Trailing bytes in control packet";

// The index byte, then the fields. Writing cannot fail.
void write_control_packet(RecordWriter& w, const ControlPacket& packet);
// One packet from the reader's position; the reader is left just after it and what follows is
// not looked at. The first field that fails to read is the error.
DecodeResult<ControlPacket> read_control_packet(RecordReader& r);
// A buffer that must be exactly one packet: a decoding error, or kTrailingControlBytes when
// anything follows the packet.
Result<ControlPacket> read_whole_control_packet(ByteSpan bytes);

// A FilePart encoded with room for its `length` data bytes, which the caller fills in place
// from `data_offset` on (they start zeroed): a part read from a file goes into the packet
// without a copy. Once filled, `encoded` is what write_control_packet gives for the part.
struct FilePartFrame {
  Bytes encoded;
  std::size_t data_offset = 0;
};
FilePartFrame file_part_frame(const Id16& post, std::uint64_t offset, std::size_t length);

template <>
struct RecordCodec<ControlPacket> {
  static void write(RecordWriter& w, const ControlPacket& p) { write_control_packet(w, p); }
  static DecodeResult<ControlPacket> read(RecordReader& r) { return read_control_packet(r); }
};

}  // namespace qv
