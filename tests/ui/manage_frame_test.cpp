// The management dialogs in the App's own frames: each page drawn by the toolkit's widgets in
// the modal window, a refused change shown as the notice with the dialog kept, and a member's
// change carried to an owner on another device over QUIC on loopback, applied on both.
#include <gtest/gtest.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "support/test_device.h"
#include "ui/dialogs/manage/server_page.h"
#include "ui/manage_fixture.h"

namespace qv::test {
namespace {

class ManageFrameTest : public AppFixture {
 protected:
  // A click on the middle of the body's last row, `height` high, scrolled into view.
  void click_last_row(float height) {
    settle();
    ASSERT_NE(body(), nullptr);
    ImGui::SetScrollY(body(), 1e6f);
    settle();
    ImGuiWindow* window = body();
    ASSERT_NE(window, nullptr);
    click(window->Pos.x + window->Size.x / 2, window->DC.CursorMaxPos.y - height / 2);
  }
  const ServerState& open_state() {
    return app_->client().with_state([&](ClientState& state) -> const ServerState& {
      return state.node->servers().at(app_->open_server);
    });
  }
};

TEST_F(ManageFrameTest, EveryPageDrawsInTheModalWindowAndStaysOpen) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  const ServerState& state = open_state();
  const Policy& policy = state.policy.policy;
  const PublicKey self = policy.owner;
  const auto make = [&](int which) {
    switch (which) {
      case 0: return server_settings_dialog(state);
      case 1: return Modal{ModalKind::ChannelSettings, state.policy.channels.front().channel, false};
      case 2: return Modal{ModalKind::RolePermissions, policy.roles.rbegin()->second, false};
      default: return Modal{ModalKind::MemberProfile, MemberProfileForm{self, {}}, false};
    }
  };
  for (int which = 0; which < 4; ++which) {
    app_->modal = make(which);
    const ModalKind kind = app_->modal->kind;
    settle();
    ASSERT_TRUE(app_->modal) << which;
    EXPECT_EQ(app_->modal->kind, kind);
    EXPECT_NE(body(), nullptr);
    EXPECT_FALSE(app_->notice) << app_->notice->text;
  }
}

TEST_F(ManageFrameTest, ARefusedRoleShowsTheNoticeAndKeepsTheDialogUntilItIsTaken) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  const Role fresh = new_role(open_state().policy.policy, system_random());
  Role blank = fresh;
  blank.name = "   ";
  blank.permissions = SEND_MESSAGES;
  app_->modal = Modal{ModalKind::RolePermissions, blank, false};
  click_last_row(41);  // "Create role"
  ASSERT_TRUE(app_->notice);
  EXPECT_FALSE(app_->notice->text.empty());
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(std::get<Role>(app_->modal->value).permissions, SEND_MESSAGES);
  EXPECT_EQ(open_state().policy.policy.roles.count(fresh.id), 0u);

  std::get<Role>(app_->modal->value).name = "Organizers";
  click_last_row(41);
  EXPECT_FALSE(app_->modal);
  const auto& roles = open_state().policy.policy.roles;
  ASSERT_EQ(roles.count(fresh.id), 1u);
  EXPECT_EQ(roles.at(fresh.id).name, "Organizers");
}

// The App is a member; the owner is another device. Frames and the owner's steps until
// `done` holds or 20 s have passed.
class ManageBetweenDevicesTest : public ManageFrameTest {
 protected:
  template <class F>
  bool wait_for(F&& done) {
    return frames_with(owner_.get(), done);
  }
  // One pass of the server page as this device sees it, with `ui` scripted.
  DialogOutcome server_page_once(ScriptedUi& ui) {
    return app_->client().with_state([&](ClientState& state) {
      const ServerState& server = state.node->servers().at(app_->open_server);
      Modal modal = server_settings_dialog(server);
      NodeChangeSink sink(*state.node, app_->open_server);
      return manage_page(*app_, modal, state, server, ui, sink);
    });
  }

  std::unique_ptr<TestDevice> owner_;
};

TEST_F(ManageBetweenDevicesTest, AMembersChangeReachesTheOwnerAndComesBackApplied) {
  real_network_ = true;
  auto owner = TestDevice::open();
  ASSERT_TRUE(owner) << owner.error().message;
  owner_ = std::move(*owner);
  const std::uint64_t server = owner_->create_server("Crew");
  ASSERT_NO_FATAL_FAILURE(join_server_of(*owner_, server));
  const std::string offline =
      "paragraph:Changes need the owner online. Quorveline will try an encrypted request if you "
      "cannot connect directly.";
  const PublicKey owner_key = owner_->key();
  ASSERT_TRUE(wait_for([&] { return open_state().presences.count(owner_key) != 0; }));
  ScriptedUi seen;
  ASSERT_TRUE(server_page_once(seen));
  EXPECT_FALSE(seen.has(offline));
  EXPECT_FALSE(seen.has("field:Server name"));

  // The owner makes the member a steward (Manage server); the member renames the server.
  const PublicKey member = with_node([](Node& node) { return node.device_public_key(); });
  const auto& roles = owner_->node().servers().at(server).policy.policy.roles;
  Role steward = new_role(owner_->node().servers().at(server).policy.policy, system_random());
  steward.name = "Stewards";
  steward.permissions = MANAGE_SERVER;
  ASSERT_TRUE(owner_->node().change_server(server, PolicyAction{PolicyAction::PutRole{steward}}));
  ASSERT_EQ(roles.count(steward.id), 1u);
  ASSERT_TRUE(owner_->node().change_server(
      server, PolicyAction{PolicyAction::SetMemberRoles{member, {steward.id}}}));
  ASSERT_TRUE(wait_for([&] {
    ScriptedUi ui;
    return server_page_once(ui) && ui.has("field:Server name");
  }));

  ScriptedUi rename;
  rename.typing["Server name"] = "  Night owls ";
  rename.press = {"Save changes"};
  const DialogOutcome sent = server_page_once(rename);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_TRUE(sent->close);
  EXPECT_TRUE(wait_for([&] {
    return owner_->node().servers().at(server).policy.policy.name == "Night owls" &&
           open_state().policy.policy.name == "Night owls";
  }));

  // With the owner's device gone, the page says the change must wait for it.
  owner_.reset();
  EXPECT_TRUE(wait_for([&] {
    ScriptedUi ui;
    return server_page_once(ui) && ui.has(offline);
  }));
}

}  // namespace
}  // namespace qv::test
