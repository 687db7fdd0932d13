/*
 * Turns a Post into its stored record and back. Both directions walk the same fields in the same
 * order, and no field is tagged in the bytes, so a change on one side must be made on the other
 * too or each later field is read from the wrong place. The whole-buffer helpers rest on the
 * RecordCodec specialisation, whose write goes to write_post and whose read is defined here.
 */
#include "model/post.h"

#include "model/community.h"

namespace qv {
void write_post(RecordWriter& w, const Post& post) {
  w.write_id16(post.id);
  w.write_varint(post.channel_id);
  w.write_public_key(post.author);
  w.write_zigzag(post.time);
  w.write_string(post.text);
  w.write_option(post.file, [](RecordWriter& out, const FileOffer& f) { write_file_offer(out, f); });
  w.write_option_id16(post.reply_to);
  w.write_bool(post.edited);
  w.write_bool(post.deleted);
  w.write_bool(post.pinned);
  w.write_map(
      post.reactions, [](RecordWriter& out, std::uint8_t index) { out.write_u8(index); },
      [](RecordWriter& out, const std::set<PublicKey>& keys) { write_key_set(out, keys); });
  // An absent event still goes through the option writer, so the reader knows whether to expect
  // one before the answers.
  w.write_option(post.event, [](RecordWriter& out, const Event& e) { write_event(out, e); });
  w.write_map(
      post.rsvps, [](RecordWriter& out, const PublicKey& key) { out.write_public_key(key); },
      [](RecordWriter& out, RsvpAnswer answer) { write_rsvp_answer(out, answer); });
}

Bytes encode_post(const Post& post) { return to_bytes(post); }

DecodeResult<Post> read_post(ByteSpan bytes) { return from_bytes<Post>(bytes); }

// Fields fill a local post, and the first one that fails to decode ends the read, so a caller gets
// no half-filled post.
DecodeResult<Post> RecordCodec<Post>::read(RecordReader& r) {
  const auto read_key = [](RecordReader& in) { return in.read_public_key(); };
  Post post;
  QV_TRY(post.id, r.read_id16());
  QV_TRY(post.channel_id, r.read_varint_u64());
  QV_TRY(post.author, r.read_public_key());
  QV_TRY(post.time, r.read_zigzag());
  QV_TRY(post.text, r.read_string());
  QV_TRY(post.file, r.read_option(read_file_offer));
  QV_TRY(post.reply_to, r.read_option_id16());
  QV_TRY(post.edited, r.read_bool());
  QV_TRY(post.deleted, r.read_bool());
  QV_TRY(post.pinned, r.read_bool());
  QV_TRY(post.reactions,
         r.read_map([](RecordReader& in) { return in.read_u8(); },
                    read_key_set));
  QV_TRY(post.event, r.read_option(read_event));
  QV_TRY(post.rsvps, r.read_map(read_key, read_rsvp_answer));
  return post;
}

}  // namespace qv
