#pragma once
// Multipart bodies, bodies streamed from files as the transfer reads them, and media-type parsing
// of header values such as Content-Disposition.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/client.h"

namespace tessary::http {

// Writes a multipart body part by part into a sink.
class MultipartWriter {
 public:
  using Sink = std::function<Result<void>(std::string_view)>;
  // Picks a random boundary.
  explicit MultipartWriter(Sink sink);

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=..."
  std::string FormDataContentType() const;

  // Starts a part with the given header fields; its content follows through Write.
  Result<void> CreatePart(const std::vector<std::pair<std::string, std::string>>& header);
  // Content-Disposition: form-data; name="<name>"
  Result<void> CreateFormField(std::string_view name);
  // A file part: form-data with a file name and Content-Type application/octet-stream.
  Result<void> CreateFormFile(std::string_view field, std::string_view file_name);
  Result<void> Write(std::string_view data);
  // Writes the closing boundary.
  Result<void> Close();

 private:
  Sink sink_;
  std::string boundary_;
  bool first_ = true;
  bool closed_ = false;
};

// A request body made of bytes held in memory and whole files read from disk, sent in order as
// the transport pulls it, so that memory is bounded by the transport's buffer and not by the
// files. Open gives a fresh reader over the same bytes as often as asked: the body can be sent
// again after a session refresh, and the transport can rewind it when it re-sends a request on a
// new connection. Each file is re-read from disk for every reader.
class StreamedBody {
 public:
  void Append(std::string_view bytes);
  // Adds the whole of the regular file at `path`. A missing file, or one that is not a regular
  // file (a FIFO or a device would hang or never end), fails here, before any request. A file
  // whose size differs when a reader opens it, or that ends early, fails the reading: the length
  // of the body is fixed once it is made.
  Result<void> AppendFile(const std::string& path);
  std::int64_t Length() const { return length_; }
  Result<std::unique_ptr<BodyReader>> Open() const;

 private:
  struct Piece {
    std::string bytes;  // the content, or the path of a file
    bool file = false;
    std::int64_t size = 0;
  };
  std::vector<Piece> pieces_;
  std::int64_t length_ = 0;
};

// Makes `body` the body of `req`: replayable and of known length.
void SetStreamedBody(Request& req, std::shared_ptr<const StreamedBody> body);

struct MediaType {
  std::string type;                           // lower-cased, e.g. "attachment" or "text/html"
  std::map<std::string, std::string> params;  // keys lower-cased
};
// Parses "type; key=value; key=\"quoted value\"". Fails on an empty value, a malformed
// parameter or a duplicate parameter.
Result<MediaType> ParseMediaType(std::string_view value);

}  // namespace tessary::http
