/*
 * Checks the address filter with a table of inputs, and the opening with a script that takes the
 * opener's place on the search path. The script notes its arguments in a file, which the test then
 * reads back.
 */
#include "desktop_kit/browser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testsupport/testsupport.hpp"

namespace desktop_kit::browser {
namespace {

TEST(IsWebUrl, TakesTrimmedHttpAddressesWithoutRefusedCharacters) {
  struct Case {
    const char* text;
    bool web;
  };
  for (auto c : {Case{"https://quellory.com/en/apps/dravenholt", true},
                 {"  http://example.com/a?b=c&d  ", true},
                 {"HTTPS://EXAMPLE.COM", true},
                 {"https://", true},
                 {"\u00A0https://x\u3000", true},  // Unicode white space around it
                 {"https://x y", false},
                 {"https://x\ty", false},
                 {"https://x\ny", false},
                 {"https://x\u2028y", false},
                 {"https://x/?q=<script>", false},
                 {"https://x/\"", false},
                 {"https://x/'", false},
                 {"https://x/`", false},
                 {"https://x/|", false},
                 {"https://x/^", false},
                 {"https://x/>", false},
                 {"ftp://x", false},
                 {"mailto:a@b", false},
                 {"file:///etc/passwd", false},
                 {"/https://x", false},
                 {"https:/x", false},
                 {"", false},
                 {"   ", false}})
    EXPECT_EQ(is_web_url(c.text), c.web) << c.text;
}

TEST(Open, HandsTheTrimmedAddressToTheSystemOpenerAndRefusesOthers) {
  testsupport::TempDir dir;
  const auto seen = dir / "seen.txt";
  // Writes the argument count and the first argument, so "1|" shows that the address arrived
  // whole, its "&" untouched by a shell.
  testsupport::write_script(dir / "bin", "xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + seen.string() + "'");
  auto path = testsupport::prepend_path(dir / "bin");

  // The refused calls share the file with the accepted one, so a line from either would break the
  // exact comparison below.
  EXPECT_FALSE(open("javascript:alert(1)"));
  EXPECT_FALSE(open("  https://quellory.com/a b  "));
  EXPECT_TRUE(open("  https://quellory.com/x?y=1&z  "));
  // The command runs on another thread, so the file is polled: 500 waits of 10 ms, about 5
  // seconds, before the comparison fails.
  for (int i = 0; i < 500 && testsupport::read_file(seen).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testsupport::read_file(seen), "1|https://quellory.com/x?y=1&z\n");
}

}  // namespace
}  // namespace desktop_kit::browser
