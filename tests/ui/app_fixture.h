// A headless toolkit for App tests: a real Dear ImGui context with the program's fonts, frames
// run without a renderer, textures that are only counted, and a profile in a temporary data
// folder whose node runs on the fake transport and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "imgui.h"
#include "support/manual_clock.h"
#include "support/node_fakes.h"
#include "support/test_device.h"
#include "support/temp_dir.h"
#include "ui/mod/app.h"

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

  template <class F>
  decltype(auto) with_node(F&& f) {
    return app_->client().with_state([&](ClientState& state) -> decltype(auto) {
      return f(*state.node);
    });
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
