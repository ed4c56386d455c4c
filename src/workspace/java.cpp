/*
 * Finds the Java runtimes on this computer and picks one for a Gradle build. A scan gathers
 * possible homes from known places, runs `java -version` in those that look complete, and keeps
 * one entry per real folder, newest first; the list is cached until it is refreshed or the places
 * change. The preferred home is held apart from the list and looked up in it, or probed, on each
 * request. A build tries that home, then JAVA_HOME, then the best of the list, and notes why
 * earlier ones were passed over.
 */
#include "workspace/java.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <tuple>

#include "base/paths.hpp"
#include "proc/proc.hpp"
#include "text/text.hpp"

namespace workspace::java {

namespace {

// The cached scan and the preferred home; never both locked at once.
std::shared_mutex installed_mutex;
// Unset means no scan has been stored; an empty list means a scan found nothing, and is not
// repeated.
std::optional<std::vector<Jdk>> installed_cache;
std::optional<internal::Places> places_override;  // guarded by installed_mutex
std::shared_mutex preferred_mutex;
// Guarded by preferred_mutex. Trimmed and not empty when set, but otherwise unchecked: whether a
// runtime lives there is found out on lookup.
std::optional<std::string> preferred_home;

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

// A variable set to nothing comes back as an empty string, not as unset; callers test for that
// themselves.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A place where a runtime may be; `probe` decides. The label is a view, so it must outlive the
// scan, as the string literals used here do.
struct Candidate {
  fs::path home;
  std::string_view label;
};

void add_all(std::vector<Candidate>& out, const std::vector<fs::path>& homes, std::string_view label) {
  for (const auto& h : homes) out.push_back({h, label});
}

// Runtimes macOS itself knows of: each stderr line of `java_home -V` that names a path.
std::vector<fs::path> java_home_tool_list(const fs::path& tool) {
  proc::Command cmd{.program = tool.string(), .args = {"-V"}};
  auto ran = proc::run(cmd);
  if (!ran) return {};
  std::vector<fs::path> out;
  const auto err = text::lossy(ran->err);
  for (auto line : text::lines(err)) {
    // The path is everything from the first slash on: "17.0.9 (arm64) /Library/x/Home" gives
    // "/Library/x/Home", and a heading without a slash is skipped.
    auto slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    out.emplace_back(std::string(text::trim(line.substr(slash))));
  }
  return out;
}

// The order matters: `scan` keeps the first candidate for a given folder, so a runtime that
// JAVA_HOME and SDKMAN both point to is labelled JAVA_HOME.
std::vector<Candidate> candidates(const internal::Places& places) {
  std::vector<Candidate> out;
  // An empty JAVA_HOME names no folder; probing it would look at the working folder.
  if (places.java_home_env && !places.java_home_env->empty()) out.push_back({*places.java_home_env, "JAVA_HOME"});
  if (places.home) {
    add_all(out, homes_in(*places.home / ".sdkman/candidates/java", {}), "SDKMAN");
    add_all(out, homes_in(*places.home / ".asdf/installs/java", {}), "asdf");
  }
  for (const auto& apps : places.android_studio_apps)
    out.push_back({apps / "Android Studio.app/Contents/jbr/Contents/Home", "Android Studio"});
  if (places.java_home_tool) add_all(out, java_home_tool_list(*places.java_home_tool), "macOS");
  if (places.system_jvm_dir) add_all(out, homes_in(*places.system_jvm_dir, {}), "System");
  for (const auto& dir : places.system_vm_dirs) add_all(out, homes_in(dir, "Contents/Home"), "System");
  if (places.home) add_all(out, homes_in(*places.home / "Library/Java/JavaVirtualMachines", "Contents/Home"), "User");
  // The folder holds links for all sorts of packages. "/opt/homebrew/opt/openjdk@17" passes the
  // filter, other packages are left out before any probing.
  for (const auto& opt : places.homebrew_opt_dirs)
    for (const auto& entry : homes_in(opt, {}))
      if (entry.string().find("/openjdk") != std::string::npos)
        out.push_back({entry / "libexec/openjdk.jdk/Contents/Home", "Homebrew"});
  return out;
}

// Looks the preferred home up in the installed list, else probes it.
std::optional<Jdk> lookup_preferred(const std::string& home) {
  const fs::path wanted(home);
  // Listed homes are canonical. A preferred path that goes through a link does not match and is
  // probed instead, coming back labelled "Chosen".
  for (auto& jdk : installed())
    if (jdk.home == wanted) return jdk;
  return probe(wanted, "Chosen");
}

// Returns a copy, so the lock is released before the slow lookup starts.
std::optional<std::string> preferred() {
  std::shared_lock lock(preferred_mutex);
  return preferred_home;
}

}  // namespace

// Takes the first line holding `version "` and gives the quoted text with its major number.
// "17.0.9" splits into 17, 0, 9 and gives 17; "1.8.0_392" gives 8. If that line cannot be parsed,
// later lines are not tried.
std::optional<std::pair<std::string, std::uint32_t>> parse_java_version(std::string_view output) {
  for (auto line : text::lines(output)) {
    if (line.find("version \"") == std::string_view::npos) continue;
    auto open = line.find('"');
    auto rest = line.substr(open + 1);
    auto version = rest.substr(0, rest.find('"'));
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Running one step past the end closes the last piece, so there is at least one piece and
    // pieces[0] exists.
    for (std::size_t i = 0; i <= version.size(); ++i) {
      if (i == version.size() || std::string_view("._-+").find(version[i]) != std::string_view::npos) {
        pieces.push_back(version.substr(start, i - start));
        start = i + 1;
      }
    }
    auto major = text::parse_u32(pieces[0]);
    if (!major) return std::nullopt;
    // Runtimes up to Java 8 call themselves 1.x, with the real major number second.
    if (*major == 1) {
      if (pieces.size() < 2) return std::nullopt;
      major = text::parse_u32(pieces[1]);
      if (!major) return std::nullopt;
    }
    return std::pair{std::string(version), *major};
  }
  return std::nullopt;
}

// Both programs must be there before a process is started, so a runtime without keytool is turned
// down. The exit code is not looked at; output without a version gives nothing.
std::optional<Jdk> probe(const fs::path& home, std::string_view label) {
  const auto bin = home / "bin";
  if (!is_regular(bin / "java") || !is_regular(bin / "keytool")) return std::nullopt;
  proc::Command cmd{.program = (bin / "java").string(), .args = {"-version"}};
  auto ran = proc::run(cmd);
  if (!ran) return std::nullopt;
  // Java prints its version to stderr, so that text comes first and wins if both streams hold one.
  auto parsed = parse_java_version(text::lossy(ran->err) + text::lossy(ran->out));
  if (!parsed) return std::nullopt;
  return Jdk{canonical_or_same(home), std::move(parsed->first), std::string(label), parsed->second};
}

// Lists the entries with the suffix appended, without checking that the results exist. A missing
// or unreadable folder gives an empty list, so callers need not test for it.
std::vector<fs::path> homes_in(const fs::path& folder, const fs::path& suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(suffix.empty() ? it->path() : it->path() / suffix);
  }
  return out;
}

internal::Places internal::Places::defaults() {
  Places p;
  p.java_home_env = env("JAVA_HOME");
  p.home = paths::home();
  p.android_studio_apps.emplace_back("/Applications");
  if (p.home) p.android_studio_apps.push_back(*p.home / "Applications");
#ifdef __APPLE__
  p.java_home_tool = "/usr/libexec/java_home";
#else
  // Linux keeps its packaged runtimes here, where macOS answers through java_home.
  p.system_jvm_dir = "/usr/lib/jvm";
#endif
  // The macOS folders are listed on every system; where they do not exist they add nothing.
  p.system_vm_dirs.emplace_back("/Library/Java/JavaVirtualMachines");
  p.homebrew_opt_dirs = {"/opt/homebrew/opt", "/usr/local/opt"};
  return p;
}

std::vector<Jdk> internal::scan(const Places& places) {
  std::vector<Jdk> kept;
  for (const auto& c : candidates(places)) {
    auto jdk = probe(c.home, c.label);
    if (!jdk) continue;
    // Homes are canonical, so a link such as SDKMAN's `current` and the version it points to count
    // as one.
    if (std::ranges::any_of(kept, [&](const Jdk& k) { return k.home == jdk->home; })) continue;
    kept.push_back(std::move(*jdk));
  }
  // Highest major first, then by label: 21 Homebrew, 21 SDKMAN, 17 Homebrew. Equal pairs keep the
  // order of the candidates.
  std::ranges::stable_sort(kept, [](const Jdk& a, const Jdk& b) {
    if (a.major != b.major) return a.major > b.major;
    return a.source < b.source;
  });
  return kept;
}

std::vector<Jdk> installed() {
  std::optional<internal::Places> places;
  {
    std::shared_lock lock(installed_mutex);
    if (installed_cache) return *installed_cache;
    places = places_override;
  }
  // The scan starts many processes and so runs without the lock. Two first callers may both scan;
  // each returns its own list.
  auto list = internal::scan(places ? *places : internal::Places::defaults());
  std::unique_lock lock(installed_mutex);
  installed_cache = list;
  return list;
}

// Never starts a scan, so it does not wait for processes as `installed` may.
std::optional<std::vector<Jdk>> cached() {
  std::shared_lock lock(installed_mutex);
  return installed_cache;
}

void refresh() {
  std::unique_lock lock(installed_mutex);
  installed_cache.reset();
}

void internal::use_places(std::optional<Places> places) {
  std::unique_lock lock(installed_mutex);
  places_override = std::move(places);
  // Kept, the old list would go on answering for the former places.
  installed_cache.reset();
}

void set_preferred(std::string_view home) {
  auto trimmed = text::trim(home);
  std::unique_lock lock(preferred_mutex);
  // Blank input clears the choice.
  if (trimmed.empty())
    preferred_home.reset();
  else
    preferred_home = std::string(trimmed);
}

// Gives nothing both when no home is set and when the one set no longer probes, so `selected`
// falls through in either case.
std::optional<Jdk> chosen() {
  auto home = preferred();
  if (!home) return std::nullopt;
  return lookup_preferred(*home);
}

std::optional<Jdk> selected() {
  if (auto jdk = chosen()) return jdk;
  auto list = installed();
  if (auto jdk = recommend(list, kAssumedGradle.first, kAssumedGradle.second)) return jdk;
  // Nothing suits the assumed Gradle, so the newest runtime is offered.
  if (!list.empty()) return list.front();
  return std::nullopt;
}

std::optional<Jdk> recommend(const std::vector<Jdk>& list, std::uint32_t gradle_major, std::uint32_t gradle_minor) {
  const auto highest = max_java(gradle_major, gradle_minor);
  // Compared left to right: 21 beats 17 beats the rest, then Android Studio's own runtime, then
  // the higher major. With Gradle's limit at 19, a 21 is skipped and 17 wins over 18.
  auto key = [](const Jdk& j) {
    const int rank = j.major == 21 ? 3 : j.major == 17 ? 2 : 1;
    return std::tuple{rank, j.source == "Android Studio", j.major};
  };
  const Jdk* best = nullptr;
  for (const auto& jdk : list) {
    if (jdk.major < kMinAndroidJava || jdk.major > highest) continue;
    // ">=" so that among equal keys the later entry wins.
    if (best == nullptr || key(jdk) >= key(*best)) best = &jdk;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

Pick pick_for_build(const std::optional<Jdk>& preferred_jdk, const std::optional<Jdk>& java_home,
                    const std::vector<Jdk>& list, std::uint32_t gradle_major, std::uint32_t gradle_minor) {
  struct Passed {
    std::string_view label;
    std::string reason;
  };
  std::vector<Passed> passed;
  std::optional<Jdk> choice;
  // A choice can be set while this stays false: the front of the list is then returned although it
  // is known not to fit.
  bool fits = false;
  const std::pair<const std::optional<Jdk>*, std::string_view> tries[] = {
      {&preferred_jdk, "The Java picked in Dravenholt:"}, {&java_home, "JAVA_HOME:"}};
  for (const auto& [candidate, label] : tries) {
    // An absent candidate is passed over without a note.
    if (!*candidate) continue;
    auto why = incompatibility(**candidate, gradle_major, gradle_minor);
    if (!why) {
      choice = **candidate;
      fits = true;
      break;
    }
    passed.push_back({label, std::move(*why)});
  }
  if (!choice) {
    if (auto rec = recommend(list, gradle_major, gradle_minor)) {
      choice = std::move(rec);
      fits = true;
    } else if (!list.empty()) {
      choice = list.front();
    }
  }
  // Written last because the text names the replacement. A preferred Java 11 that is too old, with
  // 17 listed, yields one note naming both.
  std::vector<std::string> notes;
  for (const auto& p : passed) {
    if (fits)
      notes.push_back(
          fmt::format("{} {}; building with Java {} ({}) instead", p.label, p.reason, choice->version, choice->source));
    else
      notes.push_back(
          fmt::format("{} {}, and no installed Java fits — install one in the Java card", p.label, p.reason));
  }
  return {std::move(choice), std::move(notes)};
}

// May be slow: it probes the given home and scans when nothing is cached. An empty `java_home`
// counts as unset.
Pick for_project(const fs::path& project_dir, const std::optional<std::string>& java_home) {
  const auto [gradle, found] = project_gradle(project_dir);
  std::optional<Jdk> home_jdk;
  if (java_home && !java_home->empty()) home_jdk = probe(*java_home, "JAVA_HOME");
  return pick_for_build(chosen(), home_jdk, installed(), gradle.first, gradle.second);
}

std::optional<Jdk> remedy(const std::vector<Jdk>& list, const BuildJavaIssue& issue, std::uint32_t gradle_major,
                          std::uint32_t gradle_minor) {
  std::vector<Jdk> kept;
  for (const auto& jdk : list) {
    // Other kinds of issue leave the list whole. NeedsNewer with 17 drops an 11 and keeps 17 and
    // 21; UnsupportedJava with 21 drops each 21. `recommend` then applies Gradle's limits and may
    // still find nothing.
    bool answers = true;
    if (const auto* needs = std::get_if<BuildJavaIssue::NeedsNewer>(&issue.kind)) answers = jdk.major >= needs->major;
    if (const auto* bad = std::get_if<BuildJavaIssue::UnsupportedJava>(&issue.kind)) answers = jdk.major != bad->major;
    if (answers) kept.push_back(jdk);
  }
  return recommend(kept, gradle_major, gradle_minor);
}

}  // namespace workspace::java
