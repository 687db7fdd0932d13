// How a path stands in a sentence: in double quotes, as the system spells it, so that a name
// with spaces or a trailing dot still reads as one name ("Could not open \"/a/b c\"").
//
// Thread-safety: a pure function.
#pragma once

#include <filesystem>
#include <string>

namespace qv {

std::string quoted(const std::filesystem::path& path);

}  // namespace qv
