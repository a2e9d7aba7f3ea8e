#include "archive.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace emulator {

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) return "";
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    zip_source_free(src);
    return "";
  }
  zip_source_keep(src);
  // An archive missing one of its files would pass for a whole one; none is better.
  bool added = true;
  for (const auto& [name, data] : files) {
    zip_source_t* fs = zip_source_buffer(za, data.data(), data.size(), 0);
    if (fs == nullptr || zip_file_add(za, name.c_str(), fs, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      if (fs != nullptr) zip_source_free(fs);
      added = false;
      break;
    }
  }
  std::string out;
  // zip_close frees the archive only when it succeeds; a failed one is still discarded here.
  if (!added || zip_close(za) != 0) {
    zip_discard(za);
  } else if (zip_source_open(src) == 0) {
    char buf[8192];
    zip_int64_t n;
    while ((n = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    if (n < 0) out.clear();
    zip_source_close(src);
  }
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

bool ReadZip(std::string_view bytes, const EntryFilter& want, std::vector<ArchiveEntry>* out,
             std::string* error) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &err);
  if (za == nullptr) {
    *error = std::string("not a zip archive: ") + zip_error_strerror(&err);
    if (src != nullptr) zip_source_free(src);
    zip_error_fini(&err);
    return false;
  }
  zip_error_fini(&err);
  bool ok = true;
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxArchiveEntries) {
    *error = "zip archive has more than " + std::to_string(kMaxArchiveEntries) + " entries";
    zip_discard(za);
    return false;
  }
  std::size_t total = 0;
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) continue;
    std::string name = raw;
    if (name.empty() || name.back() == '/' || !want(name)) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || st.size > kMaxArchiveEntryBytes) {
      *error = "zip entry " + name + " is too large or unreadable";
      ok = false;
      break;
    }
    if (st.size > kMaxArchiveReadBytes - total) {
      *error =
          "zip archive holds more than " + std::to_string(kMaxArchiveReadBytes >> 20) + " MiB of manifests";
      ok = false;
      break;
    }
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (f == nullptr) {
      *error = "cannot read zip entry " + name;
      ok = false;
      break;
    }
    ArchiveEntry e{name, {}};
    char buf[8192];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
      e.data.append(buf, static_cast<std::size_t>(n));
      if (e.data.size() > kMaxArchiveEntryBytes) break;
    }
    zip_fclose(f);
    // The stated size may lie; what was read counts.
    if (n < 0 || e.data.size() > kMaxArchiveEntryBytes || e.data.size() > kMaxArchiveReadBytes - total) {
      *error = "cannot read zip entry " + name;
      ok = false;
      break;
    }
    total += e.data.size();
    out->push_back(std::move(e));
  }
  zip_discard(za);
  return ok;
}

namespace {

// Reads an archive front to back, inflating it on the way when it is gzipped, so that a large
// upload is walked without being unpacked in memory.
class Reader {
 public:
  Reader(std::string_view data, bool gzipped) : data_(data), gzipped_(gzipped) {
    if (gzipped_) {
      std::memset(&zs_, 0, sizeof zs_);
      // 16 + MAX_WBITS: a gzip wrapper, not a raw zlib stream.
      ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
      zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data()));
      zs_.avail_in = static_cast<uInt>(data_.size());
    }
  }
  ~Reader() {
    if (gzipped_ && ok_) inflateEnd(&zs_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads exactly `n` bytes into `out` (or drops them when `out` is null); false at the end of
  // the input or when the stream is damaged.
  bool read(char* out, std::size_t n) {
    while (n > 0) {
      if (pos_ == buf_.size() && !fill()) return false;
      std::size_t k = std::min(n, buf_.size() - pos_);
      if (out != nullptr) {
        std::memcpy(out, buf_.data() + pos_, k);
        out += k;
      }
      pos_ += k;
      n -= k;
    }
    return true;
  }
  bool damaged() const { return damaged_; }

 private:
  bool fill() {
    buf_.clear();
    pos_ = 0;
    if (!gzipped_) {
      if (raw_pos_ >= data_.size()) return false;
      std::size_t k = std::min<std::size_t>(1 << 16, data_.size() - raw_pos_);
      buf_.assign(data_.data() + raw_pos_, k);
      raw_pos_ += k;
      return true;
    }
    if (!ok_ || done_) return false;
    buf_.resize(1 << 16);
    zs_.next_out = reinterpret_cast<Bytef*>(buf_.data());
    zs_.avail_out = static_cast<uInt>(buf_.size());
    int rc = inflate(&zs_, Z_NO_FLUSH);
    buf_.resize(buf_.size() - zs_.avail_out);
    inflated_ += buf_.size();
    if (rc == Z_STREAM_END) {
      done_ = true;
    } else if (rc != Z_OK || inflated_ > kMaxInflatedBytes || (buf_.empty() && zs_.avail_in == 0)) {
      damaged_ = true;
      done_ = true;
    }
    return !buf_.empty();
  }

  std::string_view data_;
  bool gzipped_;
  z_stream zs_{};
  bool ok_ = true, done_ = false, damaged_ = false;
  std::size_t raw_pos_ = 0, inflated_ = 0;
  std::string buf_;
  std::size_t pos_ = 0;
};

// A numeric tar header field: octal text, or big-endian binary when its first bit is set.
std::uint64_t tarNumber(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  if (static_cast<unsigned char>(p[0]) & 0x80) {
    for (std::size_t i = 1; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
  }
  for (std::size_t i = 0; i < n && p[i] != '\0'; ++i) {
    if (p[i] >= '0' && p[i] <= '7') v = v * 8 + static_cast<std::uint64_t>(p[i] - '0');
  }
  return v;
}

// The "path" record of a pax extended header ("<length> path=<value>\n" records, the length
// counting the whole record).
std::string paxPath(const std::string& pax) {
  std::size_t pos = 0;
  while (pos < pax.size()) {
    std::size_t space = pax.find(' ', pos);
    if (space == std::string::npos || space == pos) break;
    std::size_t len = 0;
    for (std::size_t i = pos; i < space; ++i) {
      if (pax[i] < '0' || pax[i] > '9') return "";
      len = len * 10 + static_cast<std::size_t>(pax[i] - '0');
      if (len > pax.size()) return "";
    }
    // A record holds at least its length, the space and the newline, so every step moves on.
    if (len < space - pos + 2 || len > pax.size() - pos) break;
    std::string record = pax.substr(space + 1, pos + len - space - 2);
    if (record.rfind("path=", 0) == 0) return record.substr(5);
    pos += len;
  }
  return "";
}

}  // namespace

bool ReadTar(std::string_view bytes, bool gzipped, const EntryFilter& want, std::vector<ArchiveEntry>* out,
             std::string* error) {
  Reader in(bytes, gzipped);
  std::string long_name;
  char hdr[512];
  std::size_t entries = 0, total = 0;
  while (true) {
    if (++entries > kMaxArchiveEntries) {
      *error = "tar archive has more than " + std::to_string(kMaxArchiveEntries) + " entries";
      return false;
    }
    if (!in.read(hdr, sizeof hdr)) {
      // Some writers end the archive without the two zero blocks.
      if (in.damaged()) *error = "damaged gzip stream";
      return !in.damaged();
    }
    if (std::all_of(hdr, hdr + sizeof hdr, [](char c) { return c == '\0'; })) return true;
    std::string name(hdr, strnlen(hdr, 100));
    if (std::memcmp(hdr + 257, "ustar", 5) == 0 && hdr[345] != '\0') {
      name = std::string(hdr + 345, strnlen(hdr + 345, 155)) + "/" + name;
    }
    std::uint64_t size = tarNumber(hdr + 124, 12);
    std::uint64_t padded = (size + 511) / 512 * 512;
    if (size > bytes.size() * (gzipped ? 1100 : 1) + 512) {
      *error = "damaged tar header";
      return false;
    }
    char type = hdr[156];
    bool regular = type == '0' || type == '\0' || type == '7';
    // Long names come in a header of their own before the entry they name.
    bool name_record = type == 'L' || type == 'x';
    if (name_record) {
      if (size > kMaxArchiveEntryBytes) {
        *error = "tar name record too large";
        return false;
      }
      std::string text(size, '\0');
      if (!in.read(text.data(), size) || !in.read(nullptr, padded - size)) break;
      long_name = type == 'L' ? std::string(text.c_str()) : paxPath(text);
      continue;
    }
    if (!long_name.empty()) name = long_name;
    long_name.clear();
    if (regular && want(name)) {
      if (size > kMaxArchiveEntryBytes) {
        *error = "tar entry " + name + " is too large";
        return false;
      }
      if (size > kMaxArchiveReadBytes - total) {
        *error =
            "tar archive holds more than " + std::to_string(kMaxArchiveReadBytes >> 20) + " MiB of manifests";
        return false;
      }
      total += size;
      ArchiveEntry e{name, std::string(size, '\0')};
      if (!in.read(e.data.data(), size) || !in.read(nullptr, padded - size)) break;
      out->push_back(std::move(e));
      continue;
    }
    if (!in.read(nullptr, padded)) break;
  }
  *error = in.damaged() ? "damaged gzip stream" : "truncated tar archive";
  return false;
}

}  // namespace emulator
