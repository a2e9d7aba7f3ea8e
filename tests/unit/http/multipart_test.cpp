#include "http/multipart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"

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

TEST(StreamedBody, ReadsBytesAndFilesInOrderAsOftenAsOpened) {
  testing::TempDir dir;
  std::string content(100000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(testing::WriteFile(dir.Join("a.bin"), content));
  ASSERT_TRUE(testing::WriteFile(dir.Join("empty"), ""));

  StreamedBody body;
  body.Append("head;");
  body.Append("more;");
  ASSERT_TRUE(body.AppendFile(dir.Join("a.bin")));
  ASSERT_TRUE(body.AppendFile(dir.Join("empty")));
  body.Append(";tail");
  const std::string want = "head;more;" + content + ";tail";
  EXPECT_EQ(body.Length(), static_cast<std::int64_t>(want.size()));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto r = body.Open();
    ASSERT_TRUE(r) << r.error().Message();
    auto all = ReadAll(**r);
    ASSERT_TRUE(all) << all.error().Message();
    EXPECT_TRUE(*all == want);
  }
}

TEST(StreamedBody, RefusesWhatIsNotARegularFileByName) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir.Join("sub"));
  struct Case {
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {dir.Join("fifo"), dir.Join("fifo") + " is not a regular file"},
      {dir.Join("sub"), dir.Join("sub") + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {dir.Join("nope"), "open " + dir.Join("nope") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StreamedBody body;
    auto r = body.AppendFile(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(body.Length(), 0);
  }
}

TEST(StreamedBody, AFileThatChangesFailsTheReadingInsteadOfSendingOtherBytes) {
  testing::TempDir dir;
  const std::string path = dir.Join("f.bin");
  ASSERT_TRUE(testing::WriteFile(path, std::string(50000, 'a')));
  StreamedBody body;
  ASSERT_TRUE(body.AppendFile(path));

  // Shrunk while a reader is at it: the body ends early, which the promised length forbids.
  auto reader = body.Open();
  ASSERT_TRUE(reader);
  ASSERT_EQ(::truncate(path.c_str(), 10000), 0);
  auto got = ReadAll(**reader);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), path + " changed while it was being sent");

  // Of another size when opened again.
  auto again = body.Open();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), path + " changed while it was being sent");

  // Back at its size: it is sent, and what is appended once the reader is open is not.
  ASSERT_TRUE(testing::WriteFile(path, std::string(50000, 'b')));
  auto third = body.Open();
  ASSERT_TRUE(third);
  std::ofstream(path, std::ios::app) << "appended";
  auto all = ReadAll(**third);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, std::string(50000, 'b'));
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
