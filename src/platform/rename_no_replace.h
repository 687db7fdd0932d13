// Moving a file or folder to a name only while nothing has that name. A plain rename would
// silently replace an existing file or empty folder; these refuse instead, atomically where the
// kernel and the file system allow it.
//
// Thread-safe. Neither function flushes the folders; see fsync_directory (atomic_file.h).
#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "platform/result.h"

namespace qv {

struct NoReplaceFailure {
  // True when nothing was moved because the target already exists (as a file or a folder).
  bool target_exists = false;
  Error error;
  // The errno value behind the failure (EEXIST with target_exists), for callers that word a
  // sentence of their own.
  int error_number = 0;
};

using NoReplaceStatus = tl::expected<void, NoReplaceFailure>;

// Renames a file or folder, refusing when `to` exists.
NoReplaceStatus rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// The same move done without the kernel's no-replace flag, for file systems that lack it.
// For folders there is a short window in which a folder created at `to` by another process
// can still be replaced. Exposed for tests; callers use rename_no_replace, which falls back to
// this by itself.
NoReplaceStatus rename_no_replace_without_kernel_support(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

}  // namespace qv
