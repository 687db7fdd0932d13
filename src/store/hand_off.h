// Handing a join link to the copy of the program that already runs a profile.
//
// A second start with a join link does not open the profile: it probes the profile lock, and
// when another process holds it, leaves the link in that profile's database under
// "review-invitation" and ends. The running copy polls Store::take_review_invitation (store.h)
// about once a second and shows what it finds. The link travels only through the database, so
// it survives a crash of either side; at most one waits, and a newer hand-off replaces it.
//
// Thread-safety: hand_off_invitation keeps no state and may run on any thread; it opens a
// connection of its own.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"

namespace qv {

// Parses `link` first (its parse error is returned unchanged, whether or not a copy runs),
// then: false when no copy of the program holds the profile (no lock file, or a lock nobody
// holds), so the caller goes on to open the window with the link itself; true once the link is
// stored for the copy that holds it. The database is opened read-write without creating
// anything and waits at most 2 seconds for the running copy's writer; a busy or unwritable
// database fails with SQLite's error, and then nothing was handed off.
Result<bool> hand_off_invitation(const std::filesystem::path& profile_folder, std::string_view link,
                                 Clock& clock);

}  // namespace qv
