// Post: the current form of one message or calendar event of a text channel: its root entry
// with every accepted change applied. The store rebuilds it whenever an entry of it arrives
// and keeps it beside the log, so pages, search and the calendar never replay the log.
//
// Layout, in the order of the fields below: id (16 raw bytes), channel id (varint), author
// (32-byte key, checked on reading), time (zigzag), text, file (option of FileOffer), reply_to
// (option of 16 raw bytes), edited, deleted, pinned (bools), reactions (map: index byte, then a
// set of keys), event (option of Event), rsvps (map: key, then the answer's index). Maps and
// sets are written in ascending order.
//
// A post carries no server identifier: the row it is stored in does.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "encoding/codec.h"
#include "model/event.h"
#include "model/file_offer.h"

namespace qv {

struct Post {
  Id16 id{};  // the root entry's identifier
  std::uint64_t channel_id = 0;
  PublicKey author;       // the root entry's author
  std::int64_t time = 0;  // the root entry's time; changes never move a post
  std::string text;       // after the last accepted edit; empty for an event
  std::optional<FileOffer> file;
  std::optional<Id16> reply_to;
  bool edited = false;
  bool deleted = false;
  bool pinned = false;  // cleared by a removal
  // Per index into REACTIONS, who reacts with it now. An index nobody uses is left out.
  std::map<std::uint8_t, std::set<PublicKey>> reactions;
  std::optional<Event> event;  // present exactly when the post is an event
  std::map<PublicKey, RsvpAnswer> rsvps;  // each author's latest answer

  bool is_event() const { return event.has_value(); }

  friend bool operator==(const Post&, const Post&) = default;
};

void write_post(RecordWriter& w, const Post& post);
Bytes encode_post(const Post& post);
// Bytes after the post are ignored.
DecodeResult<Post> read_post(ByteSpan bytes);

template <>
struct RecordCodec<Post> {
  static void write(RecordWriter& w, const Post& p) { write_post(w, p); }
  static DecodeResult<Post> read(RecordReader& r);
};

}  // namespace qv
