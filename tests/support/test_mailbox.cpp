#include "support/test_mailbox.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "encoding/codec.h"

namespace qv::test {

namespace {

constexpr std::size_t kOversizedBytes = 1'048'576 + 1;
// Enough threads for every lane of a few clients to stall at once.
constexpr std::size_t kServerThreads = 16;

}  // namespace

TestMailbox::TestMailbox(Clock& clock, const TestTls& tls)
    : service_(clock),
      server_(std::make_unique<httplib::SSLServer>(tls.server_certificate(), tls.server_key())) {
  if (!server_->is_valid()) {
    std::fprintf(stderr, "test mailbox: the TLS server could not be set up\n");
    std::abort();
  }
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // Headers and body go out as separate writes; without this every reply waits for the
  // client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // Connections stay open between requests, as a service's would; the library's default
  // closes one every five requests, which would make the figures of the benchmarks handshakes.
  server_->set_keep_alive_max_count(1'000'000);
  server_->Post("/mail/v1/mail",
                [this](const httplib::Request& request, httplib::Response& response) {
                  int status = 200;
                  std::string body;
                  serve(request.body, status, body);
                  response.status = status;
                  response.set_content(body, "application/octet-stream");
                });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "test mailbox: no port on 127.0.0.1\n");
    std::abort();
  }
  base_url_ = "https://127.0.0.1:" + std::to_string(port_) + "/mail";
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is lost on a server that has not begun listening, so wait for that first. The
  // socket already accepts connections into its backlog meanwhile.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestMailbox::~TestMailbox() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  listener_.join();
}

void TestMailbox::script(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(reply));
}

void TestMailbox::set_box_quota(std::size_t envelopes) {
  std::lock_guard lock(mutex_);
  service_.set_box_quota(envelopes);
}

bool TestMailbox::wait_for_in_flight(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return in_flight_ >= count; });
}

std::size_t TestMailbox::max_in_flight() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

std::size_t TestMailbox::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestMailbox::serve(const std::string& request_body, int& status, std::string& reply_body) {
  std::unique_lock lock(mutex_);
  ++requests_;
  ++in_flight_;
  max_in_flight_ = std::max(max_in_flight_, in_flight_);
  changed_.notify_all();
  ScriptedReply script;
  if (!scripts_.empty()) {
    script = std::move(scripts_.front());
    scripts_.pop_front();
  }
  changed_.wait_for(lock, script.delay, [this] { return stopping_; });

  Bytes body;
  if (script.body) {
    body = std::move(*script.body);
  } else if (script.oversized) {
    body.assign(kOversizedBytes, 0);
  } else if (auto request = from_bytes<MailRequest>(as_bytes(request_body))) {
    body = to_bytes(service_.answer(*request));
  } else {
    status = 400;
  }
  if (script.trailing_byte) body.push_back(0);
  if (script.status) status = *script.status;
  reply_body.assign(body.begin(), body.end());
  --in_flight_;
  changed_.notify_all();
}

}  // namespace qv::test

// cpp-httplib comes as a shared library built without the thread sanitizer, so the hand-offs
// between its own threads are invisible to the sanitizer, which then reports its copies of
// request data as races. Those reports are about the test service's library, not about the
// code under test; the client's side is all instrumented.
//
// With the library's own calls ignored, the sanitizer never sees it close a connection's socket;
// the service's TLS writes, made by the uninstrumented OpenSSL, would then be tied to the socket's
// descriptor number for good, and the next file the test opens under that number would be
// reported as racing with them. OpenSSL's own calls are ignored for that reason.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so.0.11\n"
         "called_from_lib:libssl.so.3\n"
         "called_from_lib:libcrypto.so.3\n";
}
