// TemporaryFile: a file that stands in for another while it is written, so that nobody ever
// finds a half-written file under the real name. Like a staging folder, it is made aside and
// renamed into place once whole.
//
// The file is created exclusively (never an existing file, never through a link) in the folder
// where the real file will live, readable and writable by this user only, and named `prefix`
// and six random letters or digits; start-up clean-up and tests recognise leftovers by that
// shape. It is written by appending, flushed to the disk, and then moved onto its real name,
// replacing what is there or refusing to. Until it has been moved, destroying the object closes
// and deletes the file, whichever way the work ends.
//
// Every failure carries the errno value beside a sentence that names the temporary file (for
// create(), its folder): callers whose user asked for something else (a backup, a settings
// file) word their own sentence from it, the others pass the failure on as an Error.
//
// Thread-safety: none; one owner at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/os_error.h"
#include "platform/random_source.h"
#include "platform/rename_no_replace.h"

namespace qv {

// `prefix` and six letters or digits drawn from `random`: the name create() tries.
std::string temporary_file_name(std::string_view prefix, RandomSource& random);

class TemporaryFile {
 public:
  // With 62^6 names a collision means a leftover of an earlier run or a concurrent writer, not
  // bad luck; this many taken names in a row means something else is wrong.
  static constexpr int kNameAttempts = 8;

  // A new empty file in `folder`. Fails with "Could not create a file in \"folder\"" and the
  // system's reason; with EEXIST only when every one of kNameAttempts names was taken.
  static OsResult<TemporaryFile> create(const std::filesystem::path& folder,
                                        std::string_view prefix, RandomSource& random);

  TemporaryFile() = default;  // holds no file
  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Empty once the file has been moved into place.
  const std::filesystem::path& path() const { return path_; }

  // Writes `data` after what is there. Fails with "Could not write \"path\"".
  OsStatus append(ByteSpan data);
  // Flushes what has been written to the disk. Fails with "Could not flush \"path\"".
  OsStatus sync();
  // Reads the whole file back, from its start, handing it to `consume` in order in chunks of at
  // most 64 KiB: how a caller learns what the disk holds (a download hashes it) without this
  // layer knowing what it is for. Fails with "Could not read \"path\"".
  OsStatus read_back(const std::function<void(ByteSpan)>& consume);
  // Closes the file for writing: some file systems report a failed write-back only here. The
  // file stays ours to move or delete. Fails with "Could not write \"path\"".
  OsStatus close();
  // Hands the open descriptor to a writer of the caller's own (the backups' buffered one),
  // which closes it; the file itself stays ours to move or delete.
  int take_descriptor();

  // Moves the file onto `target`, replacing a file there; the file is then no longer ours.
  // Fails with "Could not move \"path\"".
  OsStatus move_to(const std::filesystem::path& target);
  // Moves the file onto `target` only while nothing is there (rename_no_replace.h); the file
  // is then no longer ours.
  NoReplaceStatus move_to_new(const std::filesystem::path& target);

 private:
  TemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  void close_descriptor();
  void discard();

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace qv
