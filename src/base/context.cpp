/*
 * Implements cancellation as a tree of shared State nodes. Each Context holds its node, and a
 * parent keeps weak pointers to its children, so cancelling reaches live descendants without
 * keeping them alive. Deadlines are copied into a child when it is made; Err compares them with
 * the clock on each call, and no timer runs.
 */
#include "base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tessary {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;

  // Sets the flag and takes the children under the lock, then notifies and recurses outside it, so
  // no two nodes' mutexes are ever held together. A second cancel returns early.
  void CancelTree() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& k : kids) {
      if (auto s = k.lock()) s->CancelTree();
    }
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  bool parent_cancelled = false;
  {
    std::lock_guard lock(state_->mu);
    child->deadline = state_->deadline;
    if (state_->cancelled) {
      parent_cancelled = true;
    } else {
      // Forget children that are gone so a long-lived parent does not grow without bound.
      std::erase_if(state_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      state_->children.push_back(child);
    }
  }
  // No lock is needed because no other thread can see the child yet; a child of a cancelled parent
  // is born cancelled.
  if (parent_cancelled) child->cancelled = true;
  return Context(child);
}

Context Context::WithTimeout(Clock::duration timeout) const {
  Context c = WithCancel();
  auto at = Clock::now() + timeout;
  std::lock_guard lock(c.state_->mu);
  // Keeps the earlier of the inherited deadline and the new one, so a child never outlives its
  // parent's deadline.
  if (!c.state_->deadline || at < *c.state_->deadline) c.state_->deadline = at;
  return c;
}

void Context::Cancel() const { state_->CancelTree(); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  std::lock_guard lock(state_->mu);
  if (state_->cancelled) return Error("context canceled", Canceled{});
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    return Error("context deadline exceeded", DeadlineExceeded{});
  }
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::SleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(state_->mu);
  auto limit = until;
  if (state_->deadline && *state_->deadline < limit) limit = *state_->deadline;
  // Only cancellation wakes the wait early. When the deadline comes before `until`, the wait stops
  // there and the check below returns false.
  state_->cv.wait_until(lock, limit, [&] { return state_->cancelled; });
  if (state_->cancelled) return false;
  return Clock::now() >= until;
}

}  // namespace tessary
