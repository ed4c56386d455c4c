/*
 * Builds the text of each starter file in memory and writes the set into a folder that must be
 * missing or empty. Text builders pass caller-supplied names through an escaper for the target
 * format, so quoting is settled before anything reaches the disk. The entry function checks the
 * folder first, then makes the directories, then writes the files that must succeed, and last the
 * ones whose failure is tolerated. Errors travel up as results with a phrase in front saying which
 * step failed; there is no shared state.
 */
#include "scaffold.hpp"

#include <cstdio>
#include <system_error>

#include "base/files.hpp"
#include "text/text.hpp"

namespace scaffold {
namespace fs = std::filesystem;

namespace {

std::string hex_escape(const char* pattern, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, pattern, static_cast<unsigned>(c));
  return buf;
}

// A TOML basic string, quotes included.
std::string toml_string(std::string_view s) {
  // Works on decoded code points rather than bytes, so a character such as € is copied whole and
  // only ASCII specials are rewritten. The name a"b becomes "a\"b" with its outer quotes; callers
  // must not add quotes of their own.
  std::string out = "\"";
  for (char32_t c : text::decode(s)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += hex_escape("\\u%04X", c);
        else
          text::append(out, c);
    }
  }
  return out + "\"";
}

// A Rust string literal that `rsx!` also reads as a format string: braces doubled.
std::string rsx_string(std::string_view s) {
  std::string out = "\"";
  for (char32_t c : text::decode(s)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      // A single brace would open an interpolation: {x} would make the macro look for a variable
      // x. Doubled as {{x}}, it is shown as {x}.
      case '{':
        out += "{{";
        break;
      case '}':
        out += "}}";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += hex_escape("\\u{%X}", c);
        else
          text::append(out, c);
    }
  }
  return out + "\"";
}

// XML character data; control characters XML 1.0 cannot hold are left out.
std::string xml_text(std::string_view s) {
  std::string out;
  for (char32_t c : text::decode(s)) {
    switch (c) {
      // Each character is looked at once, so the & of an entity just added is not escaped again.
      // Quotes pass unchanged, which is correct between tags but would not be inside an attribute
      // value.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') text::append(out, c);
    }
  }
  return out;
}

std::string cargo_toml(std::string_view slug, project::PlatformType platform) {
  // Ios and Android both take the last branch, with "mobile" alone; the combined platform adds
  // "router".
  std::string_view features = platform == project::PlatformType::Desktop      ? R"(["desktop"])"
                              : platform == project::PlatformType::IosAndroid ? R"(["mobile", "router"])"
                                                                              : R"(["mobile"])";
  return "[package]\n"
         "name = " +
         toml_string(slug) +
         "\n"
         "version = \"0.1.0\"\n"
         "edition = \"2021\"\n"
         "\n"
         "[dependencies]\n"
         "dioxus = { version = \"0.6\", features = " +
         std::string(features) + " }\n";
}

std::string dioxus_toml(std::string_view app_name, std::string_view slug, std::string_view bundle_id,
                        project::PlatformType platform) {
  std::string_view default_platform = platform == project::PlatformType::Desktop ? "desktop" : "mobile";
  // The slug names the application, while the display name is used twice, as window title and as
  // bundle name. The fixed values carry their quotes in the literals, but the three arguments get
  // theirs from toml_string.
  return "[application]\n"
         "name = " +
         toml_string(slug) +
         "\n"
         "default_platform = \"" +
         std::string(default_platform) +
         "\"\n"
         "\n"
         "[web.app]\n"
         "title = " +
         toml_string(app_name) +
         "\n"
         "\n"
         "[web.resource]\n"
         "style = []\n"
         "script = []\n"
         "\n"
         "[bundle]\n"
         "identifier = " +
         toml_string(bundle_id) +
         "\n"
         "publisher = \"Quellory\"\n"
         "icon = [\"assets/icon.png\"]\n"
         "name = " +
         toml_string(app_name) + "\n";
}

std::string main_rs(std::string_view app_name) {
  // The name is the one variable part. The test finds the heading by its exact indentation and
  // spacing, so a change to that line's layout has to be made there too.
  return "use dioxus::prelude::*;\n"
         "\n"
         "fn main() {\n"
         "    dioxus::launch(App);\n"
         "}\n"
         "\n"
         "#[component]\n"
         "fn App() -> Element {\n"
         "    rsx! {\n"
         "        div {\n"
         "            h1 { " +
         rsx_string(app_name) +
         " }\n"
         "            p { \"Hello, world!\" }\n"
         "        }\n"
         "    }\n"
         "}\n";
}

std::string entitlements_plist(std::string_view bundle_id) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "\t<key>application-identifier</key>\n"
         "\t<string>" +
         xml_text(bundle_id) +
         "</string>\n"
         "\t<key>get-task-allow</key>\n"
         "\t<false/>\n"
         "</dict>\n"
         "</plist>\n";
}

bool holds_anything(const fs::path& folder) {
  // A missing folder or a path that is a regular file gives false here; the latter is then
  // reported when creating "src" under it fails.
  std::error_code ec;
  return fs::is_directory(folder, ec) && !fs::is_empty(folder, ec) && !ec;
}

// Puts the failed action before the cause, as in "Cannot create src/: Not a directory". Success
// passes through unchanged.
Result<void> step(Result<void> r, std::string_view what) {
  if (!r) return fail(std::string(what) + ": " + r.error());
  return {};
}

}  // namespace

Result<void> scaffold_new_project(const fs::path& folder, std::string_view app_name, std::string_view slug,
                                  std::string_view bundle_id, project::PlatformType platform) {
  // Writing over an existing project would replace its manifest and sources.
  if (holds_anything(folder)) return fail(folder.string() + " already exists and is not empty");
  // Creating "src" also creates `folder` and its missing parents, and it has to come before
  // main.rs is written into it.
  if (auto r = step(files::create_dirs(folder / "src"), "Cannot create src/"); !r) return r;
  if (auto r = step(files::create_dirs(folder / "assets"), "Cannot create assets/"); !r) return r;
  struct Required {
    fs::path path;
    std::string content;
    const char* name;
  };
  // All three texts are built before the first write. The loop stops at the first failure, and
  // files written before it stay in place.
  for (const auto& f : {Required{folder / "Cargo.toml", cargo_toml(slug, platform), "Cargo.toml"},
                        {folder / "Dioxus.toml", dioxus_toml(app_name, slug, bundle_id, platform), "Dioxus.toml"},
                        {folder / "src" / "main.rs", main_rs(app_name), "src/main.rs"}})
    if (auto r = step(files::write_atomic(f.path, f.content), std::string("Cannot write ") + f.name); !r) return r;

  // The folder was empty, so there is no `.gitignore` of the user's to keep.
  (void)files::write_atomic(folder / ".gitignore", "/target\ndravenholt.json\n.env\n");
  // Holds for Ios and IosAndroid; the other platforms get neither file.
  if (project::targets_ios(platform)) {
    (void)files::write_atomic(folder / "Entitlements.plist", entitlements_plist(bundle_id));
    (void)files::write_atomic(folder / "build_number.txt", "1\n");
  }
  return {};
}

}  // namespace scaffold
