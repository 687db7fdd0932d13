// Entry: one signed change to a text channel's history, made by one member's device.
//
// A channel's history is a log of entries: new messages (possibly replying to a post and
// offering a file) and events, and the changes that name an earlier post by the identifier of
// its root entry: edits, removals, reactions, pins, event edits and answers to events.
//
// Layout of an entry, in the order of its fields below: server id, channel id, revision
// (varints), author (32-byte key, checked on reading), time (zigzag Unix ms), nonce (varint),
// body (enum: variant index, then the variant's fields). That much is what the author signs;
// the signed form, in which entries are stored and sent, adds the 64 signature bytes.
//
// An entry is a plain value that owns its texts. Its signature is made once, by the author,
// and travels with it; nothing here ever re-signs a received entry.
//
// Whether an entry may enter a log is two questions: Entry::validate (the clock, the signature
// and the content; what needs no policy) and authorize_entry (entry_authorization.h: the
// server, the channel and the author's permissions).
//
// Thread-safety: value types and pure functions; a SigningKey is only read. The clock and the
// random source are always passed in (the system ones in production, a test's own in tests)
// and are safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/clock.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "encoding/codec.h"
#include "model/event.h"
#include "model/file_offer.h"
#include "model/permissions.h"
#include "platform/result.h"

namespace qv {

struct Policy;

// The reactions members can add to a post, by the index an entry carries. Index 1 is the
// heart U+2764 alone, without a variation selector.
inline constexpr std::array<std::string_view, 12> REACTIONS = {
    "\U0001F44D", "\u2764",     "\U0001F602", "\U0001F525", "\U0001F389", "\U0001F440",
    "\U0001F64C", "\u2728",     "\U0001F49C", "\U0001F44B", "\U0001F60E", "\U0001F680",
};

// The longest message or edit, in characters (Unicode scalar values) of the untrimmed text.
inline constexpr std::size_t kMaxMessageChars = 4000;
// How far ahead of our clock an entry's time may be: the author's clock may run a little fast.
// Entries from the past are never limited; history is old by nature.
inline constexpr std::int64_t kEntryClockSkewMs = 120'000;

struct EntryBody {
  struct Message {
    std::string text;
    std::optional<Id16> reply_to;   // the post this message answers
    std::optional<FileOffer> file;  // a file offered with it
    friend bool operator==(const Message&, const Message&) = default;
  };
  struct Edit {
    Id16 target{};
    std::string text;  // the message's new text
    friend bool operator==(const Edit&, const Edit&) = default;
  };
  struct Removal {
    Id16 target{};
    friend bool operator==(const Removal&, const Removal&) = default;
  };
  struct Reaction {
    Id16 target{};
    std::uint8_t reaction = 0;  // an index into REACTIONS; any byte decodes, validate refuses
    bool add = true;            // false withdraws the author's reaction
    friend bool operator==(const Reaction&, const Reaction&) = default;
  };
  struct Pin {
    Id16 target{};
    bool pinned = true;  // false unpins
    friend bool operator==(const Pin&, const Pin&) = default;
  };
  struct Event {
    qv::Event event;
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct EventEdit {
    Id16 target{};
    qv::Event event;  // replaces the event of the post
    friend bool operator==(const EventEdit&, const EventEdit&) = default;
  };
  struct Rsvp {
    Id16 target{};
    RsvpAnswer answer = RsvpAnswer::Going;
    friend bool operator==(const Rsvp&, const Rsvp&) = default;
  };

  // The alternatives in the order of their variant indexes on the wire (0 to 7).
  using Value = std::variant<Message, Edit, Removal, Reaction, Pin, Event, EventEdit, Rsvp>;
  static constexpr std::uint32_t kVariantCount = std::variant_size_v<Value>;

  Value value;

  EntryBody() = default;
  template <class T>
    requires std::is_constructible_v<Value, T&&>
  EntryBody(T&& alternative) : value(std::forward<T>(alternative)) {}  // NOLINT: implicit

  // The variant index this body is written with.
  std::uint32_t index() const { return static_cast<std::uint32_t>(value.index()); }
  // The alternative when the body is one, else null.
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const EntryBody&, const EntryBody&) = default;
};

struct Entry {
  std::uint64_t server_id = 0;
  std::uint64_t channel_id = 0;
  std::uint64_t revision = 0;  // the policy revision the author held when signing
  PublicKey author;
  std::int64_t time = 0;    // Unix ms at signing, by the author's clock
  std::uint64_t nonce = 0;  // random and never 0, so two otherwise equal entries differ
  EntryBody body;
  Signature signature{};  // over signed_bytes(kLabelEntry, ...) by the author's key

  // A new entry in `channel_id` of the policy's server, under the policy's revision, stamped
  // with the clock's time and a fresh nonce, signed with `key` (whose public key becomes the
  // author). Nothing is checked here: the caller runs authorize_entry before storing or
  // sending it.
  static Entry sign(const SigningKey& key, const Policy& policy, std::uint64_t channel_id,
                    EntryBody body, Clock& clock, RandomSource& random);

  // The byte string an entry's signature covers: the tag, `label` (always kLabelEntry) and
  // the entry without its signature.
  static Bytes signed_bytes(std::string_view label, const Entry& entry);

  // The entry's own signature checked strictly against `key` over signed_bytes(label, entry).
  static Status verify_signature(const Entry& entry, std::string_view label, const PublicKey& key);

  // The entry's identifier: the first 16 bytes of the BLAKE3 hash of its signature. A post is
  // named by the identifier of its root entry.
  static Id16 id(const Entry& entry);

  // The checks that need no policy, in this order: the time (positive and at most
  // kEntryClockSkewMs ahead of the clock), the author's signature, the content of the body.
  // Returns the permission bits the author needs in the entry's channel.
  static Result<Permissions> validate(const Entry& entry, Clock& clock);

  friend bool operator==(const Entry&, const Entry&) = default;
};

// Fields 1 to 7: what is signed. The signed form is this followed by the signature.
void write_entry(RecordWriter& w, const Entry& entry);
void write_signed_entry(RecordWriter& w, const Entry& entry);
void write_entry_body(RecordWriter& w, const EntryBody& body);
// Fields 1 to 8: an entry in its signed form. Its signature is not checked here.
DecodeResult<Entry> read_entry(RecordReader& r);
DecodeResult<EntryBody> read_entry_body(RecordReader& r);

// Lists for the history exchange: a count, then entries in their signed form, or a count, then
// 16-byte identifiers.
void write_entries(RecordWriter& w, const std::vector<Entry>& entries);
DecodeResult<std::vector<Entry>> read_entries(RecordReader& r);
void write_id16_list(RecordWriter& w, const std::vector<Id16>& ids);
DecodeResult<std::vector<Id16>> read_id16_list(RecordReader& r);

// An entry in its signed form.
template <>
struct RecordCodec<Entry> {
  static void write(RecordWriter& w, const Entry& e) { write_signed_entry(w, e); }
  static DecodeResult<Entry> read(RecordReader& r) { return read_entry(r); }
};
template <>
struct RecordCodec<std::vector<Entry>> {
  static void write(RecordWriter& w, const std::vector<Entry>& v) { write_entries(w, v); }
  static DecodeResult<std::vector<Entry>> read(RecordReader& r) { return read_entries(r); }
};

}  // namespace qv
