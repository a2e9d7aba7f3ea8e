#pragma once
// Cancellation shared by everything a command does. A Context ends when it is cancelled, when
// its deadline passes or when its parent ends; remote calls and waits check it.
#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace tessary {

// Payloads of the two errors a Context reports.
struct Canceled {};
struct DeadlineExceeded {};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends by itself.
  static Context Background();

  // A child that ends with this context or when Cancel is called on it.
  Context WithCancel() const;
  // A child that also ends after `timeout`.
  Context WithTimeout(Clock::duration timeout) const;

  void Cancel() const;
  bool Done() const;
  // "context canceled" or "context deadline exceeded" once Done, else nullopt.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Waits up to `d`; returns false when the context ended first.
  bool SleepFor(Clock::duration d) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tessary
