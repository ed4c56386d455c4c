/*
 * Checks how a single value is read from Gradle Kotlin script text, without running Gradle.
 */
#include "workspace/verify.hpp"

#include <gtest/gtest.h>

using workspace::verify::gradle_value;

TEST(GradleValue, ReadsTheFirstKeyEqualsValueLine) {
  // The traps: CRLF endings, a `val` line that only contains the key, a second versionName that
  // must lose to the first, and a value holding "=" itself.
  const char* kts =
      "android {\r\n"
      "    namespace = \"com.example.app\"\r\n"
      "    val applicationId = \"not.this\"\n"
      "    defaultConfig {\n"
      "        applicationId = \"com.example.app\"\n"
      "        versionCode=7\n"
      "        versionName = \"1.4.2\"\n"
      "        versionName = \"2.0\"\n"
      "        minSdk =\n"
      "        targetSdk 35\n"
      "        manifestPlaceholders[\"a\"] = \"b=c\"\n"
      "    }\n"
      "}\n";
  struct Case {
    const char* key;
    std::optional<std::string> out;
  };
  // A key with nothing after its "=" gives an empty value; one without "=" gives none, as does a
  // key in another letter case.
  for (const auto& c : {
           Case{"applicationId", "com.example.app"},
           {"namespace", "com.example.app"},
           {"versionCode", "7"},
           {"versionName", "1.4.2"},
           {"minSdk", ""},
           {"targetSdk", std::nullopt},
           {"manifestPlaceholders[\"a\"]", "b=c"},
           {"VersionCode", std::nullopt},
       })
    EXPECT_EQ(gradle_value(kts, c.key), c.out) << c.key;
}
