// Staging folders: where a whole profile copy is put together before it is sealed into a
// backup file or becomes a restored profile.
//
// A staging folder is named ".profile-stage-" and 6 random letters and digits, and lives for
// as long as the StageFolder that owns it: when that goes away, the folder goes with
// everything in it. Only the one step that turns a finished import into a profile folder
// releases it. Exports make theirs inside the live profile folder, imports in the data folder.
// The owner holds an exclusive lock on the folder until then, so that one left by a process
// that was killed can be told from one at work (remove_abandoned_stage_folders, run whenever a
// profile is opened).
//
// Thread-safety: make_stage_dir is safe from any thread (the name is claimed by mkdir, so two
// callers never share a folder); a StageFolder belongs to one owner.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "store/profile_folders.h"

namespace qv {

class StageFolder {
 public:
  StageFolder() = default;
  // `lock_fd`, when not -1, is an open descriptor of the folder holding its lock; the object
  // closes it.
  explicit StageFolder(std::filesystem::path path, int lock_fd = -1)
      : path_(std::move(path)), lock_fd_(lock_fd) {}
  StageFolder(StageFolder&& other) noexcept;
  StageFolder& operator=(StageFolder&& other) noexcept;
  StageFolder(const StageFolder&) = delete;
  StageFolder& operator=(const StageFolder&) = delete;
  // Removes the folder with everything in it, unless it was released.
  ~StageFolder();

  // Empty once released (or for a default-made object).
  const std::filesystem::path& path() const { return path_; }

  // From now on the folder is the caller's, and stays.
  void release();

 private:
  void remove();
  void unlock();

  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// Creates a new staging folder in `folder`, readable by this user only: it holds a copy of
// the profile's secrets. A name that is taken is drawn again, up to 65,536 times.
Result<StageFolder> make_stage_dir(const std::filesystem::path& folder);

}  // namespace qv
