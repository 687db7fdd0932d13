// A headless Chromium that loads a page from a small HTTP server on 127.0.0.1, for tests and
// benchmarks that need a real browser as the WebRTC peer.
//
// The default page opens one data channel labelled "quorveline-v3", posts its offer to /offer
// and takes the response as the answer, then echoes every message it receives on the channel.
// A test can serve a page of its own instead. What the page posts to /report (channel open,
// errors, measurements) is kept, one line per report.
//
// media_page() is a page with media tracks of known content for that server; read_page_view()
// reads what such a page reported.
//
// Thread-safety: the server answers on a thread of its own and calls `answer_offer` there.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bytes.h"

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

// A page that sends a 440 Hz WebAudio tone and a red canvas (with a moving white square, so
// that frames differ), offers `codec` ("H264" or "VP8") as its only video codec, and opens the
// data channel. Once the channel is open it sends each of `on_open` as one binary message, in
// order. It reports "open", the loudest frequency it hears on the audio it receives ("peak <hz>
// <dB>") and the video frames it decoded ("frames <n>"), each a few times a second, and "no
// codec" when this browser lacks `codec`.
std::string media_page(std::string_view codec, const std::vector<Bytes>& on_open = {});

// What a media page reported last.
struct PageView {
  long frames = 0;
  long peak_hz = 0;
  bool no_codec = false;
};
PageView read_page_view(const std::string& reports);

}  // namespace qv
