// The text channel view driven through the toolkit's input without a window: the composer's
// keys, file dialog and emoji picker on one device, and messages, replies, edits, pins,
// reactions and files between the App and another device over QUIC on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "model/text_rules.h"
#include "store/attachments.h"
#include "store/channel_log.h"
#include "store/drafts.h"
#include "store/post_queries.h"
#include "support/test_device.h"
#include "ui/app_fixture.h"
#include "ui/chat/message_rules.h"
#include "ui/panels/panel_paint.h"
#include "ui/shell/pane_geometry.h"
#include "ui/style/fonts.h"

namespace qv::test {
namespace {

// A file dialog that answers when the test says so.
class HeldChooser final : public AttachmentChooser {
 public:
  Result<std::optional<std::filesystem::path>> choose() override {
    std::unique_lock lock(mutex_);
    asked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answer_.has_value(); });
    return *answer_;
  }
  void answer(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(path);
    changed_.notify_all();
  }
  ~HeldChooser() override { answer(std::nullopt); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  std::optional<std::optional<std::filesystem::path>> answer_;
};

// A save dialog that always answers `answer` and counts the questions.
class AnsweringSaveDialog final : public FileDialog {
 public:
  Result<std::optional<std::filesystem::path>> save_path(std::string_view) override {
    ++asked;
    return answer;
  }
  std::optional<std::filesystem::path> answer;
  std::atomic<int> asked = 0;
};

class ChatFixture : public AppFixture {
 protected:
  ChatFixture() {
    ImGuiIO& io = ImGui::GetIO();
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = 100 + key;
  }

  Box chat_body() const {
    const Box rect = pane_rect(app_->layout, kChatPane, work_area(Box{0, 0, 1360, 848}));
    return {rect.x0, rect.y0 + kTopBarHeight, rect.x1, rect.y1};
  }
  // The composer of a one-line draft.
  Box composer() const {
    const Box body = chat_body();
    const float m = body.width() > 450 ? 19 : 11;
    const float x0 = body.x0 + m, x1 = x0 + body.width() - 2 * m;
    return {x0, body.y1 - 18 - 51, x1, body.y1 - 18};
  }
  float middle() const { return (composer().y0 + composer().y1) / 2; }

  void move_to(float x, float y) {
    ImGui::GetIO().MousePos = ImVec2(x, y);
    frame();
  }
  void key(ImGuiKey k, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    io.KeysDown[100 + k] = true;
    frame();
    io.KeysDown[100 + k] = false;
    frame();
    io.KeyShift = false;
  }
  void type(std::string_view text) {
    app_->view.focus_request = true;
    frame();
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame();
  }
  ChannelKey open_key() const { return *app_->view.open_channel; }
  std::string draft() const { return app_->view.draft(open_key()).text; }
  std::string notice() const { return app_->notice ? app_->notice->text : ""; }
  std::uint64_t text_channel(int index) {
    return with_node([&](Node& node) {
      int seen = 0;
      for (const ChannelRecord& r : node.servers().at(app_->open_server).policy.channels) {
        if (r.channel.kind != ChannelKind::Text) continue;
        if (seen++ == index) return r.channel.id;
      }
      return std::uint64_t{0};
    });
  }
};

class ChatViewTest : public ChatFixture {
 protected:
  void SetUp() override {
    app_ = open();
    ASSERT_TRUE(app_);
    frame();
    frame();
    ASSERT_TRUE(app_->view.open_channel);
  }
};

TEST_F(ChatViewTest, EnterSubmitsShiftEnterBreaksTheLineAndAnOpenModalTakesEnterAway) {
  type("hello");
  EXPECT_EQ(draft(), "hello");
  key(ImGuiKey_Enter, /*shift=*/true);
  EXPECT_EQ(draft(), "hello\n");
  // Alone in the server without a mailbox there is no route: Enter says why and keeps the text.
  key(ImGuiKey_Enter);
  EXPECT_EQ(notice(), "Another member with access must be online unless the mailbox is connected");
  EXPECT_EQ(draft(), "hello\n");

  app_->notice.reset();
  app_->view.focus_request = true;
  frame();
  app_->modal = plain_modal(ModalKind::YourServers);
  key(ImGuiKey_Enter);
  EXPECT_EQ(notice(), "");
  EXPECT_EQ(draft(), "hello\n");
}

TEST_F(ChatViewTest, WhileAMailboxReceiptIsAwaitedTheDraftStaysAndEnterSaysSo) {
  type("through the mailbox");
  // What the composer records when the node hands the message to the mailbox.
  Id16 entry{};
  entry.fill(3);
  app_->view.awaiting_receipt[entry] = AwaitingReceipt{open_key(), draft()};
  key(ImGuiKey_Enter);
  EXPECT_EQ(notice(), "Waiting for confirmation");
  EXPECT_EQ(draft(), "through the mailbox");
}

TEST_F(ChatViewTest, LoadEarlierGrowsAFullPageByAHundred) {
  const bool filled = with_node([&](Node& node) {
    const SignedPolicy& policy = node.servers().at(app_->open_server).policy;
    std::vector<Entry> entries;
    for (int i = 0; i < 150; ++i) {
      entries.push_back(Entry::sign(node.device_key(), policy.policy, open_key().second,
                                    EntryBody::Message{"message " + std::to_string(i),
                                                       std::nullopt, std::nullopt},
                                    node.clock(), node.random()));
    }
    return apply_entries(node.store(), entries, policy, node.clock()).has_value();
  });
  ASSERT_TRUE(filled);
  frame();
  frame();
  ASSERT_EQ(app_->view.channel_page.size(), 100u);
  ASSERT_EQ(app_->view.page_size, 100u);
  // The list starts at its top, where the button sits under 12 points of space.
  const Box body = chat_body();
  click((body.x0 + body.x1) / 2, body.y0 + 12 + 21);
  EXPECT_EQ(app_->view.page_size, 200u);
  frame();
  EXPECT_EQ(app_->view.channel_page.size(), 150u);
}

TEST_F(ChatViewTest, TheOwnerAloneGetsCardsInATallPaneAndTheInviteButtonIn400Points) {
  // The first window height whose chat pane body is 400 points tall or a little more.
  float height = 0;
  Box body;
  for (float h = 400; h < 1200 && height == 0; h += 1) {
    const Box rect = pane_rect(app_->layout, kChatPane, work_area(Box{0, 0, 1360, h}));
    if (rect.height() - kTopBarHeight >= 400) {
      height = h;
      body = {rect.x0, rect.y0 + kTopBarHeight, rect.x1, rect.y1};
    }
  }
  ASSERT_GT(height, 0);
  ASSERT_LT(body.height(), 405);
  const float area_400 = body.height() - (18 + 51 + 9 + 21 + 4);
  frame(1360, height);
  // The greeting's block as it lays out in a 400-point area: picture, title, one subtitle line.
  const float p = body.width() > 440 ? 28 : 17, w = body.width() - 2 * p;
  const float h_img = area_400 > 290 ? std::min({w / 2.95f, 0.4f * area_400, 270.0f}) : 0;
  const float top = body.y0 + std::clamp((area_400 - 142 - h_img) * 0.39f, 7.0f, 80.0f);
  const float title = h_img > 0 ? top + h_img + 39 : top + 20;
  const float subtitle_top = title + 25 - 15.5f / 2;
  const float line = registered_fonts()->get(FontFamily::Regular, 15.5f)->FontSize;
  const float button_middle = subtitle_top + line + 24 + 18;
  ImGuiIO& io = ImGui::GetIO();
  const auto click_at = [&](float x, float y, float h) {
    io.MousePos = ImVec2(x, y);
    frame(1360, h);
    io.MouseDown[0] = true;
    frame(1360, h);
    io.MouseDown[0] = false;
    frame(1360, h);
  };
  // An invitation made before must not show in the dialog opened afresh.
  with_node([&](Node& node) { ASSERT_TRUE(node.create_invite(app_->open_server, 5, 1)); });
  click_at(body.x0 + p + 77, button_middle, height);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::InviteFriends);
  EXPECT_FALSE(with_node([](Node& node) { return node.last_created_invite().has_value(); }));

  // In the tall pane the same server shows the cards; the second one opens the planner.
  app_->modal.reset();
  const Box tall = chat_body();
  const float tw = tall.width() - 2 * 28;
  // The area ends above the composer, delivery line and their gaps.
  const float area_h = tall.height() - (18 + 51 + 9 + 21 + 4);
  const float t_img = std::min({tw / 2.95f, 0.4f * area_h, 270.0f});
  const float b = tw >= 405 ? 238 : 272;
  const float t_top = tall.y0 + std::clamp((area_h - b - t_img) * 0.39f, 7.0f, 80.0f);
  const float cards_top = t_top + t_img + 39 + 25 - 15.5f / 2 + line + 24;
  const float card_h = area_h > 544 ? 51 : 43;
  click_at(tall.x0 + 28 + 100, cards_top + card_h + 2 + card_h / 2, 848);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->kind, ModalKind::EventPlanner);
}

TEST_F(ChatViewTest, AFileChosenForAChannelLeftMeanwhileIsDropped) {
  auto chooser = std::make_shared<HeldChooser>();
  app_->chat_cache.chooser = chooser;
  const ChannelKey first = open_key();
  click(composer().x0 + 23, middle());
  ASSERT_TRUE(app_->chat_cache.picker);

  app_->layout.text_channel = text_channel(1);
  frame();
  ASSERT_NE(open_key(), first);
  chooser->answer(dir_.path() / "photo.png");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app_->chat_cache.picker && std::chrono::steady_clock::now() < deadline) frame();
  EXPECT_FALSE(app_->chat_cache.picker);
  EXPECT_EQ(notice(), "Channel changed. Choose the file again.");
  EXPECT_FALSE(app_->view.attachment);
  app_->layout.text_channel = first.second;
  frame();
  EXPECT_FALSE(app_->view.attachment);
}

TEST_F(ChatViewTest, AFileChosenWhileAnEditOrReplyBeganEndsThemAsADroppedFileDoes) {
  auto chooser = std::make_shared<HeldChooser>();
  app_->chat_cache.chooser = chooser;
  for (const bool edit : {true, false}) {
    SCOPED_TRACE(edit);
    app_->view.attachment.reset();
    click(composer().x0 + 23, middle());
    ASSERT_TRUE(app_->chat_cache.picker);
    // Begun while the chooser is open, as the "Message" dialog begins them.
    if (edit) {
      app_->view.editing = Id16{7};
    } else {
      app_->view.reply_to = Id16{8};
    }
    chooser->answer(dir_.path() / "photo.png");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app_->chat_cache.picker && std::chrono::steady_clock::now() < deadline) frame();
    ASSERT_FALSE(app_->chat_cache.picker);
    EXPECT_EQ(app_->view.attachment, dir_.path() / "photo.png");
    EXPECT_FALSE(app_->view.editing);
    EXPECT_FALSE(app_->view.reply_to);
    chooser = std::make_shared<HeldChooser>();
    app_->chat_cache.chooser = chooser;
  }
}

TEST_F(ChatViewTest, CancellingAnEditAlsoDropsTheStoredDraftOfThePostsText) {
  const ChannelKey k = open_key();
  const auto stored = [&] {
    return with_node([&](Node& node) {
      auto all = drafts(node.store());
      if (!all) return std::string("(unreadable)");
      const auto found = all->find(k);
      return found != all->end() ? found->second.text : std::string();
    });
  };
  // As "Edit message" leaves it, saved as the program saves drafts.
  Draft& d = app_->view.composer_drafts[k];
  d.text = "the post as it was";
  d.editing = Id16{7};
  app_->view.editing = Id16{7};
  app_->view.note_draft_changed(k, app_->now());
  frame();
  with_node([&](Node& node) { app_->save_draft(node, true); });
  ASSERT_EQ(stored(), "the post as it was");

  // The context bar's Cancel, at the right end of the bar above the delivery line.
  click(composer().x1 - 15, composer().y0 - 52.5f);
  ASSERT_FALSE(app_->view.editing);
  EXPECT_EQ(draft(), "");
  with_node([&](Node& node) { app_->save_draft(node, true); });
  EXPECT_EQ(stored(), "");
}

TEST_F(ChatViewTest, AnAttachmentWithoutAMemberOnlineIsRefusedWithItsReason) {
  auto chooser = std::make_shared<HeldChooser>();
  app_->chat_cache.chooser = chooser;
  click(composer().x0 + 23, middle());
  chooser->answer(dir_.path() / "notes.txt");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!app_->view.attachment && std::chrono::steady_clock::now() < deadline) frame();
  ASSERT_EQ(app_->view.attachment, dir_.path() / "notes.txt");
  click(composer().x1 - 25, middle());
  EXPECT_EQ(notice(), "File sharing needs a member online");
  EXPECT_TRUE(app_->view.attachment);

  // While replying there is no attach button: its place starts the text field instead.
  app_->view.attachment.reset();
  app_->view.reply_to = Id16{};
  frame();
  app_->chat_cache.picker.reset();
  click(composer().x0 + 23, middle());
  EXPECT_FALSE(app_->chat_cache.picker);
}

TEST_F(ChatViewTest, EmojiGoToTheEndOfTheDraftAndStopAtTheLimit) {
  type("ab");
  key(ImGuiKey_LeftArrow);  // the cursor between a and b
  const Box c = composer();
  const auto pick_first = [&] {
    click(c.x1 - 62, middle());
    ASSERT_TRUE(app_->view.emoji_open);
    click(c.x1 - 237 + 7 + 17, c.y0 - 98 + 8 + 17);
  };
  pick_first();
  EXPECT_EQ(draft(), "ab\U0001F44D");
  EXPECT_FALSE(app_->view.emoji_open);

  app_->view.composer_drafts[open_key()].text = std::string(4000, 'x');
  frame();
  // A full draft grows the composer; its top moves up, and the picker with it.
  const float grown = 133 - 51;
  click(c.x1 - 62, (c.y0 - grown + c.y1) / 2);
  ASSERT_TRUE(app_->view.emoji_open);
  click(c.x1 - 237 + 7 + 17, c.y0 - grown - 98 + 8 + 17);
  EXPECT_EQ(scalar_count(draft()), 4000u);
}

// --- Between the App and another device ----------------------------------------------------

class ChatBetweenDevicesTest : public ChatFixture {
 protected:
  template <class F>
  bool wait_for(F&& done) {
    return frames_with(other_.get(), done);
  }
  std::vector<Post> other_posts() {
    auto posts = channel_posts(other_->node().store(), server_, channel_, "", false, 100);
    return posts ? *posts : std::vector<Post>{};
  }
  std::optional<Post> other_post(std::string_view text) {
    for (const Post& p : other_posts()) {
      if (p.text == text) return p;
    }
    return std::nullopt;
  }
  std::optional<Post> app_post(const Id16& id) {
    for (const Post& p : app_->view.channel_page) {
      if (p.id == id) return p;
    }
    return std::nullopt;
  }

  std::unique_ptr<TestDevice> other_;
  std::uint64_t server_ = 0;
  std::uint64_t channel_ = 0;
};

TEST_F(ChatBetweenDevicesTest, MessagesRepliesEditsPinsReactionsAndFilesShowOnBothSides) {
  real_network_ = true;
  auto owner = TestDevice::open();
  ASSERT_TRUE(owner) << owner.error().message;
  other_ = std::move(*owner);
  server_ = other_->create_server("Crew");
  auto save_dialog = std::make_shared<AnsweringSaveDialog>();
  AppServices with = services();
  with.file_dialog = save_dialog;
  ASSERT_NO_FATAL_FAILURE(join_server_of(*other_, server_, std::move(with)));
  ASSERT_TRUE(wait_for([&] { return app_->open_server == server_ && app_->view.open_channel; }));
  channel_ = app_->view.open_channel->second;
  ASSERT_TRUE(wait_for([&] {
    return with_node([&](Node& node) {
      return node.channel_delivery_route(server_, channel_) == DeliveryRoute::Direct;
    });
  }));

  // Typed and sent with Enter: it reaches the other device, and the draft is gone.
  type("hello from the window");
  key(ImGuiKey_Enter);
  ASSERT_TRUE(wait_for([&] { return other_post("hello from the window").has_value(); }));
  EXPECT_EQ(draft(), "");
  const Id16 mine = other_post("hello from the window")->id;

  // The other's message shows in the list.
  auto theirs = other_->node().submit_post(server_, channel_,
                                           EntryBody{EntryBody::Message{"hi back", {}, {}}});
  ASSERT_TRUE(theirs);
  ASSERT_TRUE(wait_for([&] { return app_post(*theirs).has_value(); }));

  // A reply, its state set as the "Message" dialog sets it, sent with the send button.
  app_->view.reply_to = *theirs;
  type("a reply");
  click(composer().x1 - 25, middle());
  ASSERT_TRUE(wait_for([&] { return other_post("a reply").has_value(); }));
  EXPECT_EQ(other_post("a reply")->reply_to, *theirs);
  EXPECT_FALSE(app_->view.reply_to);
  const Id16 reply = other_post("a reply")->id;
  ASSERT_TRUE(wait_for([&] { return app_post(reply).has_value(); }));
  frame();
  const std::string owner_name = with_node([&](Node& node) {
    return node.servers().at(server_).member_name(other_->key());
  });
  EXPECT_EQ(app_->chat_cache.reply_previews.at(reply), owner_name + "   hi back");

  // An edit of the own first message.
  app_->view.editing = mine;
  app_->view.composer_drafts[open_key()].text = "hello, edited";
  app_->view.focus_request = true;
  frame();
  key(ImGuiKey_Enter);
  ASSERT_TRUE(wait_for([&] {
    const auto edited = other_post("hello, edited");
    return edited && edited->id == mine && edited->edited;
  }));
  ASSERT_TRUE(wait_for([&] {
    const auto shown = app_post(mine);
    return shown && shown->text == "hello, edited";
  }));

  // A pin and a reaction made by the other device show here.
  ASSERT_TRUE(other_->node().submit_post(server_, channel_, EntryBody{EntryBody::Pin{mine, true}}));
  ASSERT_TRUE(other_->node().submit_post(server_, channel_,
                                         EntryBody{EntryBody::Reaction{mine, 0, true}}));
  ASSERT_TRUE(wait_for([&] {
    const auto shown = app_post(mine);
    return shown && shown->pinned && shown->reactions.count(0) == 1;
  }));

  // A click on that chip adds the user's own: both devices count two. The list shows the
  // first post under the day separator, its chips under its one-line text.
  const Box body = chat_body();
  const RowGeometry g = row_geometry(body.width(), true, 1);
  ImFont* font = registered_fonts()->get(FontFamily::Regular, 15.5f);
  const float text_h =
      font->CalcTextSizeA(15.5f, FLT_MAX, g.text_width, "hello, edited").y;
  const float row_top = body.y0 + 12 + 37;
  ASSERT_EQ(app_->view.channel_page.front().id, mine);
  click(body.x0 + g.left_column + 25, row_top + 33 + text_h + 5 + 13);
  ASSERT_TRUE(wait_for([&] {
    const auto p = other_post("hello, edited");
    return p && p->reactions.count(0) && p->reactions.at(0).size() == 2;
  }));
  ASSERT_TRUE(wait_for([&] {
    const auto shown = app_post(mine);
    return shown && shown->reactions.count(0) && shown->reactions.at(0).size() == 2;
  }));

  // A file attached here downloads on the other device.
  const auto file = dir_.path() / "notes.txt";
  std::ofstream(file) << "meeting at nine";
  app_->view.attachment = file;
  frame();
  click(composer().x1 - 25, middle());
  ASSERT_TRUE(wait_for([&] {
    for (const Post& p : other_posts()) {
      if (p.file && p.file->name == "notes.txt") return true;
    }
    return false;
  }));
  EXPECT_FALSE(app_->view.attachment);
  Post offer;
  for (const Post& p : other_posts()) {
    if (p.file) offer = p;
  }
  ASSERT_TRUE(other_->node().download_file(server_, offer.id));
  const auto stored = attachment_path(other_->folder(), offer.file->hash);
  ASSERT_TRUE(wait_for([&] { return std::filesystem::is_regular_file(stored); }));
  std::ifstream in(stored);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "meeting at nine");

  // Nothing changes: the frames read the store for the list not at all. The transfer's last
  // writes may still land here on a slow machine; a run of frames that saw the store change
  // proves nothing, and the check starts over.
  bool quiet = false;
  for (int attempt = 0; attempt < 20 && !quiet; ++attempt) {
    frame();
    const std::uint64_t reads = app_->chat_cache.store_reads;
    const auto changes = app_->store_reads.total_changes;
    for (int i = 0; i < 5; ++i) frame();
    if (app_->store_reads.total_changes != changes) continue;
    EXPECT_EQ(app_->chat_cache.store_reads, reads);
    quiet = true;
  }
  EXPECT_TRUE(quiet) << "the store kept changing";

  // "Save a copy" of that file into a folder that does not exist: the failure is told. The
  // file's box is the first thing under the pointer going up from the bottom of the list.
  save_dialog->answer = dir_.path() / "no such folder" / "notes.txt";
  app_->notice.reset();
  const float box_x = body.x0 + g.left_column + 100;
  // The copy asks for its file on a thread of its own: after each click give it a moment
  // before looking further, so that one button is never clicked twice.
  const auto asked_soon = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (save_dialog->asked == 0 && std::chrono::steady_clock::now() < until) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return save_dialog->asked > 0;
  };
  for (float y = composer().y0 - 40; y > body.y0; y -= 4) {
    move_to(box_x, y);
    if (GImGui->HoveredId != 0) {
      click(box_x, y);
      if (asked_soon()) break;
    }
  }
  ASSERT_EQ(save_dialog->asked, 1);
  // Other notices (the unreachable test mailbox's, say) may come and go meanwhile.
  EXPECT_TRUE(wait_for([&] { return notice().starts_with("Could not save the file: "); }))
      << notice();

  // A file that cannot be read passes the frame's checks and fails on the sharing thread: its
  // reason is told and the file and caption come back to the composer.
  app_->notice.reset();
  const auto gone = dir_.path() / "gone.txt";
  app_->view.attachment = gone;
  type("about the file");
  click(composer().x1 - 25, middle());
  EXPECT_TRUE(wait_for([&] { return app_->view.attachment == gone; })) << notice();
  EXPECT_EQ(draft(), "about the file");
}

}  // namespace
}  // namespace qv::test
