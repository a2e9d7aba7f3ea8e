#pragma once
// A progress spinner shown while a command waits on the network. It redraws from its own thread
// between Start and Stop; SetMessage may be called at any time.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "terminal/streams.h"

namespace tessary::terminal {

struct SpinnerOptions {
  std::vector<std::string> Icon;          // the frames; empty: "㊂", "㊀", "㊁"
  std::chrono::milliseconds Duration{0};  // time between frames; zero: 250 ms
};

class Spinner {
 public:
  virtual ~Spinner() = default;
  virtual void SetMessage(std::string message) = 0;
  virtual void Start() = 0;
  // Ends the animation and erases the spinner's line. Safe to call twice or without Start.
  virtual void Stop() = 0;
};

// A spinner whose operations do nothing (minimal mode, or an output that is not a terminal).
class NoopSpinner : public Spinner {
 public:
  void SetMessage(std::string) override {}
  void Start() override {}
  void Stop() override {}
};

// The terminal line a spinner draws on, shared with the UI: records printed while a spinner runs
// first wipe its frame, so that a record never starts in the middle of the spinner's text; the
// spinner draws again on its next tick.
class SpinnerLine {
 public:
  // Writes `text` to `out` after wiping a frame that is showing.
  void Draw(OutStream& out, const std::string& text);
  // Wipes a frame that is showing from `out`, then runs `print` with the line held.
  template <class F>
  void PrintOver(OutStream& out, F&& print) {
    std::lock_guard lock(mu_);
    if (shown_) {
      (void)out.Write("\r\x1b[K");
      shown_ = false;
    }
    print();
  }

 private:
  std::mutex mu_;
  bool shown_ = false;
  friend class AnimatedSpinner;
};

// Draws "\r<frame> <message>" on `out` every interval, and erases the line when stopped. It draws
// whatever `out` is; the UI only makes one for a terminal. Stopped by its destructor. `line` is
// shared with whatever else prints on that terminal (null: nothing does).
class AnimatedSpinner : public Spinner {
 public:
  AnimatedSpinner(std::shared_ptr<OutStream> out, std::string message, SpinnerOptions options = {},
                  std::shared_ptr<SpinnerLine> line = nullptr);
  ~AnimatedSpinner() override;
  AnimatedSpinner(const AnimatedSpinner&) = delete;
  AnimatedSpinner& operator=(const AnimatedSpinner&) = delete;

  void SetMessage(std::string message) override;
  void Start() override;
  void Stop() override;

 private:
  void run();

  std::shared_ptr<OutStream> out_;
  std::shared_ptr<SpinnerLine> line_;
  std::vector<std::string> frames_;
  std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string suffix_;  // a space and the message
  bool running_ = false;
  std::thread thread_;
};

}  // namespace tessary::terminal
