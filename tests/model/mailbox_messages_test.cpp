/*
 * Pins the exact bytes of mailbox requests, mailbox replies, envelopes and admission replies, and
 * the error kind that damaged input gives. Most tests encode a value, compare it with bytes
 * written out by hand, then decode those bytes and compare the value again, so a mistake made
 * alike in both directions still shows. The refusal tables then feed short, overlong or
 * out-of-range input to the same decoders. Envelope and admission tests build on the records of
 * test::SampleServer.
 */
#include "model/mailbox_messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/admission_reply.h"
#include "model/envelope_body.h"
#include "sample_records.h"
#include "support/hex.h"

namespace qv {
namespace {

using test::concat;
using test::filled32;
using test::hex;

// The parentheses choose the count-and-value constructor; braces would be taken as a list of two
// elements.
Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

// Takes the input as hex text, where spaces only group the bytes. The ASSERT leaves this helper
// alone, so a caller goes on with its next check after a failure here.
template <class T>
void expect_decode_error(const std::string& input, DecodeErrorKind kind) {
  auto decoded = from_bytes<T>(hex(input));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind, kind);
}

TEST(MailRequest, EveryKindHasItsLayoutAndReadsBack) {
  using R = MailRequest;
  struct Row {
    std::string name;
    MailRequest request;
    Bytes bytes;
  };
  // The first byte is the kind, and lists and byte strings are preceded by their count. Unsigned
  // numbers go out in groups of seven bits, lowest first, with the top bit set while more follow:
  // 300 becomes AC 02. Signed numbers are zigzag coded first, so -1 becomes 1 and is written 01,
  // while 64 becomes 128 and is written 80 01.
  const std::vector<Row> rows = {
      {"manage", R::Manage{{{filled32(1), filled32(2)}, {filled32(3), filled32(4)}}, filled32(5), 300},
       concat({hex("00 02"), repeat(1, 32), repeat(2, 32), repeat(3, 32), repeat(4, 32),
               repeat(5, 32), hex("AC02")})},
      {"manage, no boxes", R::Manage{{}, filled32(5), 0}, concat({hex("00 00"), repeat(5, 32), hex("00")})},
      {"post copy", R::PostCopy{filled32(6), hex("AABB")},
       concat({hex("01"), repeat(6, 32), hex("02 AABB")})},
      {"fetch page", R::FetchPage{{{filled32(7), -1}, {filled32(8), 64}}},
       concat({hex("02 02"), repeat(7, 32), hex("01"), repeat(8, 32), hex("8001")})},
      {"fetch page, no boxes", R::FetchPage{}, hex("02 00")},
      {"post signal", R::PostSignal{filled32(9), hex("01")},
       concat({hex("03"), repeat(9, 32), hex("01 01")})},
      {"fetch signals", R::FetchSignals{filled32(10), 1}, concat({hex("04"), repeat(10, 32), hex("02")})},
  };
  // Collects the kinds the rows cover. Comparing its size with kKindCount after the loop makes a
  // newly added kind fail the test until it gets a row.
  std::set<std::uint32_t> kinds;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kinds.insert(row.request.index());
    EXPECT_EQ(to_bytes(row.request), row.bytes);
    auto decoded = from_bytes<MailRequest>(row.bytes);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, row.request);
  }
  EXPECT_EQ(kinds.size(), MailRequest::kKindCount);

  // The kinds run from 0 to 4, so 05 is the first value without a meaning.
  expect_decode_error<MailRequest>("05", DecodeErrorKind::Custom);
  // A box pair cut inside its verifier ends the list with UnexpectedEnd.
  expect_decode_error<MailRequest>("00 01" + std::string(2 * 63, 'A'), DecodeErrorKind::UnexpectedEnd);
  // Nine FF bytes and 01 spell the count 2^64-1 with no box behind it. The decoder has to run into
  // the end of the input; reserving room for that count beforehand would fail in a different way.
  expect_decode_error<MailRequest>("02 FF FF FF FF FF FF FF FF FF 01",
                                   DecodeErrorKind::UnexpectedEnd);
}

TEST(MailResponse, EveryKindHasItsLayoutAndReadsBack) {
  using R = MailResponse;
  struct Row {
    std::string name;
    MailResponse reply;
    Bytes bytes;
  };
  // In the page row an envelope's second field is signed (-1 is 01, 64 is 80 01), while the
  // closing stamp is unsigned: 1'700'000'000 is written directly as 80 E2 CF AA 06. Signals also
  // start with a signed number, so 5 becomes 0A and -3 becomes 05.
  const std::vector<Row> rows = {
      {"ok", R::Ok{}, hex("00")},
      {"page", R::Page{{{1, -1, hex("AA")}, {300, 64, {}}}, {0, 65535}, 365, 1'700'000'000},
       hex("01 02 01 01 01AA AC02 8001 00  02 00 FFFF03  ED02  80E2CFAA06")},
      {"empty page", R::Page{{}, {}, 1, 1}, hex("01 00 00 01 01")},
      {"access changed", R::AccessChanged{}, hex("02")},
      {"full", R::Full{}, hex("03")},
      {"rejected", R::Rejected{}, hex("04")},
      {"signals", R::Signals{{{5, hex("BEEF")}, {-3, {}}}}, hex("05 02 0A 02BEEF 05 00")},
  };
  std::set<std::uint32_t> kinds;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kinds.insert(row.reply.index());
    EXPECT_EQ(to_bytes(row.reply), row.bytes);
    auto decoded = read_whole_mail_reply(row.bytes);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, row.reply);
  }
  EXPECT_EQ(kinds.size(), MailResponse::kKindCount);
}

// The two readers treat surplus bytes differently: read_mail_reply hands them back in rest,
// read_whole_mail_reply turns them into an error.
TEST(MailResponse, ReadingTheBytesAtTheEdges) {
  const Bytes ok_bytes = hex("00");
  auto ok = read_mail_reply(ok_bytes);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->value.as<MailResponse::Ok>());
  EXPECT_TRUE(ok->rest.empty());

  const Bytes followed_bytes = hex("00 2A");
  auto followed = read_mail_reply(followed_bytes);
  ASSERT_TRUE(followed);
  EXPECT_EQ(Bytes(followed->rest.begin(), followed->rest.end()), hex("2A"));
  EXPECT_EQ(read_whole_mail_reply(hex("00 2A")).error().message, "Extra data in mailbox response");
  // A decoding failure keeps its own text on the way through; the message about extra data is for
  // replies that decoded well but did not fill the input.
  EXPECT_EQ(read_whole_mail_reply(hex("06")).error().message,
            DecodeError{DecodeErrorKind::Custom}.text());

  struct Case {
    std::string name;
    std::string input;
    DecodeErrorKind kind;
  };
  // FF FF 04 is 16383 + 4 * 16384 = 81919, which no longer fits in 16 bits; the last value that
  // fits, 65535, is FF FF 03. In the stamp row the tenth byte has room for bit 63 alone, so 02
  // there is one bit too far.
  const std::vector<Case> cases = {
      {"one past the last kind", "06", DecodeErrorKind::Custom},
      {"nothing", "", DecodeErrorKind::UnexpectedEnd},
      {"period past 16 bits", "01 00 00 FF FF 04 01", DecodeErrorKind::BadVarint},
      {"box index past 16 bits", "01 01 FF FF 04 00 00", DecodeErrorKind::BadVarint},
      {"second index past 16 bits", "01 00 02 00 FF FF 04", DecodeErrorKind::BadVarint},
      {"stamp past 64 bits", "01 00 00 01 FF FF FF FF FF FF FF FF FF 02", DecodeErrorKind::BadVarint},
      {"envelope longer than the reply", "01 01 00 00 05 AA", DecodeErrorKind::UnexpectedEnd},
      {"largest envelope count", "01 FF FF FF FF FF FF FF FF FF 01", DecodeErrorKind::UnexpectedEnd},
      {"largest signal count", "05 FF FF FF FF FF FF FF FF FF 01", DecodeErrorKind::UnexpectedEnd},
      {"signal cut short", "05 01 02 03 AABB", DecodeErrorKind::UnexpectedEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_decode_error<MailResponse>(c.input, c.kind);
  }
}

// Supplies a sample server and proofs with a chosen path length. Nothing is signed here: the
// signature is a filler, which is enough because these tests look at layout and not at validity.
class EnvelopeTest : public testing::Test {
 protected:
  SenderProof proof(std::size_t path_length) const {
    SenderProof p;
    p.permissions = 0x803;
    p.value = 300;
    p.leaf_index = 200;
    for (std::size_t i = 0; i < path_length; ++i) {
      // Each path entry gets its own fill byte, 0x30, 0x31 and so on, so that entries written in
      // the wrong order would change the bytes.
      p.path.push_back(filled32(static_cast<std::uint8_t>(0x30 + i)));
    }
    p.senders.set = SenderSet{server.policy.policy.server_id, 9, 4, filled32(0xA1), filled32(0xA2)};
    p.senders.signature.fill(0x5C);
    return p;
  }

  test::SampleServer server;
};

TEST_F(EnvelopeTest, LayoutAndReadingBack) {
  const SenderProof p = proof(2);
  // The numbers after the message are permissions 0x803 as 83 10, value 300 as AC 02, leaf index
  // 200 and the path count 02. The leaf index is one plain byte, C8; in the seven-bit form 200
  // would take two bytes, C8 01.
  const Bytes bytes = encode_envelope(server.message, p);
  EXPECT_EQ(bytes, concat({to_bytes(server.message), hex("83 10 AC02 C8 02"), p.path[0], p.path[1],
                           to_bytes(p.senders)}));
  EXPECT_EQ(to_bytes(EnvelopeBody{server.message, p}), bytes);
  auto decoded = from_bytes<EnvelopeBody>(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->entry, server.message);
  EXPECT_EQ(decoded->proof, p);
}

// Decoding takes eight path entries without comparing them with the leaf index, so a successful
// decode says nothing about whether the proof holds.
TEST_F(EnvelopeTest, ThePathLengthIsLeftToTheChecker) {
  const SenderProof long_path = proof(8);
  auto decoded = from_bytes<EnvelopeBody>(encode_envelope(server.message, long_path));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->proof.path.size(), 8u);
}

TEST_F(EnvelopeTest, Refusals) {
  const Bytes entry = to_bytes(server.message);
  const Bytes set = to_bytes(proof(0).senders);
  struct Case {
    std::string name;
    Bytes bytes;
    DecodeErrorKind kind;
  };
  // The rows cut the proof at successive fields. FF FF FF FF 10 sets bit 32, one past the
  // permissions' width. A path count of 2 needs 64 bytes and finds 40, and the sender set lacks
  // just its last byte.
  const std::vector<Case> cases = {
      {"permissions past 32 bits", concat({entry, hex("FF FF FF FF 10")}), DecodeErrorKind::BadVarint},
      {"no leaf index", concat({entry, hex("01 02")}), DecodeErrorKind::UnexpectedEnd},
      {"path shorter than its count", concat({entry, hex("01 02 03 02"), repeat(7, 40)}),
       DecodeErrorKind::UnexpectedEnd},
      {"sender set without its signature",
       concat({entry, hex("01 02 03 00"), ByteSpan(set).first(set.size() - 1)}),
       DecodeErrorKind::UnexpectedEnd},
      {"no proof at all", entry, DecodeErrorKind::UnexpectedEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = from_bytes<EnvelopeBody>(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, c.kind);
  }
}

TEST(AdmissionReply, LayoutAndReadingBack) {
  test::SampleServer server;
  const AdmissionReply reply{server.policy, server.owner_card, {server.member_card, server.owner_card}};
  const Bytes bytes = encode_admission(reply);
  // The policy and the owner's card follow each other without a count; the list of cards behind
  // them starts with its count, 02.
  EXPECT_EQ(bytes, concat({to_bytes(server.policy), to_bytes(server.owner_card), hex("02"),
                           to_bytes(server.member_card), to_bytes(server.owner_card)}));
  RecordReader reader(bytes);
  auto decoded = read_signaling_message(reader);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, reply);
  // The message has to consume its input exactly, since the reader may be handed more data than
  // one message.
  EXPECT_TRUE(reader.at_end());

  // Every cut short form runs out inside a field.
  for (std::size_t n : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
    auto cut = from_bytes<AdmissionReply>(ByteSpan(bytes).first(n));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, DecodeErrorKind::UnexpectedEnd);
  }
}

}  // namespace
}  // namespace qv
