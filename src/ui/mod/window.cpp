#include "ui/mod/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <algorithm>
#include <climits>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"
#include "imgui_internal.h"
#include "ui/style/theme.h"

namespace qv {

namespace {

// The two things the worker can ask of the window, as SDL user events: SDL_PushEvent may be
// called from any thread, and the event wakes the loop's wait.
enum WakeCode : Sint32 { kWakeRepaint = 1, kWakeAttention = 2 };

Uint32 wake_event_type() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

class SdlRepaintHandle final : public RepaintHandle {
 public:
  void request_repaint() override { push(kWakeRepaint); }
  void request_attention() override { push(kWakeAttention); }

 private:
  static void push(Sint32 code) {
    SDL_Event event{};
    event.type = wake_event_type();
    event.user.code = code;
    SDL_PushEvent(&event);
  }
};

class GlTextures final : public TextureRegistry {
 public:
  TextureId upload(std::string_view, const RgbaImage& image) override {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.pixels.data());
    return texture;
  }
  void update(TextureId texture, const RgbaImage& image) override {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.pixels.data());
  }
  void release(TextureId texture) override {
    if (texture == 0) return;
    const GLuint name = static_cast<GLuint>(texture);
    glDeleteTextures(1, &name);
  }
};

std::string sdl_error() { return SDL_GetError(); }

}  // namespace

Result<std::unique_ptr<Window>> Window::open(const WindowOptions& options) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail(sdl_error());
  std::unique_ptr<Window> window(new Window());

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_SetHint(SDL_HINT_APP_NAME, options.title.c_str());
  // The application id the desktop groups windows by.
  SDL_SetHint("SDL_VIDEO_X11_WMCLASS", options.title.c_str());

  window->window_ = SDL_CreateWindow(
      options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
      static_cast<int>(options.inner_size.width), static_cast<int>(options.inner_size.height),
      SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window->window_ == nullptr) return fail(sdl_error());
  SDL_SetWindowMinimumSize(window->window_, static_cast<int>(options.minimum_size.width),
                           static_cast<int>(options.minimum_size.height));
  if (!options.icon.pixels.empty()) {
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(options.icon.pixels.data()), options.icon.width,
        options.icon.height, 32, options.icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon != nullptr) {
      SDL_SetWindowIcon(window->window_, icon);
      SDL_FreeSurface(icon);
    }
  }
  window->gl_context_ = SDL_GL_CreateContext(window->window_);
  if (window->gl_context_ == nullptr) return fail(sdl_error());
  SDL_GL_MakeCurrent(window->window_, window->gl_context_);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // The window's layout is the application's own; the toolkit keeps no file of its own.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window->window_, window->gl_context_);
  ImGui_ImplOpenGL3_Init("#version 150");

  window->textures_ = std::make_unique<GlTextures>();
  window->repaint_ = std::make_shared<SdlRepaintHandle>();
  wake_event_type();
  return window;
}

Window::~Window() {
  if (ImGui::GetCurrentContext() != nullptr) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
  if (gl_context_ != nullptr) SDL_GL_DeleteContext(gl_context_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_Quit();
}

AppServices Window::services() {
  AppServices services;
  services.textures = textures_.get();
  services.clock = &system_clock();
  services.random = &system_random();
  services.repaint = repaint_;
  services.keys.escape = SDL_SCANCODE_ESCAPE;
  services.keys.space = SDL_SCANCODE_SPACE;
  services.keys.f = SDL_SCANCODE_F;
  services.keys.m = SDL_SCANCODE_M;
  services.keys.digits[0] = SDL_SCANCODE_0;
  for (int digit = 1; digit <= 6; ++digit) services.keys.digits[digit] = SDL_SCANCODE_1 + digit - 1;
  return services;
}

PointSize Window::inner_size() const {
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  return PointSize{static_cast<float>(width), static_cast<float>(height)};
}

PointSize Window::minimum_size() const {
  int width = 0, height = 0;
  SDL_GetWindowMinimumSize(window_, &width, &height);
  return PointSize{static_cast<float>(width), static_cast<float>(height)};
}

std::string Window::title() const { return SDL_GetWindowTitle(window_); }

void Window::fit_to_monitor() {
  FramePass pass;
  const int display = SDL_GetWindowDisplayIndex(window_);
  SDL_Rect bounds{};
  if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0) {
    pass.monitor_size = PointSize{static_cast<float>(bounds.w), static_cast<float>(bounds.h)};
  }
  const Uint32 flags = SDL_GetWindowFlags(window_);
  pass.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  pass.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
  pass.inner_size = inner_size();
  if (const auto target = fit_window_to_monitor(fit_done_, pass)) {
    SDL_SetWindowSize(window_, static_cast<int>(target->width), static_cast<int>(target->height));
  }
}

bool Window::handle_event(const void* raw) {
  const SDL_Event& event = *static_cast<const SDL_Event*>(raw);
  if (event.type == wake_event_type()) {
    if (event.user.code == kWakeAttention) SDL_FlashWindow(window_, SDL_FLASH_UNTIL_FOCUSED);
    return true;
  }
  if (event.type == SDL_KEYDOWN && event.key.keysym.scancode < pressed_since_frame_.size()) {
    pressed_since_frame_.set(event.key.keysym.scancode);
  }
  ImGui_ImplSDL2_ProcessEvent(&event);
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
    // The backend takes the modifiers as they stand once every waiting event is in, which for
    // a key read before a later release (Ctrl+A tapped within one frame) would be too late:
    // each key event carries the modifiers of its own moment.
    ImGuiIO& io = ImGui::GetIO();
    const auto mod = event.key.keysym.mod;
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
  }
  if (event.type == SDL_QUIT) quit_ = true;
  if (event.type == SDL_DROPFILE && event.drop.file != nullptr) {
    if (!dropped_file_) dropped_file_ = std::filesystem::path(event.drop.file);
    SDL_free(event.drop.file);
  }
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
      event.window.windowID == SDL_GetWindowID(window_)) {
    quit_ = true;
  }
  return true;
}

void Window::frame(std::unique_ptr<App>& app, RgbaImage* capture) {
  frame_with([&](FrameContext& context) { update_app(app, context); }, capture);
}

void Window::frame_with(const std::function<void(FrameContext&)>& build, RgbaImage* capture) {
  // A quick tap's press and release can both be waiting here; read in one frame, the toolkit
  // would never see the key held. Reading stops before such a release, which the next frame
  // takes (the run loop draws frames after any input).
  SDL_PumpEvents();
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    if (event.type == SDL_KEYUP && event.key.keysym.scancode < pressed_since_frame_.size() &&
        pressed_since_frame_.test(event.key.keysym.scancode)) {
      break;
    }
    if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) break;
    handle_event(&event);
  }
  pressed_since_frame_.reset();

  // "opening window": the one fit to the monitor, at the start of every frame pass.
  fit_to_monitor();

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  FrameContext context;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  context.screen_width = display.x;
  context.screen_height = display.y;
  context.dropped_file = std::move(dropped_file_);
  dropped_file_.reset();
  build(context);
  if (context.forget_widget_state) {
    // The new profile's widgets must not inherit the old one's open headers, scroll positions
    // or focus.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows) w->StateStorage.Clear();
    ImGui::ClearActiveID();
  }
  repaint_after_ = context.repaint_after;
  ImGui::Render();

  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(window_, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(colour::kBackground.r / 255.0f, colour::kBackground.g / 255.0f,
               colour::kBackground.b / 255.0f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (capture != nullptr) {
    capture->width = width;
    capture->height = height;
    capture->pixels.resize(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, capture->pixels.data());
    // OpenGL's rows run from the bottom.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height / 2; ++y) {
      std::swap_ranges(capture->pixels.begin() + y * row, capture->pixels.begin() + (y + 1) * row,
                       capture->pixels.begin() + (height - 1 - y) * row);
    }
  }
  SDL_GL_SwapWindow(window_);
}

Status Window::run(const AppCreator& create) {
  QV_TRY(std::unique_ptr<App> app, create(services()));
  using Steady = std::chrono::steady_clock;
  Steady::time_point next_frame = Steady::now();
  int settle_frames = 0;
  while (!quit_) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_frame - Steady::now());
    SDL_Event event;
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT_MAX));
    if (SDL_WaitEventTimeout(&event, timeout) != 0) {
      // Any input, and any wake-up from the worker, is worth a frame.
      handle_event(&event);
      next_frame = Steady::now();
      settle_frames = 2;
    }
    if (quit_) break;
    if (Steady::now() < next_frame) continue;
    frame(app);
    next_frame = repaint_after_ ? Steady::now() + *repaint_after_ : Steady::time_point::max();
    // The toolkit takes an input over more than one frame: a press and its release read in
    // one frame's events leave the button held for that frame, and what a click opens is
    // drawn by the frame after. Two more frames follow any input, or the click would wait
    // for the next one.
    if (settle_frames > 0) {
      --settle_frames;
      next_frame = Steady::now();
    }
  }
  app.reset();
  return {};
}

}  // namespace qv
