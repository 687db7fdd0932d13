// The file system side of sharing files: reading the file a user shares, reading a part of a
// stored attachment, making the attachment folder, and the name an offer shows.
//
// Thread-safety: free functions over the file system; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "model/file_offer.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// The whole regular file at `path`, refusing a symbolic link; at most one byte more than an
// offer may hold, so that a file too large fails the offer's own check.
Result<Bytes> read_shared_file(const std::filesystem::path& path);
// Exactly `length` bytes of the stored file from `offset`; a file that ends early is an error
// too.
Result<Bytes> read_part(const std::filesystem::path& path, std::uint64_t offset,
                        std::uint64_t length);
Status create_attachment_folder(const std::filesystem::path& folder);

}  // namespace qv
