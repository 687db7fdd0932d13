// The dialogs' shared form widgets: their pure arithmetic, and their behaviour under the
// toolkit's input in a context with the program's fonts and no window.
#include "ui/widgets/form_widgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "imgui.h"
#include "ui/style/fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/text_editing.h"
#include "ui/widgets/text_editor.h"

namespace qv {
namespace {

TEST(FormArithmeticTest, SegmentsSwatchesAndSixteenBitFields) {
  const Box row{0, 100, 408, 141};
  const Box third = segment_box(row, 4, 2);  // t = 100
  EXPECT_FLOAT_EQ(third.x0, 204);
  EXPECT_FLOAT_EQ(third.x1, 303);
  EXPECT_FLOAT_EQ(third.y0, 104);
  EXPECT_FLOAT_EQ(third.y1, 137);
  EXPECT_FLOAT_EQ(swatch_spacing(700), 49);
  EXPECT_FLOAT_EQ(swatch_spacing(280), 40);
  const std::pair<double, std::uint16_t> fields[] = {
      {70000, 65535}, {-5, 0}, {4000.9, 4000}, {65535, 65535}, {0.4, 0}, {NAN, 0}};
  for (const auto& [typed, stored] : fields) EXPECT_EQ(clamp_to_u16(typed), stored) << typed;
}

TEST(FormArithmeticTest, MailboxCursorKeysAreTheHashInHex) {
  Bytes32 id{};
  const std::string key = mailbox_cursor_key(id);
  EXPECT_EQ(key.size(), 71u);
  EXPECT_TRUE(key.starts_with("cursor-"));
  // BLAKE3 of 32 zero bytes.
  EXPECT_EQ(key, "cursor-2ada83c1819a5372dae1238fc1ded123c8104fdaa15862aaee69428a1820fcda");
  id[0] = 1;
  EXPECT_NE(mailbox_cursor_key(id), key);
}

class FormWidgetsTest : public ::testing::Test {
 protected:
  FormWidgetsTest() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60;
    EXPECT_TRUE(register_fonts(*io.Fonts));
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = 100 + key;
    io.SetClipboardTextFn = [](void* data, const char* text) {
      *static_cast<std::string*>(data) = text;
    };
    io.GetClipboardTextFn = [](void* data) { return static_cast<std::string*>(data)->c_str(); };
    io.ClipboardUserData = &clipboard_;
  }
  // A frame with `key` down (and Shift or Ctrl with it), then one with it up.
  void key(ImGuiKey which, const std::function<void()>& body, bool shift = false, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    io.KeyCtrl = ctrl;
    io.KeysDown[100 + which] = true;
    frame(body);
    io.KeysDown[100 + which] = false;
    io.KeyShift = io.KeyCtrl = false;
    frame(body);
  }
  std::string clipboard_;
  ~FormWidgetsTest() override { ImGui::DestroyContext(); }

  // One frame with `body` inside a 400-point wide window at the origin with no padding.
  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 500));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::Render();
  }
  // Frames that press and release the primary button at (x, y), `body` in each.
  void click(float x, float y, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
  }
};

TEST_F(FormWidgetsTest, TabsReturnTheClickedSegmentWhileTheFrameKeepsTheChosenOne) {
  const std::string_view labels[] = {"Generate", "My key", "Passphrase"};
  std::size_t chosen = 0;
  std::size_t returned = 0;
  // Segment 2 of a 400-wide row spans x from 4 + 2 × 130.67.
  click(300, 20, [&] { returned = segmented_tabs(labels, chosen); });
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(chosen, 0u);
  chosen = returned;
  frame([&] { returned = segmented_tabs(labels, chosen); });
  EXPECT_EQ(returned, 2u);
}

TEST_F(FormWidgetsTest, ButtonsTakeAPressHeldOverManyFrames) {
  // The window draws a few frames after every input, so a user's press is often held for
  // several frames before its release arrives.
  const std::function<bool()> buttons[] = {
      [] {
        return filled_button({20, 20, 200, 58}, 1692, "Join voice", {80, 200, 120, 255},
                             {0, 0, 0, 255});
      },
      [] { return icon_button(110, 39, 36, 1482, "Mute", {200, 200, 200, 255}); },
  };
  for (std::size_t i = 0; i < std::size(buttons); ++i) {
    SCOPED_TRACE(i);
    int clicks = 0;
    const auto body = [&] { clicks += buttons[i]() ? 1 : 0; };
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(110, 39);
    frame(body);
    io.MouseDown[0] = true;
    for (int held = 0; held < 6; ++held) frame(body);
    EXPECT_EQ(clicks, 0);
    io.MouseDown[0] = false;
    frame(body);
    frame(body);
    EXPECT_EQ(clicks, 1);
  }
}

TEST_F(FormWidgetsTest, SwitchesAndSwatchesFollowClicks) {
  bool on = false;
  click(200, 17, [&] { on = toggle_row("Push to talk", on); });
  EXPECT_TRUE(on);
  std::uint8_t swatch = 0;
  // Swatch 3 at 18 + 3 × 49 on a 400-wide row (spacing min(57.1, 49)).
  click(18 + 3 * 49 + 10, 20, [&] { color_swatch_picker(swatch); });
  EXPECT_EQ(swatch, 3);
}

TEST_F(FormWidgetsTest, TextFieldsKeepTheirCharacterLimitInCodePoints) {
  std::string text;
  const auto body = [&] { text_field_in_rect({0, 0, 400, 41}, "name", text, "Name", 4, false); };
  click(100, 20, body);
  ImGuiIO& io = ImGui::GetIO();
  io.AddInputCharactersUTF8("\u00E9t\u00E9s\u00E9x");
  frame(body);
  frame(body);
  EXPECT_EQ(text, "\u00E9t\u00E9s");
}

TEST_F(FormWidgetsTest, TheComposerSendsOnEnterAndBreaksLinesOnShiftEnter) {
  std::string text;
  TextEditorResponse last;
  bool submitted = false;
  const auto body = [&] {
    last = wrapping_text_editor("composer", text, "Message #general", 12, 200, 1);
    submitted = submitted || last.submitted;
  };
  click(50, 5, body);
  ASSERT_TRUE(last.focused);
  ImGui::GetIO().AddInputCharactersUTF8("hi");
  frame(body);
  key(ImGuiKey_Enter, body, /*shift=*/true);
  ImGui::GetIO().AddInputCharactersUTF8("there");
  frame(body);
  EXPECT_EQ(text, "hi\nthere");
  EXPECT_FALSE(submitted);
  EXPECT_GT(last.height, ImGui::GetFontSize() * 1.5f);  // two lines
  key(ImGuiKey_Enter, body);
  EXPECT_TRUE(submitted);

  // Select all, copy, then paste past the limit: the text stops at 12 characters.
  key(ImGuiKey_A, body, false, true);
  key(ImGuiKey_C, body, false, true);
  EXPECT_EQ(clipboard_, "hi\nthere");
  key(ImGuiKey_RightArrow, body);
  key(ImGuiKey_V, body, false, true);
  EXPECT_EQ(text, "hi\nthere" "hi\nt");
  // A click elsewhere takes the focus away; typing then goes nowhere.
  click(300, 400, body);
  EXPECT_FALSE(last.focused);
  ImGui::GetIO().AddInputCharactersUTF8("x");
  frame(body);
  EXPECT_EQ(count_code_points(text), 12u);
}

TEST_F(FormWidgetsTest, SixteenBitFieldsHoldWhatIsTyped) {
  const std::pair<const char*, std::uint16_t> typed[] = {
      {"70000", 65535}, {"-5", 0}, {"4000.9", 4000}, {"443", 443}};
  for (const auto& [text, stored] : typed) {
    std::uint16_t port = 9;
    const auto body = [&] { number_field_u16("Port", port); };
    frame(body);
    frame(body);
    click(100, 10, body);
    key(ImGuiKey_A, body, false, true);
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame(body);
    key(ImGuiKey_Enter, body);
    EXPECT_EQ(port, stored) << text;
    click(300, 400, body);  // leave the field
  }
}

TEST_F(FormWidgetsTest, ChoiceListsReportOnlyRealChanges) {
  const ChoiceOption options[] = {{0, "HD \u00B7 720p"}, {1, "Mobile \u00B7 360p"}, {2, "Saver \u00B7 240p"}};
  std::uint8_t current = 1;
  bool changed = false;
  const auto body = [&] { changed = choice_list("quality", options, current) || changed; };
  frame(body);
  const float row = ImGui::GetFontSize();  // the frame sets no spacing between items
  click(50, row * 1.5f, body);  // the current one again
  EXPECT_FALSE(changed);
  click(50, row * 2.5f, body);
  EXPECT_EQ(current, 2);
  EXPECT_TRUE(changed);
}

TEST_F(FormWidgetsTest, SelectableLabelsCopyButNeverChange) {
  const std::string text = "a message to copy from";
  const auto body = [&] { wrapping_selectable_label("label", text, 400); };
  // Press at the start and drag across the first word.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(2, 5);  // inside the window's clip rect, before the first letter's middle
  frame(body);
  io.MouseDown[0] = true;
  frame(body);
  const float word = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), 1e9f, 0, "a message").x;
  io.MousePos = ImVec2(word, 5);
  frame(body);
  io.MouseDown[0] = false;
  frame(body);
  key(ImGuiKey_C, body, false, true);
  EXPECT_EQ(clipboard_, "a message");
  io.AddInputCharactersUTF8("typed");
  frame(body);
  key(ImGuiKey_Backspace, body);
  EXPECT_EQ(text, "a message to copy from");
}

}  // namespace
}  // namespace qv
