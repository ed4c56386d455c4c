/*
 * Fetches the release manifest and turns it into an update offer, or into nothing. check passes
 * its guards, makes one request and hands the body to newer_than, which parses the manifest,
 * compares versions and picks an artifact for the system and processor. The parsers pass errors up
 * as text, each level adding the key it was reading, and newer_than drops that text. When no
 * artifact fits, the offer still stands but points to the program's page.
 */
#include "desktop_kit/update_check.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "desktop_kit/app.hpp"
#include "desktop_kit/http.hpp"
#include "desktop_kit/json_record.hpp"
#include "desktop_kit/maker.hpp"
#include "text/text.hpp"

namespace desktop_kit::update_check {
namespace {

using namespace std::chrono_literals;
namespace jr = json_record;

using Triple = std::array<std::uint32_t, 3>;

// Reads "0.2.0-beta.1" as 0, 2, 0: the split gives "0", "2", "0-beta" and "1", the third piece is
// cut at "-", and the fourth is ignored.
std::optional<Triple> triple(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  auto pieces = text::split(version, '.');
  if (pieces.size() < 3) return std::nullopt;
  // Without a suffix find_first_of gives npos, and substr then keeps the whole piece. A piece such
  // as "+1" is cut to nothing and fails to parse.
  auto patch = pieces[2].substr(0, pieces[2].find_first_of("-+"));
  auto major = text::parse_u32(pieces[0]), minor = text::parse_u32(pieces[1]), p = text::parse_u32(patch);
  if (!major || !minor || !p) return std::nullopt;
  return Triple{*major, *minor, *p};
}

Result<Artifact> parse_artifact(const jr::Value& v) {
  auto f = jr::fields(v, {"url", "sha256"});
  if (!f) return fail(f.error());
  auto url = jr::required_text(*f, "url");
  if (!url) return fail(url.error());
  auto sha = jr::optional_text(*f, "sha256", false);
  if (!sha) return fail(sha.error());
  return Artifact{std::move(*url), sha->value_or("")};
}

// A map of artifacts; a key given twice keeps its last value.
Result<Artifacts> parse_artifacts(const jr::Fields& f, std::string_view key) {
  // A platform that the manifest doesn't name yields an empty map, not an error.
  Artifacts out;
  auto it = f.find(key);
  if (it == f.end()) return out;
  if (it->second->kind != jr::Value::Kind::Object) return fail(std::string(key) + ": expected an object");
  for (const auto& [name, value] : it->second->members) {
    auto artifact = parse_artifact(value);
    if (!artifact) return fail(name + ": " + artifact.error());
    out.insert_or_assign(name, std::move(*artifact));
  }
  return out;
}

Result<Platforms> parse_platforms(const jr::Value& v) {
  auto f = jr::fields(v, {"macos", "windows", "linux"});
  if (!f) return fail(f.error());
  Platforms out;
  using Slot = std::pair<std::string_view, Artifacts*>;
  // All three maps are parsed whatever system is running, so one bad entry under "windows" makes
  // the manifest invalid on Linux too.
  for (auto [key, target] : {Slot{"macos", &out.macos}, Slot{"windows", &out.windows}, Slot{"linux", &out.linux_}}) {
    auto map = parse_artifacts(*f, key);
    if (!map) return fail(map.error());
    *target = std::move(*map);
  }
  return out;
}

// Keeps out versions that triple would accept: "0.1.69-a/b" reads as 0.1.69 but is refused for its
// slash. An empty text passes here and is refused by is_newer.
bool plain_version(std::string_view v) {
  return v.size() <= 64 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' ||
                  c == '-';
         });
}

// The result points into `p`, which must outlive it; null means an unknown system.
const Artifacts* platform_map(const Platforms& p, std::string_view os) {
  if (os == "macos") return &p.macos;
  if (os == "windows") return &p.windows;
  if (os == "linux") return &p.linux_;
  return nullptr;
}

// The order is the preference: on Linux an "appimage" entry wins over a "deb" one.
std::vector<std::string_view> package_keys(std::string_view os) {
  if (os == "macos") return {"dmg"};
  if (os == "linux") return {"appimage", "deb", "tarball"};
  if (os == "windows") return {"msi", "exe", "exe_or_msi"};
  return {};
}

std::vector<std::string_view> arch_aliases(std::string_view arch) {
  if (arch == "x86_64") return {"x86_64", "amd64", "x64"};
  if (arch == "aarch64") return {"aarch64", "arm64"};
  return {};
}

// Tries the package keys, then the architecture as an exact key, then as part of a key, and at
// last a lone entry such as "universal". Returns a pointer into `map`, or null when nothing fits.
const Artifact* choose(const Artifacts& map, std::string_view os, std::string_view arch) {
  auto exact = [&](std::string_view key) -> const Artifact* {
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
  };
  for (auto key : package_keys(os))
    if (auto* a = exact(key)) return a;
  const auto aliases = arch_aliases(arch);
  if (aliases.empty()) {
    if (auto* a = exact(arch)) return a;
  } else {
    for (auto alias : aliases)
      if (auto* a = exact(alias)) return a;
    // The alias order outweighs the key order. For x86_64, a key containing "x86_64" is taken
    // before one containing "amd64", even if the latter sorts first.
    for (auto alias : aliases)
      for (const auto& [key, artifact] : map)
        if (key.find(alias) != std::string::npos) return &artifact;
  }
  if (map.size() == 1) return &map.begin()->second;
  return nullptr;
}

// The download address with "src=updater" added to its query, before any fragment.
std::string with_source(std::string_view url) {
  const auto hash = url.find('#');
  const auto base = url.substr(0, hash);
  std::string out(base);
  out += base.find('?') == std::string_view::npos ? "?src=updater" : "&src=updater";
  if (hash != std::string_view::npos) out += url.substr(hash);
  return out;
}

bool https(std::string_view url) { return text::ascii_lower(url.substr(0, 8)) == "https://"; }

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string_view build_os() {
#ifdef __APPLE__
  return "macos";
#else
  return "linux";
#endif
}

std::string_view build_arch() {
#if defined(__aarch64__)
  return "aarch64";
#else
  return "x86_64";
#endif
}

Result<LatestJson> parse_manifest(std::string_view text) {
  auto doc = jr::parse(text);
  if (!doc) return fail(doc.error());
  auto f = jr::fields(*doc, {"version", "tag", "platforms"});
  if (!f) return fail(f.error());
  auto version = jr::required_text(*f, "version");
  if (!version) return fail(version.error());
  auto tag = jr::optional_text(*f, "tag", false);
  if (!tag) return fail(tag.error());
  LatestJson out{.version = std::move(*version), .tag = tag->value_or(""), .platforms = {}};
  if (auto it = f->find("platforms"); it != f->end()) {
    auto platforms = parse_platforms(*it->second);
    if (!platforms) return fail("platforms: " + platforms.error());
    out.platforms = std::move(*platforms);
  }
  return out;
}

bool is_newer(std::string_view candidate, std::string_view running) {
  auto a = triple(candidate), b = triple(running);
  // Arrays compare from the first number on, so 0.10.0 is above 0.9.99 because 10 is above 9.
  return a && b && *a > *b;
}

std::optional<UpdateInfo> newer_than(std::string_view manifest, std::string_view running, std::string_view os,
                                     std::string_view arch, std::string_view page) {
  auto latest = parse_manifest(manifest);
  if (!latest || !plain_version(latest->version) || !is_newer(latest->version, running)) return std::nullopt;
  // The offer starts as the page with no checksum; address and checksum are replaced together, so
  // a checksum never accompanies the page.
  UpdateInfo info{.version = latest->version, .tag = latest->tag, .url = std::string(page), .sha256 = {}};
  const Artifacts* map = platform_map(latest->platforms, os);
  const Artifact* chosen = map ? choose(*map, os, arch) : nullptr;
  // Only an https download is offered; anything else sends the user to the page.
  if (chosen && !chosen->url.empty() && https(chosen->url)) {
    info.url = with_source(chosen->url);
    info.sha256 = chosen->sha256;
  }
  return info;
}

rt::Task<std::optional<UpdateInfo>> check() {
  // Only the presence of the variable counts, not its value.
  if (env("DISABLE_UPDATE_CHECK")) co_return std::nullopt;
  if (!app::APP.get()) co_return std::nullopt;
  const std::string id(app::id());
  auto url = env("QUELLORY_UPDATE_URL");
  // The default address replaces a variable that is unset or not valid UTF-8. An address that is
  // set but refused by may_request ends the check instead of falling back.
  if (!url || !text::valid_utf8(*url)) url = maker::download_origin() + "/downloads/" + id + "/latest/latest.json";
  if (!maker::may_request(*url)) co_return std::nullopt;
  auto answer = co_await http::get(std::move(*url), "updater", 5s);
  // Only a missing answer stops here; the HTTP status is not examined, and the body has to prove
  // itself as a manifest.
  if (!answer) co_return std::nullopt;
  const std::string page = std::string(maker::web_origin()) + "/en/apps/" + id;
  co_return newer_than(answer->body, app::version(), build_os(), build_arch(), page);
}

}  // namespace desktop_kit::update_check
