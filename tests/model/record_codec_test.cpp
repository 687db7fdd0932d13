/*
 * Exercises the record encoding from both sides: RecordWriter must produce the shortest form,
 * while RecordReader also takes longer varints and unsorted collections but refuses values that do
 * not fit. Tables of hex strings drive most cases, with small helpers that turn a write into bytes
 * and a read into text. Further tests cover how far a read advances, how counts far beyond the
 * input are handled, the whole-value functions built on the reader, and the error sentences.
 */
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "support/hex.h"

namespace qv {
namespace {

using test::hex;
using K = DecodeErrorKind;

// The Ed25519 base point, and y = 2, for which the curve has no x.
const char* const kBasePoint = "5866666666666666666666666666666666666666666666666666666666666666";
// The coordinate is stored with its lowest byte first, which is why the 02 leads.
const char* const kNotAPoint = "0200000000000000000000000000000000000000000000000000000000000000";

// Gives each case a fresh writer, so no bytes carry over from one to the next. The std::move is
// there because take() hands over the buffer of a writer that is finished with.
template <class F>
Bytes written(F&& f) {
  RecordWriter w;
  f(w);
  return std::move(w).take();
}

TEST(RecordWriter, VarintsAndZigzagInShortestForm) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* expected;
  };
  const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
  // A varint holds seven bits per byte, lowest first, with the top bit set while more follow: 300
  // = 2 * 128 + 44 becomes AC 02. For u64 max, nine bytes carry 63 bits and the tenth the last
  // one; for u128 max, eighteen carry 126 and the nineteenth the last two. Zigzag maps n to 2n and
  // -n to 2n - 1, so -64 becomes 127 and fits one byte, while 64 becomes 128 and needs two.
  const Case cases[] = {
      {"0", written([](RecordWriter& w) { w.write_varint(0); }), "00"},
      {"127", written([](RecordWriter& w) { w.write_varint(127); }), "7F"},
      {"128", written([](RecordWriter& w) { w.write_varint(128); }), "80 01"},
      {"300", written([](RecordWriter& w) { w.write_varint(300); }), "AC 02"},
      {"16384", written([](RecordWriter& w) { w.write_varint(16384); }), "80 80 01"},
      {"u64 max", written([&](RecordWriter& w) { w.write_varint(u64_max); }),
       "FF FF FF FF FF FF FF FF FF 01"},
      {"u32 max", written([](RecordWriter& w) { w.write_varint(0xFFFFFFFFu); }), "FF FF FF FF 0F"},
      {"u16 max", written([](RecordWriter& w) { w.write_varint(0xFFFFu); }), "FF FF 03"},
      {"u128 max", written([](RecordWriter& w) { w.write_varint_u128(U128::max()); }),
       "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 03"},
      {"u128 2^64", written([](RecordWriter& w) { w.write_varint_u128(U128(1, 0)); }),
       "80 80 80 80 80 80 80 80 80 02"},
      {"zigzag 0", written([](RecordWriter& w) { w.write_zigzag(0); }), "00"},
      {"zigzag -1", written([](RecordWriter& w) { w.write_zigzag(-1); }), "01"},
      {"zigzag 1", written([](RecordWriter& w) { w.write_zigzag(1); }), "02"},
      {"zigzag -64", written([](RecordWriter& w) { w.write_zigzag(-64); }), "7F"},
      {"zigzag 64", written([](RecordWriter& w) { w.write_zigzag(64); }), "80 01"},
      {"zigzag min",
       written([](RecordWriter& w) { w.write_zigzag(std::numeric_limits<std::int64_t>::min()); }),
       "FF FF FF FF FF FF FF FF FF 01"},
      {"f32 1.0", written([](RecordWriter& w) { w.write_f32(1.0f); }), "00 00 80 3F"},
      {"empty text", written([](RecordWriter& w) { w.write_string(""); }), "00"},
      {"abc", written([](RecordWriter& w) { w.write_string("abc"); }), "03 61 62 63"},
      {"absent option", written([](RecordWriter& w) { w.write_option_u64(std::nullopt); }), "00"},
      {"present option", written([](RecordWriter& w) { w.write_option_u64(300); }), "01 AC 02"},
      {"tagged bytes",
       written([](RecordWriter& w) { w.write_tagged_bytes(5, hex("AA BB")); }), "05 02 AA BB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes, hex(c.expected)) << c.what;
  }
}

// Reads one value of the named kind from `bytes`; the outcome as text, for one table.
std::string read_as(const std::string& kind, const Bytes& bytes) {
  RecordReader r(bytes);
  // A generic lambda, so that if constexpr drops the branches that do not fit the result type;
  // std::to_string would not compile for a string or a U128. Text is quoted so that an empty
  // string still shows, as ''.
  auto show = [](const auto& result) -> std::string {
    if (!result) return "error " + std::to_string(static_cast<int>(result.error().kind));
    if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::string>) {
      return "'" + *result + "'";
    } else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, U128>) {
      return std::to_string(result->hi) + ":" + std::to_string(result->lo);
    } else {
      return std::to_string(*result);
    }
  };
  if (kind == "u16") return show(r.read_varint_u16());
  if (kind == "u32") return show(r.read_varint_u32());
  if (kind == "u64") return show(r.read_varint_u64());
  if (kind == "u128") return show(r.read_varint_u128());
  if (kind == "i64") return show(r.read_zigzag());
  if (kind == "bool") return show(r.read_bool());
  if (kind == "text") return show(r.read_string());
  if (kind == "option") return show(r.read_option_tag());
  if (kind == "enum3") return show(r.read_enum_index(3));
  if (kind == "f32") return show(r.read_f32());
  // A key has no number to show, so success is mapped to 1 while an error passes through with its
  // kind.
  if (kind == "key") return show(r.read_public_key().map([](const PublicKey&) { return 1; }));
  // Equal to no expected value in the table, so a misspelt kind fails its case.
  return "unknown kind";
}

// Must build the same text as the error branch of show in read_as, since the table compares the
// two as strings.
std::string err(K kind) { return "error " + std::to_string(static_cast<int>(kind)); }

TEST(RecordReader, ValuesAndRefusals) {
  struct Case {
    const char* kind;
    std::string input;
    std::string expected;
  };
  // The last byte of a full-length varint may carry only the bits still free: 01 for u64 (63 + 1),
  // 0F for u32 (28 + 4), 03 for u16 (14 + 2) and 03 for u128 (126 + 2). A continuation bit on that
  // byte is BadVarint even where the input ends, while a lone 80 is UnexpectedEnd. Padding within
  // the length is accepted, so 80 00 reads as 0. An enum index is read as a u32 first: 80 80 80 80
  // 10 is 2^32 and fails as a varint, while 03 is read and then refused as out of range.
  const Case cases[] = {
      {"u64", "80 00", "0"},
      {"u64", "FF FF FF FF FF FF FF FF FF 01", "18446744073709551615"},
      {"u64", "FF FF FF FF FF FF FF FF FF 02", err(K::BadVarint)},
      {"u64", "FF FF FF FF FF FF FF FF FF 81", err(K::BadVarint)},
      {"u64", "80", err(K::UnexpectedEnd)},
      {"u64", "", err(K::UnexpectedEnd)},
      {"u32", "FF FF FF FF 0F", "4294967295"},
      {"u32", "FF FF FF FF 10", err(K::BadVarint)},
      {"u32", "80 80 80 80 00", "0"},
      {"u16", "FF FF 03", "65535"},
      {"u16", "FF FF 04", err(K::BadVarint)},
      {"u16", "80 80 80", err(K::BadVarint)},
      {"u128", "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 03",
       "18446744073709551615:18446744073709551615"},
      {"u128", "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 04", err(K::BadVarint)},
      {"u128", "80 80 80 80 80 80 80 80 80 02", "1:0"},
      {"i64", "01", "-1"},
      {"i64", "7F", "-64"},
      {"i64", "80 01", "64"},
      {"i64", "FF FF FF FF FF FF FF FF FF 01", "-9223372036854775808"},
      {"bool", "01", "1"},
      {"bool", "02", err(K::BadBool)},
      {"option", "00", "0"},
      {"option", "02", err(K::BadOption)},
      {"text", "00", "''"},
      {"text", "03 61 62 63", "'abc'"},
      {"text", "04 61 62 63", err(K::UnexpectedEnd)},
      {"text", "02 C3 28", err(K::BadUtf8)},
      {"text", "02 C0 80", err(K::BadUtf8)},        // overlong NUL
      {"text", "03 ED A0 80", err(K::BadUtf8)},     // a surrogate
      {"text", "04 F4 90 80 80", err(K::BadUtf8)},  // above U+10FFFF
      {"text", "04 F0 9F 98 80", "'\xF0\x9F\x98\x80'"},
      {"text", "FF FF FF FF FF FF FF FF 7F", err(K::UnexpectedEnd)},
      {"enum3", "02", "2"},
      {"enum3", "03", err(K::Custom)},
      {"enum3", "80 80 80 80 10", err(K::BadVarint)},
      {"f32", "00 00 80", err(K::UnexpectedEnd)},
      {"key", kBasePoint, "1"},
      {"key", kNotAPoint, err(K::Custom)},
      {"key", "58 66", err(K::UnexpectedEnd)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_as(c.kind, hex(c.input)), c.expected) << c.kind << " " << c.input;
  }
}

// Reads run on from each other: AC 02 is 300, 03 announces "abc", and FF is left over. A read that
// takes a byte too many or too few would upset the ones after it.
TEST(RecordReader, ConsumesExactlyOneValue) {
  const Bytes input = hex("AC 02 03 61 62 63 FF");
  RecordReader r(input);
  EXPECT_EQ(*r.read_varint_u64(), 300u);
  EXPECT_EQ(*r.read_string(), "abc");
  EXPECT_EQ(r.remaining(), 1u);
  EXPECT_EQ(*r.read_u8(), 0xFF);
  EXPECT_TRUE(r.at_end());
  // Reading at the end reports an error, so at_end() need not be asked first.
  EXPECT_EQ(r.read_u8().error().kind, K::UnexpectedEnd);
}

TEST(RecordReader, MapsAndSetsAreRebuiltInOrder) {
  // Keys 3, 1, 3: the later value for 3 wins; order of the encoding does not matter.
  const Bytes map_bytes = hex("03 03 01 61 01 01 62 03 01 63");
  RecordReader r(map_bytes);
  auto map = r.read_map([](RecordReader& in) { return in.read_varint_u64(); },
                        [](RecordReader& in) { return in.read_string(); });
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (std::map<std::uint64_t, std::string>{{1, "b"}, {3, "c"}}));

  // A count of 4, then 5, 2, 5, 1: the count covers the encoded elements, repeats included, so all
  // four are read although three remain in the set.
  const Bytes set_bytes = hex("04 05 02 05 01");
  RecordReader s(set_bytes);
  auto set = s.read_set([](RecordReader& in) { return in.read_varint_u64(); });
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (std::set<std::uint64_t>{1, 2, 5}));

  // Written back, both come out sorted and without repeats.
  RecordWriter w;
  w.write_map(
      *map, [](RecordWriter& out, std::uint64_t k) { out.write_varint(k); },
      [](RecordWriter& out, const std::string& v) { out.write_string(v); });
  // Goes into the same writer, so the set follows the map directly; its own count of 3 is what
  // separates them.
  w.write_set(*set, [](RecordWriter& out, std::uint64_t k) { out.write_varint(k); });
  EXPECT_EQ(w.bytes(), hex("02 01 01 62 03 01 63  03 01 02 05"));
}

// The count comes from the input, so it must not decide by itself how much memory is set aside.
// Nine bytes of 80 supply 63 zero bits and the closing 01 sets bit 63.
TEST(RecordReader, HugeCountsReserveNothingAndFailAtTheEnd) {
  // A count of 2^63 followed by three bytes.
  const Bytes input = hex("80 80 80 80 80 80 80 80 80 01 AA BB CC");
  {
    RecordReader r(input);
    ASSERT_EQ(*r.read_count(), std::uint64_t{1} << 63);
    // Three bytes remain and cannot hold 2^63 elements of one byte each, so the hint is 0.
    EXPECT_EQ(r.reserve_hint(std::uint64_t{1} << 63, 1), 0u);
  }
  // Each kind of read gets a new reader, because the count has to be read again from the start.
  // The list takes AA, BB and CC as elements and fails on the fourth.
  RecordReader lists(input);
  auto list = lists.read_list([](RecordReader& in) { return in.read_u8(); });
  EXPECT_EQ(list.error().kind, K::UnexpectedEnd);
  RecordReader bytes(input);
  EXPECT_EQ(bytes.read_bytes().error().kind, K::UnexpectedEnd);
  RecordReader sets(input);
  auto set = sets.read_set([](RecordReader& in) { return in.read_u8(); });
  EXPECT_EQ(set.error().kind, K::UnexpectedEnd);

  // A count that the input could hold is still capped at about 1 MiB of elements.
  const Bytes big(4 << 20, 0);
  RecordReader r(big);
  EXPECT_EQ(r.reserve_hint(3 << 20, 1), RecordReader::kReserveCap);
  // The cap is on bytes, not elements: 3 * 2^20 elements of 64 bytes would otherwise reserve 192
  // MiB. The request for 10 stays below the cap and comes back unchanged.
  EXPECT_EQ(r.reserve_hint(3 << 20, 64), RecordReader::kReserveCap / 64);
  EXPECT_EQ(r.reserve_hint(10, 64), 10u);
}

// The second of three elements is 02, which is no bool. Its error becomes the result of the whole
// list, and the valid 01 before it is not handed out.
TEST(RecordReader, ListStopsAtFirstBadElement) {
  const Bytes input = hex("03 01 02 01");
  RecordReader r(input);
  auto list = r.read_list([](RecordReader& in) { return in.read_bool(); });
  EXPECT_EQ(list.error().kind, K::BadBool);
}

// The text ends after 03 61 62 63. from_bytes drops the 09 09 without complaint, so a caller that
// cares about leftovers has to use take_from_bytes and look at rest.
TEST(Codec, FromBytesIgnoresTrailingBytesAndTakeHandsThemBack) {
  const Bytes input = hex("03 61 62 63 09 09");
  EXPECT_EQ(*from_bytes<std::string>(input), "abc");
  auto taken = take_from_bytes<std::string>(input);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->value, "abc");
  EXPECT_EQ(Bytes(taken->rest.begin(), taken->rest.end()), hex("09 09"));
  EXPECT_EQ(from_bytes<std::uint64_t>(Bytes{}).error().kind, K::UnexpectedEnd);
}

// The sentences are compared word for word, so rewording one means changing it here too. The
// conversion to Error at the end is implicit and would stop compiling if it were made explicit.
TEST(DecodeError, KindsHaveTheirSentences) {
  EXPECT_EQ(DecodeError{K::UnexpectedEnd}.text(), "Hit the end of buffer, expected more data");
  EXPECT_EQ(DecodeError{K::BadBool}.text(), "Found a bool that wasn't 0 or 1");
  EXPECT_EQ(DecodeError{K::BadUtf8}.text(), "Tried to parse invalid utf-8");
  EXPECT_EQ(DecodeError{K::BadOption}.text(), "Found an Option discriminant that wasn't 0 or 1");
  // Converts into the application's error with the same sentence.
  const Error e = DecodeError{K::BadBool};
  EXPECT_EQ(e.message, "Found a bool that wasn't 0 or 1");
}

}  // namespace
}  // namespace qv
