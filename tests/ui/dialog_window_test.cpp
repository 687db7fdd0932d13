// The dialogs in the real window on a private X server, with input that goes the whole way
// through the window's event loop: the pointer moved on the X server and button presses as
// window events. Creating a server from the Generate tab, and joining with an invitation in the
// field, which then waits for the owner.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "crypto/ed25519.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "model/invite.h"
#include "support/node_fakes.h"
#include "support/temp_dir.h"
#include "ui/mod/app.h"
#include "ui/mod/window.h"
#include "support/private_x_server.h"

namespace qv::test {
namespace {

class DialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
    auto window = Window::open(WindowOptions{});
    ASSERT_TRUE(window) << window.error().message;
    window_ = std::move(*window);
    AppServices services = window_->services();
    services.start_transport = fake_transport(network_);
    auto app = App::create(services, dir_.path() / "data", false);
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
    frames(5);
  }
  void TearDown() override {
    app_.reset();
    window_.reset();
  }

  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      window_->frame(app_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool frames_until(const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frames(1);
    }
    return true;
  }
  SDL_Window* sdl_window() { return SDL_GL_GetCurrentWindow(); }

  // Moves the X pointer and clicks there, waiting until the toolkit sees the pointer.
  void click(float x, float y) {
    SDL_WarpMouseInWindow(sdl_window(), static_cast<int>(x), static_cast<int>(y));
    ASSERT_TRUE(frames_until([&] {
      const ImVec2 at = ImGui::GetIO().MousePos;
      return std::abs(at.x - x) < 2 && std::abs(at.y - y) < 2;
    }, 10)) << "the pointer did not arrive";
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.button = SDL_BUTTON_LEFT;
    down.button.state = SDL_PRESSED;
    down.button.windowID = SDL_GetWindowID(sdl_window());
    SDL_PushEvent(&down);
    frames(3);
  }
  ImGuiWindow* body() {
    for (ImGuiWindow* window : GImGui->Windows) {
      if (std::string_view(window->Name).starts_with("dialog/body") && window->WasActive) return window;
    }
    return nullptr;
  }
  void click_last_row(float height) {
    frames(4);
    ImGuiWindow* window = body();
    ASSERT_NE(window, nullptr);
    click(window->Pos.x + window->Size.x / 2, window->DC.CursorMaxPos.y - height / 2);
  }
  template <class F>
  decltype(auto) with_node(F&& f) {
    return app_->client().with_state([&](ClientState& state) -> decltype(auto) {
      return f(*state.node);
    });
  }

  PrivateXServer display_{1920, 1080};
  TempDir dir_;
  std::shared_ptr<FakeNetwork> network_ = std::make_shared<FakeNetwork>();
  std::unique_ptr<Window> window_;
  std::unique_ptr<App> app_;
};

TEST_F(DialogWindowTest, TheGenerateTabCreatesAServerWithTheFingerprintShown) {
  app_->modal = add_server_dialog();
  frames(4);
  auto& add = std::get<AddServerModal>(app_->modal->value);
  ASSERT_TRUE(add.form.generated_key);
  EXPECT_EQ(owner_key_fingerprint(*add.form.generated_key).size(), 12u);
  add.text = "Weekend crew";
  const std::size_t before = with_node([](Node& node) { return node.servers().size(); });
  click_last_row(41);
  ASSERT_TRUE(frames_until([&] { return !app_->modal; }));
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, "Server created. Your private key is in Mailbox settings.");
  EXPECT_EQ(with_node([](Node& node) { return node.servers().size(); }), before + 1);
}

TEST_F(DialogWindowTest, AnInvitationInTheFieldJoinsAndTheDialogWaitsForTheOwner) {
  Invite invite;
  invite.server_id = 42;
  invite.owner = SigningKey::from_seed(Bytes32{9}).public_key();
  invite.addresses = {SocketAddress::v4({127, 0, 0, 1}, 4433)};
  invite.token.fill(0x5A);
  invite.expires = system_clock().now_ms() + 3'600'000;
  const std::string link = encode_invite(invite);
  app_->modal = add_server_dialog();
  frames(4);
  // The Join side, then the link in its field.
  ImGuiWindow* window = body();
  ASSERT_NE(window, nullptr);
  click(window->DC.CursorStartPos.x + window->Size.x * 0.75f, window->DC.CursorStartPos.y + 20);
  ASSERT_TRUE(std::get<AddServerModal>(app_->modal->value).join_side);
  // The link as a paste leaves it in the field.
  std::get<AddServerModal>(app_->modal->value).text = link;
  frames(4);
  click_last_row(41);
  EXPECT_TRUE(frames_until([&] { return with_node([](Node& node) { return node.join_pending(); }); }));
  ASSERT_TRUE(app_->modal);
}

}  // namespace
}  // namespace qv::test
