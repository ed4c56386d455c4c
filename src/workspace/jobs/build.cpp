#include "workspace/jobs/build.hpp"

#include <fmt/format.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/child_env.hpp"
#include "base/files.hpp"
#include "build_scripts.hpp"
#include "imaging/codec.hpp"
#include "text/text.hpp"
#include "warn.hpp"
#include "workspace/android_build.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/java.hpp"
#include "workspace/jobs/build_lock.hpp"
#include "workspace/paths.hpp"
#include "workspace/signing.hpp"
#include "workspace/ws.hpp"

namespace workspace::jobs::build {
namespace {

using namespace std::chrono_literals;

// The least time between two batches handed to the log.
constexpr auto kSpacing = 2ms;

// What the output reader hands the job: the lines read so far in one packed
// batch, which the job swaps for its own emptied one (so the two sides reuse
// two buffers for the whole run), then the command's result. The reader rings
// an eventfd when it adds to an empty batch or ends, which wakes the job at
// once. Unbounded, so a tool that writes faster than the log takes is never
// slowed down; once the job has gone, what the reader sends is dropped.
class Channel {
 public:
  Channel() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Channel() {
    if (wake_ >= 0) ::close(wake_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The descriptor that becomes readable when there is something to take;
  // negative when it could not be made.
  int wake_fd() const { return wake_; }

  // Queues `lines`; when nothing is queued they are swapped in whole, not copied.
  void send(proc::Lines& lines) {
    bool was_empty = false;
    {
      std::unique_lock lock(mu_);
      // A batch's offsets are 32-bit: past a gigabyte nobody has taken, wait.
      room_.wait(lock, [&] { return closed_ || pending_.text.size() + lines.text.size() < (1u << 30); });
      if (closed_) return;
      was_empty = pending_.empty();
      if (was_empty) {
        std::swap(pending_, lines);
      } else {
        const auto base = static_cast<std::uint32_t>(pending_.text.size());
        pending_.text += lines.text;
        for (std::uint32_t end : lines.ends) pending_.ends.push_back(base + end);
      }
    }
    if (was_empty) ring();
  }
  void finish(Result<void> result) {
    {
      std::lock_guard lock(mu_);
      done_ = std::move(result);
    }
    ring();
  }
  // Swaps the lines so far into `into` (emptied first), and gives the result
  // once the command has ended: every line was sent before it.
  std::optional<Result<void>> take(proc::Lines& into) {
    into.clear();
    std::lock_guard lock(mu_);
    std::swap(pending_, into);
    room_.notify_all();
    return done_;
  }
  // The job has gone: drop what is queued and whatever comes.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    pending_ = {};
    room_.notify_all();
  }

 private:
  void ring() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }

  std::mutex mu_;
  std::condition_variable room_;
  proc::Lines pending_;
  std::optional<Result<void>> done_;
  bool closed_ = false;
  const int wake_;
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

// Runs the command to its end on the calling thread, sending the lines of each
// read and then the result.
void read_output(const proc::Command& command, const std::string& label, Channel& channel) {
  auto ended = proc::stream_lines(command, [&](proc::Lines& lines) { channel.send(lines); });
  channel.finish(outcome(ended, label));
}

// Bytes of the UTF-8 character that starts with `lead`.
std::size_t char_len(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// `text` without escape sequences (as `strip_ansi`) written to `out`, which has
// room for `text.size()` bytes and may be where `text` itself starts; gives the
// length written.
std::size_t strip_ansi_to(std::string_view text, char* out) {
  constexpr char esc = '\x1b';
  std::size_t made = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != esc) {  // the run up to the next escape, in one copy (`out` may be `text` itself, or before it)
      const std::size_t next = std::min(text.find(esc, i), text.size());
      std::memmove(out + made, text.data() + i, next - i);
      made += next - i;
      i = next;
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
  return made;
}

// Blank: empty or only white space. Leading ASCII blanks are skipped byte by
// byte; only a line that goes on with other than ASCII needs decoding.
bool blank(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
  if (i == line.size()) return true;
  if (static_cast<unsigned char>(line[i]) < 0x80) return false;
  return text::trim_start(line.substr(i)).empty();
}

// `batch` made ready for the log, in place: escape sequences out, blank lines
// dropped. Lines only ever shrink or go, so each is written at or before where
// it was read; up to the first change nothing moves at all.
void clean(proc::Lines& batch) {
  const bool escapes = batch.text.find('\x1b') != std::string::npos;
  char* const text = batch.text.data();
  std::uint32_t from = 0, to = 0;
  std::size_t kept = 0;
  for (const std::uint32_t end : batch.ends) {
    const std::string_view line(text + from, end - from);
    std::size_t length = line.size();
    if (escapes && line.find('\x1b') != std::string_view::npos)
      length = strip_ansi_to(line, text + to);
    else if (to != from)
      std::memmove(text + to, line.data(), length);
    if (!blank(std::string_view(text + to, length))) {
      to += static_cast<std::uint32_t>(length);
      batch.ends[kept++] = to;
    }
    from = end;
  }
  batch.ends.resize(kept);
  batch.text.resize(to);
}

// Takes the eventfd's count, so that the next wait sleeps until the reader rings again.
void drain(int fd) {
  std::uint64_t count;
  (void)!::read(fd, &count, sizeof count);
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(strip_ansi_to(text, out.data()));
  return out;
}

rt::Task<Result<void>> stream_command(proc::Command command, std::string label, Log sink) {
  auto channel = std::make_shared<Channel>();
  if (channel->wake_fd() < 0) co_return fail(fmt::format("Could not start {}: {}", label, std::strerror(errno)));
  const int wake_fd = ::dup(channel->wake_fd());
  if (wake_fd < 0) co_return fail(fmt::format("Could not start {}: {}", label, std::strerror(errno)));
  boost::asio::posix::stream_descriptor wake(co_await boost::asio::this_coro::executor, wake_fd);
  // However this task ends (cancelled with the project view included), the
  // reader's further lines are dropped, not kept for nobody.
  const std::unique_ptr<Channel, void (*)(Channel*)> receiving(channel.get(), [](Channel* c) { c->close(); });
  try {
    // Detached: when the job goes away the tool still runs to its end and this
    // thread keeps reading it.
    std::thread([channel, command = std::move(command), label] { read_output(command, label, *channel); }).detach();
  } catch (const std::system_error& e) {
    co_return fail(fmt::format("Could not start {}: {}", label, e.what()));
  }
  proc::Lines batch;
  auto last = std::chrono::steady_clock::now() - kSpacing;
  for (;;) {
    co_await wake.async_wait(boost::asio::posix::stream_descriptor::wait_read, boost::asio::use_awaitable);
    // A tool writing line by line would otherwise redraw the window's log for
    // every line; what comes meanwhile joins the batch.
    if (const auto since = std::chrono::steady_clock::now() - last; since < kSpacing)
      co_await rt::sleep(kSpacing - since);
    drain(wake_fd);
    auto done = channel->take(batch);
    clean(batch);
    if (!batch.empty()) sink.push_lines(batch.text, batch.ends);
    last = std::chrono::steady_clock::now();
    if (done) co_return std::move(*done);
  }
}

// --- The build job ----------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRelease = "build_android_release.sh";
constexpr std::string_view kApk = "build_apk.sh";
constexpr std::string_view kIos = "build_ios_distribution.sh";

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
  auto bytes = files::read(source, files::kMaxImageFileBytes);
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
  child_env::wait();  // PATH is final once the login shell has answered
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
  return Log(Log::Batches([log, secrets](std::string_view text, std::span<const std::uint32_t> ends) {
    // Nearly every batch holds no secret (a match across two packed lines only
    // sends the batch the slow way, where none is then found).
    if (std::ranges::none_of(secrets, [&](const std::string& s) { return text.find(s) != text.npos; }))
      return log.push_lines(text, ends);
    std::uint32_t from = 0;
    for (std::uint32_t end : ends) {
      std::string line(text.substr(from, end - from));
      for (const auto& secret : secrets) line = text::replace_all(line, secret, "********");
      log.push(std::move(line));
      from = end;
    }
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

// --- Builds running in this window

// A build outlives the view that started it: leaving the project and opening it again
// shows the build still running and takes its result. The builds running in this
// process, by project, each with the view that shows it now (the one that started it,
// or one opened since). Main thread only; never destroyed, so no handle outlives it.
std::map<fs::path, ws::Ws>& running_builds() {
  static auto* builds = new std::map<fs::path, ws::Ws>();
  return *builds;
}

// One key per project folder, however it was written.
fs::path build_key(const fs::path& folder) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(folder, ec);
  if (ec) key = folder.lexically_normal();
  return key.has_filename() ? key : key.parent_path();
}

// Holds a build's place in `running_builds` from its start for as long as its job
// lives, however it ends. Moved into the job, never copied.
class [[nodiscard]] Running {
 public:
  Running(fs::path key, const ws::Ws& shown) : key_(std::move(key)) { running_builds().insert_or_assign(*key_, shown); }
  Running(Running&& other) noexcept : key_(std::exchange(other.key_, std::nullopt)) {}
  Running& operator=(Running&&) = delete;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (key_) running_builds().erase(*key_);
  }

  // The view that shows the build now: closed (its state gone) when the project is not open.
  const ws::Ws& shown() const { return running_builds().at(*key_); }

 private:
  std::optional<fs::path> key_;
};

// The build number raise of a build whose project is not open: straight into its state
// file, as a change of that one number. A file that cannot be read is left as it is.
void raise_in_file(const fs::path& dir, std::string_view script) {
  const auto loaded = project::open_project_state(dir);
  if (loaded.problem) {
    warn::print(warn::quoted(project::project_state_path(dir)) +
                " could not be read, so the build number was not "
                "raised: " +
                *loaded.problem);
    return;
  }
  auto state = loaded.state;
  raise_build_number(state, dir, script);
  if (auto saved = project::merge_project_state(dir, loaded.state, state); !saved) warn::print(saved.error());
}

// The window's build: it ends by setting the phase and raising the build number while it
// still holds the project's build lock, so a build that starts next (here or in the tool
// server) reads the raised number.
rt::Task<void> build_job(ws::Ws ws, BuildInputs inputs, std::string script, [[maybe_unused]] build_lock::Lock lock,
                         Running running) {
  const fs::path dir = inputs.dir;
  Log log = ws.build_log;
  const auto ended = co_await build(std::move(inputs), script, log);
  const ws::Ws shown = running.shown();  // the build signals are the same in every view of it
  if (ended) {
    shown.build_phase.set({BuildPhase::Done, script});
    if (shown.state.alive())
      shown.update([&](project::ProjectState& state) { raise_build_number(state, dir, script); });
    else
      raise_in_file(dir, script);
  } else {
    shown.build_phase.set({BuildPhase::Failed, ended.error()});
  }
  shown.tick.set(shown.tick.peek() + 1);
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
  // The build of this project already running here is shown, not joined by a second.
  if (running_builds().contains(build_key(ws.dir()))) {
    ws.open_drawer(JobKind::Build);
    return;
  }
  auto inputs = BuildInputs::of(ws.dir(), ws.state.peek(), ws.settings.peek());
  auto lock = [&]() -> Result<build_lock::Lock> {
    if (auto problem = inputs.problem(script)) return fail(*problem);
    return build_lock::acquire(ws.dir(), build_lock::kWindow, script);
  }();
  if (!lock) {
    ws.build_phase.set({BuildPhase::Failed, lock.error()});
    ws.open_drawer(JobKind::Build);
    return;
  }
  ws.build_phase.set({BuildPhase::Running, script});
  ws.build_log.clear();
  ws.build_script.set(script);
  ws.open_drawer(JobKind::Build);
  // Not in the view's scope: the build goes on when the project is left.
  Running running(build_key(ws.dir()), ws);
  rt::spawn(build_job(ws, std::move(inputs), std::move(script), std::move(*lock), std::move(running)));
}

void attach_build(ws::Ws& ws) {
  auto& running = running_builds();
  if (auto found = running.find(build_key(ws.dir())); found != running.end()) {
    ws.build_phase = found->second.build_phase;
    ws.build_log = found->second.build_log;
    ws.build_script = found->second.build_script;
    found->second = ws;
    ws.open_drawer(JobKind::Build);
    return;
  }
  // Made outside the view (no owner), so a build started here goes on writing them after the view goes.
  ui::internal::OwnerGuard unowned(nullptr, nullptr);
  ws.build_phase = ui::Signal<BuildPhase>();
  ws.build_log = ws::LogSignal();
  ws.build_script = ui::Signal<std::string>();
}

}  // namespace workspace::jobs::build
