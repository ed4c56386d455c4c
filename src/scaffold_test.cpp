/*
 * Runs the scaffolder against temporary folders and checks what it leaves on disk. One test
 * compares whole files for each platform, and another feeds in awkward names and reads them back
 * through small parsers for TOML, the Rust heading and XML. Those parsers are written separately
 * from the escapers, so a mistake in an escaper shows up as a value that does not survive the
 * round trip. The remaining tests cover refusal and failure, including that nothing was written.
 */
#include "scaffold.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/testsupport.hpp"
#include "text/text.hpp"

namespace {

namespace fs = std::filesystem;
using project::PlatformType;
using testsupport::read_file;

// Reads the TOML basic string that is the whole value of `key` in `[section]`;
// nothing when the line is missing or the string is malformed.
std::optional<std::string> toml_string(std::string_view toml, std::string_view section, std::string_view key) {
  // Section tracking matters because "name" occurs under both [application] and [bundle] in
  // Dioxus.toml.
  bool inside = false;
  for (auto line : text::lines(toml)) {
    if (line.starts_with('[')) {
      // The whole line is compared, so a longer section name that begins the same way does not
      // match.
      inside = line == "[" + std::string(section) + "]";
      continue;
    }
    // The opening quote is part of the prefix, so scanning starts at the first character of the
    // value.
    std::string prefix = std::string(key) + " = \"";
    if (!inside || !line.starts_with(prefix)) continue;
    std::string out;
    for (std::size_t i = prefix.size(); i < line.size(); ++i) {
      char c = line[i];
      // An unescaped quote ends the string and must be the last character of the line. A quote the
      // writer forgot to escape therefore gives no value instead of a shortened one.
      if (c == '"') return i + 1 == line.size() ? std::optional(out) : std::nullopt;
      // The cast keeps the bytes of € (0xE2 0x82 0xAC) from counting as negative where char is
      // signed. A raw tab is refused as well, since the writer is expected to produce \t.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      // Steps onto the character after the backslash; a line that ends there has an incomplete
      // escape.
      if (++i == line.size()) return std::nullopt;
      switch (line[i]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          text::append(out, static_cast<char32_t>(std::stoul(std::string(line.substr(i + 1, 4)), nullptr, 16)));
          i += 4;
          break;
        default:
          return std::nullopt;
      }
    }
    // The line ran out before a closing quote.
    return std::nullopt;
  }
  return std::nullopt;
}

// Reads back the `h1 { "..." }` literal of main.rs as rsx! shows it.
std::optional<std::string> rsx_heading(std::string_view main_rs) {
  for (auto line : text::lines(main_rs)) {
    // These must match the layout main_rs writes, including the twelve spaces. The closing quote
    // belongs to `close`, so it is cut off and any bare quote left in the literal is an error.
    std::string_view open = "            h1 { \"", close = "\" }";
    if (!line.starts_with(open) || !line.ends_with(close)) continue;
    auto lit = line.substr(open.size(), line.size() - open.size() - close.size());
    std::string out;
    for (std::size_t i = 0; i < lit.size(); ++i) {
      char c = lit[i];
      if (c == '"') return std::nullopt;  // an unescaped quote would end the literal early
      if (c == '\\') {
        // Only \n and \t change meaning; any other escaped character stands for itself, which
        // covers \" and \\. Using at() makes a trailing backslash throw rather than read past the
        // end.
        char e = lit.at(++i);
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else if (c == '{' || c == '}') {
        // A doubled brace gives one brace and the second is skipped, so {{x}} reads back as {x}.
        if (i + 1 >= lit.size() || lit[i + 1] != c) return std::nullopt;  // a lone brace is a format argument
        out += c;
        ++i;
      } else {
        out += c;
      }
    }
    return out;
  }
  return std::nullopt;
}

// The ampersand is restored last. Done first, &amp;lt; would turn into &lt; and then into <,
// although the text it stands for is &lt;.
std::string xml_unescape(std::string s) {
  s = text::replace_all(s, "&lt;", "<");
  s = text::replace_all(s, "&gt;", ">");
  return text::replace_all(s, "&amp;", "&");
}

}  // namespace

TEST(Scaffold, WritesTheAppForEachPlatform) {
  struct Case {
    PlatformType platform;
    const char* features;
    const char* default_platform;
    bool ios_files;
  };
  // The four rows cover every feature list, and show that the iOS files depend on the platform
  // rather than on "mobile": Android shares that feature yet gets neither file.
  for (auto c : {Case{PlatformType::Desktop, R"(["desktop"])", "desktop", false},
                 {PlatformType::Ios, R"(["mobile"])", "mobile", true},
                 {PlatformType::Android, R"(["mobile"])", "mobile", false},
                 {PlatformType::IosAndroid, R"(["mobile", "router"])", "mobile", true}}) {
    // A fresh parent per row, since the second row would otherwise meet a folder that is already
    // filled and be refused.
    testsupport::TempDir parent;
    auto dir = parent / "deeper/harbor_app";  // missing parents are made too
    ASSERT_TRUE(scaffold::scaffold_new_project(dir, "Harbor App", "harbor_app", "com.example.harbor", c.platform));
    auto name = project::platform_type_name(c.platform);

    EXPECT_EQ(read_file(dir / "Cargo.toml"),
              "[package]\nname = \"harbor_app\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n"
              "dioxus = { version = \"0.6\", features = " +
                  std::string(c.features) + " }\n")
        << name;
    EXPECT_EQ(read_file(dir / "Dioxus.toml"),
              "[application]\nname = \"harbor_app\"\ndefault_platform = \"" + std::string(c.default_platform) +
                  "\"\n\n[web.app]\ntitle = \"Harbor App\"\n\n[web.resource]\nstyle = []\nscript = []\n\n"
                  "[bundle]\nidentifier = \"com.example.harbor\"\npublisher = \"Quellory\"\n"
                  "icon = [\"assets/icon.png\"]\nname = \"Harbor App\"\n")
        << name;
    EXPECT_EQ(read_file(dir / "src/main.rs"),
              "use dioxus::prelude::*;\n\nfn main() {\n    dioxus::launch(App);\n}\n\n#[component]\n"
              "fn App() -> Element {\n    rsx! {\n        div {\n            h1 { \"Harbor App\" }\n"
              "            p { \"Hello, world!\" }\n        }\n    }\n}\n")
        << name;
    EXPECT_EQ(read_file(dir / ".gitignore"), "/target\ndravenholt.json\n.env\n") << name;
    EXPECT_TRUE(fs::is_directory(dir / "assets") && fs::is_empty(dir / "assets")) << name;
    // Comparing with the flag checks both directions: the file must be present for iOS targets and
    // absent for the rest.
    EXPECT_EQ(fs::exists(dir / "Entitlements.plist"), c.ios_files) << name;
    EXPECT_EQ(fs::exists(dir / "build_number.txt"), c.ios_files) << name;
    if (c.ios_files) {
      EXPECT_EQ(read_file(dir / "build_number.txt"), "1\n");
      EXPECT_EQ(read_file(dir / "Entitlements.plist"),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\">\n<dict>\n"
                "\t<key>application-identifier</key>\n\t<string>com.example.harbor</string>\n"
                "\t<key>get-task-allow</key>\n\t<false/>\n</dict>\n</plist>\n");
    }
  }
}

TEST(Scaffold, EscapesNamesForEveryFormat) {
  testsupport::TempDir parent;
  auto dir = parent / "odd";
  // Combines characters special to TOML, to Rust strings and to rsx! with a tab and a multi-byte
  // character, so one name exercises several escapes together.
  std::string name = "My \"App\" {x} \\ & <b> \t€";
  std::string slug = "odd\"slug";
  // The quote needs escaping in Dioxus.toml but stays as it is in the plist, so the same value
  // checks two different rules.
  std::string id = "com.example.<&>\"";
  ASSERT_TRUE(scaffold::scaffold_new_project(dir, name, slug, id, PlatformType::Ios));
  auto cargo = read_file(dir / "Cargo.toml");
  auto dioxus = read_file(dir / "Dioxus.toml");
  EXPECT_EQ(toml_string(cargo, "package", "name"), slug);
  EXPECT_EQ(toml_string(dioxus, "application", "name"), slug);
  EXPECT_EQ(toml_string(dioxus, "web.app", "title"), name);
  EXPECT_EQ(toml_string(dioxus, "bundle", "name"), name);
  EXPECT_EQ(toml_string(dioxus, "bundle", "identifier"), id);
  EXPECT_EQ(rsx_heading(read_file(dir / "src/main.rs")), name);

  auto plist = read_file(dir / "Entitlements.plist");
  // The 8 is the length of "<string>". Taking the first match is enough because the plist has a
  // single string element.
  auto open = plist.find("<string>") + 8, close = plist.find("</string>");
  auto raw = plist.substr(open, close - open);
  // Checked before unescaping, which would accept a raw angle bracket and hide a missing escape.
  EXPECT_EQ(raw.find_first_of("<>"), std::string::npos);
  EXPECT_EQ(xml_unescape(raw), id);
}

TEST(Scaffold, NeverWritesIntoAFolderThatHoldsSomething) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "Cargo.toml", "mine");
  auto r = scaffold::scaffold_new_project(dir.path(), "A", "a", "com.a", PlatformType::Ios);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), dir.path().string() + " already exists and is not empty");
  // Both the old content and the absence of "src" are checked, which shows that the refusal comes
  // before any directory is made.
  EXPECT_EQ(read_file(dir / "Cargo.toml"), "mine");
  EXPECT_FALSE(fs::exists(dir / "src"));

  testsupport::TempDir empty;  // an existing empty folder is fine
  EXPECT_TRUE(scaffold::scaffold_new_project(empty.path(), "A", "a", "com.a", PlatformType::Android));
  EXPECT_EQ(read_file(empty / "Cargo.toml").substr(0, 9), "[package]");
}

TEST(Scaffold, ReportsAFolderItCannotCreate) {
  testsupport::TempDir parent;
  // A regular file stands where a parent folder is needed, so the emptiness check passes and the
  // error comes from creating "src".
  testsupport::write_file(parent / "file", "");
  auto r = scaffold::scaffold_new_project(parent / "file/app", "A", "a", "com.a", PlatformType::Ios);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot create src/: Not a directory");

  // Placed after the first half so that this half still runs as root; the skip leaves the test
  // function here.
  if (testsupport::superuser_ignores_permissions()) GTEST_SKIP() << "root ignores folder permissions";
  // Mode 0500 allows entering and listing the folder but not creating anything in it.
  chmod(parent.path().c_str(), 0500);
  auto denied = scaffold::scaffold_new_project(parent / "app", "A", "a", "com.a", PlatformType::Ios);
  // Restored before the assertion, which returns on failure and would leave the folder without
  // write permission.
  chmod(parent.path().c_str(), 0700);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Cannot create src/: Permission denied");
  EXPECT_FALSE(fs::exists(parent / "app"));
}
