// Where a profile keeps its attachments: the folder "files" of the profile folder, one file
// per attachment, named by the 64 lower-case hexadecimal digits of the BLAKE3 hash of its
// contents. The name is the only index there is, so a file is found by hash alone, and a name
// made from a hash can never point outside the folder.
//
// Thread-safety: pure functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace qv {

inline constexpr std::string_view kAttachmentFolderName = "files";

inline std::filesystem::path attachment_folder(const std::filesystem::path& profile_folder) {
  return profile_folder / kAttachmentFolderName;
}

inline std::filesystem::path attachment_path(const std::filesystem::path& profile_folder,
                                             const Bytes32& hash) {
  return attachment_folder(profile_folder) / to_hex(hash);
}

}  // namespace qv
