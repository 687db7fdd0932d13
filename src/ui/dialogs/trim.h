// Trimming Unicode white space from both ends of a UTF-8 text.
//
// Thread-safety: pure.
#pragma once

#include <string_view>

namespace qv {

std::string_view trim_white_space(std::string_view utf8);

}  // namespace qv
