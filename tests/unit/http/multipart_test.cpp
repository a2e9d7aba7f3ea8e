#include "http/multipart.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessary::http {
namespace {

TEST(MultipartWriter, WritesPartsBetweenBoundaries) {
  std::string out;
  MultipartWriter w([&](std::string_view s) -> Result<void> {
    out += s;
    return {};
  });
  const std::string b = w.Boundary();
  EXPECT_GE(b.size(), 30u);
  EXPECT_EQ(w.FormDataContentType(), "multipart/form-data; boundary=" + b);
  ASSERT_TRUE(w.CreateFormField("meta"));
  ASSERT_TRUE(w.Write(R"({"path":"/a"})"));
  ASSERT_TRUE(w.CreateFormFile("file", "deps \"x\".zip"));
  ASSERT_TRUE(w.Write("PK"));
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(out, "--" + b +
                     "\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{\"path\":\"/a\"}\r\n--" + b +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"deps \\\"x\\\".zip\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\nPK\r\n--" +
                     b + "--\r\n");
  EXPECT_FALSE(w.Write("late"));
  // Two writers do not share a boundary.
  MultipartWriter other([](std::string_view) -> Result<void> { return {}; });
  EXPECT_NE(other.Boundary(), b);
}

TEST(MultipartWriter, SinkFailureIsReturned) {
  MultipartWriter w([](std::string_view) -> Result<void> { return Fail(Error("disk full")); });
  auto r = w.CreateFormField("meta");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "disk full");
}

TEST(Pipe, StreamsFromWriterThreadAndCarriesItsError) {
  auto ends = Pipe::Make();
  std::thread writer([w = ends.writer] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(w->Write(std::string(1000, static_cast<char>('a' + i % 26))));
    w->Close();
  });
  auto all = ReadAll(*ends.reader);
  writer.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 100000u);
  EXPECT_EQ(all->substr(1000, 3), "bbb");

  auto failing = Pipe::Make();
  std::thread w2([w = failing.writer] {
    ASSERT_TRUE(w->Write("part"));
    w->CloseWithError(Error("failed to write file to body: gone"));
  });
  auto got = ReadAll(*failing.reader);
  w2.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "failed to write file to body: gone");
}

TEST(Pipe, WriterIsReleasedWhenReaderGoesAway) {
  auto ends = Pipe::Make();
  std::thread writer([w = ends.writer] {
    auto r = w->Write("nobody reads this");
    EXPECT_FALSE(r);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ends.reader.reset();
  writer.join();

  // A request that was never sent gives up on its body while the reader is still referenced.
  auto unsent = Pipe::Make();
  std::thread w2([w = unsent.writer] { EXPECT_FALSE(w->Write("never read")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  unsent.writer->CloseRead();
  w2.join();
  EXPECT_FALSE(unsent.writer->Write("later"));
}

TEST(ParseMediaType, TypesAndParameters) {
  auto cd = ParseMediaType(R"(attachment; filename="node_modules.zip")");
  ASSERT_TRUE(cd);
  EXPECT_EQ(cd->type, "attachment");
  EXPECT_EQ(cd->params.at("filename"), "node_modules.zip");

  auto ct = ParseMediaType(R"(Multipart/Mixed; Boundary=abc; name="a \"q\" b")");
  ASSERT_TRUE(ct);
  EXPECT_EQ(ct->type, "multipart/mixed");
  EXPECT_EQ(ct->params.at("boundary"), "abc");
  EXPECT_EQ(ct->params.at("name"), "a \"q\" b");

  EXPECT_TRUE(ParseMediaType("attachment")->params.empty());

  for (const char* bad : {"", "  ", "attachment; filename", "a; x=1; x=2", "text/", "a; x=\"open", "a; =v"}) {
    EXPECT_FALSE(ParseMediaType(bad)) << bad;
  }
}

}  // namespace
}  // namespace tessary::http
