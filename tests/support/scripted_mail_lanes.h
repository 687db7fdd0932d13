// ScriptedMailLanes: mailbox lanes that never touch a socket, for node tests on a fake
// network. Submitted jobs wait in order until the test answers them; the answer comes back to
// the node as the lane's result on its next step. The lanes can also be told to refuse jobs,
// as full lanes do.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "node/mailbox_interface.h"

namespace qv::test {

struct ScriptedMailState {
  std::deque<MailJob> jobs;  // submitted, not answered yet
  std::deque<MailResult> results;
  std::optional<std::string> refusal;  // every submit fails with it while set
  std::size_t submitted = 0;

  // The oldest waiting job of `kind`; null when there is none.
  MailJob* find(MailJobKind kind) {
    for (MailJob& job : jobs) {
      if (job.kind == kind) return &job;
    }
    return nullptr;
  }
  std::size_t count(MailJobKind kind) const {
    std::size_t n = 0;
    for (const MailJob& job : jobs) n += job.kind == kind ? 1 : 0;
    return n;
  }

  // Answers the oldest waiting job of `kind` with `outcome`; false when there is none.
  bool answer(MailJobKind kind, MailOutcome outcome) {
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
      if (it->kind != kind) continue;
      results.push_back(MailResult{it->kind, std::move(it->head), std::move(it->base_url),
                                   std::move(outcome), it->tail});
      jobs.erase(it);
      return true;
    }
    return false;
  }
};

class ScriptedMailLanes final : public MailLanes {
 public:
  explicit ScriptedMailLanes(std::shared_ptr<ScriptedMailState> state) : state_(std::move(state)) {}

  Status submit(MailJob job) override {
    if (state_->refusal) return fail(*state_->refusal);
    ++state_->submitted;
    state_->jobs.push_back(std::move(job));
    return {};
  }
  std::optional<MailResult> take_result() override {
    if (state_->results.empty()) return std::nullopt;
    MailResult result = std::move(state_->results.front());
    state_->results.pop_front();
    return result;
  }

 private:
  std::shared_ptr<ScriptedMailState> state_;
};

}  // namespace qv::test
