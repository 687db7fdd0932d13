/*
 * Runs each file share on a thread of its own and collects the failures in a mutex-guarded list
 * that the interface thread empties. The threads hold that list through a shared pointer, but the
 * client only by reference, so the client must outlive them. Destruction waits for every share
 * still running.
 */
#include "ui/chat/file_shares.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/os_error.h"
#include "platform/random_source.h"

namespace qv {

FileShares::FileShares() : failures_(std::make_shared<Failures>()) {}

FileShares::~FileShares() { join(); }

void FileShares::start(Client& client, const ChannelKey& channel, std::filesystem::path path,
                       std::string text, std::shared_ptr<RepaintHandle> repaint) {
  // Finished threads are let go here; their join returns at once.
  std::erase_if(running_, [](const Running& share) { return share.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  const auto failed = [failures = failures_, channel](std::filesystem::path file,
                                                      std::string caption, Error error) {
    const std::lock_guard lock(failures->mutex);
    failures->list.push_back(FailedShare{channel, std::move(file), std::move(caption),
                                         std::move(error)});
  };
  try {
    // Path and text are copied into the thread, not moved, because the catch below still needs
    // them if the thread cannot start.
    std::jthread thread([&client, channel, path, text, repaint, done, failed]() mutable {
      Status shared = client.share_file(channel.first, channel.second, path, text,
                                        system_random());
      if (!shared) {
        failed(std::move(path), std::move(text), std::move(shared.error()));
        if (repaint) repaint->request_repaint();
      }
      // Set last, after any failure is queued, so a share marked done has nothing left but to
      // return.
      done->store(true);
    });
    running_.push_back(Running{std::move(thread), std::move(done)});
  } catch (const std::system_error& failure) {
    failed(std::move(path), std::move(text),
           os_error("Could not share the file", failure.code().value()));
  }
}

// Hands failures out oldest first, one per call.
std::optional<FailedShare> FileShares::take_failure() {
  const std::lock_guard lock(failures_->mutex);
  if (failures_->list.empty()) return std::nullopt;
  FailedShare first = std::move(failures_->list.front());
  failures_->list.erase(failures_->list.begin());
  return first;
}

void FileShares::join() {
  for (Running& share : running_) {
    if (share.thread.joinable()) share.thread.join();
  }
  running_.clear();
}

}  // namespace qv
