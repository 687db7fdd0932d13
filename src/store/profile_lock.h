// The profile lock: an exclusive lock on "profile.lock" in a profile folder, held by the one
// store that has the profile open. A second store on the same folder, in this process or in
// another, is refused; a second start of the program probes the lock to learn whether a running
// copy holds the profile (hand_off.h).
//
// The file's content is never read or written; only the lock on it counts.
//
// Thread-safe: both functions work on the file system only and keep no state.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kProfileLockFileName = "profile.lock";

inline constexpr std::string_view kProfileAlreadyOpen =
    "This Quorveline profile is already open. Use a different profile folder to run two clients";

// Locks the profile folder's lock file, creating the file when it is missing. A lock held
// elsewhere fails with kProfileAlreadyOpen; a file that cannot be opened, or a lock the system
// cannot take for another reason, fails with the operating system's error.
Result<FileLock> lock_profile(const std::filesystem::path& profile_folder);

// True when a store, in this process or another, holds the profile now. False when the folder
// has no lock file (the profile was never opened) or nobody holds its lock; the probe never
// creates the file, and a lock it is granted ends before it returns.
Result<bool> profile_held_elsewhere(const std::filesystem::path& profile_folder);

}  // namespace qv
