#pragma once
// The UI reads and writes through these small interfaces so that the command framework can hand
// it standard streams or the output-target file, and tests can hand it strings. Each stream also
// says whether it is a terminal: prompts become interactive and the spinner draws only then.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tessary::terminal {

enum class IsTerminal { kNo, kYes };
enum class Ownership { kBorrowed, kOwned };

class InStream {
 public:
  virtual ~InStream() = default;
  // Reads up to `n` bytes into `buf`; 0 means the input has ended.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // The descriptor of the underlying file, or -1 when there is none. Interactive prompts switch
  // this descriptor to raw mode while they run.
  virtual int Fd() const { return -1; }
  virtual bool IsTerminal() const { return false; }
};

class OutStream {
 public:
  virtual ~OutStream() = default;
  // Writes all of `text`, or fails.
  virtual Result<void> Write(std::string_view text) = 0;
  virtual int Fd() const { return -1; }
  virtual bool IsTerminal() const { return false; }
};

// A file descriptor. Terminal-ness is asked of the descriptor (isatty) once, at construction.
// An owned descriptor is closed with the stream.
class FdInStream : public InStream {
 public:
  explicit FdInStream(int fd, Ownership own = Ownership::kBorrowed);
  ~FdInStream() override;
  FdInStream(const FdInStream&) = delete;
  FdInStream& operator=(const FdInStream&) = delete;
  Result<size_t> Read(char* buf, size_t n) override;
  int Fd() const override { return fd_; }
  bool IsTerminal() const override { return tty_; }

 private:
  int fd_;
  Ownership own_;
  bool tty_;
};

class FdOutStream : public OutStream {
 public:
  explicit FdOutStream(int fd, Ownership own = Ownership::kBorrowed);
  ~FdOutStream() override;
  FdOutStream(const FdOutStream&) = delete;
  FdOutStream& operator=(const FdOutStream&) = delete;
  Result<void> Write(std::string_view text) override;
  int Fd() const override { return fd_; }
  bool IsTerminal() const override { return tty_; }

 private:
  int fd_;
  Ownership own_;
  bool tty_;
};

// Input from a fixed text, e.g. prompt answers in tests. `tty` lets a test pretend that the input
// is a terminal to drive the interactive prompts with key sequences.
class StringInStream : public InStream {
 public:
  explicit StringInStream(std::string data, enum IsTerminal tty = IsTerminal::kNo)
      : data_(std::move(data)), tty_(tty == IsTerminal::kYes) {}
  Result<size_t> Read(char* buf, size_t n) override;
  bool IsTerminal() const override { return tty_; }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool tty_;
};

// Collects everything written; safe to write from several threads (the spinner draws from its
// own).
class StringOutStream : public OutStream {
 public:
  explicit StringOutStream(enum IsTerminal tty = IsTerminal::kNo) : tty_(tty == IsTerminal::kYes) {}
  Result<void> Write(std::string_view text) override;
  bool IsTerminal() const override { return tty_; }
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
  bool tty_;
};

}  // namespace tessary::terminal
