// Writing small files so that they appear whole: after a crash or power cut a reader finds
// either the old content or the new, never a mixture or a truncated file.
//
// The bytes go to a fresh temporary file beside the target, named after it
// ("settings.json.tmpQ3xv9A"), which is flushed to disk and then renamed onto the target; the
// folder is flushed last so the rename itself survives a power cut. If anything fails the
// temporary file is removed again.
//
// Thread-safe. Concurrent writes of the same target leave one of the contents whole.
#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

struct NoReplaceFailure {
  // True when nothing was moved because the target already exists (as a file or a folder).
  bool target_exists = false;
  Error error;
};

using NoReplaceStatus = tl::expected<void, NoReplaceFailure>;

// Creates `target` with `contents`, or replaces what it holds.
Status write_file_atomically(const std::filesystem::path& target, ByteSpan contents);

// Creates `target` with `contents`, and fails with target_exists if it is already there; an
// existing target is never touched, even when another process creates it while we write.
NoReplaceStatus write_new_file_atomically(const std::filesystem::path& target, ByteSpan contents);

// Renames a file or folder, refusing when `to` exists. A plain rename would silently replace an
// existing file or empty folder. Does not flush the folders; see fsync_directory.
NoReplaceStatus rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// The same move done without the kernel's no-replace flag, for file systems that lack it.
// For folders there is a short window in which a folder created at `to` by another process
// can still be replaced. Exposed for tests; callers use rename_no_replace, which falls back to
// this by itself.
NoReplaceStatus rename_no_replace_without_kernel_support(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

// Flushes a folder's entries to disk, so that files created, renamed or removed in it stay so
// after a power cut.
Status fsync_directory(const std::filesystem::path& folder);

// A new random name for the temporary file that stands in for `target` while it is written:
// the target's file name + ".tmp" + six letters or digits, in the target's folder. Start-up
// cleanup can recognise leftovers of a crash by this shape.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace qv
