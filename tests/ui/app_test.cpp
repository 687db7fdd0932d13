/*
 * Drives a whole App frame by frame and checks how it starts, what it saves, and how it reacts to
 * keys, invitations, notices and profile switches. The tests mostly write to the App's or the
 * node's state directly and then run a frame, in which the App notices the change and acts on it.
 * A restart is played by resetting app_ and opening the same folder again; the old App has to go
 * first, because it saves on its way out and holds the profile until then. Delays are crossed by
 * advancing the fixture's manual clock, while the joining test runs on loopback with real time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "model/invite.h"
#include "store/drafts.h"
#include "store/profile_folders.h"
#include "store/profile_lock.h"
#include "store/settings.h"
#include "support/test_device.h"
#include "ui/app_fixture.h"
#include "ui/style/fonts.h"

namespace qv::test {
namespace {

Draft text_draft(std::string text) {
  Draft draft;
  draft.text = std::move(text);
  return draft;
}

using std::chrono::milliseconds;

// Adds nothing to AppFixture and opens no App, so that a test can prepare the fixture first, as
// the joining test does with real_network_.
class AppTest : public AppFixture {};

// A well-formed invite to a server that nobody runs: enough to be parsed and shown for review, not
// to be joined. It expires one hour after `clock`, so pass the clock the App under test runs on.
std::string join_link(Clock& clock) {
  Invite invite;
  invite.server_id = 42;
  invite.owner = SigningKey::from_seed(Bytes32{9}).public_key();
  invite.addresses = {SocketAddress::v4({127, 0, 0, 1}, 4433)};
  invite.token.fill(0x5A);
  invite.expires = clock.now_ms() + 3'600'000;
  return encode_invite(invite);
}

TEST_F(AppTest, NewProfileOpensTheStarterServerOnItsFirstTextChannel) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  // An ASSERT inside such a lambda ends the lambda and not the test, and requires it to return
  // void.
  with_node([&](Node& node) {
    ASSERT_EQ(node.servers().size(), 1u);
    const ServerState& server = node.servers().begin()->second;
    EXPECT_EQ(app_->open_server, server.id());
    // No saved channel: the first visible text channel, so its greeting shows.
    ASSERT_TRUE(app_->layout.text_channel);
    EXPECT_EQ(app_->layout.text_channel, first_text_channel(server, node.device_public_key(), node.clock()));
    EXPECT_EQ(server.policy.channel_record(*app_->layout.text_channel)->channel.kind,
              ChannelKind::Text);
  });
  // The view has followed the layout: the channel chosen at the start is also the one whose
  // messages are open.
  EXPECT_EQ(app_->view.open_channel,
            (ChannelKey{app_->open_server, *app_->layout.text_channel}));
  // Without a saved layout the member list is hidden and the other five panes show.
  EXPECT_EQ(app_->layout.shown, (std::array<bool, 6>{true, true, true, true, true, false}));
  EXPECT_EQ(app_->playback_quality, VideoQuality::Hd);
  EXPECT_FALSE(app_->compact);
  // The four pictures, decoded and handed to the renderer.
  EXPECT_EQ(textures_.sizes.at("quorveline"), (std::pair<int, int>{512, 512}));
  EXPECT_EQ(textures_.sizes.at("avatars"), (std::pair<int, int>{512, 384}));
  EXPECT_EQ(textures_.sizes.count("twilight"), 1u);
  EXPECT_EQ(textures_.sizes.count("tv"), 1u);
}

TEST_F(AppTest, MobileStartIsCompactWithTheMobileQuality) {
  app_ = open(/*mobile=*/true);
  ASSERT_TRUE(app_);
  // The width counts as well as the flag: a frame 600 points wide is compact even on a desktop
  // start.
  frame(390, 844);
  EXPECT_TRUE(app_->compact);
  EXPECT_EQ(app_->playback_quality, VideoQuality::Mobile);
}

TEST_F(AppTest, SavedServerThatIsGoneOpensTheSmallestOne) {
  app_ = open();
  ASSERT_TRUE(app_);
  const std::uint64_t second =
      with_node([](Node& node) { return *node.create_server_with_new_key("Second", 2); });
  with_node([](Node& node) { ASSERT_TRUE(node.create_server_with_new_key("Third", 3)); });
  with_node([&](Node& node) { ASSERT_TRUE(node.store().set_setting(setting_key::kActive, second)); });
  // Closing the App writes its open server as the active one, which would replace the setting
  // stored just above if the two differed.
  app_->open_server = second;
  app_.reset();  // saves "active" = second

  app_ = open();
  ASSERT_TRUE(app_);
  EXPECT_EQ(app_->open_server, second);
  // No frame runs between this and the closing below, so the App gets no chance to move elsewhere
  // and the next start really meets a saved server that is gone.
  with_node([&](Node& node) { ASSERT_TRUE(node.forget_server(second)); });
  // Read after the forgetting, so it is the smallest id among the servers that remain.
  const std::uint64_t smallest =
      with_node([](Node& node) { return node.servers().begin()->first; });
  app_.reset();
  app_ = open();
  ASSERT_TRUE(app_);
  EXPECT_EQ(app_->open_server, smallest);
}

TEST_F(AppTest, UnreadableLayoutFallsBackToTheDefaultWithANotice) {
  app_ = open();
  ASSERT_TRUE(app_);
  const std::uint64_t server = app_->open_server;
  app_.reset();
  {
    // The store is opened directly while no App holds the folder, and the braces close it again
    // before the next App opens.
    auto store = Store::open(data());
    ASSERT_TRUE(store);
    // A compact pane of 6 does not decode.
    ASSERT_TRUE(store->set_setting(layout_setting_key(server), std::string("\x06\x01")));
  }
  app_ = open();
  ASSERT_TRUE(app_);
  EXPECT_EQ(app_->layout.shown, PaneLayout{}.shown);
  // The default layout is in place as soon as open() returns; the notice is looked for after a
  // frame.
  frame();
  ASSERT_TRUE(app_->notice);
}

TEST_F(AppTest, InvitationsOpenTheJoinSideOrShowTheirParseError) {
  app_ = open();
  ASSERT_TRUE(app_);
  app_->modal = plain_modal(ModalKind::VoiceSettings);
  const std::string link = join_link(clock_);
  // An invitation opened this way replaces the dialog already on screen, unlike the link from a
  // second start in the next test, which waits.
  app_->open_invite(link);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::AddServer);
  const auto* add = std::get_if<AddServerModal>(&app_->modal->value);
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->join_side);
  EXPECT_EQ(add->text, link);
  EXPECT_EQ(modal_title(*app_->modal), "Add a server");

  // Closed first, so that a dialog present after the bad link could have come from nowhere else.
  app_->modal.reset();
  app_->open_invite("quorveline://join/AAAA");
  EXPECT_FALSE(app_->modal);
  ASSERT_TRUE(app_->notice);
  EXPECT_FALSE(app_->notice->text.empty());
}

TEST_F(AppTest, JoinLinkFromASecondStartIsReviewedWhenNoDialogIsOpen) {
  app_ = open();
  ASSERT_TRUE(app_);
  const std::string link = join_link(clock_);
  app_->modal = plain_modal(ModalKind::VoiceSettings);
  // The link is left in the shared client state and not passed to open_invite, so it is a frame
  // that has to pick it up.
  app_->client().with_state([&](ClientState& state) { state.pending_join_link = link; });
  // The open dialog holds the link back without losing it: once the dialog is gone, the next frame
  // shows the link for review.
  frame();
  EXPECT_EQ(app_->modal->kind, ModalKind::VoiceSettings);
  app_->modal.reset();
  frame();
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::AddServer);
}

TEST_F(AppTest, NoticesShowOneAtATimeForFiveSecondsAndAClickClearsThem) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  with_node([](Node& node) {
    node.notices().push("First");
    node.notices().push("Second");
  });
  frame();
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, "First");
  // The clock has not moved, so it is the frame that brings the next queued notice; "First" does
  // not keep "Second" waiting for five seconds.
  frame();
  EXPECT_EQ(app_->notice->text, "Second");
  const FrameContext shown = frame();
  // With nothing else happening there might be no further frame, so this one must ask for a
  // repaint by the time the notice runs out.
  EXPECT_LE(shown.repaint_after, milliseconds(5000));

  clock_.advance(milliseconds(4999));
  frame();
  ASSERT_TRUE(app_->notice);
  // 4999 ms leave the notice up and the 5000th takes it away: the limit itself already counts as
  // expired.
  clock_.advance(milliseconds(1));
  frame();
  EXPECT_FALSE(app_->notice);

  // A notice set while another shows restarts the five seconds.
  app_->notify("One");
  clock_.advance(milliseconds(3000));
  app_->notify("Two");
  // Six seconds after "One" but three after "Two". Had the first notice's time been kept, the box
  // would be gone by now.
  clock_.advance(milliseconds(3000));
  frame();
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, "Two");

  // A click on the box (top centre, 74 points down) clears it.
  ImGuiIO& io = ImGui::GetIO();
  // 680 is the middle of the default 1360-point frame, and 15 points below the box's top edge
  // lands inside it.
  io.MousePos = ImVec2(680, 74 + 15);
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  EXPECT_FALSE(app_->notice);
}

TEST_F(AppTest, LayoutIsSavedOnce250MsAfterTheLastChangeAndRestored) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  const std::string key = layout_setting_key(app_->open_server);
  auto stored = [&] {
    // value() unwraps the read itself; what remains is still optional, and empty while no layout
    // has been saved for this server.
    return with_node([&](Node& node) { return node.store().get_setting<PaneLayout>(key).value(); });
  };
  const auto before = stored();

  app_->layout.shown[kMembersPane] = true;
  // The change is noticed in a frame, and its time is the clock's at that frame, so one has to run
  // before the clock moves on.
  frame();
  clock_.advance(milliseconds(100));
  app_->layout.rects[kChatPane] = PaneRect{0.1f, 0.1f, 0.5f, 0.5f};
  frame();
  clock_.advance(milliseconds(240));  // 340 ms after the first change, 240 after the second
  frame();
  EXPECT_EQ(stored(), before);
  // Still marked as changed, so the save is pending and has not been forgotten.
  EXPECT_EQ(app_->layout_changed_at.has_value(), true);
  // 240 + 10 reaches the 250 ms since the second change, and this frame writes both changes
  // together.
  clock_.advance(milliseconds(10));
  frame();
  ASSERT_TRUE(stored());
  EXPECT_TRUE(stored()->shown[kMembersPane]);
  EXPECT_EQ(stored()->rects[kChatPane], (PaneRect{0.1f, 0.1f, 0.5f, 0.5f}));
  EXPECT_FALSE(app_->layout_changed_at);

  // Opened again from the folder, so the pane's visibility can have come only from what was
  // stored.
  app_.reset();
  app_ = open();
  ASSERT_TRUE(app_);
  EXPECT_TRUE(app_->layout.shown[kMembersPane]);
}

TEST_F(AppTest, DraftTypedJustBeforeClosingIsSavedAndRestored) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  ASSERT_TRUE(app_->view.open_channel);
  const ChannelKey key = *app_->view.open_channel;
  app_->view.composer_drafts[key] = text_draft("see you at eight");
  // The text was put straight into the map, so the change is reported here, with the App's time,
  // which starts the quiet period before a save.
  app_->view.note_draft_changed(key, app_->now());
  frame();
  clock_.advance(milliseconds(100));
  frame();
  // Not yet: the quiet period has not passed.
  EXPECT_EQ(with_node([](Node& node) { return drafts(node.store()).value().size(); }), 0u);
  // Closing has to write the draft that is still waiting; otherwise the last words typed before
  // quitting would be lost.
  app_.reset();

  app_ = open();
  ASSERT_TRUE(app_);
  EXPECT_EQ(app_->view.draft(key).text, "see you at eight");
}

TEST_F(AppTest, MailboxReceiptsClearTheComposerThatStillHoldsTheSentText) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  const ChannelKey open = *app_->view.open_channel;
  // A neighbouring id that needs no real channel behind it: the drafts and receipts are keyed by
  // the pair alone.
  const ChannelKey other{open.first, open.second + 1};
  Id16 sent{}, changed{}, failed{};
  sent[0] = 1;
  changed[0] = 2;
  failed[0] = 3;
  app_->view.composer_drafts[open] = text_draft("on its way");
  app_->view.composer_drafts[other] = text_draft("typed on since");
  app_->view.awaiting_receipt[sent] = AwaitingReceipt{open, "on its way"};
  app_->view.awaiting_receipt[changed] = AwaitingReceipt{other, "what was sent"};
  // This text equals what the composer holds, so when the draft survives it is because the
  // delivery failed and not because the text differs.
  app_->view.awaiting_receipt[failed] = AwaitingReceipt{other, "typed on since"};
  // A sign of the reset: delivery in the open channel is expected to clear the search along with
  // the draft.
  app_->view.search_text = "x";
  with_node([&](Node& node) {
    node.push_channel_activity({open.first, open.second, sent, true});
    node.push_channel_activity({other.first, other.second, changed, true});
    node.push_channel_activity({other.first, other.second, failed, false});
  });
  frame();
  // Each receipt is settled whatever its outcome; one left behind would go on blocking edits in
  // its channel.
  EXPECT_TRUE(app_->view.awaiting_receipt.empty());
  // Delivered and unchanged: the draft is done, and the open channel's view is reset.
  EXPECT_EQ(app_->view.draft(open).text, "");
  EXPECT_FALSE(app_->view.search_text);
  // Delivered but typed on since, or not delivered: the composer keeps its text.
  EXPECT_EQ(app_->view.draft(other).text, "typed on since");
}

TEST_F(AppTest, EscapeClosesTheInnermostThingFirst) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  // All six are opened at once, so that each press has a real choice of what to close.
  app_->full_screen = true;
  app_->view.overlay_open = true;
  app_->view.search_text = "x";
  app_->view.emoji_open = true;
  app_->view.attachment_picker = true;
  app_->highlighted_pane = kVoicePane;
  const int escape = test_keys().escape;

  // Innermost first: each press closes exactly the next one of these.
  const std::vector<std::pair<const char*, std::function<bool()>>> open_things = {
      {"full screen", [&] { return app_->full_screen; }},
      {"overlay", [&] { return app_->view.overlay_open; }},
      {"search", [&] { return app_->view.search_text.has_value(); }},
      {"emoji popup", [&] { return app_->view.emoji_open; }},
      {"attachment picker", [&] { return app_->view.attachment_picker; }},
      {"pane highlight", [&] { return app_->highlighted_pane != kNoPane; }},
  };
  // After press `closed` + 1, the entries up to `closed` are shut and the later ones untouched.
  // With `closed` = 2, search has just gone while the emoji popup, the attachment picker and the
  // highlight are still there. press() also runs a frame with the key up, so one press must not
  // close two things.
  for (std::size_t closed = 0; closed < open_things.size(); ++closed) {
    SCOPED_TRACE(open_things[closed].first);
    press(escape);
    for (std::size_t i = 0; i < open_things.size(); ++i) {
      EXPECT_EQ(open_things[i].second(), i > closed) << open_things[i].first;
    }
  }

  // Leaving an edit brings back the draft the composer had before it.
  const ChannelKey key = *app_->view.open_channel;
  // The earlier draft lives in the store, while the composer holds the text being edited. Escape
  // has to read the stored one back and not simply empty the composer.
  with_node([&](Node& node) { ASSERT_TRUE(save_draft(node.store(), key.first, key.second, text_draft("mine"))); });
  app_->view.editing = Id16{};
  app_->view.composer_drafts[key] = text_draft("the post being edited");
  press(escape);
  EXPECT_FALSE(app_->view.editing);
  EXPECT_EQ(app_->view.draft(key).text, "mine");

  // While a dialog is open the shortcuts are the dialog's.
  app_->view.search_text.emplace("kept");
  app_->modal = plain_modal(ModalKind::YourServers);
  press(escape);
  EXPECT_EQ(app_->view.search_text, "kept");
}

TEST_F(AppTest, CtrlShortcutsMovePanesSearchMuteAndRestoreTheLayout) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  const ShortcutKeys keys = test_keys();
  // The members pane is hidden by default, so its being shown afterwards is the work of this key.
  press(keys.digits[6], /*ctrl=*/true);
  EXPECT_TRUE(app_->layout.shown[kMembersPane]);
  // The shell took the request and brought the pane in front of the others.
  EXPECT_EQ(app_->focus_request_pane, kNoPane);
  EXPECT_EQ(front_pane_layer(app_->open_server), kMembersPane);
  // A moved pane in addition to the shown one, so that restoring has both the visibility and the
  // positions to undo.
  app_->layout.rects[0] = PaneRect{0, 0, 0.2f, 0.2f};
  press(keys.digits[0], true);
  EXPECT_EQ(app_->layout.shown, PaneLayout{}.shown);
  EXPECT_FALSE(app_->layout.rects[0]);
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, "Layout restored");

  press(keys.f, true);
  // Empty but present: the search is open with nothing typed. A closed search has no value at all.
  EXPECT_EQ(app_->view.search_text, "");
  // The channel view's search field took the request (and the keyboard, so close it).
  EXPECT_FALSE(app_->view.search_focus_request);
  app_->view.search_text.reset();
  frame();
  frame();

  EXPECT_FALSE(with_node([](Node& node) { return node.muted(); }));
  press(keys.m, true);
  EXPECT_TRUE(with_node([](Node& node) { return node.muted(); }));
  // Muted and deafened together: one press of the mute key has to lift both.
  with_node([](Node& node) { node.set_mute_deafen(true, true); });
  press(keys.m, true);
  EXPECT_EQ(with_node([](Node& node) { return std::pair(node.muted(), node.deafened()); }),
            std::pair(false, false));

  // Space talks only in the wide layout with push-to-talk chosen and no text field focused.
  app_->client().with_state([](ClientState& state) { state.audio.push_to_talk = true; });
  // Held by hand and not through press(), which lets go again and runs a further frame before it
  // returns, when talking would already be over.
  ImGui::GetIO().KeysDown[keys.space] = true;
  frame();
  EXPECT_TRUE(app_->push_to_talk);
  // The key is still down; the narrower window alone must end the talking.
  frame(600, 848);  // compact
  EXPECT_FALSE(app_->push_to_talk);
  ImGui::GetIO().KeysDown[keys.space] = false;
}

TEST_F(AppTest, NodeWithoutServersGetsANewOne) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  const std::uint64_t first = app_->open_server;
  with_node([&](Node& node) { ASSERT_TRUE(node.forget_server(first)); });
  // This frame makes the replacement server; the App's move to it is checked after one more.
  frame();
  with_node([&](Node& node) {
    ASSERT_EQ(node.servers().size(), 1u);
    EXPECT_EQ(node.servers().begin()->second.policy.policy.name, "Rov Aredoda");
    // A different id, so the forgotten server has not simply come back.
    EXPECT_NE(node.servers().begin()->first, first);
  });
  frame();
  EXPECT_NE(app_->open_server, first);
}

TEST_F(AppTest, JoiningOpensTheServerOnItsChatWithANotice) {
  // Must be set before services() is called below, as that is where the clock and the transport
  // are chosen.
  real_network_ = true;
  auto owner = TestDevice::open();
  ASSERT_TRUE(owner) << owner.error().message;
  const std::uint64_t server = (*owner)->create_server("Crew");
  ASSERT_TRUE((*owner)->node().create_invite(server, 5, 1));
  const std::string code = (*owner)->node().last_created_invite()->code;

  // The owner's harness mailbox, so the joiner's policy and the owner's agree.
  ASSERT_TRUE(register_fonts(*ImGui::GetIO().Fonts));
  // open() takes no mailbox, so the profile is opened directly with one, and the fonts are
  // registered by the test beforehand.
  auto opened = App::open_profile(services(), data(), data(), false, std::string(kHarnessMailbox));
  ASSERT_TRUE(opened) << opened.error().message;
  app_ = std::move(*opened);
  frame();
  with_node([&](Node& node) { ASSERT_TRUE(node.join_with_invite(code)); });
  // Measured in real time, since packets on loopback do not wait for a manual clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Both sides have to be driven in turn: the owner answers in step(), and the App takes in the
  // result in frame(). If the deadline passes, the assertion after the loop reports it.
  while (app_->open_server != server && std::chrono::steady_clock::now() < deadline) {
    (*owner)->step();
    frame();
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_EQ(app_->open_server, server);
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, "Joined the server");
  // The pane a narrow window would show, set so that joining there leads to the conversation too.
  EXPECT_EQ(app_->layout.compact_pane, kChatPane);
}

TEST_F(AppTest, SwitchingProfileOpensTheNewOneBeforeTheOldOneGoes) {
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  // Nothing exists at this path yet, so the switch also creates the profile it opens.
  const std::filesystem::path other = data() / "restored-00112233445566778899aabbccddeeff";
  app_->pending_profile_switch = other;
  // Kept for comparison and never dereferenced. The new App is made while the old one is alive, so
  // the two cannot share an address.
  const App* old = app_.get();
  const FrameContext context = frame();
  EXPECT_NE(app_.get(), old);
  EXPECT_EQ(app_->profile_folder, other);
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, "Profile opened");
  // Tells whoever runs the frame to drop what the toolkit remembers of the old profile's widgets.
  EXPECT_TRUE(context.forget_widget_state);
  EXPECT_EQ(read_selected_profile(data()).value(), other);
  // The locks have changed over: the old folder is free again, and the new one is held by the App
  // now running, in this same process.
  EXPECT_FALSE(profile_held_elsewhere(data()).value());
  EXPECT_TRUE(profile_held_elsewhere(other).value());

  // A profile that cannot be opened leaves the user where they were.
  app_->pending_profile_switch = data() / "restored-00112233445566778899aabbccddeeff";
  const App* current = app_.get();
  frame();
  EXPECT_EQ(app_.get(), current);
  ASSERT_TRUE(app_->notice);
  EXPECT_EQ(app_->notice->text, kProfileAlreadyOpen);
}

}  // namespace
}  // namespace qv::test
