/*
 * Runs mailbox exchanges one at a time on a thread that the first accepted job starts. Jobs and
 * results cross between the callers and that thread through two queues under one mutex, with a
 * condition variable for each direction, while the exchange itself runs unlocked. Stopping sets a
 * flag that both waits test.
 */
#include "mail/mail_lane.h"

#include <system_error>
#include <utility>

#include "mail/mail_exchange.h"
#include "platform/thread_name.h"

namespace qv {

MailLane::MailLane(std::string thread_name, std::size_t job_capacity, MailAgentMaker make_agent)
    : thread_name_(std::move(thread_name)),
      job_capacity_(job_capacity),
      make_agent_(std::move(make_agent)) {}

MailLane::~MailLane() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void MailLane::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Under the lock, so the thread cannot destroy the agent in between.
    if (agent_ != nullptr) agent_->interrupt();
  }
  jobs_ready_.notify_all();
  result_room_.notify_all();
}

Status MailLane::submit(MailJob job) {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || stopping_ || accepted_ >= job_capacity_) return fail(std::string(kMailboxBusy));
    if (!started_) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& error) {
        return fail(ErrorCode::Local, error.code().message());
      }
      // Set only once the thread exists, so after a failed start the next submit() tries again.
      started_ = true;
    }
    jobs_.push_back(std::move(job));
    ++accepted_;
  }
  jobs_ready_.notify_one();
  return ok();
}

std::optional<MailResult> MailLane::take_result() {
  std::optional<MailResult> result;
  {
    std::lock_guard lock(mutex_);
    if (results_.empty()) return std::nullopt;
    result.emplace(std::move(results_.front()));
    results_.pop_front();
  }
  result_room_.notify_one();
  return result;
}

void MailLane::run() {
  set_current_thread_name(thread_name_);
  Result<std::unique_ptr<MailAgent>> made = make_agent_();
  std::unique_ptr<MailAgent> agent = made ? std::move(*made) : nullptr;

  std::unique_lock lock(mutex_);
  // A stop() that came while the agent was being made found agent_ null and interrupted nothing;
  // the first wait below then sees stopping_ and the loop ends.
  agent_ = agent.get();
  while (agent_ != nullptr) {
    jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) break;
    MailJob job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();

    MailOutcome outcome = perform_mail_request(*agent, job.base_url, job.request);
    MailResult result{job.kind, std::move(job.head), std::move(job.base_url), std::move(outcome),
                      job.tail};
    job = MailJob{};  // the request is not needed any more

    lock.lock();
    // With 32 results unread the thread waits here holding a 33rd, whose job still counts in
    // accepted_, so results left unread in the end make submit() refuse.
    result_room_.wait(lock, [this] { return stopping_ || results_.size() < kMailResultCapacity; });
    if (stopping_) break;
    results_.push_back(std::move(result));
    --accepted_;
  }
  agent_ = nullptr;
  ended_ = true;
  // A lane without an agent will take no more jobs; those it holds go now, outside the lock.
  std::deque<MailJob> dropped;
  dropped.swap(jobs_);
  accepted_ = 0;
  lock.unlock();
}

}  // namespace qv
