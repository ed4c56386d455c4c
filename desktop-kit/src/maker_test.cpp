/*
 * Checks the URL gate against a table of accepted and refused addresses, and the download origin
 * with its environment variable unset and then set.
 */
#include "desktop_kit/maker.hpp"

#include <gtest/gtest.h>

#include "testsupport/testsupport.hpp"

namespace desktop_kit::maker {
namespace {

TEST(MayRequest, HttpsAnywhereAndPlainHttpOnlyToThisComputer) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Several refused rows only look local: a host that continues past the loopback digits, one
  // placed before an "@", and one after a "#", where the authority has already ended.
  for (auto c : {Case{"https://quellory.com/downloads/notice.json", true},
                 {"HTTPS://quellory.com", true},
                 {"http://127.0.0.1:8123/downloads/notice.json", true},
                 {"http://localhost/x", true},
                 {"http://[::1]:99/x", true},
                 {"http://127.0.0.1", true},
                 {"http://quellory.com/x", false},
                 {"http://127.0.0.1.evil.test/x", false},
                 {"http://127.0.0.1@evil.test/x", false},
                 {"http://evil.test#@127.0.0.1", false},
                 {"http://127.0.0.1:80x/", false},
                 {"ftp://127.0.0.1/", false},
                 {"", false}})
    EXPECT_EQ(may_request(c.url), c.allowed) << c.url;
}

TEST(DownloadOrigin, TakesTheEnvironmentWithoutTrailingSlash) {
  {
    // The braces end this object's life before the next one for the same variable is made.
    testsupport::ScopedEnv unset("QUELLORY_DOWNLOAD_ORIGIN", std::nullopt);
    EXPECT_EQ(download_origin(), "https://quellory.com");
  }
  testsupport::ScopedEnv set("QUELLORY_DOWNLOAD_ORIGIN", "http://127.0.0.1:9/");
  EXPECT_EQ(download_origin(), "http://127.0.0.1:9");
}

}  // namespace
}  // namespace desktop_kit::maker
