/*
 * Turns a file on disk into a stored attachment plus the offer that names it, and reads stored
 * attachments back by byte range. On the way in, the whole file is read into memory, described by
 * name, size and hash, written to a temporary file and moved to a path derived from the hash. On
 * the way out, each read opens the attachment anew, so no descriptor or position is kept between
 * parts.
 */
#include "node/files/shared_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "crypto/hash.h"
#include "encoding/utf8.h"
#include "node/files/file_download.h"
#include "platform/os_error.h"
#include "platform/quoted_path.h"
#include "platform/temporary_file.h"
#include "store/attachments.h"

namespace qv {
namespace {

// The extra byte tells a full file from one too large: a file of exactly kMaxFileOfferBytes stops
// at that size, while a longer one yields one byte more.
inline constexpr std::uint64_t kMaxSharedFileRead = kMaxFileOfferBytes + 1;

}  // namespace

Result<Bytes> read_shared_file(const std::filesystem::path& path) {
  struct stat status{};
  // lstat: a symbolic link is refused, not followed.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return fail("Choose a regular file");
  }
  // The path may have changed since lstat; O_NOFOLLOW makes the open fail if its last component
  // has become a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return os_failure("Could not open " + quoted(path), errno);
  Bytes bytes;
  std::array<std::uint8_t, 65'536> buffer{};
  while (bytes.size() < kMaxSharedFileRead) {
    const std::size_t want =
        std::min<std::size_t>(buffer.size(), kMaxSharedFileRead - bytes.size());
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return os_failure("Could not read " + quoted(path), error);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
  ::close(fd);
  return bytes;
}

Status create_attachment_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return os_failure("Could not create " + quoted(folder), error.value());
  return {};
}

Result<Bytes> read_part(const std::filesystem::path& path, std::uint64_t offset,
                        std::uint64_t length) {
  // The buffer is allocated before the file is opened, so the caller must keep `length` bounded.
  Bytes data(length);
  QV_CHECK(read_part_into(path, offset, data));
  return data;
}

Status read_part_into(const std::filesystem::path& path, std::uint64_t offset,
                      std::span<std::uint8_t> out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure("Could not open " + quoted(path), errno);
  std::size_t filled = 0;
  while (filled < out.size()) {
    // Continues after a short read: with offset 1000 and 300 of 500 bytes filled, the next call
    // asks for 200 at 1300.
    const ssize_t got = ::pread(fd, out.data() + filled, out.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A return of 0 is the end of the file and sets no errno, so EIO stands in for it.
      const int error = got < 0 ? errno : EIO;
      ::close(fd);
      return os_failure("Could not read " + quoted(path), error);
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return {};
}

Result<FileOffer> store_shared_file(const std::filesystem::path& profile_folder,
                                    const std::filesystem::path& path, RandomSource& random) {
  // Size, hash and stored copy all come from these bytes, so a later change to the source cannot
  // make them disagree.
  QV_TRY(const Bytes bytes, read_shared_file(path));
  if (!path.has_filename()) return fail("Missing file name");
  // The name as text: each byte that starts no UTF-8 sequence becomes U+FFFD.
  FileOffer offer{lossy_utf8_per_byte(path.filename().string()), bytes.size(),
                  blake3_hash(bytes)};
  QV_CHECK(FileOffer::validate(offer));

  const std::filesystem::path folder = attachment_folder(profile_folder);
  QV_CHECK(create_attachment_folder(folder));
  QV_TRY(TemporaryFile temp, TemporaryFile::create(folder, kDownloadPrefix, random));
  QV_CHECK(temp.append(bytes));
  // Must come before the move: a copy that differs from the hash never gets the attachment's name.
  QV_TRY(const Bytes32 written, sync_and_hash(temp));
  if (written != offer.hash) return fail("File check failed");
  QV_CHECK(temp.move_to(attachment_path(profile_folder, offer.hash)));
  return offer;
}

}  // namespace qv
