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
#include <string_view>

#include "model/file_offer.h"
#include "platform/bytes.h"
#include "platform/result.h"
#include "platform/temporary_file.h"

namespace qv {

// The bytes of one FilePart, the last one of a file shorter.
inline constexpr std::uint64_t kFilePartSize = 65'536;
inline constexpr std::size_t kMaxDownloads = 4;
// A download with no accepted part for this long has stalled.
inline constexpr std::chrono::seconds kDownloadStallTimeout{20};

// The name prefix of a download's temporary file.
inline constexpr std::string_view kDownloadPrefix = ".tmp";

// Flushes the file's bytes to the disk and hashes them as read back from it, so that what is
// checked against the offer is what the disk holds.
Result<Bytes32> sync_and_hash(TemporaryFile& file);

struct FileDownload {
  FileOffer offer;
  std::chrono::steady_clock::time_point last_progress;
  TemporaryFile temp;
  std::uint64_t server = 0;
  std::uint64_t link = 0;
  std::uint64_t received = 0;
  // The end of the parts asked for so far.
  std::uint64_t requested = 0;
};

}  // namespace qv
