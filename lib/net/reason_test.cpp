#include "net/reason.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Reason, IsOneShortLineWhateverTheServiceSent) {
  const std::string page =
      "<!DOCTYPE html>\n<html><head><style>body { color: red }</style>\n<title>502 Bad\n  Gateway</title>"
      "</head><body><h1>502</h1>" +
      std::string(264 * 1024, 'x') + "</body></html>";
  struct Case {
    const char* name;
    std::string body;
    std::string reason;
  } cases[] = {
      {"an HTML page", page, "502 Bad Gateway"},
      {"an HTML page without a title", "<html><body>\n<p>Down for\tmaintenance</p></body></html>",
       "Down for maintenance"},
      {"JSON", R"({"detail": "Invalid key"})", R"({"detail": "Invalid key"})"},
      {"lines of text", "first\r\nsecond\n\n third ", "first second third"},
      {"empty", "", ""},
      {"long text", std::string(300, 'a'), std::string(200, 'a') + "…"},
      {"long text of wide characters", repeated("\u00e9", 300), repeated("\u00e9", 200) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.body), c.reason) << c.name;
}

TEST(LogExcerpt, KeepsAFewKilobytesAndSaysHowMuchThereWas) {
  EXPECT_EQ(log_excerpt("short"), "short");
  EXPECT_EQ(log_excerpt(std::string(kLogExcerptBytes, 'x')), std::string(kLogExcerptBytes, 'x'));
  const std::string big = "\u00e9" + std::string(kLogExcerptBytes, 'y');  // a character across the cut
  EXPECT_EQ(log_excerpt(big), "\u00e9" + std::string(kLogExcerptBytes - 2, 'y') + "… (4098 bytes in all)");
}

}  // namespace
}  // namespace net
