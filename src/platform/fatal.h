// The last word of a process that cannot go on.
//
// The line on standard error is always written. A user who started the program from a desktop
// never sees it, so once a display is open the program also installs a notifier that shows the
// same text in a message box. This layer knows nothing of displays: main installs the notifier
// (through the windowing library) and fatal_exit calls it after the line is written. Tests of
// the fatal paths run without a display, so no box waits for a click there.
//
// Thread-safe. Neither function allocates, so both stay usable when memory has run out.
#pragma once

#include <string_view>

namespace qv {

// Writes "Quorveline: " + error_text + "\n" to standard error in a single system call, so the
// line is not interleaved with output from other threads or processes sharing the stream.
void report_fatal(std::string_view error_text);

// Shows a fatal error's text to the user and returns once they have dismissed it (or when it
// could not be shown). Receives the text without the "Quorveline: " prefix, NUL-terminated.
using FatalNotifier = void (*)(const char* error_text);

// Installs the notifier fatal_exit calls after writing its line; null removes it.
void set_fatal_notifier(FatalNotifier notifier);

// Reports error_text as above, shows it through the installed notifier if there is one, then
// ends the process with exit code 1. Used for failures during start-up.
[[noreturn]] void fatal_exit(std::string_view error_text);

}  // namespace qv
