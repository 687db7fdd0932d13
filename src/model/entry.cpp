/*
 * Builds signed entries and converts entries and their bodies to and from bytes. One encoding,
 * write_entry, serves both purposes: signed_bytes wraps it for signing and verifying, and
 * write_signed_entry appends the signature to it for storing and sending. Changing a field's order
 * or form therefore changes what signatures cover, and entries signed earlier would no longer
 * verify. Bodies work by variant index, with BodyWriter on the writing side and the switch in
 * read_entry_body mirroring it.
 */
#include "model/entry.h"

#include "model/community.h"
#include "model/now.h"
#include "model/signed_bytes.h"

namespace qv {
namespace {

// Writes the fields of each alternative; the variant index has been written before.
struct BodyWriter {
  RecordWriter& w;

  void operator()(const EntryBody::Message& m) const {
    w.write_string(m.text);
    w.write_option_id16(m.reply_to);
    w.write_option(m.file, [](RecordWriter& out, const FileOffer& f) { write_file_offer(out, f); });
  }
  void operator()(const EntryBody::Edit& e) const {
    w.write_id16(e.target);
    w.write_string(e.text);
  }
  void operator()(const EntryBody::Removal& e) const { w.write_id16(e.target); }
  void operator()(const EntryBody::Reaction& e) const {
    w.write_id16(e.target);
    // A raw byte, not a varint, so the reader takes exactly one byte whatever its value.
    w.write_u8(e.reaction);
    w.write_bool(e.add);
  }
  void operator()(const EntryBody::Pin& e) const {
    w.write_id16(e.target);
    w.write_bool(e.pinned);
  }
  void operator()(const EntryBody::Event& e) const { write_event(w, e.event); }
  void operator()(const EntryBody::EventEdit& e) const {
    w.write_id16(e.target);
    write_event(w, e.event);
  }
  void operator()(const EntryBody::Rsvp& e) const {
    w.write_id16(e.target);
    write_rsvp_answer(w, e.answer);
  }
};

}  // namespace

Entry Entry::sign(const SigningKey& key, const Policy& policy, std::uint64_t channel_id,
                  EntryBody body, Clock& clock, RandomSource& random) {
  Entry entry;
  entry.server_id = policy.server_id;
  entry.channel_id = channel_id;
  entry.revision = policy.revision;
  entry.author = key.public_key();
  entry.time = now_ms(clock);
  entry.nonce = random_id(random);
  entry.body = std::move(body);
  // Must come last: the signature covers all the fields set above, so changing one afterwards
  // would make verification fail.
  entry.signature = sign_record_bytes(key, signed_bytes(kLabelEntry, entry));
  return entry;
}

Bytes Entry::signed_bytes(std::string_view label, const Entry& entry) {
  // write_entry leaves the signature out, so this works on an entry not yet signed and gives the
  // same bytes again once it is.
  return build_signed_bytes(label, [&](RecordWriter& w) { write_entry(w, entry); });
}

Status Entry::verify_signature(const Entry& entry, std::string_view label, const PublicKey& key) {
  // The signed bytes are rebuilt from the decoded fields rather than kept from the input, so the
  // check holds only if encoding the entry again gives what the author signed.
  return verify_record_signature(key, signed_bytes(label, entry), entry.signature);
}

// Depends on the signature alone, so it means something only after signing: entries still holding
// the zeroed default signature would all get the same identifier.
Id16 Entry::id(const Entry& entry) { return id_from_signature(entry.signature); }

void write_entry(RecordWriter& w, const Entry& entry) {
  w.write_varint(entry.server_id);
  w.write_varint(entry.channel_id);
  w.write_varint(entry.revision);
  w.write_public_key(entry.author);
  // Zigzag because the time is signed: it maps 0, -1, 1, -2 to 0, 1, 2, 3, which keeps small
  // negative values short.
  w.write_zigzag(entry.time);
  w.write_varint(entry.nonce);
  write_entry_body(w, entry.body);
}

void write_signed_entry(RecordWriter& w, const Entry& entry) {
  write_entry(w, entry);
  w.write_signature(entry.signature);
}

void write_entry_body(RecordWriter& w, const EntryBody& body) {
  // The index is a varint here; for the present indexes, 0 to 7, that is a single byte.
  w.write_varint(body.index());
  std::visit(BodyWriter{w}, body.value);
}

DecodeResult<Entry> read_entry(RecordReader& r) {
  Entry entry;
  QV_TRY(entry.server_id, r.read_varint_u64());
  QV_TRY(entry.channel_id, r.read_varint_u64());
  QV_TRY(entry.revision, r.read_varint_u64());
  QV_TRY(entry.author, r.read_public_key());
  QV_TRY(entry.time, r.read_zigzag());
  QV_TRY(entry.nonce, r.read_varint_u64());
  QV_TRY(entry.body, read_entry_body(r));
  // Only read, not verified. An entry written with write_entry alone lacks these bytes and cannot
  // be read back by this function.
  QV_TRY(entry.signature, r.read_signature());
  return entry;
}

DecodeResult<EntryBody> read_entry_body(RecordReader& r) {
  QV_TRY(const std::uint32_t index, r.read_enum_index(EntryBody::kVariantCount));
  switch (index) {
    case 0: {
      EntryBody::Message m;
      QV_TRY(m.text, r.read_string());
      QV_TRY(m.reply_to, r.read_option_id16());
      QV_TRY(m.file, r.read_option(read_file_offer));
      return EntryBody(std::move(m));
    }
    case 1: {
      EntryBody::Edit e;
      QV_TRY(e.target, r.read_id16());
      QV_TRY(e.text, r.read_string());
      return EntryBody(std::move(e));
    }
    case 2: {
      EntryBody::Removal e;
      QV_TRY(e.target, r.read_id16());
      return EntryBody(e);
    }
    case 3: {
      EntryBody::Reaction e;
      QV_TRY(e.target, r.read_id16());
      // An index past the end of REACTIONS decodes without error, so it must be checked before it
      // is used to look one up.
      QV_TRY(e.reaction, r.read_u8());
      QV_TRY(e.add, r.read_bool());
      return EntryBody(e);
    }
    case 4: {
      EntryBody::Pin e;
      QV_TRY(e.target, r.read_id16());
      QV_TRY(e.pinned, r.read_bool());
      return EntryBody(e);
    }
    case 5: {
      EntryBody::Event e;
      QV_TRY(e.event, read_event(r));
      return EntryBody(std::move(e));
    }
    case 6: {
      EntryBody::EventEdit e;
      QV_TRY(e.target, r.read_id16());
      QV_TRY(e.event, read_event(r));
      return EntryBody(std::move(e));
    }
    // A new alternative after Rsvp needs its own case, or its bytes would be read as an Rsvp.
    default: {  // 7: read_enum_index has refused everything beyond it
      EntryBody::Rsvp e;
      QV_TRY(e.target, r.read_id16());
      QV_TRY(e.answer, read_rsvp_answer(r));
      return EntryBody(e);
    }
  }
}

void write_entries(RecordWriter& w, const std::vector<Entry>& entries) {
  // The signed form, since read_entries reads each element with read_entry, which expects a
  // signature after each body.
  w.write_list(entries, [](RecordWriter& out, const Entry& e) { write_signed_entry(out, e); });
}

DecodeResult<std::vector<Entry>> read_entries(RecordReader& r) { return r.read_list(read_entry); }

void write_id16_list(RecordWriter& w, const std::vector<Id16>& ids) {
  w.write_list(ids, [](RecordWriter& out, const Id16& id) { out.write_id16(id); });
}

DecodeResult<std::vector<Id16>> read_id16_list(RecordReader& r) {
  // The lambda turns the member function read_id16 into the callable that read_list applies to
  // each element; read_entry above is a free function and needs none.
  return r.read_list([](RecordReader& in) { return in.read_id16(); });
}

}  // namespace qv
