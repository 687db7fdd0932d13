// Starting a helper program of the desktop (the file chooser, the link opener) from an argument
// vector: never through a shell, so no part of an argument is ever read as a command.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace qv {

struct ProcessOutput {
  int exit_code = -1;  // -1: ended by a signal
  std::string out;     // what it wrote to its standard output
};

// Runs `argv` (argv[0] looked up on PATH), waits for it and collects its standard output.
// Fails when the program cannot be started.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv);

// Starts `argv` without waiting for it; the child is reaped in the background.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace qv
