// The file layer under scratch copies of a database: SQLite's page writes reach the file in
// pieces of up to kScratchWriteBytes, instead of one system call for every page.
//
// A scratch copy (database_copy.h) is written once, page after page in order, by a connection
// that has no journal and never syncs, and nothing else reads the file until that connection
// is closed; whatever a crash leaves of it is removed with its staging folder. Writes are
// gathered while they follow one another and go to the file when a write elsewhere, a read,
// a size question, a truncation, a file control or the close comes. Any other file SQLite opens through it
// (none, with the journal off) is the default layer's own.
//
// Thread-safety: scratch_vfs_name may be called from any thread; each open file belongs to
// its one connection.
#pragma once

#include <cstddef>

namespace qv {

// SQLite's own file layer writes at most 128 KiB - 1 in one call.
inline constexpr std::size_t kScratchWriteBytes = 64 * 1024;

// The file control (sqlite3_file_control) that writes out what a scratch file has gathered and
// reports how that went: SQLite ignores what goes wrong in a close, so the copy's last writes
// are made, and checked, before it.
inline constexpr int kScratchFlushControl = 0x51565346;

// The name to open a scratch copy with (sqlite3_open_v2's last argument); registered with
// SQLite on the first call. Null when it could not be registered: the default layer then
// does the work.
const char* scratch_vfs_name();

}  // namespace qv
