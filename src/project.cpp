/*
 * Keeps a project's record as one JSON file in its folder: reads and writes that form, brings
 * older records up to date and combines the edits of several writers. Opening reads the file,
 * notes its stamp in a table shared by the whole process, then fits and migrates the record.
 * Saving turns the record into text first, takes the folder's lock, replaces the file atomically
 * and notes the new stamp. A plain store overwrites what is there, while a merge rereads the file
 * under the lock and combines it with the caller's base and edits. The table also tells whether
 * the file changed elsewhere and whether it must be checked before it is replaced.
 */
#include "project.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "json/json.hpp"
#include "json/merge.hpp"
#include "json/writer.hpp"
#include "unreadable.hpp"
#include "warn.hpp"

namespace project {

// ---- PlatformType ----------------------------------------------------------

namespace {
// One table serves both directions, so writing and parsing cannot drift apart. The strings are
// stored in state files: renaming one makes existing files with the old name unreadable.
constexpr std::array<std::pair<PlatformType, std::string_view>, 4> kPlatformNames{{
    {PlatformType::Desktop, "desktop"},
    {PlatformType::Ios, "ios"},
    {PlatformType::Android, "android"},
    {PlatformType::IosAndroid, "ios_android"},
}};
}  // namespace

// `IosAndroid` counts for both this and `targets_android`; `Desktop` counts for neither.
bool targets_ios(PlatformType p) { return p == PlatformType::Ios || p == PlatformType::IosAndroid; }
bool targets_android(PlatformType p) { return p == PlatformType::Android || p == PlatformType::IosAndroid; }

std::string_view platform_type_name(PlatformType p) {
  for (auto [type, name] : kPlatformNames)
    if (type == p) return name;
  // Reached only by a value that has no row in the table. It gives the name of the platform that a
  // file without the key is read as.
  return "ios_android";
}

// The match is exact and case-sensitive: "ios" is found, "iOS" is not.
std::optional<PlatformType> parse_platform_type(std::string_view text) {
  for (auto [type, name] : kPlatformNames)
    if (name == text) return type;
  return std::nullopt;
}

// ---- Defaults --------------------------------------------------------------

std::string default_locale() { return "en-US"; }
// Repeats the text of `default_locale()`; the two must change together, or `migrate_legacy` would
// put a second language in front.
std::vector<std::string> default_locales() { return {"en-US"}; }
std::string default_logo_dest() { return "assets/icon.png"; }
std::string default_play_track() { return "internal"; }
std::string default_play_status() { return "draft"; }
// The lengths of these three lists must agree with those in `normalize_targets`, which would
// otherwise cut or pad the defaults.
std::vector<bool> default_ios_targets() { return std::vector<bool>(4, true); }
std::vector<bool> default_android_targets() { return std::vector<bool>(2, true); }
std::vector<bool> default_desktop_targets() { return std::vector<bool>(3, true); }

// The record for a folder whose state file is missing or cannot be read. It differs from reading
// an empty JSON object, which gives empty colours and the default logo destination.
ProjectState ProjectState::with_defaults() {
  ProjectState s;
  s.primary_color = "#3B82F6";
  s.secondary_color = "#FFFFFF";
  s.logo_dest.clear();
  return s;
}

// ---- Record operations -----------------------------------------------------

namespace {
// Pads with true and cuts what is over: [false] fitted to 2 becomes [false, true], so a switch the
// file does not mention is on.
void fit(std::vector<bool>& switches, std::size_t n) { switches.resize(n, true); }
}  // namespace

// A file may hold lists of any length, as reading does not check it; this brings each to one entry
// per target.
void ProjectState::normalize_targets() {
  fit(ios_targets, 4);
  fit(android_targets, 2);
  fit(desktop_targets, 3);
}

// Moves single-language fields into the per-language maps. Afterwards `locales` contains "en-US",
// and each of its languages has a source list and at least as many captions as sources. A second
// run changes nothing, which matters because merging runs it again on records already migrated.
void ProjectState::migrate_legacy() {
  const std::string en = default_locale();
  if (locales.empty()) locales = default_locales();
  // A list without English gets it in front, so ["de-DE"] becomes ["en-US", "de-DE"] and English
  // is also the current language below. If English is there already, the order is kept.
  if (std::find(locales.begin(), locales.end(), en) == locales.end()) locales.insert(locales.begin(), en);

  if (!source_paths.empty()) {
    auto& sources = locale_sources[en];
    // Only paths not yet listed are appended, so a file that holds both the old and the new form
    // gives no duplicates.
    for (const auto& p : source_paths)
      if (std::find(sources.begin(), sources.end(), p) == sources.end()) sources.push_back(p);
    // An emptied list marks the move as done. `open_project_state` looks at the list as it was
    // read to decide whether to write the file back.
    source_paths.clear();
  }

  // Must come before the loop below, which pads the captions with empty ones and would make
  // English look filled already. The old captions are copied only if English has none, and
  // `manual_texts` itself stays in the record.
  auto en_texts = locale_texts.find(en);
  bool has_en_texts = en_texts != locale_texts.end() && !en_texts->second.empty();
  if (!has_en_texts && !manual_texts.empty()) locale_texts[en] = manual_texts;

  for (const auto& lang : locales) {
    auto sources = locale_sources.find(lang);
    // The captions are measured against the language's sources, or 0 if it has no entry yet; the
    // next statement then adds the empty entry.
    ensure_texts_len(lang, sources == locale_sources.end() ? 0 : sources->second.size());
    locale_sources.try_emplace(lang);
  }

  // Replaces whatever `locale` the file named: a loaded project starts in the first language of
  // its list.
  locale = locales.front();

  // The single id fills only the platform ids that are still empty. It is read from old files but
  // not written, so after the next save the platform ids alone carry it.
  if (!bundle_id.empty()) {
    if (ios_bundle_id.empty()) ios_bundle_id = bundle_id;
    if (android_bundle_id.empty()) android_bundle_id = bundle_id;
  }
}

// Gives a copy, so changing the result does not change the record. An unknown language gives an
// empty list and, unlike `operator[]`, adds no entry.
std::vector<fs::path> ProjectState::sources_for(std::string_view lang) const {
  auto it = locale_sources.find(std::string(lang));
  return it == locale_sources.end() ? std::vector<fs::path>{} : it->second;
}

std::vector<Caption> ProjectState::texts_for(std::string_view lang) const {
  auto it = locale_texts.find(std::string(lang));
  return it == locale_texts.end() ? std::vector<Caption>{} : it->second;
}

// Only ever grows the list: captions beyond `n` are kept, so text is not lost when sources are
// removed. The language gets an entry even when `n` is 0.
void ProjectState::ensure_texts_len(std::string_view lang, std::size_t n) {
  auto& texts = locale_texts[std::string(lang)];
  if (texts.size() < n) texts.resize(n);
}

// iOS and Android follow their export switches, not the platform, while desktop has no switch and
// follows the platform alone. The three folders are filled in even for targets that stay off.
ExportTargets ExportTargets::for_project(const fs::path& folder, const ProjectState& s) {
  ExportTargets t;
  t.ios_dir = folder / "fastlane" / "screenshots" / "ios";
  t.android_dir = folder / "fastlane" / "metadata" / "android";
  t.desktop_dir = folder / "fastlane" / "screenshots" / "desktop";
  if (s.export_ios) t.ios = s.ios_targets;
  if (s.export_android) t.android = s.android_targets;
  if (s.platform_type == PlatformType::Desktop) t.desktop = s.desktop_targets;
  return t;
}

// ---- JSON form -------------------------------------------------------------

namespace {

using json::Value;

// Field writers, each putting one value of the record's JSON form.
void put(json::Writer& w, const std::string& text) { w.text(text); }
// Writes the path's native text unchanged, with no conversion of separators.
void put(json::Writer& w, const fs::path& path) { w.text(path.native()); }
// A string literal passed to `put` would land here, since a pointer converts to bool more readily
// than to `std::string`. Text has to arrive as a `std::string`.
void put(json::Writer& w, bool b) { w.boolean(b); }
void put(json::Writer& w, std::uint32_t n) { w.number(n); }
// Declared ahead of the templates because a template finds only the overloads above it:
// argument-dependent lookup does not see into an unnamed namespace. For the same reason the pair
// form stands above the list form, and the list form above the map form.
void put(json::Writer& w, const StoreText& t);
void put(json::Writer& w, const ReleaseRecord& r);

// A pair becomes an array of two, the form `json::pair_of` reads back.
template <class A, class B>
void put(json::Writer& w, const std::pair<A, B>& pair) {
  w.begin_array();
  put(w, pair.first);
  put(w, pair.second);
  w.end_array();
}

template <class T>
void put(json::Writer& w, const std::vector<T>& items) {
  w.begin_array();
  // For `std::vector<bool>` there is no bool in memory to refer to; `item` is then bound to a
  // temporary, which is why it must be a const reference.
  for (const T& item : items) put(w, item);
  w.end_array();
}

template <class T>
void put(json::Writer& w, const std::map<std::string, T>& m) {
  w.begin_object();
  // `std::map` iterates in key order, so equal maps give equal text, which the comparison in
  // `merge_project_state` needs.
  for (const auto& [key, value] : m) {
    w.key(key);
    put(w, value);
  }
  w.end_object();
}

template <class T>
void field(json::Writer& w, std::string_view key, const T& value) {
  w.key(key);
  put(w, value);
}

void put(json::Writer& w, const StoreText& t) {
  w.begin_object();
  field(w, "description", t.description);
  field(w, "keywords", t.keywords);
  field(w, "promo_text", t.promo_text);
  field(w, "whats_new", t.whats_new);
  field(w, "short_description", t.short_description);
  w.end_object();
}

void put(json::Writer& w, const ReleaseRecord& r) {
  w.begin_object();
  field(w, "at", r.at);
  field(w, "platform", r.platform);
  field(w, "version", r.version);
  field(w, "build", r.build);
  field(w, "action", r.action);
  w.end_object();
}

// Writes each key even when its value is empty, in one set order, so equal records give equal
// text. A field added here needs its counterpart in `read_document`, or the next load drops it.
void put(json::Writer& w, const ProjectState& s) {
  w.begin_object();
  field(w, "source_paths", s.source_paths);
  field(w, "locale_sources", s.locale_sources);
  field(w, "manual_texts", s.manual_texts);
  field(w, "locale_texts", s.locale_texts);
  field(w, "primary_color", s.primary_color);
  field(w, "secondary_color", s.secondary_color);
  field(w, "theme_prompt", s.theme_prompt);
  field(w, "theme_history", s.theme_history);
  field(w, "locale", s.locale);
  field(w, "locales", s.locales);
  field(w, "generated_urls", s.generated_urls);
  field(w, "output_paths", s.output_paths);
  w.key("logo_path");
  if (s.logo_path)
    put(w, *s.logo_path);
  else
    w.null();
  field(w, "logo_dest", s.logo_dest);
  field(w, "app_name", s.app_name);
  field(w, "project_slug", s.project_slug);
  field(w, "ios_bundle_id", s.ios_bundle_id);
  field(w, "android_bundle_id", s.android_bundle_id);
  // A `string_view` converts by itself to `fs::path` but not to `std::string`, so without the
  // conversion the path overload would be taken.
  field(w, "platform_type", std::string(platform_type_name(s.platform_type)));
  field(w, "export_ios", s.export_ios);
  field(w, "export_android", s.export_android);
  field(w, "ios_targets", s.ios_targets);
  field(w, "android_targets", s.android_targets);
  field(w, "desktop_targets", s.desktop_targets);
  field(w, "version", s.version);
  field(w, "ios_build_number", s.ios_build_number);
  field(w, "android_version_code", s.android_version_code);
  field(w, "auto_increment_build", s.auto_increment_build);
  field(w, "provisioning_profile", s.provisioning_profile);
  field(w, "ios_artifact_path", s.ios_artifact_path);
  field(w, "android_artifact_path", s.android_artifact_path);
  field(w, "store_texts", s.store_texts);
  field(w, "support_url", s.support_url);
  field(w, "exempt_encryption", s.exempt_encryption);
  field(w, "play_track", s.play_track);
  field(w, "play_release_status", s.play_release_status);
  field(w, "releases", s.releases);
  field(w, "android_key_alias", s.android_key_alias);
  w.end_object();
}

// An unknown name is an error that makes the whole record unreadable; only a missing key falls
// back to a default.
Result<PlatformType> as_platform_type(const Value& v) {
  auto text = json::as_text(v);
  if (!text) return fail(text.error());
  if (auto p = parse_platform_type(*text)) return *p;
  return fail("expected \"desktop\", \"ios\", \"android\" or \"ios_android\", found \"" + *text + "\"");
}

// Each key may be missing. Errors are gathered in `f` and asked for once at the end, so the values
// count only after `ok()`.
Result<StoreText> as_store_text(const Value& v) {
  json::Fields f(v);
  StoreText t;
  t.description = f.get("description", json::as_text, "");
  t.keywords = f.get("keywords", json::as_text, "");
  t.promo_text = f.get("promo_text", json::as_text, "");
  t.whats_new = f.get("whats_new", json::as_text, "");
  t.short_description = f.get("short_description", json::as_text, "");
  if (!f.ok()) return fail(f.error());
  return t;
}

// All five keys are required, unlike those of the store texts. `as_releases` leaves out entries
// that lack one before they get here.
Result<ReleaseRecord> as_release(const Value& v) {
  json::Fields f(v);
  ReleaseRecord r;
  r.at = f.require("at", json::as_text);
  r.platform = f.require("platform", json::as_text);
  r.version = f.require("version", json::as_text);
  r.build = f.require("build", json::as_u32);
  r.action = f.require("action", json::as_text);
  if (!f.ok()) return fail(f.error());
  return r;
}

// The release history, without the entries that lack one of their five keys: one
// such entry must not cost the user the rest of the project. A value of the wrong
// form still makes the whole text unreadable.
struct Releases {
  std::vector<ReleaseRecord> kept;
  // Passed on in `ReadState`, so a caller can tell that the file held more than the record does.
  std::size_t skipped = 0;
};

// A value that is no object is not counted as lacking a key: it goes on to `as_release`, which
// reports it as an error instead of skipping it.
bool lacks_a_release_key(const Value& v) {
  if (!v.is_object()) return false;
  for (const char* key : {"at", "platform", "version", "build", "action"})
    if (!v.contains(key)) return true;
  return false;
}

// Of three entries where the second has no "build", two are kept and one is counted as skipped. If
// its "build" is there but holds text, the whole list fails.
Result<Releases> as_releases(const Value& v) {
  if (!v.is_array()) return fail(json::internal::type_error("an array", v));
  Releases out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (lacks_a_release_key(v[i])) {
      ++out.skipped;
      continue;
    }
    auto r = as_release(v[i]);
    // The index is the position in the file's array, skipped entries included, so the message
    // points at the right entry.
    if (!r) return fail(json::internal::located(json::internal::index_mark(i), r.error()));
    out.kept.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

Result<std::string> project_state_to_json(const ProjectState& state) {
  json::Writer w;
  put(w, state);
  return std::move(w).finish();
}

// Gives the record as the text holds it, neither fitted nor migrated, and drops the count of
// skipped releases.
Result<ProjectState> project_state_from_json(std::string_view text) {
  auto read = read_project_state(text);
  if (!read) return fail(read.error());
  return std::move(read->state);
}

namespace {

// The record of a parsed state file.
Result<ReadState> read_document(const Value& doc) {
  const auto paths = json::list_of(json::as_path);
  const auto captions = json::list_of(json::pair_of(json::as_text, json::as_text));
  const auto texts = json::list_of(json::as_text);
  const auto switches = json::list_of(json::as_bool);

  // Each key has a fallback, so a file written before a field existed still loads. A value of the
  // wrong form is different: it fails the whole read at `ok()` below.
  json::Fields f(doc);
  ProjectState s;
  s.source_paths = f.get("source_paths", paths, {});
  s.locale_sources = f.get("locale_sources", json::map_of(paths), {});
  s.manual_texts = f.get("manual_texts", captions, {});
  s.locale_texts = f.get("locale_texts", json::map_of(captions), {});
  s.primary_color = f.get("primary_color", json::as_text, "");
  s.secondary_color = f.get("secondary_color", json::as_text, "");
  s.theme_prompt = f.get("theme_prompt", json::as_text, "");
  s.theme_history = f.get("theme_history", texts, {});
  s.locale = f.get("locale", json::as_text, default_locale());
  s.locales = f.get("locales", texts, default_locales());
  s.generated_urls = f.get("generated_urls", texts, {});
  s.output_paths = f.get("output_paths", json::list_of(json::pair_of(json::as_text, json::as_path)), {});
  // A missing key and an explicit null, which the writer puts for no logo, both read as no path.
  s.logo_path = f.get("logo_path", json::nullable(json::as_path), std::nullopt);
  s.logo_dest = f.get("logo_dest", json::as_text, default_logo_dest());
  s.app_name = f.get("app_name", json::as_text, "");
  s.project_slug = f.get("project_slug", json::as_text, "");
  s.ios_bundle_id = f.get("ios_bundle_id", json::as_text, "");
  s.android_bundle_id = f.get("android_bundle_id", json::as_text, "");
  s.platform_type = f.get("platform_type", as_platform_type, PlatformType::IosAndroid);
  s.export_ios = f.get("export_ios", json::as_bool, true);
  s.export_android = f.get("export_android", json::as_bool, true);
  s.ios_targets = f.get("ios_targets", switches, default_ios_targets());
  s.android_targets = f.get("android_targets", switches, default_android_targets());
  s.desktop_targets = f.get("desktop_targets", switches, default_desktop_targets());
  s.version = f.get("version", json::as_text, "");
  s.ios_build_number = f.get("ios_build_number", json::as_u32, 0u);
  s.android_version_code = f.get("android_version_code", json::as_u32, 0u);
  s.auto_increment_build = f.get("auto_increment_build", json::as_bool, true);
  s.provisioning_profile = f.get("provisioning_profile", json::as_text, "");
  s.ios_artifact_path = f.get("ios_artifact_path", json::as_text, "");
  s.android_artifact_path = f.get("android_artifact_path", json::as_text, "");
  s.store_texts = f.get("store_texts", json::map_of(as_store_text), {});
  s.support_url = f.get("support_url", json::as_text, "");
  s.exempt_encryption = f.get("exempt_encryption", json::as_bool, false);
  s.play_track = f.get("play_track", json::as_text, default_play_track());
  s.play_release_status = f.get("play_release_status", json::as_text, default_play_status());
  auto releases = f.get("releases", as_releases, {});
  s.releases = std::move(releases.kept);
  s.android_key_alias = f.get("android_key_alias", json::as_text, "");
  // Has no counterpart in the writer; it is read only so that `migrate_legacy` can hand it to the
  // platform ids.
  s.bundle_id = f.get("bundle_id", json::as_text, "");
  if (!f.ok()) return fail(f.error());
  return ReadState{std::move(s), releases.skipped};
}

// The record as its file holds it, as a value to merge.
Result<Value> as_document(const ProjectState& s) {
  // Goes through the written text, so the merge compares exactly what files hold, without fields
  // that are not stored.
  auto text = project_state_to_json(s);
  if (!text) return fail(text.error());
  return json::parse(*text);
}

// A record as every load leaves it.
ProjectState normalized(ProjectState s) {
  s.normalize_targets();
  s.migrate_legacy();
  return s;
}

}  // namespace

// Callers that need full lists and the per-language form have to fit and migrate the result
// themselves.
Result<ReadState> read_project_state(std::string_view text) {
  auto doc = json::parse_object(text);
  if (!doc) return fail(doc.error());
  return read_document(*doc);
}

namespace {

// An entry of a per-language map that both writers added since `base` is compared with
// an empty one: what this writer left empty in it is no change of its own.
template <class T>
void add_empty_entries(std::map<std::string, T>& base, const std::map<std::string, T>& mine,
                       const std::map<std::string, T>& theirs) {
  // Say both added "fr-FR", this writer with an empty list and the other with two paths. With an
  // empty entry in `base`, only the other side has changed it. A language only one side has gets
  // no entry and stays an addition.
  for (const auto& [language, _] : mine)
    if (theirs.contains(language)) base.try_emplace(language);
}

}  // namespace

// `base` is the record both sides started from. `theirs` is expected fitted and migrated by the
// caller; `changed` is brought to that form here.
Result<ProjectState> merge_states(const ProjectState& base, const ProjectState& changed, const ProjectState& theirs) {
  if (theirs == base) return changed;  // the file is as this writer last saw it
  // Compared as a load gives them, so that what a load would add is no one's change.
  const ProjectState mine = normalized(changed);
  // A copy, as the added entries serve this comparison only.
  ProjectState before = base;
  add_empty_entries(before.locale_sources, mine.locale_sources, theirs.locale_sources);
  add_empty_entries(before.locale_texts, mine.locale_texts, theirs.locale_texts);
  add_empty_entries(before.store_texts, mine.store_texts, theirs.store_texts);
  auto b = as_document(before), m = as_document(mine), t = as_document(theirs);
  if (!b || !m || !t) return fail(!b ? b.error() : !m ? m.error() : t.error());
  // The merged value goes through the same reader as a file, so a result of the wrong form is an
  // error and is not stored.
  auto merged = read_document(json::merge(*b, *m, *t));
  if (!merged) return fail(merged.error());
  // Combining two valid records can break the rules again: sources added by one side may outnumber
  // the captions kept from the other, so the lists are padded once more.
  return normalized(std::move(merged->state));
}

// ---- The state file and the seen-times table --------------------------------

namespace {

constexpr const char* kStateFile = "dravenholt.json";
// Used only while a folder has no file under the current name; see `project_state_path`.
constexpr const char* kEarlierStateFile = "morrowfane.json";

// What the table remembers of a state file. Every save replaces the file with
// a new one, so the file's identity changes with each save even when two saves
// fall within one tick of the file system's clock and leave the time unchanged.
struct Stamp {
  fs::file_time_type mtime;
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const struct stat& st) {
  using namespace std::chrono;
  // Seconds and nanoseconds are joined, so saves within one second still differ where the file
  // system stores finer times.
  auto since_epoch = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  auto sys = sys_time<nanoseconds>(duration_cast<nanoseconds>(since_epoch));
  // Converted to the file clock, so `state_mtime` can hand out an ordinary `file_time_type`.
  return Stamp{file_clock::from_sys(sys), st.st_dev, st.st_ino};
}

// Any failure of `stat`, not only a missing file, gives no stamp.
std::optional<Stamp> stamp_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

struct SeenTable {
  std::mutex mutex;
  // An entry without a stamp means that the folder was looked at and no state file was found,
  // which differs from having no entry.
  std::map<fs::path, std::optional<Stamp>> entries;
  // The last file per folder that this process read as a record or wrote
  // itself: a save over exactly that file need not check it again.
  std::map<fs::path, Stamp> readable;
};

// Created on first use, which C++ makes once even when several threads arrive together.
SeenTable& state_seen() {
  static SeenTable table;
  return table;
}

void record(const fs::path& folder, std::optional<Stamp> stamp, bool readable) {
  auto& table = state_seen();
  std::lock_guard lock(table.mutex);
  table.entries[folder] = stamp;
  // When `readable` is false an older entry stays. It counts for nothing once another file is in
  // place, as `known_readable` compares it with the present stamp.
  if (readable && stamp) table.readable[folder] = *stamp;
}

// True only if the file now in place is the very one this process read whole or wrote. The disk is
// asked before the mutex is taken, so other threads do not wait for it.
bool known_readable(const fs::path& folder, const fs::path& path) {
  auto now = stamp_at(path);
  auto& table = state_seen();
  std::lock_guard lock(table.mutex);
  auto it = table.readable.find(folder);
  return now && it != table.readable.end() && it->second == *now;
}

// Reads the file and the stamp of exactly the file that was read, so a save by
// another process between the read and the stamp cannot go unnoticed. Only a
// regular file within the text bound is read: a FIFO or a device in its place
// is refused at once, never waited on.
std::pair<Result<std::string>, std::optional<Stamp>> read_stamped(const fs::path& path) {
  struct stat st {};
  auto text = files::read(path, files::kMaxTextBytes, &st);
  // An existing file has a mode other than 0, so 0 means the read failed before it could fill
  // `st`. Asking the path then still gives a stamp for a file that is there but cannot be opened,
  // which lets `open_project_state` tell it from a missing one.
  std::optional<Stamp> stamp = st.st_mode != 0 ? std::optional(stamp_of(st)) : stamp_at(path);
  if (!text) warn::unreadable(path, text.error());
  return {std::move(text), stamp};
}

// Read whole: a save may replace it without keeping a copy.
bool is_record(std::string_view text) {
  auto read = read_project_state(text);
  return read && read->complete();
}

}  // namespace

// The current name wins if both files exist and is the one used for a new project. A folder that
// has only the earlier name keeps it: saves go to that file too.
fs::path project_state_path(const fs::path& folder) {
  auto current = folder / kStateFile;
  auto earlier = folder / kEarlierStateFile;
  struct stat st {};
  if (::stat(current.c_str(), &st) != 0 && ::stat(earlier.c_str(), &st) == 0) return earlier;
  return current;
}

std::optional<fs::file_time_type> state_mtime(const fs::path& folder) {
  auto stamp = stamp_at(project_state_path(folder));
  if (!stamp) return std::nullopt;
  return stamp->mtime;
}

// Marks the present file, or its absence, as seen without reading it. It does not mark it as
// readable, so a later save may still have to check it.
void note_state(const fs::path& folder) {
  auto& table = state_seen();
  std::lock_guard lock(table.mutex);
  table.entries[folder] = stamp_at(project_state_path(folder));
}

// Reports each change once, since the new stamp is stored at the same time. The first call for a
// folder only sets the starting point and answers false. A file that appears or vanishes counts as
// a change.
bool project_state_changed_elsewhere(const fs::path& folder) {
  auto now = stamp_at(project_state_path(folder));
  // Outer empty: the folder was not looked at before. Inner empty: it was, and there was no file.
  std::optional<std::optional<Stamp>> before;
  {
    auto& table = state_seen();
    std::lock_guard lock(table.mutex);
    auto [it, inserted] = table.entries.try_emplace(folder, now);
    if (!inserted) {
      before = it->second;
      it->second = now;
    }
  }
  return before && *before != now;
}

// Always gives a record to work with: if the file is missing or unreadable it holds the defaults,
// and `problem` tells the two cases apart.
Loaded open_project_state(const fs::path& folder) {
  auto [text, stamp] = read_stamped(project_state_path(folder));
  std::optional<ReadState> read;
  std::optional<std::string> problem;
  if (text) {
    if (auto parsed = read_project_state(*text))
      read = std::move(*parsed);
    else
      problem = parsed.error();
  } else if (stamp) {
    problem = text.error();  // there, and not to be read; a missing file is no problem
  }
  // A file read only in part is kept beside before the first save drops what was left out.
  record(folder, stamp, read && read->complete());
  ProjectState as_read = read ? std::move(read->state) : ProjectState::with_defaults();
  as_read.normalize_targets();
  // `as_read` is kept as it was before the migration, to serve as the base of the merge below;
  // what the migration moved then counts as this process's edit.
  ProjectState s = as_read;
  s.migrate_legacy();
  // Only moved source paths are written back at once; other changes of the migration wait for the
  // next save. If the write fails, the migrated record is still returned and a warning printed.
  if (!as_read.source_paths.empty()) {
    if (auto saved = merge_project_state(folder, as_read, s))
      s = std::move(*saved);
    else
      warn::print(saved.error());
  }
  return {std::move(s), std::move(problem)};
}

// Drops the problem text, so for this caller an unreadable file looks like a project with default
// values.
ProjectState load_project_state(const fs::path& folder) { return open_project_state(folder).state; }

// For callers that cannot act on a failure: it is printed as a warning and otherwise lost.
void save_project_state(const fs::path& folder, const ProjectState& state) {
  auto saved = store_project_state(folder, state);
  if (!saved) warn::print(saved.error());
}

namespace {

std::string failed_save(const fs::path& path, const std::string& why) {
  return "Failed to save project state to " + warn::quoted(path) + ": " + why;
}

// Called before the lock is taken, so a record that cannot be written as JSON fails without
// touching the file.
Result<std::string> serialized(const ProjectState& state) {
  auto text = project_state_to_json(state);
  if (!text) return fail("Failed to serialize project state: " + text.error());
  return text;
}

// Puts the record's text in place of the state file, with the folder's lock held, and
// records the new file's time. A file that is not a whole record is kept beside first
// when `keep_unread`.
Result<void> replace_state_file(const fs::path& folder, const fs::path& path, const std::string& text,
                                bool keep_unread) {
  Result<void> written;
  // `written` starts as success. If the copy cannot be kept, the write below is skipped and the
  // unread file stays where it is.
  if (keep_unread) written = unreadable::keep_before_replacing(path, is_record);
  if (written) written = files::write_atomic(path, text);
  // Noted after a failure too, but then not as readable, so the next save checks the file again.
  record(folder, stamp_at(path), written.has_value());
  if (!written) return fail(failed_save(path, written.error()));
  return {};
}

}  // namespace

// Puts `state` in place without looking for edits of other writers; `merge_project_state` is the
// one that keeps them.
Result<void> store_project_state(const fs::path& folder, const ProjectState& state) {
  auto text = serialized(state);
  if (!text) return fail(text.error());
  const auto path = project_state_path(folder);
  auto lock = file_lock::take(folder, file_lock::kSaveWait);
  if (!lock) return fail(failed_save(path, lock.error()));
  // Asked with the lock held, just before the file is replaced. A file this process neither read
  // whole nor wrote goes through the `is_record` check first.
  return replace_state_file(folder, path, *text, !known_readable(folder, path));
}

// Returns the record that was stored, which may hold edits of others; the caller needs it as the
// base of its next merge.
Result<ProjectState> merge_project_state(const fs::path& folder, const ProjectState& base, const ProjectState& mine) {
  auto text = serialized(mine);
  if (!text) return fail(text.error());
  const auto path = project_state_path(folder);
  auto lock = file_lock::take(folder, file_lock::kSaveWait);
  if (!lock) return fail(failed_save(path, lock.error()));
  ProjectState out = mine;
  bool whole_record = false;
  // Read after taking the lock, so no other save that honours the lock can come between this read
  // and the write.
  auto now = read_stamped(path).first;
  if (now && *now == project_state_to_json(base)) {
    whole_record = true;  // the file as this writer last read or wrote it: nothing to merge
  } else if (now) {
    // A file that cannot be parsed, like one that cannot be read, leaves `whole_record` false and
    // `out` as `mine`: the caller's record is written, after the old file has been kept beside.
    if (auto read = read_project_state(*now)) {
      whole_record = read->complete();
      auto merged = merge_states(base, mine, normalized(std::move(read->state)));
      // Returns before anything is written, so a failed merge leaves the file as it was.
      if (!merged) return fail("Failed to serialize project state: " + merged.error());
      out = std::move(*merged);
      // `text` still holds the caller's own record and has to be made again from the merged one.
      text = serialized(out);
      if (!text) return fail(text.error());
    }
  }
  if (auto written = replace_state_file(folder, path, *text, !whole_record); !written) return fail(written.error());
  return out;
}

}  // namespace project
