// Entry point: finds the data folder, reads the command line, answers the informational options
// and hands a join link to a copy of the program that already holds the profile.
//
// The order matters. The data folder comes before the arguments, so a machine without one fails
// the same way whatever the arguments say, even for --help. A join link is handed off before
// anything of the profile is opened, so a second start never competes with the running copy
// for its lock.
//
// Until the window exists, a start that goes on past the hand-off opens the selected profile's
// store (which creates the database and takes the profile lock), closes it again and ends.
//
// Every failure ends in one line "Quorveline: ..." on standard error and exit code 1.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "platform/clock.h"
#include "platform/fatal.h"
#include "startup/command_line.h"
#include "store/profile_folders.h"
#include "store/hand_off.h"
#include "store/store.h"

namespace {

template <class T>
T value_or_exit(qv::Result<T> result) {
  if (!result) qv::fatal_exit(result.error().message);
  return std::move(*result);
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  auto default_folder = value_or_exit(qv::default_data_folder());

  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto command_line =
      value_or_exit(qv::read_command_line(arguments, std::move(default_folder)));
  if (const auto* output = std::get_if<qv::InformationalOutput>(&command_line)) {
    print(output->text);
    return 0;
  }
  const auto& settings = std::get<qv::LaunchSettings>(command_line);

  const auto profile_folder = value_or_exit(qv::read_selected_profile(settings.data_folder));
  if (settings.link) {
    // The running copy has the link now and shows it; this start has nothing left to do.
    if (value_or_exit(
            qv::hand_off_invitation(profile_folder, *settings.link, qv::system_clock()))) {
      return 0;
    }
  }

  // The window comes here. Until then, opening and closing the profile proves the start-up
  // path: the folder and database are created, the schema applied and the lock taken.
  value_or_exit(qv::Store::open(profile_folder));
  return 0;
}
