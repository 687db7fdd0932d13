// Writing small files so that they appear whole: after a crash or power cut a reader finds
// either the old content or the new, never a mixture or a truncated file.
//
// The bytes go to a fresh temporary file beside the target, named after it
// ("settings.json.tmpQ3xv9A", see temporary_file.h), which is flushed to disk and then renamed
// onto the target; the folder is flushed last so the rename itself survives a power cut. If
// anything fails the temporary file is removed again.
//
// Thread-safe. Concurrent writes of the same target leave one of the contents whole.
#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "platform/bytes.h"
#include "platform/rename_no_replace.h"
#include "platform/result.h"

namespace qv {

// Creates `target` with `contents`, or replaces what it holds.
Status write_file_atomically(const std::filesystem::path& target, ByteSpan contents);

// Creates `target` with `contents`, and fails with target_exists if it is already there; an
// existing target is never touched, even when another process creates it while we write.
NoReplaceStatus write_new_file_atomically(const std::filesystem::path& target, ByteSpan contents);

// Flushes a folder's entries to disk, so that files created, renamed or removed in it stay so
// after a power cut.
Status fsync_directory(const std::filesystem::path& folder);

// A new random name for the temporary file that stands in for `target` while it is written:
// the target's file name + ".tmp" + six letters or digits, in the target's folder. Start-up
// cleanup can recognise leftovers of a crash by this shape.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace qv
