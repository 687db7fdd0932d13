// MailLane: one worker thread that runs one mailbox exchange at a time, with its queue of jobs
// and its queue of results.
//
// A lane starts its thread on its first job and keeps it until the lane is dropped. The thread
// makes its agent, then takes jobs in order, runs each exchange and queues the result for the
// node, waiting when results pile up unread.
//
// A lane holds at most its capacity of accepted jobs, counting the one in progress, so a
// stalled service surfaces as "Mailbox busy. Try again shortly" after that many jobs instead
// of a growing queue. A lane whose thread ended (its agent could not be made) refuses every
// job the same way. Refused jobs are destroyed at once, heads included.
//
// Dropping the lane stops it: the exchange in progress is interrupted, queued jobs and unread
// results are dropped, and the thread is joined, so nothing keeps working for a client that
// is gone.
//
// Thread-safety: submit() and take_result() may be called from any thread; neither waits for
// the network. The destructor waits for the lane's thread, which is prompt.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mail/mail_agent.h"
#include "mail/mail_job.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kMailboxBusy = "Mailbox busy. Try again shortly";
inline constexpr std::size_t kMailResultCapacity = 32;

class MailLane {
 public:
  MailLane(std::string thread_name, std::size_t job_capacity, MailAgentMaker make_agent);
  ~MailLane();
  MailLane(const MailLane&) = delete;
  MailLane& operator=(const MailLane&) = delete;

  // Queues the job without waiting, starting the thread on the first one. kMailboxBusy when
  // the lane is full or its thread has ended; the operating system's error when the thread
  // cannot be started (the lane then stays unstarted).
  Status submit(MailJob job);

  // The oldest unread result, if any.
  std::optional<MailResult> take_result();

  // Interrupts the exchange in progress and lets the thread end, without waiting for it; the
  // lane refuses jobs from then on. The destructor does the same, then joins.
  void stop();

 private:
  void run();

  const std::string thread_name_;
  const std::size_t job_capacity_;
  const MailAgentMaker make_agent_;

  std::mutex mutex_;
  std::condition_variable jobs_ready_;
  std::condition_variable result_room_;
  std::deque<MailJob> jobs_;
  std::deque<MailResult> results_;
  std::size_t accepted_ = 0;     // queued jobs and the one in progress
  MailAgent* agent_ = nullptr;   // the thread's agent while it lives, for interrupt()
  bool started_ = false;
  bool ended_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qv
