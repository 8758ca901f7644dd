/*
 * Checks the Base64 encoder and decoder against fixed vectors and against the base64 tool. The
 * encoder's last argument selects one unbroken line; without it the text is wrapped at 64
 * characters and ends in a newline. The decoder must take both forms.
 */
#include "base/codec/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64_encode(plain.data(), unsigned(plain.size()), true), coded);
    EXPECT_EQ(base64_encode(plain.data(), unsigned(plain.size()), false), coded + "\n");
    for (const std::string& text : {coded, coded + "\n"}) {
      std::vector<unsigned char> out;
      ASSERT_EQ(base64_decode(text, out), int(plain.size()));
      // The buffer keeps the length of the text, padding and newline included: "Zg==" leaves 4
      // elements though 1 byte was decoded. Only the returned count tells where the data ends.
      EXPECT_EQ(out.size(), text.size());
      EXPECT_EQ(std::string(out.begin(), out.begin() + plain.size()), plain);
    }
  }
  EXPECT_EQ(base64_encode("abc", 3, false), "YWJj\n");
  EXPECT_EQ(base64_encode("abc", 3, true), "YWJj");
}

TEST(Base64, LongInputMatchesCoreutilsAndRoundTrips) {
  if (!have_tool("base64")) GTEST_SKIP() << "base64 tool not installed";
  std::mt19937 rng(4);
  // 1000 is 333 * 3 + 1, so the text ends in two padding characters, and its 1336 characters leave
  // a short last line.
  std::string data(1000, '\0');
  for (char& c : data) c = char(rng());
  TempDir dir;
  write_file(dir.file("in"), data);
  ProcessResult wrapped = run_shell("base64 -w 64 " + dir.file("in"));
  ProcessResult flat = run_shell("base64 -w 0 " + dir.file("in"));
  ASSERT_EQ(wrapped.status, 0);
  std::string lines = base64_encode(data.data(), unsigned(data.size()), false);
  std::string one = base64_encode(data.data(), unsigned(data.size()), true);
  EXPECT_EQ(lines, wrapped.out);
  EXPECT_EQ(one, flat.out);
  for (const std::string& text : {lines, one}) {
    std::vector<unsigned char> out;
    ASSERT_EQ(base64_decode(text, out), int(data.size()));
    EXPECT_EQ(std::string(out.begin(), out.begin() + data.size()), data);
  }
}

}  // namespace
