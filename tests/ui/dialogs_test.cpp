// The dialogs driven through the App's frame and the toolkit's input, without a window:
// creating a server with each key tab, joining with an invitation, the server list, the
// confirmation, and what the toolkit keeps of a typed passphrase once the dialog is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

#include "crypto/ed25519.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "model/invite.h"
#include "ui/app_fixture.h"
#include "ui/dialogs/key_form.h"
#include "ui/dialogs/server_list_dialog.h"
#include "ui/dialogs/toolkit_wipe.h"

namespace qv::test {
namespace {

// Each test puts a dialog in `app_->modal`, runs a frame so that the toolkit lays it out, and only
// then clicks at points worked out from the laid-out windows. The outcome is read from the modal,
// the notice and the node's servers. Most tests write field contents straight into the modal's
// form, while the passphrase test types them through the toolkit's input. Work that ends on
// another thread is waited for by running frames against a real-time deadline.
constexpr int kTabKey = 40;

// The expiry lies one hour (3,600,000 ms) after the time of the clock passed in, so a caller must
// pass the clock the App reads. The owner key comes from a fixed seed and is the same in each
// call.
std::string join_link(Clock& clock) {
  Invite invite;
  invite.server_id = 42;
  invite.owner = SigningKey::from_seed(Bytes32{9}).public_key();
  invite.addresses = {SocketAddress::v4({127, 0, 0, 1}, 4433)};
  invite.token.fill(0x5A);
  invite.expires = clock.now_ms() + 3'600'000;
  return encode_invite(invite);
}

class DialogsTest : public AppFixture {
 protected:
  void SetUp() override {
    // `KeyMap` tells the toolkit which key index counts as Tab; without this entry, pressing
    // `kTabKey` would not move the focus between fields.
    ImGui::GetIO().KeyMap[ImGuiKey_Tab] = kTabKey;
    app_ = open();
    ASSERT_TRUE(app_);
    frame();
  }

  // A click on segment `index` of `count` of the body's first row.
  void click_top_tab(int index, int count) {
    // The positions read below are those of the last frame laid out, so the layout has to come to
    // rest first.
    settle();
    ImGuiWindow* window = body();
    ASSERT_NE(window, nullptr);
    const float x0 = window->DC.CursorStartPos.x;
    const float width = window->Size.x;
    // Aims at the middle of the segment: for index 1 of 2 in a body 400 wide, x is x0 + 400 * 1.5
    // / 2 = x0 + 300, the centre of the right half.
    click(x0 + width * (index + 0.5f) / count, window->DC.CursorStartPos.y + 20);
  }
  void press_tab() { press(kTabKey); }
  void type(std::string_view text) {
    // The copy supplies the terminating null that a string_view need not have. The characters are
    // only queued here; the frame that follows hands them to the focused field.
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame();
  }
  // Needs an open AddServer modal, as `std::get` throws for another kind. The reference dies when
  // the modal is closed or replaced, so the tests call this again at each use.
  AddServerModal& add_modal() { return std::get<AddServerModal>(app_->modal->value); }
  std::size_t server_count() {
    return with_node([](Node& node) { return node.servers().size(); });
  }
  // Frames until `done`, for at most `seconds`.
  bool frames_until(const std::function<bool()>& done, int seconds = 20) {
    // Real time, not the fixture's clock, because a key derivation runs on a real thread. `done`
    // is checked before the deadline, so a condition that already holds costs no frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      frame();
    }
    return true;
  }
};

TEST_F(DialogsTest, EachKeyTabCreatesAServerOrSaysWhatIsWrong) {
  struct Case {
    std::uint8_t tab;
    std::string key, confirm;
    const char* error;  // nullptr: the server is created
  };
  const std::string passphrase = "a passphrase of twenty";
  // The padded key has 32 + 32 = 64 digits between two blanks and must be accepted, while one
  // extra blank in a confirmation must count as a mismatch. "short" with its two blanks is 7
  // characters, under the minimum of 16; the good passphrase has 22.
  const Case cases[] = {
      {0, "", "", nullptr},
      {1, "zz", "", "Enter a 256-bit key as 64 hexadecimal characters"},
      {1, " " + std::string(32, '4') + std::string(32, '7') + " ", "", nullptr},
      {2, passphrase, passphrase + " ", "The passphrases do not match"},
      {2, "short  ", "short  ", "Enter at least 16 characters"},
      {2, passphrase, passphrase, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::size_t before = server_count();
    // A notice left by the case before could otherwise pass for this one's.
    app_->notice.reset();
    app_->modal = add_server_dialog();
    frame();
    add_modal().text = "Weekend crew";
    add_modal().form.key_tab = c.tab;
    add_modal().form.key_text.text() = c.key;
    add_modal().form.confirm_text.text() = c.confirm;
    click_last_row(41);
    if (c.error != nullptr) {
      ASSERT_TRUE(app_->notice);
      EXPECT_EQ(app_->notice->text, c.error);
      ASSERT_TRUE(app_->modal);
      EXPECT_EQ(server_count(), before);
      continue;
    }
    // With a passphrase the dialog closes only after the derivation; where the click has already
    // closed it, this returns at once.
    ASSERT_TRUE(frames_until([&] { return !app_->modal; }))
        << (app_->notice ? app_->notice->text : "the dialog stays open");
    ASSERT_TRUE(app_->notice);
    EXPECT_EQ(app_->notice->text, "Server created. Your private key is in Mailbox settings.");
    ASSERT_EQ(server_count(), before + 1);
    with_node([&](Node& node) {
      const ServerState& created = node.servers().at(app_->open_server);
      EXPECT_EQ(created.policy.policy.name, "Weekend crew");
      // Colours run from 1 to 6 and start over: with 1 server before, the new one gets 2; with 6
      // before, it gets 1 again.
      EXPECT_EQ(created.policy.policy.colour, before % 6 + 1);
      EXPECT_TRUE(node.is_owner(created));
      auto key = node.owner_mailbox_key(app_->open_server);
      EXPECT_TRUE(key) << key.error().message;
    });
  }
}

// Whether a thread of this process is named like the passphrase thread (names are cut to 15
// bytes).
bool passphrase_thread_runs() {
  std::error_code error;
  // With the error code, a directory that cannot be opened gives an empty loop, and the answer is
  // false.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    // A thread may end between the listing and this read; its name then stays empty and does not
    // match.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("quorveline-pass")) return true;
  }
  return false;
}

TEST_F(DialogsTest, ClosingWhileTheKeyIsDerivedCreatesNoServer) {
  const std::size_t before = server_count();
  const std::string passphrase = "a passphrase of twenty";
  app_->modal = add_server_dialog();
  frame();
  add_modal().text = "Weekend crew";
  add_modal().form.key_tab = 2;
  add_modal().form.key_text.text() = passphrase;
  add_modal().form.confirm_text.text() = passphrase;
  click_last_row(41);
  ASSERT_TRUE(app_->modal);
  ASSERT_TRUE(add_modal().form.pending_key) << "no derivation started";
  // The typed texts must be gone as soon as the derivation starts, not only once it ends.
  EXPECT_TRUE(add_modal().form.key_text.empty());
  EXPECT_TRUE(add_modal().form.confirm_text.empty());
  app_->modal.reset();
  // Once the thread has ended, the frames after it create nothing.
  ASSERT_TRUE(frames_until([] { return !passphrase_thread_runs(); }));
  frame();
  frame();
  EXPECT_EQ(server_count(), before);
}

TEST_F(DialogsTest, ChangingSidesOrTabsEmptiesTheFieldsAndTheSideGivesANewKey) {
  app_->modal = add_server_dialog();
  frame();
  add_modal().text = "Weekend crew";
  frame();
  ASSERT_TRUE(add_modal().form.generated_key);
  // Kept as text, since the form's key is expected to be replaced later in the test.
  const std::string first = owner_key_fingerprint(*add_modal().form.generated_key);
  // Tabs: the typed key goes, the random key stays.
  add_modal().form.key_tab = 1;
  add_modal().form.key_text.text() = "abc";
  frame();
  add_modal().form.key_tab = 0;  // as if chosen; a real click follows
  add_modal().form.key_text.clear();
  frame();
  EXPECT_EQ(owner_key_fingerprint(*add_modal().form.generated_key), first);

  click_top_tab(1, 2);
  ASSERT_TRUE(app_->modal);
  EXPECT_TRUE(add_modal().join_side);
  EXPECT_EQ(add_modal().text, "");
  click_top_tab(0, 2);
  EXPECT_FALSE(add_modal().join_side);
  EXPECT_EQ(add_modal().text, "");
  ASSERT_TRUE(add_modal().form.generated_key);
  // Returning to the create side must offer a fresh random key, unlike the change of key tab
  // above, which kept it.
  EXPECT_NE(owner_key_fingerprint(*add_modal().form.generated_key), first);
}

TEST_F(DialogsTest, APastedInvitationShowsItsCardAndJoinsWhileTheButtonWaits) {
  // An invitation that does not parse: the parser's message, nothing started.
  app_->modal = join_server_dialog("quorveline://join/AAAA");
  frame();
  click_last_row(41);
  ASSERT_TRUE(app_->notice);
  EXPECT_FALSE(app_->notice->text.empty());
  EXPECT_FALSE(with_node([](Node& node) { return node.join_pending(); }));

  const std::string link = join_link(clock_);
  app_->modal = join_server_dialog(link);
  frame();
  // Set once a frame has parsed the link.
  ASSERT_TRUE(add_modal().form.join_profile);
  click_last_row(41);
  EXPECT_TRUE(with_node([](Node& node) { return node.join_pending(); }));
  ASSERT_TRUE(app_->modal);
  // The link stays in place while the join waits for the owner.
  EXPECT_EQ(add_modal().text, link);
  // A second press finds no button: the same click leaves one join under way.
  click_last_row(41);
  ASSERT_TRUE(app_->modal);
}

TEST_F(DialogsTest, TheServerListShowsOwnServersAndLeadsOnToAddingOne) {
  app_->modal = plain_modal(ModalKind::YourServers);
  frame();
  with_node([&](Node& node) {
    ASSERT_EQ(node.servers().size(), 1u);
    const ServerState& only = node.servers().begin()->second;
    EXPECT_EQ(server_row_line(only, node.device_public_key()), "1 member \u00B7 You own this server");
  });
  click_last_row(41);
  ASSERT_TRUE(app_->modal);
  // The list's last row replaces the modal with the add dialog.
  EXPECT_EQ(app_->modal->kind, ModalKind::AddServer);
}

TEST_F(DialogsTest, LeavingAskForConfirmationAndCancelRunsNothing) {
  // Taken before leaving, because `open_server` need not name this server afterwards.
  const std::uint64_t server = app_->open_server;
  app_->open_confirm("Leave this server?", ConfirmAction{ConfirmAction::LeaveServer{}});
  frame();
  click_last_row(39);  // Cancel
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(server_count(), 1u);

  app_->open_confirm("Leave this server?", ConfirmAction{ConfirmAction::LeaveServer{}});
  frame();
  // The second argument lifts the click past Cancel's 39 pixels and a gap of 6.
  click_last_row(42, 39 + 6);  // Confirm, above Cancel
  EXPECT_FALSE(app_->modal);
  EXPECT_TRUE(with_node([&](Node& node) { return node.servers().count(server) == 0; }));
}

TEST_F(DialogsTest, NoCopyOfATypedPassphraseOutlivesTheDialog) {
  const std::string secret = "zebra-quartz-violin-93";
  app_->modal = add_server_dialog();
  frame();
  add_modal().form.key_tab = 2;
  settle();
  // Focus the body, then step by Tab to the passphrase field (after the server name) and type.
  ImGuiWindow* window = body();
  ASSERT_NE(window, nullptr);
  click(window->DC.CursorStartPos.x + 1, window->DC.CursorStartPos.y + 20);
  press_tab();
  press_tab();
  // Typed rather than assigned to the form, because only typing fills the toolkit's own edit
  // buffers, which this test is about.
  type(secret.substr(0, 10));
  type(secret.substr(10));
  ASSERT_EQ(add_modal().form.key_text.text(), secret) << "the field did not take the typing";

  const auto holds_secret = [&] {
    // The secret is plain ASCII, so widening it character by character gives its UTF-16 form. The
    // toolkit may hold text in either encoding, so each area is searched for both.
    std::u16string wide(secret.begin(), secret.end());
    // Fetched on each call, so the scan after closing sees the memory as it is then.
    const ToolkitTextMemory memory = toolkit_text_memory();
    for (std::span<const unsigned char> area :
         {memory.edit_text, memory.utf8_text, memory.initial_text, memory.undo_state,
          memory.typed_queue}) {
      const std::string_view bytes(reinterpret_cast<const char*>(area.data()), area.size());
      const std::string_view wide_bytes(reinterpret_cast<const char*>(wide.data()),
                                        wide.size() * 2);
      // Any eight characters of it are enough to betray it.
      if (bytes.find(secret.substr(0, 8)) != std::string_view::npos) return true;
      // Sixteen bytes are the same eight characters, "zebra-qu", at two bytes each.
      if (bytes.find(wide_bytes.substr(0, 16)) != std::string_view::npos) return true;
    }
    return false;
  };
  // Proves that the scan can find the secret while the field holds it; without this, the final
  // check could pass by looking in the wrong place.
  EXPECT_TRUE(holds_secret()) << "the scan does not see the toolkit's copy";

  // Closing with the header's Close button.
  ImGuiWindow* dialog = ImGui::FindWindowByName("dialog");
  ASSERT_NE(dialog, nullptr);
  // The point is measured from the dialog's top right corner: with a padding of 16 it lies 13 + 16
  // = 29 in from the right edge and 16 + 17 = 33 down.
  click(dialog->Pos.x + dialog->Size.x - 13 - ImGui::GetStyle().WindowPadding.x,
        dialog->Pos.y + ImGui::GetStyle().WindowPadding.y + 17);
  ASSERT_FALSE(app_->modal);
  EXPECT_FALSE(holds_secret());
}

}  // namespace
}  // namespace qv::test
