// A real browser as the peer: headless Chromium offers a data channel, our session answers,
// and the largest control packet crosses to the page and comes back whole.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "chromium_page.h"
#include "net/link_test_support.h"
#include "net/net_event.h"
#include "net/rtc/browser_session.h"
#include "net/runtime.h"
#include "support/seeded_random.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for the next event of the queue.
std::optional<NetEvent> next_event(NetEventReceiver& events, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto event = events.try_pop()) return event;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

TEST(BrowserEcho, LargestControlPacketComesBackWholeThroughChromium) {
  if (!ChromiumPage::available()) GTEST_SKIP() << "Chromium is not installed at " << kChromiumPath;
  auto runtime = Runtime::start();
  ASSERT_TRUE(runtime);
  auto [sender, receiver] = make_net_event_queue();
  SeededRandom random(Bytes32{7});
  constexpr std::uint64_t kLink = 0x5151;
  // Made before the page, so that the browser is gone before its profile folder goes.
  test::TempDir profile;

  // The page's offer opens the session; the answer comes back as the session's first event.
  // The server's thread has the event queue to itself until it hands over the alive flag.
  std::promise<SessionAlive> answered;
  ChromiumPage page([&](std::string offer) -> std::string {
    auto opened = open_browser_session((*runtime)->executor(), sender, random, kLink, PublicKey{},
                                       1, std::nullopt, std::move(offer), {});
    if (!opened) return "";
    auto event = next_event(receiver, 10s);
    answered.set_value(*opened);
    if (!event) return "";
    auto* answer = std::get_if<NetEvent::BrowserAnswer>(&event->value);
    return answer != nullptr && answer->link_id == kLink ? answer->sdp : "";
  });
  ASSERT_TRUE(page.launch(profile.path()));

  auto handed_over = answered.get_future();
  ASSERT_EQ(handed_over.wait_for(60s), std::future_status::ready) << "the page never offered";
  const SessionAlive alive = handed_over.get();
  std::optional<NetEvent> up = next_event(receiver, 30s);
  ASSERT_TRUE(up) << "no link from the browser; the page said:\n" << page.reports();
  auto* link_up = std::get_if<NetEvent::LinkUp>(&up->value);
  ASSERT_NE(link_up, nullptr) << "page said:\n" << page.reports();
  std::unique_ptr<PeerLink> link = std::move(link_up->link);
  EXPECT_EQ(link->link_id(), kLink);
  EXPECT_TRUE(link->no_card());

  const ControlPacket sent = test::packet_of_encoded_size(kMaxControlPacketBytes);
  ASSERT_TRUE(link->send_control(sent));
  auto echoed = next_event(receiver, 30s);
  ASSERT_TRUE(echoed) << "page said:\n" << page.reports();
  auto* packet = std::get_if<NetEvent::Packet>(&echoed->value);
  ASSERT_NE(packet, nullptr) << "page said:\n" << page.reports();
  EXPECT_EQ(packet->link_id, kLink);
  EXPECT_EQ(to_bytes(*packet->packet), to_bytes(sent));

  // The node ending the session ends it for the browser too.
  alive->store(false);
  link.reset();
}

}  // namespace
}  // namespace qv
