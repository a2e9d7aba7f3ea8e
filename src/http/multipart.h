#pragma once
// Multipart bodies, a pipe that lets one task write a request body while the transfer reads
// it, and media-type parsing of header values such as Content-Disposition.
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

// A synchronous in-memory pipe: Write blocks until the reader has taken the bytes (or the
// reading end is gone), so at most one chunk is held in memory.
class Pipe {
 public:
  struct Ends {
    std::shared_ptr<BodyReader> reader;
    std::shared_ptr<Pipe> writer;
  };
  static Ends Make();

  virtual ~Pipe() = default;
  virtual Result<void> Write(std::string_view data) = 0;
  // Ends the stream: the reader sees the end, or `err` when one is given.
  virtual void Close() = 0;
  virtual void CloseWithError(Error err) = 0;
  // Gives up on reading: a blocked or later Write fails, so that a writer task whose request
  // was never sent can end.
  virtual void CloseRead() = 0;
};

struct MediaType {
  std::string type;  // lower-cased, e.g. "attachment" or "text/html"
  std::map<std::string, std::string> params;  // keys lower-cased
};
// Parses "type; key=value; key=\"quoted value\"". Fails on an empty value, a malformed
// parameter or a duplicate parameter.
Result<MediaType> ParseMediaType(std::string_view value);

}  // namespace tessary::http
