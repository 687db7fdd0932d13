// A headless toolkit for App tests: a real Dear ImGui context with the program's fonts, frames
// run without a renderer, textures that are only counted, and a profile in a temporary data
// folder whose node runs on the fake transport and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "imgui.h"
#include "imgui_internal.h"
#include "support/fake_audio_host.h"
#include "support/manual_clock.h"
#include "support/node_fakes.h"
#include "support/test_device.h"
#include "support/temp_dir.h"
#include "ui/mod/app.h"
#include "ui/style/fonts.h"

namespace qv::test {

class CountingTextures final : public TextureRegistry {
 public:
  TextureId upload(std::string_view name, const RgbaImage& image) override {
    sizes[std::string(name)] = {image.width, image.height};
    return next++;
  }
  void update(TextureId, const RgbaImage&) override {}
  void release(TextureId texture) override {
    if (texture != 0) ++released;
  }
  std::map<std::string, std::pair<int, int>> sizes;
  TextureId next = 1;
  int released = 0;
};

// Key indices of the fake keyboard (any free slots of the toolkit's key array will do).
inline ShortcutKeys test_keys() {
  ShortcutKeys keys;
  keys.escape = 10;
  keys.space = 11;
  keys.f = 12;
  keys.m = 13;
  for (int digit = 0; digit <= 6; ++digit) keys.digits[digit] = 20 + digit;
  return keys;
}

// The pane whose floating layer is in front of the other panes of `server`, or kNoPane.
inline std::uint8_t front_pane_layer(std::uint64_t server) {
  std::uint8_t front = kNoPane;
  int best = -1;
  for (std::uint8_t pane = 0; pane < kPaneCount; ++pane) {
    const std::string name = "pane/" + std::to_string(server) + "/" + std::to_string(pane);
    ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
    if (window == nullptr || !window->WasActive) continue;
    const int order = GImGui->Windows.index_from_ptr(GImGui->Windows.find(window));
    if (order > best) best = order, front = pane;
  }
  return front;
}

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
  }
  ~AppFixture() override {
    app_.reset();
    ImGui::DestroyContext();
  }

  AppServices services() {
    AppServices services;
    services.textures = &textures_;
    services.clock = real_network_ ? &system_clock() : static_cast<Clock*>(&clock_);
    services.random = &system_random();
    services.keys = test_keys();
    // A microphone and speakers of our own: voice works the same on machines without sound.
    services.audio_hosts = [] {
      auto host = std::make_unique<FakeAudioHost>();
      host->add_device("Test microphone", kMono48k, std::nullopt);
      host->add_device("Test speakers", std::nullopt, kMono48k);
      host->set_default(AudioDirection::Input, "Test microphone");
      host->set_default(AudioDirection::Output, "Test speakers");
      return std::unique_ptr<AudioHost>(std::move(host));
    };
    // QUIC on loopback with the system's clock, or the fake network with the test's.
    services.start_transport = real_network_ ? loopback_transport() : fake_transport(network_);
    return services;
  }

  // Opens the data folder's selected profile the way the window does.
  std::unique_ptr<App> open(bool mobile = false) {
    auto app = App::create(services(), data(), mobile);
    EXPECT_TRUE(app) << (app ? "" : app.error().message);
    return app ? std::move(*app) : nullptr;
  }

  // One frame of a `width` × `height` window; `before` runs after the input is set and before
  // the frame starts (to press keys).
  FrameContext frame(float width = 1360, float height = 848) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    FrameContext context;
    context.screen_width = width;
    context.screen_height = height;
    update_app(app_, context);
    ImGui::Render();
    return context;
  }

  // A frame with `key` pressed (and released again before the next one).
  FrameContext press(int key, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    io.KeyCtrl = ctrl;
    FrameContext context = frame();
    io.KeysDown[key] = false;
    io.KeyCtrl = false;
    frame();
    return context;
  }

  // A left click at (x, y): the pointer moves there in one frame, the button goes down in the
  // next and up in the one after.
  void click(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }

  // The open dialog's body area as the last frame laid it out, or none.
  ImGuiWindow* body() {
    for (ImGuiWindow* window : GImGui->Windows) {
      if (std::string_view(window->Name).starts_with("dialog/body") && window->WasActive) {
        return window;
      }
    }
    return nullptr;
  }
  // The body takes the height it reached a frame before, and the window follows a frame later.
  void settle() {
    for (int i = 0; i < 3; ++i) frame();
  }
  // A click on the middle of the row `height` high that ends `above` points over the body's
  // last row.
  void click_last_row(float height, float above = 0) {
    settle();
    ImGuiWindow* window = body();
    ASSERT_NE(window, nullptr);
    const float bottom = window->DC.CursorMaxPos.y - above;
    click((window->Pos.x + window->Pos.x + window->Size.x) / 2, bottom - height / 2);
  }

  template <class F>
  decltype(auto) with_node(F&& f) {
    return app_->client().with_state([&](ClientState& state) -> decltype(auto) {
      return f(*state.node);
    });
  }

  // Frames (each after a step of `other`, when there is one) until `done` holds or `seconds`
  // have passed.
  template <class F>
  bool frames_with(TestDevice* other, F&& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      if (other != nullptr) other->step();
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  // Opens the data folder's profile with `with` on the owner's harness mailbox (so that both
  // sides agree on the server's policy) and joins `owner`'s `server` on a fresh invite; returns
  // once the App has the server open. Call it under ASSERT_NO_FATAL_FAILURE.
  void join_server_of(TestDevice& owner, std::uint64_t server, AppServices with) {
    ASSERT_TRUE(owner.node().create_invite(server, 5, 1));
    const std::string code = owner.node().last_created_invite()->code;
    ASSERT_TRUE(register_fonts(*ImGui::GetIO().Fonts));
    auto opened = App::open_profile(std::move(with), data(), data(), false,
                                    std::string(kHarnessMailbox));
    ASSERT_TRUE(opened) << opened.error().message;
    app_ = std::move(*opened);
    frame();
    with_node([&](Node& node) { ASSERT_TRUE(node.join_with_invite(code)); });
    ASSERT_TRUE(frames_with(&owner, [&] { return app_->open_server == server; }));
  }
  void join_server_of(TestDevice& owner, std::uint64_t server) {
    join_server_of(owner, server, services());
  }

  std::filesystem::path data() const { return dir_.path() / "data"; }

  TempDir dir_;
  ManualClock clock_{1'700'000'000'000};
  CountingTextures textures_;
  std::shared_ptr<FakeNetwork> network_ = std::make_shared<FakeNetwork>();
  std::unique_ptr<App> app_;
  bool real_network_ = false;
};

}  // namespace qv::test
