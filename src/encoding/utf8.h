// Strict UTF-8 validation: shortest forms only, no surrogates, nothing above U+10FFFF.
#pragma once

#include "platform/bytes.h"

namespace qv {

bool is_valid_utf8(ByteSpan bytes);

}  // namespace qv
