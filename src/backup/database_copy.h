// Copying a profile's live database while the device keeps using it.
//
// The copy is SQLite's online backup done in one step: the whole database is read inside one
// read transaction, so it is a consistent snapshot, and a device that writes meanwhile cannot
// make it start over. (Copying a few pages at a time restarts the copy whenever another
// connection writes between two steps, which a busy profile does all the time.) With the live
// database in WAL mode, the reader never blocks the device's writer, nor the writer it.
//
// The copy is then switched out of WAL mode, so that everything it holds lies in its one file:
// no "-wal" file is left beside it whose pages a backup would miss, or carry along unseen.
//
// Thread-safety: safe from any thread; it opens connections of its own and shares none.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace qv {

// Copies the database at `live` into the new file `copy`, readable by this user only. The live
// database is opened read-only. Fails with SQLite's error (a busy or locked source among them)
// or the operating system's when `copy` exists or cannot be made.
Status copy_live_database(const std::filesystem::path& live, const std::filesystem::path& copy);

}  // namespace qv
