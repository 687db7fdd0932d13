/*
 * Turns mailbox requests and replies into bytes and back. A value goes out as its variant index in
 * one byte, then a visitor writes the fields of the kind it holds; reading takes the index,
 * refuses one that names no kind, and switches on it to read the same fields. No field carries a
 * tag, so both directions must keep the same order and encodings. The first failed read ends the
 * whole decode with its error. For a reply that should fill its input, read_whole_mail_reply adds
 * the check that nothing is left over.
 */
#include "model/mailbox_messages.h"

#include <string>

namespace qv {
namespace {

// The lists below are read with RecordReader::read_list, so a count larger than the input can
// hold reserves nothing and the first element that fails ends the list with its error.

DecodeResult<MailRequest::BoxKeys> read_box_keys(RecordReader& r) {
  MailRequest::BoxKeys box;
  QV_TRY(box.mailbox_seed, r.read_bytes32());
  QV_TRY(box.verifier, r.read_bytes32());
  return box;
}

DecodeResult<MailRequest::BoxCursor> read_box_cursor(RecordReader& r) {
  MailRequest::BoxCursor box;
  QV_TRY(box.access_key, r.read_bytes32());
  // Cursors and positions are signed and go through zigzag, which writes 5 as 10; a plain varint
  // read on one side only would therefore turn 5 into 10.
  QV_TRY(box.cursor, r.read_zigzag());
  return box;
}

DecodeResult<std::vector<MailResponse::PageEnvelope>> read_envelope_list(RecordReader& r) {
  // The return type is spelled out because QV_TRY returns an error from inside the lambda while
  // the last line returns a plain PageEnvelope.
  return r.read_list([](RecordReader& in) -> DecodeResult<MailResponse::PageEnvelope> {
    MailResponse::PageEnvelope e;
    QV_TRY(e.box_index, in.read_varint_u16());
    QV_TRY(e.position, in.read_zigzag());
    QV_TRY(e.envelope, in.read_bytes());
    return e;
  });
}

DecodeResult<std::vector<std::uint16_t>> read_u16_list(RecordReader& r) {
  return r.read_list([](RecordReader& in) { return in.read_varint_u16(); });
}

DecodeResult<std::vector<MailResponse::Signal>> read_signal_list(RecordReader& r) {
  return r.read_list([](RecordReader& in) -> DecodeResult<MailResponse::Signal> {
    MailResponse::Signal s;
    QV_TRY(s.position, in.read_zigzag());
    QV_TRY(s.signal, in.read_bytes());
    return s;
  });
}

struct RequestWriter {
  RecordWriter& w;

  void operator()(const MailRequest::Manage& m) const {
    w.write_list(m.boxes, [](RecordWriter& out, const MailRequest::BoxKeys& box) {
      out.write_bytes32(box.mailbox_seed);
      out.write_bytes32(box.verifier);
    });
    w.write_bytes32(m.token);
    w.write_varint(m.counter);
  }
  void operator()(const MailRequest::PostCopy& m) const {
    w.write_bytes32(m.box_id);
    w.write_bytes(m.envelope);
  }
  void operator()(const MailRequest::FetchPage& m) const {
    w.write_list(m.boxes, [](RecordWriter& out, const MailRequest::BoxCursor& box) {
      out.write_bytes32(box.access_key);
      out.write_zigzag(box.cursor);
    });
  }
  void operator()(const MailRequest::PostSignal& m) const {
    w.write_bytes32(m.destination);
    w.write_bytes(m.signal);
  }
  void operator()(const MailRequest::FetchSignals& m) const {
    w.write_bytes32(m.destination);
    w.write_zigzag(m.cursor);
  }
};

// A kind without an overload of its own falls to the template at the end, so a new kind with
// fields would compile and lose them. RequestWriter has no such fallback: there a missing overload
// does not compile.
struct ReplyWriter {
  RecordWriter& w;

  void operator()(const MailResponse::Page& m) const {
    w.write_list(m.envelopes, [](RecordWriter& out, const MailResponse::PageEnvelope& e) {
      out.write_varint(e.box_index);
      out.write_zigzag(e.position);
      out.write_bytes(e.envelope);
    });
    w.write_list(m.indexes, [](RecordWriter& out, std::uint16_t i) { out.write_varint(i); });
    w.write_varint(m.period);
    w.write_varint(m.stamp);
  }
  void operator()(const MailResponse::Signals& m) const {
    w.write_list(m.signals, [](RecordWriter& out, const MailResponse::Signal& s) {
      out.write_zigzag(s.position);
      out.write_bytes(s.signal);
    });
  }
  // Ok and the three refusals are their index alone.
  template <class Empty>
  void operator()(const Empty&) const {}
};

}  // namespace

void write_mail_request(RecordWriter& w, const MailRequest& request) {
  // The index is the kind's place in MailRequest::Value, so reordering that list changes the bytes
  // and must be matched by the cases in read_mail_request.
  w.write_u8(static_cast<std::uint8_t>(request.index()));
  std::visit(RequestWriter{w}, request.value);
}

DecodeResult<MailRequest> read_mail_request(RecordReader& r) {
  // kKindCount follows the variant, so a sixth kind would let index 5 through, and without a case
  // of its own it would be read as FetchSignals.
  QV_TRY(const std::uint32_t index, r.read_enum_index(MailRequest::kKindCount));
  switch (index) {
    case 0: {
      MailRequest::Manage m;
      QV_TRY(m.boxes, r.read_list(read_box_keys));
      QV_TRY(m.token, r.read_bytes32());
      QV_TRY(m.counter, r.read_varint_u64());
      return MailRequest(std::move(m));
    }
    case 1: {
      MailRequest::PostCopy m;
      QV_TRY(m.box_id, r.read_bytes32());
      QV_TRY(m.envelope, r.read_bytes());
      return MailRequest(std::move(m));
    }
    case 2: {
      MailRequest::FetchPage m;
      QV_TRY(m.boxes, r.read_list(read_box_cursor));
      return MailRequest(std::move(m));
    }
    // The same layout as PostCopy, 32 bytes and then a byte string: only the index tells the two
    // apart.
    case 3: {
      MailRequest::PostSignal m;
      QV_TRY(m.destination, r.read_bytes32());
      QV_TRY(m.signal, r.read_bytes());
      return MailRequest(std::move(m));
    }
    default: {  // 4: read_enum_index has refused everything beyond it
      MailRequest::FetchSignals m;
      QV_TRY(m.destination, r.read_bytes32());
      QV_TRY(m.cursor, r.read_zigzag());
      // Copied, not moved: the kind holds just a fixed array and an integer.
      return MailRequest(m);
    }
  }
}

void write_mail_reply(RecordWriter& w, const MailResponse& reply) {
  w.write_u8(static_cast<std::uint8_t>(reply.index()));
  std::visit(ReplyWriter{w}, reply.value);
}

// Stops after the kind's last field and leaves later bytes in the reader, so a reply can also be
// read as part of a larger record.
DecodeResult<MailResponse> RecordCodec<MailResponse>::read(RecordReader& r) {
  QV_TRY(const std::uint32_t index, r.read_enum_index(MailResponse::kKindCount));
  switch (index) {
    case 0:
      return MailResponse(MailResponse::Ok{});
    case 1: {
      MailResponse::Page m;
      QV_TRY(m.envelopes, read_envelope_list(r));
      QV_TRY(m.indexes, read_u16_list(r));
      QV_TRY(m.period, r.read_varint_u16());
      QV_TRY(m.stamp, r.read_varint_u64());
      return MailResponse(std::move(m));
    }
    case 2:
      return MailResponse(MailResponse::AccessChanged{});
    case 3:
      return MailResponse(MailResponse::Full{});
    case 4:
      return MailResponse(MailResponse::Rejected{});
    default: {  // 5: read_enum_index has refused everything beyond it
      MailResponse::Signals m;
      QV_TRY(m.signals, read_signal_list(r));
      return MailResponse(std::move(m));
    }
  }
}

DecodeResult<Taken<MailResponse>> read_mail_reply(ByteSpan bytes) {
  return take_from_bytes<MailResponse>(bytes);
}

Result<MailResponse> read_whole_mail_reply(ByteSpan bytes) {
  QV_TRY(Taken<MailResponse> taken, read_mail_reply(bytes));
  // The single byte 0 is a whole Ok reply; the bytes 0, 7 also decode as Ok but leave one byte in
  // rest, and are refused here.
  if (!taken.rest.empty()) return fail(std::string(kExtraMailReplyData));
  return std::move(taken.value);
}

}  // namespace qv
