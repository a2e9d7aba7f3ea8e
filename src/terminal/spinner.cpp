/*
 * Animates a spinner from a background thread. Start launches run, which draws a frame and then
 * waits on cv_ for one interval or until Stop clears running_. Stop joins that thread and wipes
 * the line through the shared SpinnerLine, whose shown_ flag tells other printers that a frame
 * needs clearing first.
 */
#include "terminal/spinner.h"

#include "terminal/style.h"

namespace tessary::terminal {

namespace {
constexpr std::chrono::milliseconds kDefaultInterval{250};
const std::vector<std::string>& DefaultFrames() {
  static const std::vector<std::string> frames = {"\u3282", "\u3280", "\u3281"};
  return frames;
}
}  // namespace

// The frame text starts with a carriage return and ends with erase-to-end-of-line. Setting shown_
// makes the next PrintOver clear the frame before it prints.
void SpinnerLine::Draw(OutStream& out, const std::string& text) {
  std::lock_guard lock(mu_);
  (void)out.Write(text);
  shown_ = true;
}

// An empty Icon falls back to the default frames, so frames_ is never empty and run's modulo is
// well defined. A zero or negative Duration becomes 250 ms. A null line gets a private
// SpinnerLine.
AnimatedSpinner::AnimatedSpinner(std::shared_ptr<OutStream> out, std::string message, SpinnerOptions options,
                                 std::shared_ptr<SpinnerLine> line)
    : out_(std::move(out)),
      line_(line ? std::move(line) : std::make_shared<SpinnerLine>()),
      frames_(options.Icon.empty() ? DefaultFrames() : std::move(options.Icon)),
      interval_(options.Duration.count() > 0 ? options.Duration : kDefaultInterval),
      suffix_(" " + Visible(message)) {}

AnimatedSpinner::~AnimatedSpinner() { Stop(); }

void AnimatedSpinner::SetMessage(std::string message) {
  std::lock_guard lock(mu_);
  suffix_ = " " + Visible(message);
}

void AnimatedSpinner::Start() {
  std::lock_guard lock(mu_);
  if (running_) return;
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void AnimatedSpinner::Stop() {
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    running_ = false;
  }
  cv_.notify_all();
  // The join happens after mu_ is released, because run holds mu_ while it draws and waits.
  thread_.join();
  // Erase the spinner's line so that what is printed next starts clean.
  line_->PrintOver(*out_, [] {});
}

void AnimatedSpinner::run() {
  std::unique_lock lock(mu_);
  // The index wraps over the frames. With three frames it goes 0, 1, 2, 0.
  for (size_t i = 0; running_; i = (i + 1) % frames_.size()) {
    // Drawn under the lock so that a message being replaced is never half-shown.
    line_->Draw(*out_, "\r" + frames_[i] + suffix_ + "\x1b[K");
    // The predicate wakes the wait as soon as Stop clears running_, so Stop never sits out a full
    // interval.
    cv_.wait_for(lock, interval_, [this] { return !running_; });
  }
}

}  // namespace tessary::terminal
