// A headless Chromium that loads a page from a small HTTP server on 127.0.0.1, for tests and
// benchmarks that need a real browser as the WebRTC peer.
//
// The default page opens one data channel labelled "quorveline-v3", posts its offer to /offer
// and takes the response as the answer, then echoes every message it receives on the channel.
// A test can serve a page of its own instead. What the page posts to /report (channel open,
// errors, measurements) is kept, one line per report.
//
// Thread-safety: the server answers on a thread of its own and calls `answer_offer` there.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {

inline constexpr char kChromiumPath[] = "/usr/bin/chromium";

class ChromiumPage {
 public:
  // Takes the browser's offer, returns our answer.
  using AnswerOffer = std::function<std::string(std::string offer)>;

  explicit ChromiumPage(AnswerOffer answer_offer, std::string page = {});
  ~ChromiumPage();  // ends the browser (its whole process group) and the server
  ChromiumPage(const ChromiumPage&) = delete;
  ChromiumPage& operator=(const ChromiumPage&) = delete;

  static bool available();
  // Starts Chromium on the page; false when it could not be started.
  bool launch(const std::filesystem::path& profile_dir);

  // What the page has reported so far, one line each.
  std::string reports() const;

 private:
  void serve();
  void handle(int client);

  AnswerOffer answer_offer_;
  std::string page_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread server_;
  pid_t browser_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
};

}  // namespace qv
