#include "mail/https_mail_agent.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace qv {

namespace {

// How long one wait for the transport may last before the loop looks at the interrupt flag
// again. interrupt() wakes the wait at once; this only bounds a missed wake-up.
constexpr int kPollMs = 1000;

// What one transfer collects as it runs.
struct Transfer {
  CURL* easy = nullptr;
  Bytes body;
  bool status_known = false;
  bool keeping = false;  // the status is 200, so the body is the reply
  bool oversized = false;
};

// Only a 200 reply's body means anything, so any other body is read past and dropped. A body
// that grows past the limit ends the transfer there.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!transfer.status_known) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.keeping = status == 200;
    transfer.status_known = true;
  }
  if (!transfer.keeping) return bytes;
  if (bytes > kMaxMailReplyBytes - transfer.body.size()) {
    transfer.oversized = true;
    return 0;  // anything but `bytes` makes libcurl stop with a write error
  }
  const auto* first = reinterpret_cast<const std::uint8_t*>(data);
  transfer.body.insert(transfer.body.end(), first, first + bytes);
  return bytes;
}

// The TLS provider and libcurl's own state are set up once per process, before any lane's
// first handle.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class HttpsMailAgent final : public MailAgent {
 public:
  HttpsMailAgent(CURL* easy, CURLM* multi, curl_slist* headers)
      : easy_(easy), multi_(multi), headers_(headers) {}
  ~HttpsMailAgent() override {
    curl_multi_cleanup(multi_);
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }
  HttpsMailAgent(const HttpsMailAgent&) = delete;
  HttpsMailAgent& operator=(const HttpsMailAgent&) = delete;

  Result<MailHttpReply> post(const std::string& url, ByteSpan body) override {
    if (interrupted_.load()) return fail(std::string(kMailboxUnreachable));
    Transfer transfer;
    transfer.easy = easy_;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // A null pointer here would make libcurl read the body from standard input.
    static const char kNothing[] = "";
    const void* bytes = body.empty() ? static_cast<const void*>(kNothing) : body.data();
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, bytes);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &transfer);
    const CURLcode code = run();
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);

    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.oversized) return fail(std::string(kOversizedMailReply));
    if (code == CURLE_OK) return MailHttpReply{status, std::move(transfer.body)};
    if (status == 0 || code == CURLE_OPERATION_TIMEDOUT || interrupted_.load()) {
      return fail(std::string(kMailboxUnreachable));
    }
    // A wrong status is the answer even when its body broke off.
    if (status != 200) return MailHttpReply{status, {}};
    return fail(curl_easy_strerror(code));
  }

  void interrupt() override {
    interrupted_.store(true);
    curl_multi_wakeup(multi_);
  }

 private:
  // One transfer through the multi handle, whose wait interrupt() can wake; libcurl's own
  // timer for the time-out shortens every wait as needed.
  CURLcode run() {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    bool done = false;
    while (!done && !interrupted_.load()) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
          result = message->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      if (curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
    curl_multi_remove_handle(multi_, easy_);
    return result;
  }

  CURL* const easy_;
  CURLM* const multi_;
  curl_slist* const headers_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace

Result<std::unique_ptr<MailAgent>> make_https_mail_agent(const MailClientOptions& options) {
  init_curl_once();
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  // Bodies are small and the service answers at once; waiting for "100 Continue" first would
  // only add a round trip to every post.
  if (headers) headers = curl_slist_append(headers, "Expect:");
  if (!easy || !multi || !headers) {
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return fail(ErrorCode::Local, "Could not start the mailbox connection");
  }
  auto agent = std::make_unique<HttpsMailAgent>(easy, multi, headers);

  // Signals would reach the other threads of the process; libcurl's threaded resolver needs
  // none to time out.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  if (!options.trust_anchor_pem.empty()) {
    // The named anchor replaces the system's store rather than adding to it.
    curl_blob anchor{const_cast<char*>(options.trust_anchor_pem.data()),
                     options.trust_anchor_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &anchor);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  return std::unique_ptr<MailAgent>(std::move(agent));
}

MailAgentMaker https_mail_agents(MailClientOptions options) {
  return [options = std::move(options)] { return make_https_mail_agent(options); };
}

}  // namespace qv
