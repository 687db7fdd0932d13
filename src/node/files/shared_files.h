// The file system side of sharing files: reading the file a user shares, reading a part of a
// stored attachment, making the attachment folder, and the name an offer shows.
//
// Thread-safety: free functions over the file system; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "model/file_offer.h"
#include "platform/bytes.h"
#include "platform/random_source.h"
#include "platform/result.h"

namespace qv {

// The whole regular file at `path`, refusing a symbolic link; at most one byte more than an
// offer may hold, so that a file too large fails the offer's own check.
Result<Bytes> read_shared_file(const std::filesystem::path& path);
// Exactly `length` bytes of the stored file from `offset`; a file that ends early is an error
// too.
Result<Bytes> read_part(const std::filesystem::path& path, std::uint64_t offset,
                        std::uint64_t length);
// The same into `out`, which the part fills exactly.
Status read_part_into(const std::filesystem::path& path, std::uint64_t offset,
                      std::span<std::uint8_t> out);
Status create_attachment_folder(const std::filesystem::path& folder);

// Copies the file at `path` into the attachments of the profile in `profile_folder`, flushed
// and checked against its hash, and returns the offer that names it. This is the slow part of
// sharing a file (up to a whole offer's worth read, written, flushed and hashed), so it needs
// nothing of the node and runs without its lock; `random` draws the temporary file's name and
// must be safe from the calling thread.
Result<FileOffer> store_shared_file(const std::filesystem::path& profile_folder,
                                    const std::filesystem::path& path, RandomSource& random);

}  // namespace qv
