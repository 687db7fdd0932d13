// A frame in which nothing changed must cost nothing but drawing: no allocation and no
// database statement. Both are counted on the interface thread only (the device worker runs
// meanwhile and does its own work).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <new>

#include "store/channel_log.h"
#include "ui/app_fixture.h"

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* counted_malloc(std::size_t size) {
  if (counting) ++allocations;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// Every form of the global operator new and delete, so that each pair meets in malloc and free.
void* operator new(std::size_t size) { return counted_malloc(size); }
void* operator new[](std::size_t size) { return counted_malloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (counting) ++allocations;
  void* p = std::aligned_alloc(static_cast<std::size_t>(align),
                               (size + static_cast<std::size_t>(align) - 1) &
                                   ~(static_cast<std::size_t>(align) - 1));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace qv::test {
namespace {

thread_local std::size_t statements = 0;

int count_statement(unsigned, void*, void*, void*) {
  if (counting) ++statements;
  return 0;
}

void* imgui_alloc(std::size_t size, void*) { return counted_malloc(size); }
void imgui_free(void* p, void*) { std::free(p); }

class IdleFrameTest : public AppFixture {
 protected:
  // Ten frames with the counters started from zero.
  void count_ten_frames() {
    counting = true;
    allocations = 0;
    statements = 0;
    for (int i = 0; i < 10; ++i) frame();
    counting = false;
  }
  // Counts the statements the store runs, or stops counting them.
  void trace_statements(bool on) {
    with_node([&](Node& node) {
      sqlite3_trace_v2(node.store().database().handle(), on ? SQLITE_TRACE_STMT : 0,
                       on ? count_statement : nullptr, nullptr);
    });
  }
};

TEST_F(IdleFrameTest, AFrameWithNothingChangingAllocatesAndQueriesNothing) {
  ImGui::SetAllocatorFunctions(imgui_alloc, imgui_free);
  app_ = open();
  ASSERT_TRUE(app_);
  trace_statements(true);
  // The first frames build the toolkit's windows, the caches and the page.
  for (int i = 0; i < 5; ++i) frame();

  count_ten_frames();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(statements, 0u);

  // A write to the store is seen on the next frame, which reads again.
  with_node([](Node& node) { ASSERT_TRUE(node.store().set_setting("unrelated", true)); });
  counting = true;
  frame();
  counting = false;
  EXPECT_GT(statements, 0u);
  trace_statements(false);
}

// The same with a page of messages on screen: names, times, replies, pins and reactions.
TEST_F(IdleFrameTest, AChannelOfMessagesOnScreenAllocatesAndQueriesNothingWhenIdle) {
  ImGui::SetAllocatorFunctions(imgui_alloc, imgui_free);
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  const bool filled = with_node([&](Node& node) {
    const SignedPolicy& policy = node.servers().at(app_->open_server).policy;
    const std::uint64_t channel = *app_->layout.text_channel;
    std::vector<Entry> entries;
    for (int i = 0; i < 30; ++i) {
      entries.push_back(Entry::sign(
          node.device_key(), policy.policy, channel,
          EntryBody::Message{"a message long enough to need the heap, number " + std::to_string(i),
                             std::nullopt, std::nullopt},
          node.clock(), node.random()));
    }
    const Id16 first = Entry::id(entries.front());
    entries.push_back(Entry::sign(node.device_key(), policy.policy, channel,
                                  EntryBody::Message{"a reply", first, std::nullopt},
                                  node.clock(), node.random()));
    entries.push_back(Entry::sign(node.device_key(), policy.policy, channel,
                                  EntryBody::Reaction{first, 0, true}, node.clock(),
                                  node.random()));
    entries.push_back(Entry::sign(node.device_key(), policy.policy, channel,
                                  EntryBody::Pin{first, true}, node.clock(), node.random()));
    return apply_entries(node.store(), entries, policy, node.clock()).has_value();
  });
  ASSERT_TRUE(filled);
  trace_statements(true);
  for (int i = 0; i < 5; ++i) frame();
  ASSERT_EQ(app_->view.channel_page.size(), 31u);

  count_ten_frames();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(statements, 0u);

  // The composer's states that draw the context bar, with a draft too long for a short string:
  // a pending reply, then a pending attachment.
  const ChannelKey key = *app_->view.open_channel;
  app_->view.composer_drafts[key].text = std::string(300, 'w') + " and a last word";
  for (const bool reply : {true, false}) {
    SCOPED_TRACE(reply);
    if (reply) {
      app_->view.reply_to = app_->view.channel_page.front().id;
    } else {
      app_->view.reply_to.reset();
      app_->view.attachment = dir_.path() / "a file name long enough to need the heap.txt";
    }
    for (int i = 0; i < 5; ++i) frame();
    count_ten_frames();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(statements, 0u);
  }
  trace_statements(false);
}

TEST_F(IdleFrameTest, TheCalendarWithEventsAllocatesNothingEither) {
  ImGui::SetAllocatorFunctions(imgui_alloc, imgui_free);
  app_ = open();
  ASSERT_TRUE(app_);
  frame();
  // Events in the open server: two to come (one answered) and one over, all in this month.
  with_node([&](Node& node) {
    const SignedPolicy& policy = node.servers().at(app_->open_server).policy;
    const auto channel = first_text_channel(node.servers().at(app_->open_server),
                                            node.device_public_key(), node.clock());
    ASSERT_TRUE(channel);
    std::vector<Entry> entries;
    for (const std::int64_t offset : {-7'200'000LL, 3'600'000LL, 7'200'000LL}) {
      entries.push_back(Entry::sign(node.device_key(), policy.policy, *channel,
                                    EntryBody::Event{Event{"Game night at the usual place",
                                                           clock_.now_ms() + offset, 60, ""}},
                                    node.clock(), node.random()));
    }
    entries.push_back(Entry::sign(node.device_key(), policy.policy, *channel,
                                  EntryBody::Rsvp{Entry::id(entries[1]), RsvpAnswer::Going},
                                  node.clock(), node.random()));
    ASSERT_TRUE(apply_entries(node.store(), entries, policy, node.clock()));
  });
  for (int i = 0; i < 5; ++i) frame();
  ASSERT_EQ(app_->store_reads.upcoming_events.size(), 3u);

  count_ten_frames();
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace qv::test
