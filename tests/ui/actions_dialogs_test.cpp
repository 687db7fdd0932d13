// The action dialogs: what they offer by permission and state, as pure rules, and "Voice
// channels", "Go live", "Playback quality" and "Message" driven through the App's frame.
#include <gtest/gtest.h>

#include "model/join_link.h"
#include "model/permissions.h"
#include "store/settings.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"
#include "ui/actions_dialog_fixture.h"
#include "ui/dialogs/actions/action_dialogs.h"
#include "ui/chat/link_finder.h"
#include "ui/dialogs/actions/action_rules.h"
#include "ui/dialogs/link_dialog.h"
#include "ui/dialogs/manage/server_page.h"
#include "ui/dialogs/recovery/backup_dialog.h"
#include "ui/events/event_planner.h"
#include "ui/shell/modal_host.h"

namespace qv::test {
namespace {

// Higher numbers mean lower quality here: row 0 reads 720p and row 2 reads 240p. The viewer is
// offered the host's limit and the levels numbered above it, so a limit of 1 gives rows 1 and 2
// and a line naming level 1, while a limit of 0 holds nothing back and gives no line.
TEST(ActionRulesTest, PlaybackRowsFollowTheStreamersLimit) {
  struct Case {
    std::uint8_t limit;
    std::vector<std::uint8_t> levels;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {0, {0, 1, 2}, std::nullopt},
      {1, {1, 2}, "The host is sharing up to Mobile \u00B7 360p."},
      {2, {2}, "The host is sharing up to Saver \u00B7 240p."},
  };
  for (const Case& c : cases) {
    // The cast makes a failure print the limit as a number; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(playback_levels(c.limit), c.levels) << int(c.limit);
    EXPECT_EQ(host_limit_line(c.limit), c.host) << int(c.limit);
  }
  EXPECT_EQ(playback_row_label(2), "Saver \u00B7 240p   \u00B7   10 fps   \u00B7   175 kbps");
  EXPECT_EQ(playback_row_label(0), "HD \u00B7 720p   \u00B7   30 fps   \u00B7   1800 kbps");
}

TEST(ActionRulesTest, OnlyAChosenScreenWarnsThatEverythingOnItShows) {
  const std::vector<CaptureSource> sources = {{CaptureKind::Screen, 1, "Screen 1"},
                                              {CaptureKind::Camera, 0, "Default camera"}};
  // The choice is an index into the two sources above. No choice, and 7, which lies past the end
  // of the list, both have to give false, just as the camera at 1 does.
  const std::pair<std::optional<std::size_t>, bool> cases[] = {
      {std::nullopt, false}, {0, true}, {1, false}, {7, false}};
  for (const auto& [chosen, warns] : cases) {
    // 99 merely stands for "none chosen" in a failure's text; it is not one of the cases.
    EXPECT_EQ(shows_screen_warning(sources, chosen), warns) << chosen.value_or(99);
  }
}

TEST(ActionRulesTest, MessageActionsFollowTheChannelPermissions) {
  ManualClock clock(1'700'000'000'000);
  SeededRandom random(Bytes32{3});
  const PublicKey owner{Bytes32{1}};
  const PublicKey member{Bytes32{2}};
  const PublicKey other{Bytes32{4}};
  Policy policy = Policy::new_base(owner, Profile{"Owner", 0, ""}, "Club", 0, random, clock);
  policy.members[member] = Member{};
  const Channel channel = Channel::make(ChannelKind::Text, "general", 1, random);

  struct Case {
    Permissions everyone;
    bool own;
    std::string text;
    MessageActions expected;  // card, react, reply, copy, pin, edit, remove
  };
  // Editing takes both one's own post and SEND_MESSAGES: the second row has the first without the
  // second, and the first row the reverse. Removing takes ownership or MODERATE. Copying depends
  // on the text alone, so it survives having no permissions at all (last row) and goes when the
  // text is empty (third row).
  const Case cases[] = {
      {VIEW_CHANNELS | SEND_MESSAGES | REACT_TO_MESSAGES, false, "hi",
       {true, true, true, true, false, false, false}},
      {VIEW_CHANNELS, true, "hi", {true, false, false, true, false, false, true}},
      {VIEW_CHANNELS | MODERATE, false, "", {true, false, false, false, false, false, true}},
      {VIEW_CHANNELS | SEND_MESSAGES | PIN_MESSAGES, true, "hi",
       {true, false, true, true, true, true, true}},
      {0, false, "hi", {false, false, false, true, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.everyone);
    // One policy serves all the rows. `member` is not its owner and has a default record, so what
    // differs from row to row is the everyone role, overwritten here each time so that nothing
    // carries over from the row before.
    policy.roles[kEveryoneRole].permissions = c.everyone;
    Post post;
    post.author = c.own ? member : other;
    post.text = c.text;
    const MessageActions got = message_actions(policy, channel, member, post, clock);
    // The fields are compared one at a time so that a failure names the action that is wrong.
    EXPECT_EQ(got.card, c.expected.card);
    EXPECT_EQ(got.react, c.expected.react);
    EXPECT_EQ(got.reply, c.expected.reply);
    EXPECT_EQ(got.copy, c.expected.copy);
    EXPECT_EQ(got.pin, c.expected.pin);
    EXPECT_EQ(got.edit, c.expected.edit);
    EXPECT_EQ(got.remove, c.expected.remove);
  }
}

TEST(ActionRulesTest, EditingWaitsForTheLastSendAndAnEmptyComposer) {
  struct Case {
    bool waits, draft;
    const char* error;
  };
  // With both a send under way and a draft, the answer is the one about the send: that check comes
  // first, and the third row fixes the order.
  const Case cases[] = {
      {false, false, nullptr},
      {true, false, "Wait for your last message to finish sending"},
      {true, true, "Wait for your last message to finish sending"},
      {false, true, "Finish or clear your current draft first"},
  };
  for (const Case& c : cases) {
    const Status allowed = check_edit_allowed(c.waits, c.draft);
    EXPECT_EQ(allowed.has_value(), c.error == nullptr);
    // A success holds no error to read, so the message is compared just for the refusals.
    if (!allowed) {
      EXPECT_EQ(allowed.error().message, c.error);
    }
  }
}

TEST(ActionRulesTest, MessageLinksAreWebAddressesAndJoinLinksOnce) {
  // Six characters are too few to hold an invite's key and token, so this passes as a join link by
  // its prefix, without being decoded.
  const std::string join = std::string(kAppJoinPrefix) + "ABCDEF";
  const auto links = collect_message_links("see https://example.org/a, then " + join +
                                           " and https://example.org/a again; ftp://x.org plain.words");
  // Two remain out of five candidates: the second example.org address is a repeat, ftp is not a
  // web scheme, and "plain.words" has no scheme at all. The comma after the first address must not
  // end up in its url, and the links keep the order of the text.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].url, "https://example.org/a");
  EXPECT_EQ(links[0].label, "example.org");
  EXPECT_FALSE(links[0].join);
  EXPECT_EQ(links[1].url, join);
  EXPECT_TRUE(links[1].join);
  EXPECT_TRUE(collect_message_links("no links here").empty());
}

TEST(ActionRulesTest, ANewVoiceChannelGoesPastTheHighestPosition) {
  SeededRandom random(Bytes32{5});
  const auto with_positions = [&](std::vector<std::uint16_t> positions) {
    SignedPolicy policy;
    for (std::uint16_t position : positions) {
      ChannelRecord record;
      // Text channels on purpose: the new voice channel's position is counted past channels of
      // other kinds too.
      record.channel = Channel::make(ChannelKind::Text, "t", position, random);
      policy.channels.push_back(record);
    }
    return new_voice_channel(policy, random);
  };
  // An empty server starts at 1. {3, 9, 2} gives 10, from the highest value and not from the last
  // one or the count. 65535 stays 65535, because one more would wrap to 0 in 16 bits and put the
  // new channel first.
  const std::pair<std::vector<std::uint16_t>, std::uint16_t> cases[] = {
      {{}, 1}, {{3, 9, 2}, 10}, {{65535}, 65535}};
  for (const auto& [positions, expected] : cases) {
    const Channel made = with_positions(positions);
    EXPECT_EQ(made.position, expected);
    EXPECT_EQ(made.kind, ChannelKind::Voice);
    // The name is left blank for the settings dialog that "Create voice channel" leads to.
    EXPECT_TRUE(made.name.empty());
    EXPECT_TRUE(made.overrides.empty());
  }
}

// Each test gets a fresh profile with its App already open and one tall frame run, so a server is
// open before the test's first line. A failed ASSERT in SetUp keeps the test body from running on
// a null app_.
class ActionDialogsTest : public DialogDriver {
 protected:
  void SetUp() override {
    app_ = open();
    ASSERT_TRUE(app_);
    tall_frame();
  }
  // Gives the id of the first channel of `kind` in the open server, in policy order, or 0 when it
  // has none. It goes through with_node and so takes the client's lock: call it before entering
  // another with_node or with_state, not inside one.
  std::uint64_t first_channel(ChannelKind kind) {
    return with_node([&](Node& node) {
      for (const ChannelRecord& record : node.servers().at(app_->open_server).policy.channels) {
        if (record.channel.kind == kind) return record.channel.id;
      }
      // Written as a 64-bit zero because both returns of the lambda must deduce the same type.
      return std::uint64_t{0};
    });
  }
  // A post of this device in the first text channel, as the message list would hand it over.
  Post own_post(const std::string& text) {
    // The post is built by hand and never stored in the node; a test recognises it afterwards by
    // its id. Its author is this device's own key, which is what makes the actions kept for one's
    // own posts, such as editing, available.
    Post post;
    post.id = Id16{7};
    post.channel_id = first_channel(ChannelKind::Text);
    post.author = with_node([](Node& node) { return node.device_public_key(); });
    post.text = text;
    return post;
  }
};

TEST_F(ActionDialogsTest, AVoiceChannelRowJoinsAndCreatingOneOpensItsSettings) {
  const std::uint64_t room = first_channel(ChannelKind::Voice);
  // The rows are computed with the dialog's own rule rather than spelled out, since the label,
  // count included, goes into the identifier click_button searches for. One differing character
  // and the button would not be found.
  const auto rows = with_node([&](Node& node) {
    return voice_channel_rows(node.servers().at(app_->open_server), node.device_public_key(),
                              std::nullopt, node.clock());
  });
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows[0].label.ends_with("    \u00B7    0 in voice")) << rows[0].label;
  app_->modal = plain_modal(ModalKind::VoiceChannels);
  ASSERT_TRUE(click_button(rows[0].label, 2443));
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(app_->layout.voice_channel, rows[0].channel);
  // The seat is asked of the node itself: the layout naming the channel would not prove that voice
  // was joined.
  EXPECT_EQ(with_node([](Node& node) { return node.voice(); }),
            (VoiceSeat{app_->open_server, room}));

  app_->modal = plain_modal(ModalKind::VoiceChannels);
  // The joined row now counts one person and carries another icon, so both halves of its
  // identifier have changed. The last ten characters, "0 in voice", are cut off and replaced.
  // Finding the button just moves the pointer, so the dialog is still open for the next click.
  EXPECT_TRUE(find_button(rows[0].label.substr(0, rows[0].label.size() - 10) + "1 in voice", 459));
  ASSERT_TRUE(click_button("Create voice channel", 1734));
  ASSERT_TRUE(app_->modal);
  ASSERT_EQ(app_->modal->kind, ModalKind::ChannelSettings);
  EXPECT_EQ(std::get<Channel>(app_->modal->value).kind, ChannelKind::Voice);
}

TEST_F(ActionDialogsTest, GoLiveNeedsASourceThenBroadcastsAndKeepsTheLevel) {
  app_->modal = plain_modal(ModalKind::GoLive);
  tall_frame();
  // The reference points into the modal's value. It is used up to the first click; after that the
  // form is fetched again, since frames may have replaced the value it pointed to.
  auto& form = std::get<GoLiveForm>(app_->modal->value);
  // A test pattern takes the place of whatever the machine offers, so no camera or screen is
  // needed. `chosen` is left alone while title, audience and level are filled in, so the missing
  // source is the one thing left to refuse.
  form.sources = {{CaptureKind::TestPattern, 0, "Test pattern"}};
  form.title = "Hanging out";
  form.audience = first_channel(ChannelKind::Voice);
  form.level = 2;
  ASSERT_TRUE(click_button("Start broadcast", 1766));
  EXPECT_EQ(notice(), "Select a source");
  ASSERT_TRUE(click_button("Test pattern", 1512));
  // An index into form.sources, so 0 is the test pattern, the single entry.
  EXPECT_EQ(std::get<GoLiveForm>(app_->modal->value).chosen, 0u);
  ASSERT_TRUE(click_button("Start broadcast", 1766));
  EXPECT_FALSE(app_->modal) << notice();
  with_node([](Node& node) {
    EXPECT_TRUE(node.broadcasting());
    auto limit = node.store().get_setting<VideoQuality>(setting_key::kUploadLimit);
    // There are two layers to check: whether the read succeeded, then whether a value was saved.
    // Level 2 in the form has to come back as Saver.
    ASSERT_TRUE(limit && *limit);
    EXPECT_EQ(**limit, VideoQuality::Saver);
  });
  // Ends the broadcast before the fixture takes the App down, and after with_node has returned.
  app_->client().stop_live();
}

TEST_F(ActionDialogsTest, AQualityForAStreamerWhoIsNotThereIsRefusedAndNotKept) {
  // A desktop start plays at Hd, so choosing level 2 would show up as a change if the refused
  // choice were kept.
  const VideoQuality before = app_->playback_quality;
  // A key that belongs to nobody on the fake network, so there is no stream to ask for another
  // quality.
  app_->modal = playback_quality_dialog(PublicKey{Bytes32{8}});
  ASSERT_TRUE(click_button(playback_row_label(2), 1512));
  EXPECT_FALSE(notice().empty());
  EXPECT_EQ(app_->playback_quality, before);
  ASSERT_TRUE(app_->modal);
}

TEST_F(ActionDialogsTest, TheMessageActionsReachTheComposerTheLinksAndTheNode) {
  const Post post = own_post("look at https://example.org/page");
  const ChannelKey key{app_->open_server, post.channel_id};

  app_->modal = message_dialog(post);
  ASSERT_TRUE(click_button("Reply", 1810));
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(app_->view.reply_to, post.id);

  // Editing waits for the last send, then for the draft to go.
  app_->view.awaiting_receipt[Id16{9}] = AwaitingReceipt{key, "sending"};
  // Reply closed the dialog, so it is opened again. The two refusals below leave it open, which is
  // why the three clicks on "Edit message" share this one opening.
  app_->modal = message_dialog(post);
  ASSERT_TRUE(click_button("Edit message", 1664));
  EXPECT_EQ(notice(), "Wait for your last message to finish sending");
  // The blockers are lifted in the order they are checked: with the receipt gone, the draft alone
  // is what refuses the next click.
  app_->view.awaiting_receipt.clear();
  app_->view.composer_drafts[key].text = "half a thought";
  ASSERT_TRUE(click_button("Edit message", 1664));
  EXPECT_EQ(notice(), "Finish or clear your current draft first");
  app_->view.composer_drafts.erase(key);
  ASSERT_TRUE(click_button("Edit message", 1664));
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(app_->view.editing, post.id);
  // The reply chosen at the start of the test was still set; starting an edit has to drop it, as
  // the composer does one or the other.
  EXPECT_FALSE(app_->view.reply_to);
  EXPECT_EQ(app_->view.draft(key).text, post.text);
  // The edit has put the post's text into the composer. Both are cleared so that the steps below
  // begin with an idle composer.
  app_->view.composer_drafts.erase(key);
  app_->view.editing.reset();

  app_->modal = message_dialog(post);
  ASSERT_TRUE(click_button("View link to example.org", 1333));
  ASSERT_TRUE(app_->modal);
  ASSERT_EQ(app_->modal->kind, ModalKind::OpenExternalLink);
  // The button shows the host alone, while the dialog it opens has to carry the full address, path
  // included.
  EXPECT_EQ(std::get<ExternalLinkModal>(app_->modal->value).address, "https://example.org/page");

  // Alone, with no mailbox to carry it, the node refuses the pin: its text, the dialog stays.
  app_->modal = message_dialog(post);
  ASSERT_TRUE(click_button("Pin message", 1714));
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(notice(), "Wait for the mailbox or another channel member to connect");

  app_->modal = message_dialog(post);
  // The click deletes nothing yet: it replaces this dialog with a question, and the test stops
  // there without confirming.
  ASSERT_TRUE(click_button("Delete message", 2320));
  ASSERT_TRUE(app_->modal);
  ASSERT_EQ(app_->modal->kind, ModalKind::PleaseConfirm);
  const auto& confirm = std::get<ConfirmModal>(app_->modal->value);
  EXPECT_EQ(confirm.message, "Remove this message from the conversation for everyone?");
  // The question carries the deletion as data, so the post's id has to travel with it; a wrong id
  // here would remove another message once confirmed.
  const auto* removal = std::get_if<ConfirmAction::DeletePost>(&confirm.action.action);
  ASSERT_NE(removal, nullptr);
  EXPECT_EQ(removal->post, post.id);
}

TEST_F(ActionDialogsTest, AJoinLinkInAMessageLeadsToTheJoinSide) {
  const std::string link = with_node([&](Node& node) {
    // EXPECT and not ASSERT, because the lambda returns a string and ASSERT can leave only a
    // function that returns void.
    EXPECT_TRUE(node.create_invite(app_->open_server, 1, 24));
    return node.last_created_invite()->code;
  });
  app_->modal = message_dialog(own_post("come in: " + link));
  ASSERT_TRUE(click_button("Review server invite", 1333));
  ASSERT_TRUE(app_->modal);
  // The same message dialog would send a web address to OpenExternalLink; a join link goes to
  // AddServer instead, with the link already filled in.
  ASSERT_EQ(app_->modal->kind, ModalKind::AddServer);
  EXPECT_TRUE(std::get<AddServerModal>(app_->modal->value).join_side);
  EXPECT_EQ(std::get<AddServerModal>(app_->modal->value).text, link);
}

TEST_F(ActionDialogsTest, EveryKindOpensItsBody) {
  for (std::size_t kind = 0; kind < kModalKindCount; ++kind) {
    SCOPED_TRACE(kind);
    app_->modal = plain_modal(static_cast<ModalKind>(kind));
    tall_frame();
    // body() goes by WasActive, which the toolkit copies from the previous frame as a new one
    // starts. A body first drawn in the frame above is therefore not seen until this second one
    // has run.
    tall_frame();
    EXPECT_NE(body(), nullptr);
    // A kind opened with a plain value may close itself within those frames, so the title is
    // checked just for those still open.
    if (app_->modal) {
      EXPECT_FALSE(modal_title(*app_->modal).empty());
      app_->modal.reset();
    }
    // A frame without a dialog, so that the body of this kind is no longer active when the next
    // kind is looked at.
    tall_frame();
  }
}

// Each kind opened the way the program opens it: the header carries the kind's title and the
// body under it draws something of its own.
TEST_F(ActionDialogsTest, EveryKindOpensWithItsTitleAndABodyOfItsOwn) {
  // The openers run under the client's lock: what they need from the node is read first.
  const Post message = own_post("hello there");
  Post event = own_post("");
  // One hour ahead on the test's clock, which keeps the event upcoming whatever the machine's time
  // is.
  event.event = Event{"Game night", clock_.now_ms() + 3'600'000, 60, ""};
  using Opener = std::function<void(ClientState&)>;
  const auto set = [&](Modal modal) { app_->modal = std::move(modal); };
  // The row's index is the kind's number, so the rows must stay in the order of ModalKind. A row
  // too many does not compile; a row too few leaves a null title and an empty opener at the end,
  // and calling that opener throws.
  const std::pair<const char*, Opener> cases[kModalKindCount] = {
      {"Your servers", [&](ClientState&) { set(plain_modal(ModalKind::YourServers)); }},
      {"Add a server", [&](ClientState&) { set(add_server_dialog()); }},
      {"Invite friends", [&](ClientState&) { set(plain_modal(ModalKind::InviteFriends)); }},
      {"Your profile", [&](ClientState& s) { set(profile_dialog_from_node(*s.node)); }},
      {"Profile backup", [&](ClientState&) { set(*backup_dialog(app_->data_folder)); }},
      {"Voice settings", [&](ClientState& s) { set(voice_settings_dialog(s)); }},
      {"Server settings",
       [&](ClientState& s) { set(server_settings_dialog(s.node->servers().at(app_->open_server))); }},
      {"Encrypted mailbox", [&](ClientState&) { set(plain_modal(ModalKind::EncryptedMailbox)); }},
      {"Channel settings",
       [&](ClientState& s) {
         const auto& policy = s.node->servers().at(app_->open_server).policy;
         set(Modal{ModalKind::ChannelSettings, policy.channels.front().channel, false});
       }},
      {"Role permissions",
       [&](ClientState& s) {
         // The inner Policy is wanted here, for its roles; the channel settings above use the
         // signed policy around it, whose channels are records.
         const auto& policy = s.node->servers().at(app_->open_server).policy.policy;
         set(Modal{ModalKind::RolePermissions, new_role(policy, app_->random()), false});
       }},
      {"Member profile",
       [&](ClientState& s) {
         set(Modal{ModalKind::MemberProfile, MemberProfileForm{s.node->device_public_key(), {}},
                   false});
       }},
      {"Voice channels", [&](ClientState&) { set(plain_modal(ModalKind::VoiceChannels)); }},
      {"Go live", [&](ClientState& s) { app_->open_go_live(*s.node); }},
      {"Playback quality", [&](ClientState&) { set(playback_quality_dialog(PublicKey{Bytes32{8}})); }},
      {"Plan an event", [&](ClientState& s) { open_event_planner(*app_, *s.node, std::nullopt); }},
      {"Event details",
       [&](ClientState&) {
         // Alone, the node cannot post the event; the frame's cache of the store's events is
         // given one instead (it is read again only when the database changes).
         app_->store_reads.upcoming_events = {event};
         set(Modal{ModalKind::EventDetails, EventDetailsModal{event.id, event.channel_id}, false});
       }},
      {"Message", [&](ClientState&) { set(message_dialog(message)); }},
      {"Open external link?",
       [&](ClientState&) { set(external_link_dialog("https://example.org/", "example.org")); }},
      {"Please confirm",
       [&](ClientState&) {
         app_->open_confirm("Leave this server?", ConfirmAction{ConfirmAction::LeaveServer{}});
       }},
  };
  for (std::size_t kind = 0; kind < kModalKindCount; ++kind) {
    const auto& [title, opener] = cases[kind];
    SCOPED_TRACE(title);
    app_->client().with_state([&](ClientState& state) { opener(state); });
    ASSERT_TRUE(app_->modal);
    EXPECT_EQ(static_cast<std::size_t>(app_->modal->kind), kind);
    EXPECT_EQ(modal_title(*app_->modal), title);
    settle();
    // Checked again after the frames, since a dialog that closes itself while being drawn would
    // have passed the checks above.
    ASSERT_TRUE(app_->modal);
    ImGuiWindow* window = body();
    ASSERT_NE(window, nullptr);
    EXPECT_GT(window->DrawList->VtxBuffer.Size, 0);
    // Vertices alone could come from a bare background. The distance the layout cursor has
    // travelled shows that the body placed content, at least 20 points of it.
    EXPECT_GE(window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y, 20.0f);
    app_->modal.reset();
    tall_frame();
  }
}

}  // namespace
}  // namespace qv::test
