#include "platform/fatal.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace qv {

namespace {

std::atomic<FatalNotifier> installed_notifier{nullptr};

}  // namespace

void set_fatal_notifier(FatalNotifier notifier) { installed_notifier.store(notifier); }

void report_fatal(std::string_view error_text) {
  static constexpr std::string_view kPrefix = "Quorveline: ";
  // writev hands the three pieces to the kernel as one write without our having to join them
  // in a buffer we would need to allocate.
  iovec pieces[3] = {
      {const_cast<char*>(kPrefix.data()), kPrefix.size()},
      {const_cast<char*>(error_text.data()), error_text.size()},
      {const_cast<char*>("\n"), 1},
  };
  iovec* next = pieces;
  int remaining = 3;
  while (remaining > 0) {
    const ssize_t written = ::writev(STDERR_FILENO, next, remaining);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to complain to.
    }
    // A short write only happens on a full pipe or a signal; carry on with what is left.
    auto done = static_cast<std::size_t>(written);
    while (remaining > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --remaining;
    }
    if (remaining > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

void fatal_exit(std::string_view error_text) {
  report_fatal(error_text);
  if (const FatalNotifier notifier = installed_notifier.exchange(nullptr)) {
    // The notifier needs a terminated text; a static buffer keeps this path free of
    // allocation. The exchange above lets only the first failing thread use it.
    static char text[4096];
    const std::size_t length = std::min(error_text.size(), sizeof text - 1);
    std::copy_n(error_text.data(), length, text);
    text[length] = '\0';
    notifier(text);
  }
  // _Exit rather than exit: static destructors and atexit handlers would run while other threads
  // may still use what they tear down, and a half-started program has nothing to save.
  std::_Exit(1);
}

}  // namespace qv
