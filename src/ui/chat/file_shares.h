// Files the composer shares, each on a short thread of its own: Client::share_file copies the
// file into the profile's attachments (up to 16 MiB read, hashed and flushed) without the
// client's lock and takes the lock only to check and to post, so the window and the worker go
// on meanwhile. The frame makes the checks that refuse at once (route, permission, caption)
// before it starts one. A share that fails comes back to the frame with its channel, file and
// caption, so the composer can show the reason and offer them again.
//
// Thread-safety: start, take_failure and join belong to the interface thread. join() waits
// for the threads, which take the client's lock: never call it with the lock held (the App
// calls it when it closes, before the client closes).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "platform/result.h"
#include "ui/mod/view_state.h"

namespace qv {

struct FailedShare {
  ChannelKey channel;
  std::filesystem::path path;
  std::string text;
  Error error;
};

class FileShares {
 public:
  FileShares();
  FileShares(const FileShares&) = delete;
  FileShares& operator=(const FileShares&) = delete;
  ~FileShares();

  // Shares `path` with the caption `text` in `channel` through `client`, which must outlive
  // the thread (join() before the client closes). Asks `repaint` for a frame when it fails.
  void start(Client& client, const ChannelKey& channel, std::filesystem::path path,
             std::string text, std::shared_ptr<RepaintHandle> repaint);
  // The oldest failure not yet taken.
  std::optional<FailedShare> take_failure();
  // Waits for every share under way.
  void join();

 private:
  struct Failures {
    std::mutex mutex;
    std::vector<FailedShare> list;
  };
  struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::shared_ptr<Failures> failures_;
  std::vector<Running> running_;
};

}  // namespace qv
