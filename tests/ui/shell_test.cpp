// The shell driven through the toolkit's input, without a window: the modal host, the rail,
// the pane switcher, dragging and resizing panes, and where the compact layout begins.
#include <gtest/gtest.h>

#include "model/entry.h"
#include "store/channel_log.h"
#include "store/settings.h"
#include "ui/app_fixture.h"
#include "ui/shell/modal_host.h"
#include "ui/shell/pane_geometry.h"
#include "ui/shell/top_bar.h"

namespace qv::test {
namespace {

class ShellTest : public AppFixture {
 protected:
  void SetUp() override {
    app_ = open();
    ASSERT_TRUE(app_);
    frame();
  }

  void move_to(float x, float y) {
    ImGui::GetIO().MousePos = ImVec2(x, y);
    frame();
  }
  void press_at(float x, float y) {
    move_to(x, y);
    ImGui::GetIO().MouseDown[0] = true;
    frame();
  }
  void release() {
    ImGui::GetIO().MouseDown[0] = false;
    frame();
  }
  void click(float x, float y) {
    press_at(x, y);
    release();
  }
  // A press at one point, a move in steps, a release at the other.
  void drag(float x0, float y0, float x1, float y1) {
    press_at(x0, y0);
    for (int step = 1; step <= 4; ++step) {
      ImGui::GetIO().MousePos = ImVec2(x0 + (x1 - x0) * step / 4, y0 + (y1 - y0) * step / 4);
      frame();
    }
    release();
  }

  // The default work area of the 1360 × 848 window.
  Box area() const { return work_area(Box{0, 0, 1360, 848}); }
  // The centre of the pane switcher's tab `pane` in that window.
  float tab_x(std::uint8_t pane) const { return 644.78f + 5 + 42 * pane + 20; }

  std::optional<PaneLayout> stored_layout() {
    return with_node([&](Node& node) {
      auto stored = node.store().get_setting<PaneLayout>(layout_setting_key(app_->open_server));
      return stored && *stored ? std::optional<PaneLayout>(**stored) : std::nullopt;
    });
  }
};

TEST_F(ShellTest, EveryDialogKindOpensWithItsTitleAndAnotherReplacesIt) {
  for (std::size_t kind = 0; kind < kModalKindCount; ++kind) {
    app_->modal = plain_modal(static_cast<ModalKind>(kind));
    frame();
    ASSERT_TRUE(app_->modal) << kind;
    EXPECT_EQ(app_->modal->kind, static_cast<ModalKind>(kind));
    EXPECT_NE(ImGui::FindWindowByName("dialog"), nullptr);
  }
  const std::pair<ModalKind, std::string_view> titles[] = {
      {ModalKind::YourServers, "Your servers"},   {ModalKind::AddServer, "Add a server"},
      {ModalKind::InviteFriends, "Invite friends"}, {ModalKind::YourProfile, "Your profile"},
      {ModalKind::VoiceSettings, "Voice settings"}, {ModalKind::EventPlanner, "Plan an event"},
      {ModalKind::OpenExternalLink, "Open external link?"},
      {ModalKind::PleaseConfirm, "Please confirm"},
  };
  for (const auto& [kind, title] : titles) EXPECT_EQ(modal_title(plain_modal(kind)), title);
  Modal editing = plain_modal(ModalKind::EventPlanner);
  editing.editing_event = true;
  EXPECT_EQ(modal_title(editing), "Edit event");

  // Opening one while another is open drops the old form.
  app_->modal = join_server_dialog("quorveline://join/abc");
  frame();
  app_->modal = add_server_dialog();
  frame();
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(std::get<AddServerModal>(app_->modal->value).text, "");
}

TEST_F(ShellTest, TheCloseButtonClosesAndABodyErrorKeepsTheDialogOpen) {
  // A body that fails: the error is the notice, the form stays as it was.
  Modal modal = join_server_dialog("kept text");
  bool changed = false;
  bool open = false;
  ImGui::GetIO().DisplaySize = ImVec2(1360, 848);
  ImGui::NewFrame();
  app_->client().with_state([&](ClientState& state) {
    open = draw_modal(*app_, modal, state,
                      [](Modal&, ClientState&) -> Result<bool> { return fail("That key is not valid"); },
                      1360, 848, changed);
  });
  ImGui::Render();
  EXPECT_TRUE(open);
  EXPECT_FALSE(changed);
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, "That key is not valid");
  EXPECT_EQ(std::get<AddServerModal>(modal.value).text, "kept text");

  // A body that changed something says so.
  ImGui::NewFrame();
  app_->client().with_state([&](ClientState& state) {
    draw_modal(*app_, modal, state, [](Modal&, ClientState&) -> Result<bool> { return true; },
               1360, 848, changed);
  });
  ImGui::Render();
  EXPECT_TRUE(changed);

  // The Close button sits 13 points in from the window's right edge, on the header's middle.
  app_->modal = plain_modal(ModalKind::YourServers);
  frame();
  frame();
  // A click on a pane behind it leaves the dialog in front.
  click(700, 700);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(GImGui->Windows.back()->RootWindow->Name, std::string("dialog"));
  ImGuiWindow* dialog = ImGui::FindWindowByName("dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FLOAT_EQ(dialog->Size.x, 430);
  const float x = dialog->WorkRect.Max.x - 13, y = dialog->DC.CursorStartPos.y + 17.5f;
  click(x, y);
  EXPECT_FALSE(app_->modal);
}

TEST_F(ShellTest, BuiltDialogsCarryWhatTheNodeHolds) {
  with_node([&](Node& node) {
    const Modal profile = profile_dialog_from_node(node);
    EXPECT_EQ(profile.kind, ModalKind::YourProfile);
    const auto& form = std::get<ProfileForm>(profile.value);
    EXPECT_EQ(form.display_name, node.profile().display_name);
    EXPECT_EQ(form.public_address, "");  // none set
  });
  with_node([&](Node& node) {
    const Modal settings = server_settings_dialog(node.servers().at(app_->open_server));
    EXPECT_EQ(settings.kind, ModalKind::ServerSettings);
    EXPECT_EQ(std::get<ServerSettingsForm>(settings.value).name, std::string(kStarterServerName));
    EXPECT_EQ(std::get<ServerSettingsForm>(settings.value).appearance, kStarterServerColour);
  });
  AudioSettings audio;
  audio.input_device = "USB microphone";
  const Modal voice = voice_settings_dialog(audio, {}, {});
  EXPECT_EQ(std::get<VoiceSettingsForm>(voice.value).audio.input_device, "USB microphone");
  EXPECT_TRUE(std::get<VoiceSettingsForm>(voice.value).inputs.empty());
}

TEST_F(ShellTest, TheWindowIsCompactBelow934PointsWide) {
  frame(933, 848);
  EXPECT_TRUE(app_->compact);
  frame(934, 848);
  EXPECT_FALSE(app_->compact);
}

TEST_F(ShellTest, TheRailOpensAnotherServerAndItsAddButtonAddsOne) {
  const std::uint64_t first = app_->open_server;
  const auto second =
      with_node([](Node& node) { return node.create_server_with_new_key("Second", 3); });
  ASSERT_TRUE(second) << second.error().message;
  frame();
  // Rows of 55 from 78 down, 5 apart, in identifier order.
  const bool second_is_lower = *second < first;
  const float row = second_is_lower ? 0 : 1;
  click(38, 78 + row * 60 + 27.5f);
  EXPECT_EQ(app_->open_server, *second);
  frame();  // the marks are read again for the server now open
  EXPECT_EQ(app_->store_reads.unread_servers.count(*second), 0u);  // the open one has no mark
  EXPECT_EQ(app_->store_reads.unread_servers.count(first), 1u);

  click(38, 78 + 2 * 60 + 27);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::AddServer);
}

TEST_F(ShellTest, AServerWithUnreadMessagesIsMarkedInTheRail) {
  const auto second =
      with_node([](Node& node) { return node.create_server_with_new_key("Second", 3); });
  ASSERT_TRUE(second) << second.error().message;
  frame();
  EXPECT_FALSE(app_->store_reads.unread_servers.at(*second));
  // A message arrives in the other server's first text channel.
  const bool stored = with_node([&](Node& node) {
    const SignedPolicy& policy = node.servers().at(*second).policy;
    std::optional<std::uint64_t> channel;
    for (const ChannelRecord& r : policy.channels) {
      if (!channel && r.channel.kind == ChannelKind::Text) channel = r.channel.id;
    }
    if (!channel) return false;
    const Entry entry = Entry::sign(node.device_key(), policy.policy, *channel,
                                    EntryBody::Message{"hello", std::nullopt, std::nullopt},
                                    node.clock(), node.random());
    return apply_entries(node.store(), std::span<const Entry>(&entry, 1), policy, node.clock())
        .has_value();
  });
  ASSERT_TRUE(stored);
  frame();
  EXPECT_TRUE(app_->store_reads.unread_servers.at(*second));
}

TEST_F(ShellTest, TheSwitcherHidesAndShowsPanesAndTheResetButtonRestoresThem) {
  click(tab_x(kEventsPane), 35);
  EXPECT_FALSE(app_->layout.shown[kEventsPane]);
  click(tab_x(kMembersPane), 35);
  EXPECT_TRUE(app_->layout.shown[kMembersPane]);
  frame();
  EXPECT_EQ(front_pane_layer(app_->open_server), kMembersPane);

  click(1360 - 158, 35);  // "Reset layout"
  EXPECT_EQ(app_->layout.shown, PaneLayout{}.shown);
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, "Layout restored");
}

TEST_F(ShellTest, DraggedAndResizedPanesAreStoredAndSavedAfterAQuietPeriod) {
  const Box chat = pane_rect(app_->layout, kChatPane, area());
  // The title area moves the pane.
  drag(chat.x0 + 40, chat.y0 + 20, chat.x0 + 40 + 60, chat.y0 + 20 + 80);
  ASSERT_TRUE(app_->layout.rects[kChatPane]);
  const Box moved = pane_rect(app_->layout, kChatPane, area());
  EXPECT_NEAR(moved.x0, chat.x0 + 60, 0.5);
  EXPECT_NEAR(moved.y0, chat.y0, 0.5);  // as tall as the area: it cannot go lower
  EXPECT_NEAR(moved.width(), chat.width(), 0.5);

  // The left edge resizes it.
  drag(moved.x0 + 1, moved.y0 + 200, moved.x0 - 39, moved.y0 + 200);
  const Box resized = pane_rect(app_->layout, kChatPane, area());
  EXPECT_NEAR(resized.x0, moved.x0 - 40, 0.5);
  EXPECT_NEAR(resized.x1, moved.x1, 0.5);

  // Saved once the layout has been still for 250 ms.
  clock_.advance(std::chrono::milliseconds(300));
  frame();
  const auto stored = stored_layout();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->rects[kChatPane], app_->layout.rects[kChatPane]);

  // Maximize from the pane's bar; Restore brings the layout back.
  const float maximize_x = resized.x1 - 21 - 29, bar_y = resized.y0 + 26;
  click(maximize_x, bar_y);
  EXPECT_EQ(app_->maximized_pane, kChatPane);
  click(area().x1 - 21 - 29, area().y0 + 26);
  EXPECT_EQ(app_->maximized_pane, kNoPane);
  // Hide from the bar.
  click(resized.x1 - 21, bar_y);
  EXPECT_FALSE(app_->layout.shown[kChatPane]);
}

TEST_F(ShellTest, AddChannelProposesTheNextPosition) {
  const Box channels = pane_rect(app_->layout, kChannelsPane, area());
  // Right to left: Hide window, Maximize, then the pane's own "Add channel".
  click(channels.x1 - 21 - 29 - 32, channels.y0 + 26);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::ChannelSettings);
  const Channel& proposed = std::get<Channel>(app_->modal->value);
  const std::uint16_t largest = with_node([&](Node& node) {
    std::uint16_t top = 0;
    for (const ChannelRecord& r : node.servers().at(app_->open_server).policy.channels) {
      top = std::max(top, r.channel.position);
    }
    return top;
  });
  EXPECT_EQ(proposed.position, largest + 1);
  EXPECT_TRUE(proposed.name.empty());
  EXPECT_NE(proposed.id, 0u);
}

class CompactShellTest : public ShellTest {
 protected:
  void SetUp() override {
    app_ = open(/*mobile=*/true);
    ASSERT_TRUE(app_);
    frame();
  }
};

TEST_F(CompactShellTest, TabsAndSwipesTurnPagesWithASlide) {
  ASSERT_TRUE(app_->compact);
  ASSERT_EQ(app_->compact_pane, kChatPane);
  // The navigation bar's six tabs share the width; the Events tab is the fifth.
  click(1360.0f / 6 * 4.5f, 848 - 32);
  EXPECT_EQ(app_->compact_pane, kEventsPane);
  ASSERT_TRUE(app_->slide);
  EXPECT_EQ(app_->slide->from, kChatPane);
  EXPECT_EQ(app_->slide->direction, 1);
  // A swipe to the right over the content brings the page before, from the left.
  drag(600, 300, 700, 310);
  EXPECT_EQ(app_->compact_pane, kStreamsPane);
  EXPECT_EQ(app_->slide->direction, -1);
  // Too short a swipe leaves the page.
  drag(600, 300, 665, 300);
  EXPECT_EQ(app_->compact_pane, kStreamsPane);
  // The slide ends 0.18 s later.
  clock_.advance(std::chrono::milliseconds(200));
  frame();
  EXPECT_FALSE(app_->slide);
}

TEST_F(ShellTest, TopBarTitlesNameThePanes) {
  with_node([&](Node& node) {
    const ServerState& server = node.servers().at(app_->open_server);
    EXPECT_EQ(pane_title(kChannelsPane, server, std::nullopt), "Channels");
    EXPECT_EQ(pane_title(kChatPane, server, std::nullopt), "Chat");
    const std::uint64_t first = server.policy.channels.front().channel.id;
    EXPECT_EQ(pane_title(kChatPane, server, first), server.policy.channels.front().channel.name);
    EXPECT_EQ(pane_title(kMembersPane, server, std::nullopt), "Members \u00B7 1");
  });
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST_F(ShellTest, BeingInVoiceAddsTheActivityStripAboveTheLayout) {
  const std::string chat = "pane/" + std::to_string(app_->open_server) + "/1";
  ASSERT_NE(ImGui::FindWindowByName(chat.c_str()), nullptr);
  EXPECT_FLOAT_EQ(ImGui::FindWindowByName(chat.c_str())->Pos.y, 72 - 10);
  const bool joined = with_node([&](Node& node) {
    for (const ChannelRecord& r : node.servers().at(app_->open_server).policy.channels) {
      if (r.channel.kind == ChannelKind::Voice) {
        return node.join_voice(VoiceSeat{app_->open_server, r.channel.id}).has_value();
      }
    }
    return false;
  });
  ASSERT_TRUE(joined);
  frame();
  frame();
  // The strip is 36 high in the wide layout; everything below starts under it.
  EXPECT_FLOAT_EQ(ImGui::FindWindowByName(chat.c_str())->Pos.y, 36 + 72 - 10);
  // The Voice tile's leave button, 17 points in from its right end: the tile is 430 wide and
  // centred, 3 points in from its slot.
  const float tile_right = (1360 - 430) / 2.0f + 430 - 3;
  click(tile_right - 17, 18);
  EXPECT_FALSE(with_node([](Node& node) { return node.voice().has_value(); }));
  frame();
  EXPECT_FLOAT_EQ(ImGui::FindWindowByName(chat.c_str())->Pos.y, 72 - 10);
}

}  // namespace
}  // namespace qv::test
