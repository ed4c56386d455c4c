/*
 * Turns the output of command-line tools into pass-or-fail rows for a built Android bundle or iOS
 * package. Helpers that run a tool or read a file give back nothing or an empty object when that
 * fails, and the row builders turn this into a failing row. The bundle is read in place, signature
 * first and then manifest. The iOS package is unpacked first, and each later step reads the app
 * folder inside that temporary copy.
 */
#include "workspace/verify_packages.hpp"

#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "base/paths.hpp"
#include "proc/proc.hpp"
#include "text/text.hpp"
#include "workspace/profiles.hpp"
#include "workspace/signing.hpp"
#include "workspace/verify_packages_bundle.hpp"

namespace workspace::verify {

namespace fs = std::filesystem;

namespace {

// Nothing means the run itself gave an error. A non-zero exit status still gives the output, so a
// caller that cares must look at exit_code, as verify_ipa does for unzip.
std::optional<proc::Output> run_tool(std::string program, std::vector<std::string> args) {
  proc::Command cmd;
  cmd.program = std::move(program);
  cmd.args = std::move(args);
  auto out = proc::run(cmd);
  if (!out) return std::nullopt;
  return *out;
}

// The first eight bytes of a fingerprint ("AB:CD:…", 23 characters) and an ellipsis.
std::string short_fingerprint(std::string_view fingerprint) {
  return text::first_chars(fingerprint, 23) + "…";
}

// Takes the first "SHA256:" line, so "SHA256: AB:CD" gives "AB:CD". keytool prints no such line
// for an unsigned bundle, and that is how signature_row learns of it.
std::optional<std::string> bundle_fingerprint(const fs::path& aab) {
  auto out = run_tool(signing::jdk_tool("keytool").string(), {"-printcert", "-jarfile", aab.string()});
  if (!out) return std::nullopt;
  const std::string stdout_text = text::lossy(out->out);
  for (auto line : text::lines(stdout_text)) {
    auto t = text::trim(line);
    if (t.size() > 6 && t.starts_with("SHA256:")) return std::string(text::trim(t.substr(7)));
  }
  return std::nullopt;
}

// Without an upload fingerprint there is nothing to compare, so any fingerprint found passes and
// the text says how to get the comparison. The comparison ignores letter case, since hex digits
// may be written either way.
CredCheck signature_row(const std::optional<std::string>& found, std::optional<std::string_view> upload) {
  if (!found) return {"Signed", "Not signed — Play rejects unsigned bundles", false};
  const std::string shown = short_fingerprint(*found);
  if (!upload)
    return {"Signed", "SHA-256 " + shown + " (save the keystore password to compare it with your upload key)", true};
  if (text::ascii_iequals(*found, *upload)) return {"Signed with your upload key", "SHA-256 " + shown, true};
  return {"Signed with your upload key", "Signed by a different key (SHA-256 " + shown + ") — Play will reject it",
          false};
}

// An empty expected value never passes. When both values are empty the row fails with no detail,
// as there is nothing to name.
CredCheck mismatch_row(std::string label, const std::string& built, std::string_view expected) {
  if (!expected.empty() && built == expected) return {std::move(label), built, true};
  std::string detail;
  if (!built.empty() || !expected.empty()) detail = "Built as " + built + ", but the app is " + std::string(expected);
  return {std::move(label), std::move(detail), false};
}

// A fresh private folder for one IPA check, removed with everything in it.
class WorkDir {
 public:
  WorkDir() {
    std::string tmpl = (paths::temp_dir() / "dravenholt-ipa-check-XXXXXX").string();
    // mkdtemp writes the final name over the six X's in tmpl, so it needs a writable buffer. On
    // failure path_ stays empty, ok() is false and the destructor removes nothing.
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~WorkDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A copy's destructor would delete the folder while the other object still uses it.
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The first "*.app" entry of the unpacked Payload folder, in listing order.
std::optional<fs::path> app_in(const fs::path& payload) {
  // Errors go to ec instead of being thrown: a package without a Payload folder simply gives
  // nothing.
  std::error_code ec;
  fs::directory_iterator it(payload, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    if (it->path().extension() == ".app") return it->path();
  }
  return std::nullopt;
}

nlohmann::json info_plist(const fs::path& app) {
  auto out = run_tool("plutil", {"-convert", "json", "-o", "-", (app / "Info.plist").string()});
  if (!out) return nlohmann::json::object();
  // With exceptions off, output that is not JSON parses to a discarded value, which is no object,
  // so the caller gets an empty one and finds no keys.
  auto doc = nlohmann::json::parse(out->out, nullptr, false);
  return doc.is_object() ? doc : nlohmann::json::object();
}

std::optional<std::string> string_at(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

CredCheck distribution_row(const fs::path& app) {
  auto out = run_tool("codesign", {"-dvv", app.string()});
  std::string authority;
  if (out) {
    // codesign writes these details to stderr. The first Authority line names the signing
    // certificate itself and later ones its issuers, so the search stops at the first.
    const std::string err = text::lossy(out->err);
    for (auto line : text::lines(err)) {
      if (!line.starts_with("Authority=")) continue;
      authority = line.substr(10);
      break;
    }
  }
  if (authority.empty()) return {"Signed for distribution", "Not signed", false};
  bool ok = authority.starts_with("Apple Distribution") || authority.starts_with("iPhone Distribution");
  return {"Signed for distribution", authority, ok};
}

CredCheck profile_row(const fs::path& app, std::string_view expected_bundle_id) {
  auto profile = checks::read_profile(app / "embedded.mobileprovision");
  if (!profile) return {"Provisioning profile", "No embedded profile", false};
  std::string detail =
      profile->name + " · " + std::string(checks::profile_kind_label(profile->kind)) + " · expires " + profile->expires;
  // All three must hold; the detail is built beforehand, so a failing row still shows the
  // profile's kind and expiry.
  bool ok = profile->kind == checks::ProfileKind::AppStore &&
            checks::bundle_id_matches(profile->bundle_id, expected_bundle_id) && !profile->expired();
  return {"Provisioning profile", std::move(detail), ok};
}

}  // namespace

std::vector<CredCheck> verify_aab(const fs::path& aab, std::string_view expected_package,
                                  std::optional<std::string_view> upload_fingerprint) {
  std::vector<CredCheck> rows{signature_row(bundle_fingerprint(aab), upload_fingerprint)};

  auto manifest = read_bundle_manifest(aab);
  if (!manifest) {
    rows.push_back({"Bundle manifest",
                    "Could not read the bundle's manifest — rebuild to check package, version and target API", false});
    return rows;
  }
  rows.push_back(mismatch_row("Package", manifest->package, expected_package));

  // A missing or non-numeric target counts as 0 and fails as "API 0"; 35 fails too, and 36 is the
  // lowest that passes.
  std::uint32_t target = text::parse_u32(manifest->target_sdk).value_or(0);
  const std::string api = "API " + std::to_string(target);
  rows.push_back(target >= 36 ? CredCheck{"Target API", api, true}
                              : CredCheck{"Target API", api + " — Google Play requires 36 for updates", false});

  // Only the version code decides the result; the name is shown but may be empty.
  rows.push_back(
      {"Version", manifest->version_name + " (" + manifest->version_code + ")", !manifest->version_code.empty()});
  return rows;
}

std::vector<CredCheck> verify_ipa(const fs::path& ipa, std::string_view expected_bundle_id) {
  const std::vector<CredCheck> unreadable{{"Readable", "Could not open the IPA", false}};
  // Must live until the last row is built, since the app path points into its folder.
  WorkDir work;
  if (!work.ok()) return unreadable;
  // -o stops unzip from asking before it overwrites a file, which could stall the check.
  auto unzip = run_tool("unzip", {"-q", "-o", ipa.string(), "-d", work.path().string()});
  if (!unzip || unzip->exit_code != 0) return unreadable;
  auto app = app_in(work.path() / "Payload");
  if (!app) return unreadable;

  const auto info = info_plist(*app);
  std::vector<CredCheck> rows;
  const std::string bundle_id = string_at(info, "CFBundleIdentifier").value_or("");
  if (bundle_id == expected_bundle_id)
    rows.push_back({"Bundle ID", bundle_id, true});
  else
    rows.push_back(
        {"Bundle ID", "Built as " + bundle_id + ", but the app is " + std::string(expected_bundle_id), false});

  auto short_version = string_at(info, "CFBundleShortVersionString");
  auto build = string_at(info, "CFBundleVersion");
  // A missing part shows as "?" and fails the row, as in "1.2 (?)".
  rows.push_back({"Version", short_version.value_or("?") + " (" + build.value_or("?") + ")",
                  short_version.has_value() && build.has_value()});
  rows.push_back(distribution_row(*app));
  rows.push_back(profile_row(*app, expected_bundle_id));
  return rows;
}

}  // namespace workspace::verify
