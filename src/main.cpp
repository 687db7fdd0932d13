// Entry point: finds the data folder, reads the command line, answers the informational options,
// hands a join link to a copy of the program that already holds the profile, and otherwise
// opens the window and runs it until it is closed.
//
// The order matters. The data folder comes before the arguments, so a machine without one fails
// the same way whatever the arguments say, even for --help. A join link is handed off before
// anything of the profile is opened, so a second start never competes with the running copy
// for its lock.
//
// Every failure ends in one line "Quorveline: ..." on standard error and exit code 1; once the
// window system is up, the same text also shows in a message box, since a user who started the
// program from the desktop sees no standard error.
#include <SDL2/SDL.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/clock.h"
#include "platform/fatal.h"
#include "startup/command_line.h"
#include "startup/window_fit.h"
#include "store/hand_off.h"
#include "store/profile_folders.h"
#include "ui/mod/app.h"
#include "ui/mod/window.h"
#include "ui/style/images.h"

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

// No owner window: the program's own window may be the thing that failed.
void show_message_box(const char* text) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quorveline", text, nullptr);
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
  auto& settings = std::get<qv::LaunchSettings>(command_line);

  if (settings.link) {
    const auto profile_folder = value_or_exit(qv::read_selected_profile(settings.data_folder));
    // The running copy has the link now and shows it; this start has nothing left to do.
    if (value_or_exit(
            qv::hand_off_invitation(profile_folder, *settings.link, qv::system_clock()))) {
      return 0;
    }
  }

  qv::WindowOptions options;
  options.inner_size = qv::initial_window_size(settings);
  options.icon = qv::load_app_icon();
  auto window = value_or_exit(qv::Window::open(options));
  // A message box needs a screen to show on, which the offscreen and dummy drivers have not
  // (SDL would hand the text to a helper program that finds no display either).
  const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver != "offscreen" && driver != "dummy") qv::set_fatal_notifier(show_message_box);

  const auto create_app = [&](qv::AppServices services) -> qv::Result<std::unique_ptr<qv::App>> {
    QV_TRY(std::unique_ptr<qv::App> app,
           qv::App::create(std::move(services), settings.data_folder, settings.mobile));
    if (settings.link) app->open_invite(std::move(*settings.link));
    return app;
  };
  if (auto ran = window->run(create_app); !ran) qv::fatal_exit(ran.error().message);
  window.reset();
  return 0;
}
