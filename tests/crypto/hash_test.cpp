/*
 * Checks the BLAKE3 functions against the published vectors in plain, keyed and key-derivation
 * mode. The fixture parses the vector file once and shares the result between its tests; a case
 * stores only the input length, from which vector_input rebuilds the message. The one-shot
 * functions are compared with the first 32 bytes of each expected output and the incremental
 * hasher with its full length. The last test needs no vectors and compares the hasher with the
 * one-shot function.
 */
#include "crypto/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace {

// The published BLAKE3 vectors, read at run time. The JSON is flat enough that a scanner for
// "name": value pairs suffices: the top level gives key and context_string, and every
// input_len starts a new case.
struct VectorCase {
  std::size_t input_len = 0;
  // These hold extended output, longer than a digest; the first 32 bytes are what the one-shot
  // functions return.
  Bytes hash, keyed_hash, derive_key;
};

struct VectorFile {
  std::string key, context_string;
  std::vector<VectorCase> cases;
};

// Reads a JSON string starting at text[pos] == '"'; only the escapes the file uses (\" and \\)
// need care, and their exact meaning matters only inside the comment we ignore.
std::string read_string(const std::string& text, std::size_t& pos) {
  std::string out;
  for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
    // Steps over the backslash and keeps the next character as it stands, so \" does not end the
    // string.
    if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
    out.push_back(text[pos]);
  }
  // Leaves pos just past the closing quote. If the text ends first, pos becomes text.size() + 1,
  // which the bounds checks and find() in load_vectors both take as the end.
  ++pos;
  return out;
}

VectorFile load_vectors() {
  std::ifstream file(QV_BLAKE3_VECTORS, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + std::string(QV_BLAKE3_VECTORS));
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();

  VectorFile vectors;
  auto bytes_of = [](const std::string& hex_text) {
    Bytes out;
    if (!from_hex(hex_text, out)) throw std::runtime_error("bad hex in vectors");
    return out;
  };
  std::size_t pos = 0;
  while ((pos = text.find('"', pos)) != std::string::npos) {
    const std::string name = read_string(text, pos);
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= text.size() || text[pos] != ':') continue;  // a value, not a name
    ++pos;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (name == "input_len") {
      // strtoul stops at the first character that is not a digit. pos stays on the number, and the
      // next find() skips ahead to the following quote.
      vectors.cases.emplace_back().input_len = std::strtoul(text.c_str() + pos, nullptr, 10);
      continue;
    }
    if (pos >= text.size() || text[pos] != '"') continue;  // arrays and objects: look inside
    const std::string value = read_string(text, pos);
    if (name == "key") vectors.key = value;
    if (name == "context_string") vectors.context_string = value;
    // Strings before the first input_len belong to no case, and back() on an empty vector is
    // undefined.
    if (vectors.cases.empty()) continue;
    if (name == "hash") vectors.cases.back().hash = bytes_of(value);
    if (name == "keyed_hash") vectors.cases.back().keyed_hash = bytes_of(value);
    if (name == "derive_key") vectors.cases.back().derive_key = bytes_of(value);
  }
  return vectors;
}

Bytes vector_input(std::size_t length) {
  Bytes input(length);
  // The input counts 0 to 250 and starts over. As 251 does not divide the chunk size, chunks
  // differ: byte 1024 is 1024 % 251 = 20, not 0.
  for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  return input;
}

// Needs at least 32 bytes. FileHasEveryCase checks this for hash and, through the equal sizes, for
// the other two outputs.
Bytes prefix(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.begin() + 32); }

Bytes to_bytes(const Bytes32& digest) { return Bytes(digest.begin(), digest.end()); }

// Feeds the input in uneven pieces so chunk (1024) and block (64) boundaries fall mid-update.
Bytes extended(Blake3Hasher hasher, const Bytes& input, std::size_t length) {
  // The first five updates end at offsets 1, 64, 128, 193 and 1216 if the input is long enough, so
  // the fifth runs across the chunk edge at 1024.
  static constexpr std::size_t kPieces[] = {1, 63, 64, 65, 1023, 1024, 1025, 4096};
  std::size_t done = 0;
  // Empty input makes no update at all, so that case also checks finalizing an untouched hasher.
  for (std::size_t i = 0; done < input.size(); ++i) {
    const std::size_t piece = std::min(kPieces[i % std::size(kPieces)], input.size() - done);
    hasher.update(ByteSpan(input).subspan(done, piece));
    done += piece;
  }
  Bytes out(length);
  hasher.finalize_xof(out);
  return out;
}

class Blake3Vectors : public ::testing::Test {
 protected:
  // Loading here lets the test framework report a missing or malformed file; a throw from a static
  // initializer would end the program before any test ran.
  static void SetUpTestSuite() { vectors_ = new VectorFile(load_vectors()); }
  static void TearDownTestSuite() { delete vectors_; }
  static const VectorFile& vectors() { return *vectors_; }

 private:
  static inline VectorFile* vectors_ = nullptr;
};

TEST_F(Blake3Vectors, FileHasEveryCase) {
  // The key text is used as raw characters, not decoded as hex, so 32 characters fill a Bytes32
  // exactly.
  EXPECT_EQ(vectors().key.size(), 32u);
  EXPECT_FALSE(vectors().context_string.empty());
  // The other tests loop over whatever was parsed, so they would pass without checking anything if
  // the scanner found no cases.
  ASSERT_EQ(vectors().cases.size(), 35u);
  for (const VectorCase& c : vectors().cases) {
    EXPECT_GT(c.hash.size(), 32u) << c.input_len;
    EXPECT_EQ(c.keyed_hash.size(), c.hash.size()) << c.input_len;
    EXPECT_EQ(c.derive_key.size(), c.hash.size()) << c.input_len;
  }
}

TEST_F(Blake3Vectors, OneShotFunctionsGiveTheFirst32Bytes) {
  Bytes32 key;
  std::copy(vectors().key.begin(), vectors().key.end(), key.begin());
  for (const VectorCase& c : vectors().cases) {
    const Bytes input = vector_input(c.input_len);
    EXPECT_EQ(to_bytes(blake3_hash(input)), prefix(c.hash)) << c.input_len;
    EXPECT_EQ(to_bytes(blake3_keyed_hash(key, input)), prefix(c.keyed_hash)) << c.input_len;
    EXPECT_EQ(to_bytes(blake3_derive_key(vectors().context_string, input)), prefix(c.derive_key))
        << c.input_len;
  }
}

TEST_F(Blake3Vectors, IncrementalHasherGivesTheExtendedOutput) {
  Bytes32 key;
  std::copy(vectors().key.begin(), vectors().key.end(), key.begin());
  for (const VectorCase& c : vectors().cases) {
    const Bytes input = vector_input(c.input_len);
    const std::size_t length = c.hash.size();
    EXPECT_EQ(extended(Blake3Hasher(), input, length), c.hash) << c.input_len;
    EXPECT_EQ(extended(Blake3Hasher::keyed(key), input, length), c.keyed_hash) << c.input_len;
    EXPECT_EQ(extended(Blake3Hasher::derive_key(vectors().context_string), input, length),
              c.derive_key)
        << c.input_len;
  }
}

TEST(Blake3Hasher, FinalizeDoesNotConsumeAndCopiesFork) {
  const Bytes input = vector_input(3000);
  const ByteSpan all(input);
  Blake3Hasher hasher;
  // 1000 = 15 * 64 + 40 stops inside a block and inside the first chunk, so finalize() has a
  // partly filled block to preserve for the next update.
  hasher.update(all.first(1000));
  EXPECT_EQ(hasher.finalize(), blake3_hash(all.first(1000)));

  Blake3Hasher fork = hasher;
  hasher.update(all.subspan(1000));
  EXPECT_EQ(hasher.finalize(), blake3_hash(all));
  EXPECT_EQ(fork.finalize(), blake3_hash(all.first(1000)));
}

}  // namespace
}  // namespace qv
