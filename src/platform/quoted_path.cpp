/*
 * Wraps a path in double quotes for messages, escaping nothing inside.
 */
#include "platform/quoted_path.h"

namespace qv {

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace qv
