#pragma once
// Errors are values: a message, an optional typed payload and the cause it wraps.
// Callers look for payloads anywhere in the chain with As<T>() and Is<T>().
#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tessary {

class Error {
 public:
  Error() : Error(std::string()) {}
  explicit Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), {}, {}})) {}

  // An error with a payload that callers can find with As<P>().
  template <class P>
  Error(std::string message, P payload)
      : node_(std::make_shared<Node>(Node{std::move(message), std::any(std::move(payload)), {}})) {}

  // A new error with `message` (which should already contain the cause's text where the format
  // asked for it) whose chain continues with `cause`.
  static Error Wrap(std::string message, Error cause) {
    Error e(std::move(message));
    e.node_->cause = std::move(cause.node_);
    return e;
  }
  template <class P>
  static Error Wrap(std::string message, Error cause, P payload) {
    Error e(std::move(message), std::move(payload));
    e.node_->cause = std::move(cause.node_);
    return e;
  }

  const std::string& Message() const { return node_->message; }

  // The wrapped error, or nullptr at the end of the chain.
  std::optional<Error> Cause() const {
    if (!node_->cause) return std::nullopt;
    return Error(node_->cause);
  }

  // This error's own payload of type T, without looking at causes.
  template <class T>
  const T* Payload() const {
    return std::any_cast<T>(&node_->payload);
  }

  // The first payload of type T along the chain, starting with this error.
  template <class T>
  const T* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (const T* p = std::any_cast<T>(&n->payload)) return p;
    }
    return nullptr;
  }
  template <class T>
  bool Is() const {
    return As<T>() != nullptr;
  }

  // Calls f(message, payload) for each error of the chain, outermost first.
  template <class F>
  void ForEach(F&& f) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) f(n->message, n->payload);
  }

 private:
  struct Node {
    std::string message;
    std::any payload;
    std::shared_ptr<Node> cause;
  };
  explicit Error(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Prefixes the cause's message with "context: ", keeping the cause in the chain.
inline Error WrapPrefix(std::string_view context, Error cause) {
  std::string msg(context);
  msg += ": ";
  msg += cause.Message();
  return Error::Wrap(std::move(msg), std::move(cause));
}

}  // namespace tessary
