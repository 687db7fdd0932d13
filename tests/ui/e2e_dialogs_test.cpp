// "Add a server" in the real window on a private X server, used as a user would: the pointer
// and the keys go through the X server (XTEST), so every event takes the window's own way in.
// Creating a server with each key tab, and a second start of the program with a join link
// that hands it to this window, whose join review then joins the owner's server.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "imgui.h"
#include "imgui_internal.h"
#include "mail/owner_key.h"
#include "support/private_x_server.h"
#include "support/temp_dir.h"
#include "support/test_device.h"
#include "ui/dialogs/card_text_field.h"
#include "ui/e2e_screen.h"
#include "ui/mod/app.h"
#include "ui/mod/window.h"
#include "ui/style/fonts.h"
#include "ui/widgets/buttons.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

class AddServerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
    ASSERT_TRUE(x_.ready()) << "no XTEST on the private server";
    auto window = Window::open(WindowOptions{});
    ASSERT_TRUE(window) << window.error().message;
    window_ = std::move(*window);
    AppServices services = window_->services();
    services.start_transport = loopback_transport();
    ASSERT_TRUE(register_fonts(*ImGui::GetIO().Fonts));
    auto app = App::open_profile(services, data(), data(), false, std::string(kHarnessMailbox));
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
    ASSERT_TRUE(frames_until([&] { return (x_window_ = x_.find_window_of(getpid())) != 0; }));
    origin_ = x_.origin_of(x_window_);
  }
  void TearDown() override {
    app_.reset();
    window_.reset();
  }

  std::filesystem::path data() const { return dir_.path() / "data"; }

  void frame(RgbaImage* capture = nullptr) { window_->frame(app_, capture); }

  // Frames (and the owner's steps, when there is one) until `done` holds or 30 s have passed.
  bool frames_until(const std::function<bool()>& done) {
    return wait_until(
        [&] {
          if (owner_) owner_->step();
          frame();
        },
        done, 30s);
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      frame();
      std::this_thread::sleep_for(10ms);
    }
  }
  ScreenImage shot() {
    RgbaImage image;
    frame(&image);
    return ScreenImage{image.width, image.height, std::move(image.pixels)};
  }
  ImGuiWindow* body() {
    for (ImGuiWindow* window : GImGui->Windows) {
      if (std::string_view(window->Name).starts_with("dialog/body") && window->WasActive) return window;
    }
    return nullptr;
  }
  // A click through the X server at the window's point (x, y). The test runs the frames
  // itself, so each step is taken in a frame of its own: the focus, the pointer's arrival,
  // then the press and release.
  void click(float x, float y) {
    x_.focus(x_window_);
    ASSERT_TRUE(frames_until([] { return SDL_GetKeyboardFocus() == SDL_GL_GetCurrentWindow(); }))
        << "the window never got the focus";
    const ScreenPoint at{origin_.x + static_cast<int>(x), origin_.y + static_cast<int>(y)};
    x_.move_pointer(at);
    ASSERT_TRUE(frames_until([&] {
      const ImVec2 pos = ImGui::GetIO().MousePos;
      return std::abs(pos.x - static_cast<int>(x)) < 2 && std::abs(pos.y - static_cast<int>(y)) < 2;
    })) << "the pointer did not arrive";
    x_.click(at);
    frames(4);
  }
  // Types on the X server's keyboard, a frame after each key.
  void type(const std::string& text) {
    for (const char c : text) {
      x_.type_text(std::string(1, c));
      frames(1);
    }
    frames(2);
  }
  // Ctrl+V on the X server's keyboard with `text` on the clipboard, each key held over frames.
  void paste(const std::string& text) {
    ASSERT_EQ(SDL_SetClipboardText(text.c_str()), 0) << SDL_GetError();
    x_.hold_key("Control_L", true);
    frames(2);
    x_.hold_key("v", true);
    frames(2);
    x_.hold_key("v", false);
    x_.hold_key("Control_L", false);
    frames(3);
  }
  // The dialog's fields and strips, top to bottom: the rows where a column near the right of
  // the body shows the fields' dark fill. The side tabs come first, the server name next.
  std::vector<std::pair<int, int>> field_rows() {
    frames(3);
    ImGuiWindow* window = body();
    if (window == nullptr) return {};
    const int x = static_cast<int>(window->Pos.x + window->Size.x * 0.69f);
    return column_runs(shot(), x, static_cast<int>(window->Pos.y),
                       static_cast<int>(window->Pos.y + window->Size.y),
                       widget_colour::kFieldBackground, 30);
  }
  void click_last_row(float height) {
    frames(3);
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
  XDriver x_{display_.display()};
  TempDir dir_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<App> app_;
  std::unique_ptr<TestDevice> owner_;
  unsigned long x_window_ = 0;
  ScreenPoint origin_;
};

TEST_F(AddServerWindowTest, EachKeyTabCreatesAServerWithTheKeyTyped) {
  const std::string typed_key = "3f9a0c27e84b51d6a2c7903e5b18f46d0e7a2c95b3d84f1627c0a9e5d3b8f142";
  const std::string passphrase = "correct horse battery staple";
  struct Case {
    std::uint8_t tab;
    std::vector<std::string> key_fields;  // typed into the fields below the key tabs, in turn
  };
  const Case cases[] = {{0, {}}, {1, {typed_key}}, {2, {passphrase, passphrase}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tab));
    app_->modal = add_server_dialog();
    auto rows = field_rows();
    // The sides, the server name, the key tabs.
    ASSERT_GE(rows.size(), 3u) << "the dialog's fields were not found";
    ImGuiWindow* window = body();
    ASSERT_NE(window, nullptr);
    // The fields below the key tabs, once a tab is chosen (the chosen tab's own fill hides
    // that row from the search).
    const auto key_tabs = rows[2];
    const auto name_row = rows[1];
    std::vector<std::pair<int, int>> key_fields;
    if (c.tab != 0) {
      click(window->Pos.x + window->Size.x * (c.tab + 0.5f) / 3, (key_tabs.first + key_tabs.second) / 2.0f);
      ASSERT_EQ(std::get<AddServerModal>(app_->modal->value).form.key_tab, c.tab);
      // The dialog grew and was centred again: its rows moved.
      rows = field_rows();
      window = body();
      ASSERT_TRUE(window != nullptr && rows.size() >= 2);
      const auto tabs_bottom = key_tabs.second + (rows[1].first - name_row.first);
      for (const auto& row : rows) {
        if (row.first > tabs_bottom) key_fields.push_back(row);
      }
      ASSERT_GE(key_fields.size(), c.key_fields.size())
          << "the key fields were not found" << (save_picture(shot(), "e2e_key_fields"), "");
    }
    std::optional<std::string> shown_fingerprint;
    if (const auto& generated = std::get<AddServerModal>(app_->modal->value).form.generated_key) {
      shown_fingerprint = owner_key_fingerprint(*generated);
    }
    // The name, then each key field, clicked and typed on the X server's keyboard.
    const std::string name = "Crew " + std::to_string(c.tab);
    click(window->Pos.x + 40, (rows[1].first + rows[1].second) / 2.0f);
    type(name);
    for (std::size_t i = 0; i < c.key_fields.size(); ++i) {
      const auto [top, bottom] = key_fields[i];
      click(window->Pos.x + 40, (top + bottom) / 2.0f);
      type(c.key_fields[i]);
    }
    ASSERT_EQ(std::get<AddServerModal>(app_->modal->value).text, name);

    const std::size_t before = with_node([](Node& node) { return node.servers().size(); });
    click_last_row(41);
    // A passphrase is stretched on its own thread first.
    ASSERT_TRUE(frames_until([&] { return !app_->modal; }))
        << "the dialog stayed open: " << (app_->notice ? app_->notice->text : "no notice")
        << (save_picture(shot(), "e2e_add_server_" + std::to_string(c.tab)), "");
    ASSERT_TRUE(app_->notice);
    EXPECT_EQ(app_->notice->text, "Server created. Your private key is in Mailbox settings.");
    with_node([&](Node& node) {
      ASSERT_EQ(node.servers().size(), before + 1);
      const std::uint64_t server = app_->open_server;
      EXPECT_EQ(node.servers().at(server).policy.policy.name, name);
      auto key = node.owner_mailbox_key(server);
      ASSERT_TRUE(key) << key.error().message;
      switch (c.tab) {
        case 0:
          ASSERT_TRUE(shown_fingerprint);
          EXPECT_EQ(owner_key_fingerprint(*key), *shown_fingerprint);
          break;
        case 1:
          EXPECT_EQ(owner_key_fingerprint(*key), owner_key_fingerprint(*parse_owner_key(typed_key)));
          break;
        default:
          // The key stretched from the passphrase (under a salt of its own, which is not
          // kept), not the random one the Generate tab offered.
          ASSERT_TRUE(shown_fingerprint);
          EXPECT_NE(owner_key_fingerprint(*key), *shown_fingerprint);
      }
    });
  }
}

// An owner in the test, with an invitation of its server.
class JoinWindowTest : public AddServerWindowTest {
 protected:
  void SetUp() override {
    AddServerWindowTest::SetUp();
    if (HasFatalFailure()) return;
    auto owner = TestDevice::open();
    ASSERT_TRUE(owner) << owner.error().message;
    owner_ = std::move(*owner);
    server_ = owner_->create_server("Crew");
    ASSERT_TRUE(owner_->node().create_invite(server_, 5, 1));
    link_ = owner_->node().last_created_invite()->code;
    frames(3);
  }

  bool review_shows_link() {
    return app_->modal && std::holds_alternative<AddServerModal>(app_->modal->value) &&
           std::get<AddServerModal>(app_->modal->value).join_side &&
           std::get<AddServerModal>(app_->modal->value).text == link_;
  }

  // "Join server" on the review, then the wait for the owner, then the server.
  void join() {
    click_last_row(41);
    EXPECT_TRUE(frames_until([&] {
      return with_node([](Node& node) { return node.join_pending(); }) || app_->notice;
    })) << "no join under way";
    ASSERT_TRUE(frames_until([&] { return app_->notice && app_->notice->text == "Joined the server"; }))
        << (app_->notice ? app_->notice->text : "no notice");
    EXPECT_EQ(app_->open_server, server_);
    EXPECT_TRUE(with_node([&](Node& node) { return node.servers().contains(server_); }));
  }

  std::uint64_t server_ = 0;
  std::string link_;
};

TEST_F(JoinWindowTest, APastedInvitationShowsTheOwnerThenJoins) {
  app_->modal = add_server_dialog();
  const auto rows = field_rows();
  ASSERT_GE(rows.size(), 1u);
  ImGuiWindow* window = body();
  ASSERT_NE(window, nullptr);
  click(window->Pos.x + window->Size.x * 0.75f, (rows[0].first + rows[0].second) / 2.0f);
  ASSERT_TRUE(std::get<AddServerModal>(app_->modal->value).join_side);
  // The paste field is the first field of the Join side (the chosen side's fill hides the
  // row of sides from the search).
  const auto join_rows = field_rows();
  ASSERT_GE(join_rows.size(), 1u);
  window = body();
  ASSERT_NE(window, nullptr);
  // On the field's line of text, which is its top part.
  click(window->Pos.x + 60, join_rows[0].first + 14.0f);
  paste(link_);
  ASSERT_TRUE(review_shows_link()) << std::get<AddServerModal>(app_->modal->value).text;
  // The card of the owner's device replaces the field.
  EXPECT_LT(field_rows().size(), join_rows.size());
  join();
}

TEST_F(JoinWindowTest, ALinkHandedOverBySecondStartOpensTheJoinReviewThenJoins) {
  // The second start finds this window holding the profile, leaves the link and ends.
  ProgramRun second(QV_PROGRAM_PATH, {"--data-dir", data().string(), link_}, dir_.path(),
                    dir_.path() / "second-stderr");
  ASSERT_TRUE(second.started());
  std::optional<int> status;
  ASSERT_TRUE(frames_until([&] { return (status = second.wait(std::chrono::milliseconds(0))).has_value(); }))
      << "the second start kept running";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.error_output();

  // This window opens the join review of that link.
  ASSERT_TRUE(frames_until([&] { return review_shows_link(); }))
      << "the handed-over link did not open the join review";
  join();
}

}  // namespace
}  // namespace qv::test
