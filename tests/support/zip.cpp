/*
 * Builds a zip in memory. An empty libzip buffer source receives the archive, each file is added
 * from its bytes with deflate at level 9, and after zip_close the same source is reopened and read
 * into a string.
 */
#include "support/zip.h"

#include <zip.h>

namespace tessary::testing {

std::string ZipOf(const std::vector<std::pair<std::string, std::string_view>>& files) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  // The archive is written into `src`, which must outlive zip_close to be read back.
  zip_source_keep(src);
  for (const auto& [name, data] : files) {
    // Flag 0 tells libzip not to free the caller's bytes.
    zip_source_t* fsrc = zip_source_buffer(za, data.data(), data.size(), 0);
    zip_int64_t idx = zip_file_add(za, name.c_str(), fsrc, ZIP_FL_OVERWRITE);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
  }
  zip_close(za);
  std::string out;
  zip_source_open(src);
  char buf[65536];
  zip_int64_t n;
  while ((n = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

}  // namespace tessary::testing
