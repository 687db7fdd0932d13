// Where this user's Quorveline data lives on this device: profiles, their databases and locks.
//
// Linux follows the XDG convention: $XDG_DATA_HOME/Quorveline, or ~/.local/share/Quorveline
// when XDG_DATA_HOME is unset, empty or relative (relative values are to be ignored).
//
// Thread-safe with an injected lookup. The real-environment overload reads the environment, so
// it must not race with setenv in another thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace qv {

// Returns the value of the named environment variable, or nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The absolute path of the folder named "Quorveline" inside the user's data folder. The folder
// is found, not created. Fails when neither XDG_DATA_HOME nor HOME holds an absolute path.
Result<std::filesystem::path> user_data_folder(const EnvironmentLookup& lookup);

// The same, from this process's environment.
Result<std::filesystem::path> user_data_folder();

}  // namespace qv
