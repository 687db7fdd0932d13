// Helpers for the backup tests: files as bytes, a fixed stream key, and the framed blocks of a
// backup file taken apart.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/block_stream.h"
#include "crypto/aead.h"
#include "platform/bytes.h"

namespace qv::test {

inline void write_file(const std::filesystem::path& path, ByteSpan bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of `size` zero bytes that takes no room on disk.
inline void make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    (void)!::ftruncate(fd, static_cast<off_t>(size));
    ::close(fd);
  }
}

// Bytes that differ from block to block, so that swapped blocks would show.
inline Bytes pattern(std::size_t size, std::uint8_t seed = 1) {
  Bytes out(size);
  std::uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (std::uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

inline Bytes32 filled32(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

inline SecretArray<32> stream_key() { return SecretArray<32>(filled32(0x5A)); }

inline BackupNoncePrefix stream_prefix() {
  BackupNoncePrefix prefix;
  prefix.fill(0x19);
  return prefix;
}

// One frame: the length big-endian, then the block.
inline Bytes frame(ByteSpan block) {
  const auto n = static_cast<std::uint32_t>(block.size());
  Bytes out = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

// Seals `plaintext` as the stream's next block and frames it.
inline Bytes sealed_frame(BackupStream& stream, ByteSpan plaintext, bool last = false) {
  Bytes block(plaintext.begin(), plaintext.end());
  block.resize(block.size() + kAeadTagBytes);
  if (!stream.seal_block(block, last)) return {};
  return frame(block);
}

inline Bytes u64_be(std::uint64_t value) {
  Bytes out(8);
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return out;
}

struct Frame {
  std::size_t offset;  // of the length field
  std::size_t length;  // of the sealed block
};

// The frames of `file` from `offset` on, as far as they are whole.
inline std::vector<Frame> frames_of(ByteSpan file, std::size_t offset) {
  std::vector<Frame> out;
  while (offset + 4 <= file.size()) {
    const std::size_t length = (std::size_t{file[offset]} << 24) |
                               (std::size_t{file[offset + 1]} << 16) |
                               (std::size_t{file[offset + 2]} << 8) | file[offset + 3];
    if (offset + 4 + length > file.size()) break;
    out.push_back({offset, length});
    offset += 4 + length;
  }
  return out;
}

inline std::vector<std::size_t> lengths_of(const std::vector<Frame>& frames) {
  std::vector<std::size_t> out;
  for (const Frame& f : frames) out.push_back(f.length);
  return out;
}

}  // namespace qv::test
