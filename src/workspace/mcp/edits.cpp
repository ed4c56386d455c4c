/*
 * Carries out the tools that describe, edit, illustrate and build one project. Each tool opens the
 * project from its JSON arguments, validates them, and changes the state inside a callback given
 * to Project::change; most edits then answer from a fresh description, so the assistant sees what
 * was saved. Generation and builds read the state first, do the long work, and record the outcome
 * in a separate change afterwards. Failures travel back as error texts through Result.
 */
#include "workspace/mcp/edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <system_error>

#include "imaging.hpp"
#include "text/text.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/build_inputs.hpp"
#include "workspace/checks.hpp"
#include "workspace/jobs/build.hpp"
#include "workspace/jobs/build_lock.hpp"
#include "workspace/jobs/generate.hpp"
#include "workspace/mcp/call.hpp"
#include "workspace/mcp/project_access.hpp"
#include "workspace/mcp/tools.hpp"

namespace workspace::mcp::edits {
namespace fs = std::filesystem;
using project::ProjectState;

namespace {

constexpr std::size_t kReleasesShown = 10;

// ---- Argument readers: a value of another JSON type counts as absent ----------

const json* member(const json& args, std::string_view name) {
  // Checking for an object here lets the readers below accept any JSON value. The returned pointer
  // points into args and is valid only as long as args is unchanged.
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

// A text argument as sent.
std::optional<std::string> raw_text(const json& args, std::string_view name) {
  auto m = member(args, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// A text argument, trimmed (blank gives "").
std::optional<std::string> trimmed(const json& args, std::string_view name) {
  auto t = raw_text(args, name);
  if (!t) return std::nullopt;
  return std::string(text::trim(*t));
}

// The text "true" or the number 1 is not a boolean and gives nothing, so the caller leaves its
// flag as it was.
std::optional<bool> boolean(const json& args, std::string_view name) {
  auto m = member(args, name);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

// A JSON integer of zero or more.
std::optional<std::uint64_t> count(const json* value) {
  if (!value) return std::nullopt;
  // The parser stores 3 as unsigned, but JSON built in code may hold a signed 3, so both forms are
  // accepted. -1, 1.0 and "3" give nothing.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

// Absence and a wrong type both give null, so a caller simply skips that step.
const json* array(const json& args, std::string_view name) {
  auto m = member(args, name);
  return m && m->is_array() ? m : nullptr;
}

// Unicode scalar values of UTF-8 text (every text here has passed a UTF-8 check):
// the bytes that are not continuation bytes.
std::size_t chars(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx. "é" is the bytes C3 A9: C3 masks to C0 and is
  // counted, A9 masks to 80 and is not, so the result is 1.
  return static_cast<std::size_t>(std::ranges::count_if(s, [](char c) { return (c & 0xC0) != 0x80; }));
}

// ---- Description ----------------------------------------------------------------

template <class Text>  // project::StoreText, const or not
auto& field(Text& t, std::string_view name) {
  // A name not tested here falls through to short_description. A field added to STORE_TEXT_LIMITS
  // therefore needs its own branch, or it would read and overwrite the short description.
  if (name == "description") return t.description;
  if (name == "whats_new") return t.whats_new;
  if (name == "keywords") return t.keywords;
  if (name == "promo_text") return t.promo_text;
  return t.short_description;
}

// An object built member by member: `object("key", value, "key", value, ...)`. A
// braced list would build every member as a two-element array first and copy it.
void put(json::object_t&) {}
// Each step takes one key and value off the list and recurses until the empty overload above ends
// it. An odd number of arguments matches neither overload and does not compile.
template <class Value, class... Rest>
void put(json::object_t& members, std::string_view key, Value&& value, Rest&&... rest) {
  // emplace does not overwrite, so a key given twice keeps its first value.
  members.emplace(std::string(key), json(std::forward<Value>(value)));
  put(members, std::forward<Rest>(rest)...);
}
template <class... Members>
json object(Members&&... members) {
  // The value must start as an object: get_ref throws when the stored type differs, and a default
  // JSON value is null.
  json out(json::value_t::object);
  put(out.get_ref<json::object_t&>(), std::forward<Members>(members)...);
  return out;
}

// Sources and captions are separate lists matched by position. Screens are numbered from 1, the
// same numbering set_screens takes for captions and removals.
json screens_of(const ProjectState& state, const std::string& code) {
  auto sources = state.sources_for(code);
  auto captions = state.texts_for(code);
  json screens = json::array();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::error_code ec;
    // The error code overload reports a file that cannot be examined as not existing instead of
    // throwing.
    const bool exists = fs::is_regular_file(sources[i], ec);
    // The caption list may be shorter than the sources, and a screen without an entry gets blank
    // texts. Moving is fine because captions is a local copy.
    auto caption = i < captions.size() ? std::move(captions[i]) : project::Caption{};
    screens.push_back(object("screen", i + 1, "path", sources[i].string(), "exists", exists, "title",
                             std::move(caption.first), "subtitle", std::move(caption.second)));
  }
  return screens;
}

json store_text_of(const ProjectState& state, const std::string& code) {
  // A language without saved texts is described from this empty entry, so its fields still appear
  // with 0 characters and their limits.
  static const project::StoreText kNone;
  auto it = state.store_texts.find(code);
  const auto& entry = it == state.store_texts.end() ? kNone : it->second;
  json fills = json::object();
  for (auto [name, limit] : STORE_TEXT_LIMITS) {
    const auto& t = field(entry, name);
    fills.get_ref<json::object_t&>().emplace(name, object("text", t, "chars", chars(t), "limit", limit));
  }
  return fills;
}

json artifact(const std::optional<Artifact>& a) {
  // A build that was not found becomes JSON null, which keeps its key in the answer.
  if (!a) return nullptr;
  return object("path", a->path.string(), "made", ago(a->modified));
}

json check_rows(const std::vector<CredCheck>& rows) {
  json out = json::array();
  for (const auto& r : rows) out.push_back(object("check", r.label, "ok", r.ok, "detail", r.detail));
  return out;
}

// Gives one entry per build target the platform has: either "ready" or the problem that stands in
// the way. An Android project gets two, since the bundle and the APK come from different scripts.
// The keys and script names must match those in run.
json readiness(const fs::path& folder, const ProjectState& state, const settings::Settings& settings,
               const AndroidSigning& signing) {
  auto inputs = jobs::BuildInputs::of(folder, state, settings);
  auto verdict = [&](std::string_view script) -> json { return inputs.problem(script, signing).value_or("ready"); };
  json out = json::object();
  if (project::targets_ios(state.platform_type)) out["ios"] = verdict("build_ios_distribution.sh");
  if (project::targets_android(state.platform_type)) {
    out["aab"] = verdict("build_android_release.sh");
    out["apk"] = verdict("build_apk.sh");
  }
  return out;
}

json releases(const ProjectState& state) {
  json out = json::array();
  // Takes entries from the front of the list, in its own order. With 3 releases the bound is 3,
  // with 25 it is kReleasesShown.
  for (std::size_t i = 0; i < std::min(kReleasesShown, state.releases.size()); ++i) {
    const auto& r = state.releases[i];
    out.push_back(
        object("at", r.at, "platform", r.platform, "version", r.version, "build", r.build, "action", r.action));
  }
  return out;
}

// ---- Edit helpers -----------------------------------------------------------------

Result<void> in_project(const ProjectState& state, const std::string& code) {
  // known_locale accepts any language in the store table; this narrows it to those the project
  // has. Codes must already be in the table's spelling, because the comparison is exact.
  if (std::ranges::find(state.locales, code) != state.locales.end()) return {};
  return fail(fmt::format("{} is not one of the project's languages: add it with set_languages", code));
}

// Gives either the code in the table's spelling or one of two errors: the argument is missing, or
// the language is unknown.
Result<std::string> locale_argument(const json& args) {
  auto given = text(args, "locale");
  if (!given) return given;
  return known_locale(*given);
}

// The codes an "add" or "remove" array names; an element that is not text is the empty text.
Result<std::vector<std::string>> codes(const json& args, std::string_view name) {
  std::vector<std::string> out;
  auto list = array(args, name);
  // A missing list is not an error: it gives no codes, so "add" and "remove" are each optional.
  if (!list) return out;
  for (const auto& element : *list) {
    // An element that is not text becomes empty text and is refused as an unknown language, so one
    // bad element rejects the whole list instead of being skipped.
    auto code = known_locale(element.is_string() ? element.get_ref<const std::string&>() : std::string());
    if (!code) return fail(code.error());
    out.push_back(*code);
  }
  return out;
}

Result<void> set_colour(ProjectState& state, const json& args, std::string_view name) {
  auto given = trimmed(args, name);
  // An absent colour is a success that changes nothing, so the caller can try both names without
  // checking first.
  if (!given) return {};
  if (!imaging::parse_hex_color(*given)) return fail(fmt::format("{} is a colour like #3B82F6, not {}", name, *given));
  (name == "primary_color" ? state.primary_color : state.secondary_color) = *given;
  return {};
}

// Sets target only to one of the allowed words. A blank argument is not among the words callers
// pass, so it is refused and cannot clear the setting.
Result<void> set_choice(std::string& target, const json& args, std::string_view name,
                        std::initializer_list<std::string_view> allowed, std::string_view refusal) {
  auto given = trimmed(args, name);
  if (!given) return {};
  // The refusal text arrives at run time with one {} for the value given, so it needs vformat;
  // fmt::format expects a format string known at compile time.
  if (std::ranges::find(allowed, *given) == allowed.end())
    return fail(fmt::vformat(refusal, fmt::make_format_args(*given)));
  target = *given;
  return {};
}

std::uint32_t build_number(std::uint64_t n) {
  // Clamping comes before the cast, which would otherwise wrap: 4294967296 would become 0, but is
  // held at 4294967295. Zero becomes 1.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n, 1, std::numeric_limits<std::uint32_t>::max()));
}

bool screenshot_file(const std::string& path) {
  // The system reads a path only up to a NUL: "/etc/hostname\0.png" would pass as a PNG.
  if (path.contains('\0')) return false;
  fs::path p(path);
  std::error_code ec;
  // A relative path would depend on the folder the program happens to run in, so only absolute
  // ones pass.
  if (!p.is_absolute() || !fs::is_regular_file(p, ec)) return false;
  // The extension is compared in lower case, so "Shot.PNG" passes.
  auto ext = text::ascii_lower(p.extension().string());
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

std::string no_screen(std::uint64_t n, const std::string& code, std::size_t count) {
  return fmt::format("no screen {}: {} has {}", n, code, count);
}

// Captions, then removals, then additions, on copies of one language's lists.
Result<void> edit_screens(ProjectState& state, const std::string& code, const json& args) {
  // The work is done on copies and stored only at the end, so an error halfway leaves this
  // language's lists as they were.
  auto sources = state.sources_for(code);
  auto captions = state.texts_for(code);
  const auto n = sources.size();
  // Padding gives each screen a caption to edit, so the index used below is in range.
  if (captions.size() < n) captions.resize(n);

  if (auto list = array(args, "captions"))
    for (const auto& c : *list) {
      // An element that is not an object and one without a usable number both give nothing here
      // and share one error.
      auto screen = count(c.is_object() ? member(c, "screen") : nullptr);
      if (!screen) return fail("each caption needs its screen number");
      if (*screen < 1 || *screen > n) return fail(no_screen(*screen, code, n));
      // Numbers mean positions before any removal. Captioning screen 3 while removing screen 1
      // edits the old third screen, which then becomes the second.
      auto& caption = captions[*screen - 1];
      // An absent title keeps the old one, while a blank title clears it.
      if (auto title = trimmed(c, "title")) caption.first = *title;
      if (auto subtitle = trimmed(c, "subtitle")) caption.second = *subtitle;
    }

  // The set drops repeats and sorts, so [2, 2] removes a single screen.
  std::set<std::uint64_t> removals;
  if (auto list = array(args, "remove"))
    for (const auto& r : *list) {
      // A value that is not a count becomes 0, which is below the first screen and so is refused
      // by the same range check.
      auto number = count(&r).value_or(0);
      if (number < 1 || number > n) return fail(no_screen(number, code, n));
      removals.insert(number);
    }
  // Erasing from the highest number down keeps the remaining positions valid. To remove 1 and 3 of
  // four screens, index 2 goes first, then index 0; the other way round, index 2 would by then
  // hold the fourth screen.
  for (auto it = removals.rbegin(); it != removals.rend(); ++it) {
    sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(*it - 1));
    captions.erase(captions.begin() + static_cast<std::ptrdiff_t>(*it - 1));
  }
  // Captions beyond the last screen are cut here. Otherwise an added caption would land after them
  // and belong to the wrong screen.
  captions.resize(sources.size());

  if (auto list = array(args, "add"))
    for (const auto& a : *list) {
      // The path is taken untrimmed, since spaces can be part of a file name.
      auto path = a.is_object() ? raw_text(a, "path") : std::nullopt;
      if (!path) return fail("each screen added needs its path");
      if (!screenshot_file(*path)) return fail(fmt::format("{} is not a PNG or JPEG file (an absolute path)", *path));
      // A file already listed, or added earlier in the same call, is skipped together with its
      // captions. Removals have run by now, so removing and adding the same file in one call moves
      // it to the end.
      if (std::ranges::any_of(sources, [&](const fs::path& s) { return same_path(s, *path); })) continue;
      sources.emplace_back(*path);
      captions.emplace_back(trimmed(a, "title").value_or(""), trimmed(a, "subtitle").value_or(""));
    }

  state.locale_sources[code] = std::move(sources);
  state.locale_texts[code] = std::move(captions);
  return {};
}

}  // namespace

// ---- Description ----------------------------------------------------------------

std::string_view platform_label(project::PlatformType p) {
  switch (p) {
    case project::PlatformType::Desktop:
      return "Desktop";
    case project::PlatformType::Ios:
      return "iOS";
    case project::PlatformType::Android:
      return "Android";
    case project::PlatformType::IosAndroid:
      return "iOS + Android";
  }
  return "";
}

json describe(const fs::path& folder, const ProjectState& state, const settings::Settings& settings) {
  // The other overload takes the lookup as a parameter, so a caller can supply its own environment
  // values.
  return describe(folder, state, settings, env_lookup(folder));
}

json describe(const fs::path& folder, const ProjectState& state, const settings::Settings& settings,
              const EnvLookup& env) {
  json languages = json::array(), screens = json::object(), store = json::object();
  // Languages form an array to keep the project's order; screens and store texts are objects keyed
  // by code, so one language can be picked out directly.
  for (const auto& code : state.locales) {
    languages.push_back(object("code", code, "name", locale_name(code)));
    screens[code] = screens_of(state, code);
    store[code] = store_text_of(state, code);
  }
  auto built = artifacts::scan_artifacts(folder, state.ios_artifact_path, state.android_artifact_path);
  auto creds = artifacts::read_creds(env);
  // The same key the build check looks at: the settings' keystore and the state's alias.
  auto signing = artifacts::resolve_android_signing(env, settings.android_keystore_path, key_alias(state));
  // The editable members carry the argument names of the edit tools, such as android_package for
  // android_bundle_id, so a value read here can be sent back under the same name.
  // screenshots_generated counts the listed paths without looking for them on disk.
  return object(                                           //
      "project", folder.string(),                          //
      "app_name", state.app_name,                          //
      "project_slug", state.project_slug,                  //
      "platform", platform_label(state.platform_type),     //
      "ios_bundle_id", state.ios_bundle_id,                //
      "android_package", state.android_bundle_id,          //
      "support_url", state.support_url,                    //
      "primary_color", state.primary_color,                //
      "secondary_color", state.secondary_color,            //
      "exempt_encryption", state.exempt_encryption,        //
      "play_track", state.play_track,                      //
      "play_release_status", state.play_release_status,    //
      "version", state.version,                            //
      "ios_build_number", state.ios_build_number,          //
      "android_version_code", state.android_version_code,  //
      "auto_increment_build", state.auto_increment_build,  //
      "languages", std::move(languages),                   //
      "screens", std::move(screens),                       //
      "store_text", std::move(store),                      //
      "screenshots_generated", state.output_paths.size(),  //
      "builds_made", object("ipa", artifact(built.ipa), "aab", artifact(built.aab), "apk", artifact(built.apk)),
      "build_readiness", readiness(folder, state, settings, signing),  //
      "credentials",
      object("app_store", check_rows(creds.app_store), "google_play", check_rows(creds.google_play),
             "android_upload_key", check_rows(signing.checks()), "apple_identity", settings.apple_identity,
             "provisioning_profile", state.provisioning_profile),
      "releases", releases(state));
}

// Shortens the description by dropping the store texts while keeping their character counts and
// limits. The language named, compared by exact code, keeps its texts; with no language given,
// each one loses them.
json brief(json description, const std::optional<std::string>& language) {
  auto it = description.find("store_text");
  if (it == description.end() || !it->is_object()) return description;
  for (auto& [code, fills] : it->items()) {
    if (language && code == *language) continue;
    if (!fills.is_object()) continue;
    for (auto& [_, fill] : fills.items())
      if (fill.is_object()) fill.erase("text");
  }
  return description;
}

namespace {

// `brief` of the project's description as it is saved now.
Result<json> brief_of(const Project& project, const std::optional<std::string>& language) {
  auto description = project.describe();
  if (!description) return fail(description.error());
  return brief(std::move(*description), language);
}

// One language's entry of a member ("screens", "store_text") of the project's description.
Result<json> described(const Project& project, const char* member, const std::string& code) {
  auto description = project.describe();
  if (!description) return fail(description.error());
  // The description is a local about to be discarded, so the entry is moved out of it. Callers
  // have checked the code against the project's languages first; an unknown code would give null.
  return std::move((*description)[member][code]);
}

}  // namespace

Result<json> get_project(const json& arguments) {
  auto project = Project::from(arguments);
  if (!project) return fail(project.error());
  return brief_of(*project, raw_text(arguments, "language"));
}

// ---- The five edits ---------------------------------------------------------------

Result<json> set_app(const json& arguments) {
  auto project = Project::from(arguments);
  if (!project) return fail(project.error());
  auto saved = project->change([&](ProjectState& s) -> Result<json> {
    // Pairs each argument name with the field it fills, as the two can differ. An absent argument
    // leaves its field alone, and a blank one empties it.
    for (auto [name, target] : std::array<std::pair<std::string_view, std::string*>, 5>{{
             {"app_name", &s.app_name},
             {"project_slug", &s.project_slug},
             {"ios_bundle_id", &s.ios_bundle_id},
             {"android_package", &s.android_bundle_id},
             {"support_url", &s.support_url},
         }})
      if (auto given = trimmed(arguments, name)) *target = *given;
    for (auto name : {"primary_color", "secondary_color"})
      if (auto ok = set_colour(s, arguments, name); !ok) return fail(ok.error());
    if (auto exempt = boolean(arguments, "exempt_encryption")) s.exempt_encryption = *exempt;
    if (auto ok = set_choice(s.play_track, arguments, "play_track", {"internal", "alpha", "beta", "production"},
                             "play_track is internal, alpha, beta or production, not {}");
        !ok)
      return fail(ok.error());
    if (auto ok = set_choice(s.play_release_status, arguments, "play_release_status", {"draft", "completed"},
                             "play_release_status is draft or completed, not {}");
        !ok)
      return fail(ok.error());
    // The callback has nothing to report: the answer is built from the description after the
    // change.
    return nullptr;
  });
  if (!saved) return saved;
  return brief_of(*project, std::nullopt);
}

Result<json> set_version(const json& arguments) {
  auto project = Project::from(arguments);
  if (!project) return fail(project.error());
  return project->change([&](ProjectState& s) -> Result<json> {
    // The version is set before the bump, so a call with both bumps the version just given, not
    // the one stored before.
    if (auto version = trimmed(arguments, "version")) {
      if (!checks::valid_version(*version))
        return fail(fmt::format("{} is not a version the stores take; use numbers like 1.2.0", *version));
      s.version = *version;
    }
    if (auto bump = raw_text(arguments, "bump")) {
      // The position in this list is the part number handed to bump_version: major 0, minor 1,
      // patch 2. Reordering it would bump the wrong part.
      static constexpr std::array<std::string_view, 3> kParts{"major", "minor", "patch"};
      auto part = std::ranges::find(kParts, *bump);
      if (part == kParts.end()) return fail(fmt::format("bump is major, minor or patch, not {}", *bump));
      auto bumped = checks::bump_version(s.version, static_cast<int>(part - kParts.begin()));
      // A part already at nine digits grows to ten, which the stores refuse.
      if (!checks::valid_version(bumped))
        return fail(fmt::format("{} is not a version the stores take; the {} number is at its largest", bumped, *bump));
      s.version = std::move(bumped);
    }
    // An absent or negative number leaves the stored one unchanged, while 0 is raised to 1 by
    // build_number.
    if (auto n = count(member(arguments, "ios_build_number"))) s.ios_build_number = build_number(*n);
    if (auto n = count(member(arguments, "android_version_code"))) s.android_version_code = build_number(*n);
    if (auto on = boolean(arguments, "auto_increment_build")) s.auto_increment_build = *on;
    return json{{"version", s.version},
                {"ios_build_number", s.ios_build_number},
                {"android_version_code", s.android_version_code},
                {"auto_increment_build", s.auto_increment_build}};
  });
}

Result<json> set_languages(const json& arguments) {
  auto project = Project::from(arguments);
  if (!project) return fail(project.error());
  // Both lists are resolved before the change begins, so an unknown language is refused before any
  // state is touched.
  auto add = codes(arguments, "add");
  if (!add) return fail(add.error());
  auto remove = codes(arguments, "remove");
  if (!remove) return fail(remove.error());
  // The codes are in the table's spelling by now, so this one comparison also catches "EN-us".
  if (std::ranges::find(*remove, "en-US") != remove->end())
    return fail("English (en-US) is always kept: it is the default language in both stores");
  auto saved = project->change([&](ProjectState& s) -> Result<json> {
    // Removal comes first, so a code in both lists ends up in the project, at the end. Only the
    // language list is cut here; screens and texts stay stored under their code.
    std::erase_if(s.locales, [&](const std::string& c) { return std::ranges::find(*remove, c) != remove->end(); });
    for (const auto& code : *add) {
      if (std::ranges::find(s.locales, code) != s.locales.end()) continue;
      s.locales.push_back(code);
      // try_emplace keeps screens that are already stored for the code, so adding a removed
      // language again does not wipe them here.
      s.locale_sources.try_emplace(code);
      s.ensure_texts_len(code, 0);
    }
    return nullptr;
  });
  if (!saved) return saved;
  return brief_of(*project, std::nullopt);
}

Result<json> set_screens(const json& arguments) {
  auto project = Project::from(arguments);
  if (!project) return fail(project.error());
  auto code = locale_argument(arguments);
  if (!code) return fail(code.error());
  auto saved = project->change([&](ProjectState& s) -> Result<json> {
    // The language is checked against the state being changed, before edit_screens stores lists
    // under its code.
    if (auto ok = in_project(s, *code); !ok) return fail(ok.error());
    if (auto ok = edit_screens(s, *code, arguments); !ok) return fail(ok.error());
    return nullptr;
  });
  if (!saved) return saved;
  return described(*project, "screens", *code);
}

Result<json> set_store_text(const json& arguments) {
  auto project = Project::from(arguments);
  if (!project) return fail(project.error());
  auto code = locale_argument(arguments);
  if (!code) return fail(code.error());
  // Each text is measured before the change begins, so one that is too long stops the others from
  // being saved as well. Length is in characters, not bytes, so accented letters do not count
  // double.
  for (auto [name, limit] : STORE_TEXT_LIMITS)
    if (auto given = trimmed(arguments, name); given && chars(*given) > limit)
      return fail(fmt::format("{} is {} characters; the stores take at most {}. Nothing was saved.", name,
                              chars(*given), limit));
  auto saved = project->change([&](ProjectState& s) -> Result<json> {
    if (auto ok = in_project(s, *code); !ok) return fail(ok.error());
    // This creates an entry for a language that has no texts yet. The check above must come first,
    // or a language outside the project would get one.
    auto& entry = s.store_texts[*code];
    for (auto [name, _] : STORE_TEXT_LIMITS)
      if (auto given = trimmed(arguments, name)) field(entry, name) = *given;
    return nullptr;
  });
  if (!saved) return saved;
  return described(*project, "store_text", *code);
}

// ---- Screenshots and builds -------------------------------------------------------

namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The screenshot files the state lists that are on disk.
std::set<fs::path> existing_outputs(const ProjectState& state) {
  // Taken before a generation starts, this set later tells files the run deleted from files that
  // were already gone.
  std::set<fs::path> out;
  for (const auto& [_, path] : state.output_paths)
    if (is_file(path)) out.insert(path);
  return out;
}

// A failed generation has already deleted the folders of the languages it reached:
// the state stops listing the files that went with them, so no step offers a
// screenshot that is gone. Gives the answer's error text.
std::string forget_deleted(const Project& project, const std::set<fs::path>& listed, std::string error) {
  // An entry counts as deleted only if its file was there before the run and is not now. One that
  // was already missing stays listed, because this run did not remove it.
  auto deleted = [&](const std::pair<std::string, fs::path>& entry) {
    return listed.contains(entry.second) && !is_file(entry.second);
  };
  const auto state = project.state();
  // If the state cannot be read or no file was lost, the generation's error is returned alone and
  // nothing is saved.
  if (!state || std::ranges::none_of(state->output_paths, deleted)) return error;
  auto saved = project.change([&](ProjectState& s) -> Result<json> {
    std::erase_if(s.output_paths, deleted);
    return nullptr;
  });
  // If the clean-up fails too, its error is added below the first, so the cause of the failed
  // generation is not hidden.
  return saved ? error : fmt::format("{}\n\n{}", error, saved.error());
}

}  // namespace

rt::Task<Result<json>> generate(json arguments) {
  auto project = Project::from(arguments);
  if (!project) co_return fail(project.error());
  auto state = project->state();
  if (!state) co_return fail(state.error());
  // This must come before the generation, which deletes old folders, and before the state is moved
  // into it.
  const auto listed = existing_outputs(*state);
  auto log = lines();
  // The list is shared because the callback is moved into the generation, while this function
  // still reads the addresses afterwards.
  auto urls = std::make_shared<std::vector<std::string>>();
  // Named, not written inside the co_await: GCC 12 destroys a temporary there twice.
  auto on_preview = [urls](std::string url) { urls->push_back(std::move(url)); };
  // The state is moved away here, so later steps use the project's state and not this copy.
  auto written =
      co_await jobs::generate::generate_manual_images(project->folder(), std::move(*state), log, std::move(on_preview));
  if (!written) co_return fail(forget_deleted(*project, listed, written.error()));
  auto saved = project->change([&](ProjectState& s) -> Result<json> {
    // Only these two lists are assigned, so the state copy used for the generation does not
    // overwrite other fields.
    s.generated_urls = *urls;
    s.output_paths = *written;
    return nullptr;
  });
  if (!saved) co_return fail(saved.error());
  const auto saved_state = project->state();
  if (!saved_state) co_return fail(saved_state.error());
  // The set lists each folder once and in sorted order, however many images it holds.
  std::set<std::string> folders;
  for (const auto& [_, path] : saved_state->output_paths)
    if (path.has_parent_path()) folders.insert(path.parent_path().string());
  co_return json{{"files", written->size()},
                 {"folders", std::vector<std::string>(folders.begin(), folders.end())},
                 {"log", tail(log.lines())}};
}

rt::Task<Result<json>> run(json arguments) {
  auto project = Project::from(arguments);
  if (!project) co_return fail(project.error());
  auto target = text(arguments, "target");
  if (!target) co_return fail(target.error());
  // Maps the target word to its script. These are the same scripts readiness asks about, so the
  // assistant can use a key from build_readiness as the target.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kScripts{{
      {"ios", "build_ios_distribution.sh"},
      {"aab", "build_android_release.sh"},
      {"apk", "build_apk.sh"},
  }};
  auto script = std::ranges::find(kScripts, *target, &std::pair<std::string_view, std::string_view>::first);
  if (script == kScripts.end()) co_return fail(fmt::format("target is ios, aab or apk, not {}", *target));
  const auto before = project->state();
  if (!before) co_return fail(before.error());
  auto inputs = jobs::BuildInputs::of(project->folder(), *before, project->settings());
  // Problems that can be known beforehand end the call here, before the lock is taken and the
  // build is started.
  if (auto problem = inputs.problem(script->second)) co_return fail(*problem);
  // Held until the answer: the number is raised before another build may start.
  const auto lock = jobs::build_lock::acquire(project->folder(), jobs::build_lock::kToolServer, script->second);
  // The lock is a local of the coroutine, so it lives across the co_await below and through each
  // later return.
  if (!lock) co_return fail(lock.error());

  auto log = lines();
  const std::string name(script->second);
  const auto built = co_await jobs::build::build(std::move(inputs), name, log);
  // The log's end is taken before the outcome is checked, because both the error and the success
  // answer include it.
  const auto last = tail(log.lines());
  if (!built) co_return fail(fmt::format("{}\n\nLast lines of the build:\n{}", built.error(), text::join_lines(last)));

  // The number is raised only after a successful build, so a failed one can be retried with the
  // same number. The answer reports the values the next build will start from.
  auto numbers = project->change([&](ProjectState& s) -> Result<json> {
    jobs::build::raise_build_number(s, project->folder(), name);
    return json{{"next_ios_build_number", s.ios_build_number}, {"next_android_version_code", s.android_version_code}};
  });
  if (!numbers) co_return fail(numbers.error());
  const auto state = project->state();
  if (!state) co_return fail(state.error());
  const auto found =
      artifacts::scan_artifacts(project->folder(), state->ios_artifact_path, state->android_artifact_path);
  // The target was checked against kScripts, so whatever is neither ios nor aab must be apk.
  const auto& newest = *target == "ios" ? found.ipa : *target == "aab" ? found.aab : found.apk;
  // A build can succeed without the scan finding its file, and then "built" is null. File names
  // need not be valid UTF-8, which JSON output requires, so the path goes through a conversion
  // first.
  co_return json{{"built", newest ? json(text::lossy(newest->path.string())) : json(nullptr)},
                 {"numbers", *numbers},
                 {"log", last}};
}

}  // namespace workspace::mcp::edits
