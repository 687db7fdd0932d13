// The last word of a process that cannot go on.
//
// On Windows the same text also appears in a message box; a Linux desktop has no equivalent we
// can rely on before the window exists, so standard error is all there is.
//
// Thread-safe. Neither function allocates, so both stay usable when memory has run out.
#pragma once

#include <string_view>

namespace qv {

// Writes "Quorveline: " + error_text + "\n" to standard error in a single system call, so the
// line is not interleaved with output from other threads or processes sharing the stream.
void report_fatal(std::string_view error_text);

// Reports error_text as above, then ends the process with exit code 1. Used for failures during
// start-up.
[[noreturn]] void fatal_exit(std::string_view error_text);

}  // namespace qv
