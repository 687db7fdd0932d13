// FileDownload: one file this device is fetching from the device that shared it.
//
// The parts go into a temporary file in the attachment folder, named ".tmp" and six random
// letters or digits, so that a half-fetched file never carries an attachment's name. The
// record owns that file: unless it was moved into place, it is closed and deleted when the
// record goes, whichever way the download ends.
//
// Thread-safety: owned by the node's file transfers (file_transfers.h), behind the client's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "crypto/random.h"
#include "model/file_offer.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// The bytes of one FilePart, the last one of a file shorter.
inline constexpr std::uint64_t kFilePartSize = 65'536;
inline constexpr std::size_t kMaxDownloads = 4;
// A download with no accepted part for this long has stalled.
inline constexpr std::chrono::seconds kDownloadStallTimeout{20};

// A file created for writing that is deleted again unless it is moved into place.
class TemporaryFile {
 public:
  // A new file ".tmp" + six random letters or digits in `folder`, created exclusively.
  static Result<TemporaryFile> create(const std::filesystem::path& folder, RandomSource& random);

  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  Status append(ByteSpan data);
  // Flushes the bytes to the disk and hashes them as read back from it.
  Result<Bytes32> flush_and_hash();
  // Moves the file over `target`, replacing what is there; the file is then no longer ours.
  Status move_to(const std::filesystem::path& target);

 private:
  void discard();

  std::filesystem::path path_;
  int fd_ = -1;
};

struct FileDownload {
  FileOffer offer;
  std::chrono::steady_clock::time_point last_progress;
  TemporaryFile temp;
  std::uint64_t server = 0;
  std::uint64_t link = 0;
  std::uint64_t received = 0;
};

}  // namespace qv
