// The data folder and the profile folders inside it.
//
// The data folder is itself the folder of the first profile, "original". A profile restored
// from a backup lives in a sub-folder named "restored-" followed by 32 hexadecimal digits. The
// small file "selected-profile" in the data folder holds the name of the profile the program
// opens, as UTF-8 with nothing else around it; without that file, "original" is meant.
//
// Nothing is cached: every call looks at the file system afresh, so a switch of profile made by
// one call is seen by the next start-up.
//
// Thread-safe: the functions keep no state. Concurrent select_profile calls leave one of the
// names whole in "selected-profile".
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/data_folders.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kOriginalProfileName = "original";
inline constexpr std::string_view kRestoredProfilePrefix = "restored-";
inline constexpr std::string_view kSelectedProfileFileName = "selected-profile";
// Staging folders (backup/stage_folder.h): this prefix and six letters or digits.
inline constexpr std::string_view kStageFolderPrefix = ".profile-stage-";

// The data folder used when the command line names none. It is found, not created (opening the
// profile database creates it). Fails with "No application data folder" when this user has no
// data folder we could name.
Result<std::filesystem::path> default_data_folder(const EnvironmentLookup& lookup);
Result<std::filesystem::path> default_data_folder();

// True for "restored-" followed by exactly 32 hexadecimal digits of either case.
bool is_restored_profile_name(std::string_view name);

// True for kStageFolderPrefix followed by exactly six ASCII letters or digits.
bool is_stage_folder_name(std::string_view name);

// Removes, with everything in them, the staging folders in `folder` that a backup or restore
// killed part-way left behind: each holds a whole copy of a profile, its identity key
// included. A folder that its writer still holds (a live export or import, which keeps an
// exclusive lock on it) is left alone, and so is anything of that name that is no real folder.
// Best effort: what cannot be looked at or removed stays, to be tried on the next open.
void remove_abandoned_stage_folders(const std::filesystem::path& folder);

// The folder of the profile called `name`: the data folder itself for "original" (without
// looking at the disk), otherwise the sub-folder of that name, which must be a real folder (not
// a link) holding a regular file "quorveline.sqlite3". Fails with "Invalid local profile choice"
// for any other name, "Profile is unavailable" for a link or a non-folder or a database that is
// not a regular file, and the operating system's error when either cannot be looked at.
Result<std::filesystem::path> validate_profile_choice(const std::filesystem::path& data_folder,
                                                      std::string_view name);

// The folder of the profile that "selected-profile" names, or the data folder when the file is
// missing. The content is taken exactly as stored: a line end after the name makes it invalid.
Result<std::filesystem::path> read_selected_profile(const std::filesystem::path& data_folder);

// Every usable profile: the data folder first (always, database or not), then the usable
// restored profiles in path order. Entries that are not usable are left out silently.
Result<std::vector<std::filesystem::path>> list_profiles(const std::filesystem::path& data_folder);

// Makes `profile_folder` the profile of the next start. Only the data folder itself or a usable
// direct sub-folder of it can be selected ("Invalid profile" when the folder has no usable last
// name, "Invalid profile location" when it lies elsewhere). On failure "selected-profile" keeps
// its old content.
Status select_profile(const std::filesystem::path& data_folder,
                      const std::filesystem::path& profile_folder);

}  // namespace qv
