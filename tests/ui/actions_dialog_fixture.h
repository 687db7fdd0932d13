// Driving a dialog's body by what its buttons say: a fixture that finds a button of the open
// dialog by its label and icon (the identifier the program's buttons derive from them) by
// moving the pointer down the body until the toolkit reports that button hovered, then clicks
// it. Frames are tall, so that the whole body is on screen.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/app_fixture.h"

namespace qv::test {

class DialogDriver : public AppFixture {
 protected:
  static constexpr float kWidth = 1360;
  static constexpr float kHeight = 1600;

  FrameContext tall_frame() { return frame(kWidth, kHeight); }

  // The body takes the height it reached a frame before, and the window follows a frame later.
  void settle() {
    for (int i = 0; i < 3; ++i) tall_frame();
  }

  // Where the button is, or none when the open body has no such button. Full-width rows are
  // looked for down the middle; an icon button `from_right` points left of the rows' right end.
  std::optional<ImVec2> find_button(std::string_view label, std::uint16_t icon,
                                    std::optional<float> from_right = std::nullopt) {
    settle();
    ImGuiWindow* window = body();
    if (window == nullptr) return std::nullopt;
    const ImGuiID id = ImHashData(&icon, sizeof(icon),
                                  ImHashStr(label.data(), label.size(), window->ID));
    const float x = from_right ? window->WorkRect.Max.x - *from_right
                               : window->Pos.x + window->Size.x / 2;
    const float top = window->Pos.y, bottom = window->Pos.y + window->Size.y;
    ImGuiIO& io = ImGui::GetIO();
    for (float y = top + 4; y < bottom; y += 8) {
      io.MousePos = ImVec2(x, y);
      tall_frame();
      if (GImGui->HoveredId == id) return ImVec2(x, y);
    }
    return std::nullopt;
  }

  void click_at(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    tall_frame();
    io.MouseDown[0] = true;
    tall_frame();
    io.MouseDown[0] = false;
    tall_frame();
  }

  // Clicks the button; false when the body has none.
  bool click_button(std::string_view label, std::uint16_t icon) {
    auto at = find_button(label, icon);
    if (!at) return false;
    click_at(*at);
    return true;
  }

  // Where the single-line field under `caption` is (the identifier the caption gives it), or
  // none when the open body has no such field.
  std::optional<ImVec2> find_field(std::string_view caption) {
    settle();
    ImGuiWindow* window = body();
    if (window == nullptr) return std::nullopt;
    const ImGuiID id = ImHashStr("##field", 0, ImHashStr(caption.data(), caption.size(), window->ID));
    const float x = window->Pos.x + window->Size.x / 2;
    ImGuiIO& io = ImGui::GetIO();
    for (float y = window->Pos.y + 4; y < window->Pos.y + window->Size.y; y += 8) {
      io.MousePos = ImVec2(x, y);
      tall_frame();
      if (GImGui->HoveredId == id) return ImVec2(x, y);
    }
    return std::nullopt;
  }

  // Types `text` one character per frame, as a keyboard does.
  void type(std::string_view text) {
    for (char c : text) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
      tall_frame();
    }
  }

  // Frames until `done`, for at most `seconds`.
  bool frames_until(const std::function<bool()>& done, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      tall_frame();
    }
    return true;
  }

  std::string notice() const { return app_->notice ? app_->notice->text : std::string(); }
};

}  // namespace qv::test
