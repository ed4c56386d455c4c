#include "workspace/jobs/build.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "build_scripts.hpp"
#include "imaging/codec.hpp"
#include "text/text.hpp"
#include "workspace/android_build.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/java.hpp"
#include "workspace/paths.hpp"
#include "workspace/signing.hpp"
#include "workspace/ws.hpp"

// GCC 12 reports Asio's coroutine frame allocator as a mismatched new/delete
// pair; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace workspace::jobs::build {
namespace {

using namespace std::chrono_literals;

// The queue from the output reader to the job: unbounded, so a tool that writes
// faster than the log takes is never slowed down.
class Channel {
 public:
  void send(Msg msg) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(msg));
  }
  // Swaps everything queued so far into the empty `into`, without waiting.
  void take(std::vector<Msg>& into) {
    std::lock_guard lock(mu_);
    queue_.swap(into);
  }

 private:
  std::mutex mu_;
  std::vector<Msg> queue_;
};

Result<void> outcome(const std::expected<int, proc::StreamError>& ended, const std::string& label) {
  if (!ended) {
    if (ended.error().stage == proc::StreamError::Stage::Start)
      return fail(fmt::format("Could not start {}: {}", label, ended.error().message));
    return fail(fmt::format("wait: {}", ended.error().message));
  }
  if (*ended != 0) return fail(fmt::format("{} exited with code {}", label, *ended));
  return {};
}

// Runs the command to its end on the calling thread, sending the lines of each read
// as one message and then the result.
void read_output(const proc::Command& command, const std::string& label, Channel& channel) {
  Msg::Lines lines;
  auto ended = proc::stream(
      command,
      [&](proc::Stream, std::string line) {
        lines.text += line;
        lines.ends.push_back(static_cast<std::uint32_t>(lines.text.size()));
      },
      [&] {
        if (lines.ends.empty()) return;
        channel.send({std::exchange(lines, {})});
      });
  channel.send({Msg::Done{outcome(ended, label)}});
}

// Appends `line` to the sink unless it is blank once cleaned of escape sequences.
void log_line(std::string_view line, const Log& sink) {
  std::string cleaned;
  if (line.find('\x1b') != std::string_view::npos) line = cleaned = strip_ansi(line);
  if (!text::trim(line).empty()) sink.push(std::string(line));
}

// Bytes of the UTF-8 character that starts with `lead`.
std::size_t char_len(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  constexpr char esc = '\x1b';
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != esc) {
      out.push_back(text[i++]);
    } else if (i + 1 == text.size()) {
      break;
    } else if (text[i + 1] != '[') {
      i += 1 + char_len(static_cast<unsigned char>(text[i + 1]));
    } else {
      // The final character is ASCII, so scanning bytes never stops inside a character.
      i += 2;
      while (i < text.size() && (text[i] < '@' || text[i] > '~')) ++i;
      ++i;
    }
  }
  return out;
}

rt::Task<Result<void>> stream_command(proc::Command command, std::string label, Log sink) {
  auto channel = std::make_shared<Channel>();
  try {
    // Detached: when the job goes away the tool still runs to its end and this
    // thread keeps reading it; its sends then land in a queue nobody reads.
    std::thread([channel, command = std::move(command), label] { read_output(command, label, *channel); }).detach();
  } catch (const std::system_error& e) {
    co_return fail(fmt::format("Could not start {}: {}", label, e.what()));
  }
  std::vector<Msg> batch;
  for (;;) {
    co_await rt::sleep(50ms);
    batch.clear();
    channel->take(batch);
    for (auto& msg : batch) {
      if (auto* done = std::get_if<Msg::Done>(&msg.body)) co_return std::move(done->result);
      const auto& lines = std::get<Msg::Lines>(msg.body);
      std::size_t start = 0;
      for (auto end : lines.ends) {
        log_line(std::string_view(lines.text).substr(start, end - start), sink);
        start = end;
      }
    }
  }
}

// --- The build job ----------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRelease = "build_android_release.sh";
constexpr std::string_view kApk = "build_apk.sh";
constexpr std::string_view kIos = "build_ios_distribution.sh";

bool blank(std::string_view s) { return text::trim(s).empty(); }

// --- Logo

std::string logo_refused(std::string_view dest) {
  return fmt::format("🖼️  Logo not copied — {} isn't a folder in this project", dest);
}

// `path` names `folder` itself or something inside it, compared by components.
bool within(const fs::path& folder, const fs::path& path) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// The state file may come from someone else's clone: its logo destination is only
// written when it stays in the project, through no ".." and no linked folder that
// leads out, so a build never replaces a file of the user's elsewhere.
bool in_project(const fs::path& dir, const fs::path& dest, std::string_view dest_text) {
  for (const auto& part : fs::path(dest_text))
    if (part == "..") return false;
  if (!within(dir, dest)) return false;
  std::error_code ec;
  const fs::path parent = dest.parent_path();
  if (!fs::is_directory(parent, ec)) return false;
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return false;
  const fs::path real_parent = fs::canonical(parent, ec);
  return !ec && within(real_dir, real_parent);
}

// The logo re-encoded as an opaque 8-bit RGB PNG, its alpha dropped: the App Store
// refuses an app icon with an alpha channel, and the icon tools of the build
// scripts choke on a JPEG under a ".png" name.
Result<void> encode_logo(const fs::path& source, const fs::path& dest) {
  auto bytes = files::read(source);
  if (!bytes) return fail(bytes.error());
  auto rgba = imaging::codec::decode_rgba(*bytes);
  if (!rgba) return fail(rgba.error());
  imaging::Raster rgb(rgba->width, rgba->height, 3);
  for (std::size_t i = 0, n = std::size_t{rgb.width} * rgb.height; i < n; ++i)
    std::copy_n(&rgba->px[i * 4], 3, &rgb.px[i * 3]);
  auto png = imaging::codec::encode_png(rgb);
  if (!png) return fail(png.error());
  return files::write_atomic(dest, *png);
}

// The logo step's log line; none when the project has no logo or no destination.
std::optional<std::string> write_logo(const BuildInputs& in) {
  const std::string dest_text(text::trim(in.logo_dest));
  if (!in.logo_path || blank(*in.logo_path) || dest_text.empty()) return std::nullopt;
  try {
    const auto dest = project_path(in.dir, dest_text);
    if (!dest || !in_project(in.dir, *dest, dest_text)) return logo_refused(dest_text);
    if (auto written = encode_logo(*project_path(in.dir, *in.logo_path), *dest); !written)
      return fmt::format("⚠️  Could not encode logo as PNG: {}", written.error());
    return fmt::format("🖼️  Logo saved as true PNG to {}", dest_text);
  } catch (const std::exception& e) {
    return fmt::format("⚠️  Logo task failed: {}", e.what());
  }
}

// --- Scripts and variables

std::vector<std::string> refresh_scripts(const BuildInputs& in) {
  try {
    return scaffold::ensure_build_scripts(in.dir, in.app_name, in.project_slug, in.ios_bundle_id, in.android_bundle_id,
                                          in.signing_identity, in.provisioning_profile, in.version, in.build_number,
                                          in.version_code);
  } catch (const std::exception&) {
    return {};  // the build goes on with the scripts as they are
  }
}

// The project's script for this build, and whether the folder is a Dioxus project.
struct Found {
  std::optional<fs::path> script;
  bool dioxus = false;
};

bool is_shell(const fs::path& script) { return script.extension() == ".sh" || script.extension().empty(); }

// The project's variables and its upload key.
struct Vars {
  settings::EnvMap env;
  AndroidSigning signing;
};

Vars project_vars(const BuildInputs& in) {
  return {settings::load_env({in.dir / ".env", in.dir / "fastlane/.env"}),
          artifacts::resolve_android_signing(in.dir, in.keystore_path, in.key_alias)};
}

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// --- Masking

// keytool refuses keystore passwords shorter than this, so a shorter value is no
// key's password, and masking it would only garble the log.
constexpr std::size_t kShortestPassword = 6;

// A log that masks the keystore passwords of the block in every line, so a tool
// that echoes its environment (a script under `set -x`, say) never shows them.
Log masked(Log log, const EnvBlock& block) {
  std::vector<std::string> secrets;
  for (const auto& [name, value] : block)
    if ((name == "ANDROID_KEYSTORE_PASSWORD" || name == "ANDROID_KEY_PASSWORD") && value.size() >= kShortestPassword)
      secrets.push_back(value);
  if (secrets.empty()) return log;
  return Log(Log::Callback([log, secrets](std::string line) {
    for (const auto& secret : secrets) line = text::replace_all(line, secret, "********");
    log.push(std::move(line));
  }));
}

// --- In-app Android build

std::optional<std::string> last_pair(const EnvBlock& block, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [n, v] : block)
    if (n == name) found = v;
  return found;
}

android_build::Job android_job(const BuildInputs& in, const EnvBlock& block, bool debug) {
  android_build::Job job;
  job.name = in.app_name;
  job.slug = in.project_slug;
  job.package = in.android_bundle_id;
  job.version = in.version;
  if (auto keystore = last_pair(block, "ANDROID_KEYSTORE_PATH")) job.keystore = signing::expand_home(*keystore);
  job.key_alias = last_pair(block, "ANDROID_KEY_ALIAS").value_or("");
  job.env = block;
  job.version_code = in.version_code;
  job.debug = debug;
  return job;
}

std::string missing_script(const std::string& script, bool dioxus) {
  if (dioxus) return fmt::format("{} not found in project directory", script);
  std::string_view stem = script;
  if (stem.ends_with(".sh")) stem.remove_suffix(3);
  return fmt::format(
      "{0} is not in the project folder. Dravenholt's own build scripts build Dioxus projects, so it writes none "
      "into this one — put your own {1}.sh (or {1}.cmd, or {1}.ps1) there and it runs as it is, or build the app "
      "yourself and copy the .ipa or .aab into the project folder.",
      script, stem);
}

rt::Task<void> build_job(ws::Ws ws, BuildInputs inputs, std::string script) {
  const fs::path dir = inputs.dir;
  Log log = ws.build_log;
  const auto ended = co_await build(std::move(inputs), script, log);
  if (ended) {
    ws.build_phase.set({BuildPhase::Done, script});
    ws.update([&](project::ProjectState& state) { raise_build_number(state, dir, script); });
  } else {
    ws.build_phase.set({BuildPhase::Failed, ended.error()});
  }
  ws.tick.set(ws.tick.peek() + 1);
}

}  // namespace

EnvBlock env_block(const BuildInputs& in, const settings::EnvMap& vars, const AndroidSigning& signing,
                   const std::optional<java::Jdk>& java, std::string_view own_path) {
  EnvBlock block(vars.begin(), vars.end());
  auto derived = [&](std::string_view name, std::string value) {
    if (!vars.contains(name)) block.emplace_back(name, std::move(value));
  };
  auto derived_text = [&](std::string_view name, const std::string& value) {
    if (!blank(value)) derived(name, value);
  };
  derived("DRAVENHOLT", "1");
  derived_text("APP_NAME", in.app_name);
  derived_text("PROJECT_SLUG", in.project_slug);
  derived_text("VERSION", in.version);
  derived("BUILD_NUMBER", std::to_string(in.build_number));
  derived("VERSION_CODE", std::to_string(in.version_code));
  derived_text("IOS_BUNDLE_ID", in.ios_bundle_id);
  derived_text("ANDROID_PACKAGE_NAME", in.android_bundle_id);
  derived_text("SIGNING_IDENTITY", in.signing_identity);
  derived_text("PROVISIONING_PROFILE", in.provisioning_profile);
  if (signing.keystore) derived("ANDROID_KEYSTORE_PATH", text::lossy(signing.keystore->string()));
  derived("ANDROID_KEY_ALIAS", signing.alias);
  if (signing.password) derived("ANDROID_KEYSTORE_PASSWORD", *signing.password);
  if (java) {
    const std::string bin = (java->home / "bin").string();
    auto path = vars.find("PATH");
    const std::string rest = path != vars.end() ? path->second : std::string(own_path);
    block.emplace_back("JAVA_HOME", java->home.string());
    // A bin folder holding the separator cannot be listed: PATH then stays as it was.
    if (bin.find(':') != std::string::npos)
      block.emplace_back("PATH", rest);
    else
      block.emplace_back("PATH", rest.empty() ? bin : bin + ":" + rest);
  }
  return block;
}

proc::Command script_command(const fs::path& script, const fs::path& dir, const EnvBlock& block) {
  proc::Command cmd;
  const fs::path ext = script.extension();
  if (ext == ".cmd" || ext == ".bat") {
    cmd.program = "cmd";
    cmd.args = {"/C", script.string()};
  } else if (ext == ".ps1") {
    cmd.program = "pwsh";
    cmd.args = {"-NoProfile", "-File", script.string()};
  } else {
    cmd.program = "bash";
    cmd.args = {script.string()};
  }
  cmd.cwd = dir;
  cmd.env.emplace_back("CI", "1");
  cmd.env.insert(cmd.env.end(), block.begin(), block.end());
  return cmd;
}

void raise_build_number(project::ProjectState& state, const fs::path& dir, std::string_view script) {
  if (!state.auto_increment_build || !scaffold::script_is_ours(dir, script)) return;
  if (script == kRelease) ++state.android_version_code;
  if (script == kIos) ++state.ios_build_number;
}

rt::Task<Result<void>> build(BuildInputs inputs, std::string script, Log log) {
  const fs::path dir = inputs.dir;

  auto logo = [inputs] { return write_logo(inputs); };
  if (auto line = co_await rt::blocking(logo)) log.push(std::move(*line));

  auto refresh = [inputs] { return refresh_scripts(inputs); };
  const auto written = co_await rt::blocking(refresh);
  for (const auto& name : written) log.push(fmt::format("📝 Created {}", name));

  auto find = [dir, script] { return Found{scaffold::build_script(dir, script), is_dioxus_project(dir)}; };
  const Found found = co_await rt::blocking(find);
  const bool own = !found.script || (is_shell(*found.script) &&
                                     std::ranges::find(written, found.script->filename().string()) != written.end());
  if (!own)
    log.push(fmt::format(
        "📌 Using your own {} as it is — Dravenholt only rewrites scripts it wrote. The App, Version and Accounts "
        "steps reach it through the environment.",
        found.script->filename().string()));

  auto gather = [inputs] { return project_vars(inputs); };
  const Vars vars = co_await rt::blocking(gather);

  std::optional<java::Jdk> jdk;
  if (script.find("ios") == std::string::npos) {
    auto listed = vars.env.find("JAVA_HOME");
    const auto candidate = listed != vars.env.end() ? std::optional(listed->second) : process_env("JAVA_HOME");
    auto choose = [dir, candidate] {
      try {
        return java::for_project(dir, candidate);
      } catch (const std::exception&) {
        return java::Pick{};  // no Java and no notes: the block goes without one
      }
    };
    auto [chosen, notes] = co_await rt::blocking(choose);
    for (const auto& note : notes) log.push(fmt::format("⚠️  {}", note));
    if (chosen) log.push(fmt::format("☕ Java {} ({}) · {}", chosen->version, chosen->source, chosen->home.string()));
    jdk = std::move(chosen);
  }

  const EnvBlock block = env_block(inputs, vars.env, vars.signing, jdk, process_env("PATH").value_or(""));
  const Log tool_log = masked(log, block);

  if (found.dioxus && own && (script == kRelease || script == kApk)) {
    auto job = android_job(inputs, block, script == kApk);
    const auto built = co_await android_build::run(dir, std::move(job), tool_log);
    if (!built) co_return fail(built.error());
    co_return Result<void>{};
  }
  if (!found.script) co_return fail(missing_script(script, found.dioxus));

  proc::Command command = script_command(*found.script, dir, block);
  std::string label = found.script->filename().string();
  log.push(fmt::format("▶ Running {}…", label));
  co_return co_await stream_command(std::move(command), std::move(label), tool_log);
}

void run_build(const ws::Ws& ws, std::string script) {
  auto inputs = BuildInputs::of(ws.dir(), ws.state.peek(), ws.settings.peek());
  if (auto problem = inputs.problem(script)) {
    ws.build_phase.set({BuildPhase::Failed, *problem});
    ws.open_drawer(JobKind::Build);
    return;
  }
  ws.build_phase.set({BuildPhase::Running, script});
  ws.build_log.clear();
  ws.build_script.set(script);
  ws.open_drawer(JobKind::Build);
  ws.spawn(build_job(ws, std::move(inputs), std::move(script)));
}

}  // namespace workspace::jobs::build
