// FileOffer: a file that a message offers to the channel; the file itself travels later, in
// parts, from the devices that hold it.
//
// Layout: name (text), size (u64 varint, bytes), hash (32 raw bytes: the BLAKE3 hash of the
// content, which is also the file's name among the attachments).
//
// The name is proposed by the sender and is only ever shown; validate() keeps it a plain base
// name. Whoever turns it into a path on disk reduces it again for its own file system.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "encoding/codec.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::uint64_t kMaxFileOfferBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxFileNameChars = 150;

struct FileOffer {
  std::string name;
  std::uint64_t size = 0;  // bytes
  Bytes32 hash{};

  // Nothing, or the sentence for the first rule broken: the size, then the name.
  static Status validate(const FileOffer& offer);

  friend bool operator==(const FileOffer&, const FileOffer&) = default;
};

void write_file_offer(RecordWriter& w, const FileOffer& offer);
DecodeResult<FileOffer> read_file_offer(RecordReader& r);

template <>
struct RecordCodec<FileOffer> {
  static void write(RecordWriter& w, const FileOffer& f) { write_file_offer(w, f); }
  static DecodeResult<FileOffer> read(RecordReader& r) { return read_file_offer(r); }
};

}  // namespace qv
