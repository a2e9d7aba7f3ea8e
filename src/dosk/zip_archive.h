#pragma once
// Owners of libzip handles, for the code that opens or writes zip archives (the admin client's
// checks of the archives it downloads, the dependencies archive the local app writes, the
// archives the local app unpacks). Header
// only, so that a library links libzip only where it uses it.
#include <zip.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/format.h"

namespace tessary::ziparchive {

// A zip_t, discarded (nothing written) unless Close succeeds.
class Archive {
 public:
  Archive() = default;
  explicit Archive(zip_t* za) : za_(za) {}
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  Archive(Archive&& other) noexcept : za_(std::exchange(other.za_, nullptr)) {}
  Archive& operator=(Archive&& other) noexcept {
    if (this != &other) {
      reset();
      za_ = std::exchange(other.za_, nullptr);
    }
    return *this;
  }
  ~Archive() { reset(); }

  zip_t* get() const { return za_; }
  explicit operator bool() const { return za_ != nullptr; }
  // libzip's text for the last failure on this archive.
  std::string ErrorText() const { return za_ != nullptr ? zip_strerror(za_) : "no archive"; }

  // Writes the archive. On success the handle is gone; on failure it stays, so that ErrorText
  // tells why, and is discarded with the owner.
  bool Close() {
    if (za_ == nullptr || zip_close(za_) != 0) return false;
    za_ = nullptr;
    return true;
  }

 private:
  void reset() {
    if (za_ != nullptr) zip_discard(std::exchange(za_, nullptr));
  }
  zip_t* za_ = nullptr;
};

// Owns a libzip object that `Free` gives back, unless Release handed it over.
template <class T, auto Free>
class Handle {
 public:
  explicit Handle(T* p) : p_(p) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (p_ != nullptr) Free(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Release() { p_ = nullptr; }

 private:
  T* p_;
};

// A zip_source_t until an archive takes it (Release after a call that took it); freed otherwise.
using Source = Handle<zip_source_t, zip_source_free>;
// One entry of an archive opened for reading, closed when it goes.
using EntryFile = Handle<zip_file_t, zip_fclose>;

// A libzip error record, finished when it goes.
class ErrorRecord {
 public:
  ErrorRecord() { zip_error_init(&err_); }
  explicit ErrorRecord(int code) { zip_error_init_with_code(&err_, code); }
  ErrorRecord(const ErrorRecord&) = delete;
  ErrorRecord& operator=(const ErrorRecord&) = delete;
  ~ErrorRecord() { zip_error_fini(&err_); }
  zip_error_t* get() { return &err_; }
  std::string Text() { return zip_error_strerror(&err_); }

 private:
  zip_error_t err_;
};

// Opens `bytes` (which must outlive the archive) as a zip archive for reading.
inline Result<Archive> OpenBuffer(std::string_view bytes) {
  ErrorRecord err;
  Source src(zip_source_buffer_create(bytes.data(), bytes.size(), 0, err.get()));
  if (!src) return Fail(Error(err.Text()));
  Archive za(zip_open_from_source(src.get(), ZIP_RDONLY, err.get()));
  if (!za) return Fail(Error(err.Text()));
  src.Release();  // the archive owns its source now
  return za;
}

// Fails unless `bytes` open as a zip archive: "failed to read <what>: <libzip's reason>".
inline Result<void> Check(std::string_view bytes, std::string_view what) {
  if (auto za = OpenBuffer(bytes); !za)
    return Fail(Errorf("failed to read %s: %s", what, za.error().Message()));
  return {};
}

}  // namespace tessary::ziparchive
