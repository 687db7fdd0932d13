// TestMailbox: a mailbox service on 127.0.0.1 over real HTTPS, for the mailbox client's tests
// and benchmarks.
//
// It answers POSTs to "/mail/v1/mail" (its base address carries a path, as the built-in one
// does) with what TestMailboxService answers, under a certificate of its own test authority,
// which a client must be given as its trust anchor. Tests can script the next replies, one per
// request in arrival order: a status, raw bytes, a delay before answering (a stall), a body
// over the client's limit or one with a byte after the answer.
//
// A delay ends early when the service stops, so a stalled service never holds up a test's end.
//
// Thread-safety: every member may be called from any thread; requests are served on the
// server's own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "support/test_mailbox_service.h"
#include "support/test_tls.h"

namespace httplib {
class SSLServer;
}

namespace qv::test {

struct ScriptedReply {
  std::optional<int> status{};         // in place of 200; the body is still the answer
  std::optional<Bytes> body{};         // these bytes in place of the answer
  std::chrono::milliseconds delay{0};  // waited before answering
  bool oversized = false;              // a body of 1 MiB and one byte
  bool trailing_byte = false;          // the answer followed by one zero byte
};

class TestMailbox {
 public:
  // A service whose certificate comes from `tls`, which outlives it.
  TestMailbox(Clock& clock, const TestTls& tls);
  ~TestMailbox();
  TestMailbox(const TestMailbox&) = delete;
  TestMailbox& operator=(const TestMailbox&) = delete;

  // "https://127.0.0.1:<port>/mail".
  const std::string& base_url() const { return base_url_; }
  int port() const { return port_; }

  // The reply to the next request that has none scripted yet.
  void script(ScriptedReply reply);
  void set_box_quota(std::size_t envelopes);

  // Waits until `count` requests are being answered at once; false at the deadline.
  bool wait_for_in_flight(std::size_t count, std::chrono::milliseconds deadline);
  // The most requests ever answered at once, and how many have arrived.
  std::size_t max_in_flight() const;
  std::size_t requests() const;

 private:
  void serve(const std::string& request_body, int& status, std::string& reply_body);

  TestMailboxService service_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread listener_;
  int port_ = 0;
  std::string base_url_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ScriptedReply> scripts_;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  std::size_t requests_ = 0;
  bool stopping_ = false;
};

}  // namespace qv::test
