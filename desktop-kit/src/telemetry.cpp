/*
 * Keeps usage events in a local log and sends them in batches as GET requests; a second file holds
 * the user's consent and the install id. record adds an event only when active() finds consent and
 * no opt-out. flush calls flush_to repeatedly, which copies a batch from the front of the log,
 * sends it and deletes those lines after a good answer. IO guards the file rewrites and FLUSHING a
 * whole send, so events can be recorded during a request. Until start has stored the login shell's
 * answer, active() is false and events are dropped.
 */
#include "desktop_kit/telemetry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "crypto/crypto.hpp"
#include "desktop_kit/app.hpp"
#include "desktop_kit/http.hpp"
#include "desktop_kit/json_record.hpp"
#include "desktop_kit/shell.hpp"
#include "desktop_kit/update_check.hpp"
#include "json/json.hpp"
#include "text/text.hpp"

namespace desktop_kit::telemetry {
namespace {

using namespace std::chrono_literals;
namespace jr = json_record;

constexpr std::uint64_t kMaxAge = 604800;  // 7 days
constexpr std::size_t kBatchEvents = 200;
// Counts log-line bytes, not the URL: base64 adds a third, so 4000 bytes of events become about
// 5334 characters, plus the other payload fields.
constexpr std::size_t kBatchBytes = 4000;
constexpr int kBatchesPerFlush = 10;
constexpr const char* kStateFile = "telemetry.json";
constexpr const char* kLogFile = "events.jsonl";

// Held by every read-and-rewrite of the two files.
std::mutex IO;

// One batch send at a time, across threads, without blocking a thread while waiting.
std::atomic<bool> FLUSHING{false};
// Clears FLUSHING however the owning coroutine ends. Create it only after winning the flag,
// because the destructor clears it no matter who holds it.
struct [[nodiscard]] Flushing {
  ~Flushing() { FLUSHING.store(false); }
};

// The login shell's opt-out values, set once by `start`.
class LoginEnv {
 public:
  // Null means the shell has not answered; an empty map means it answered with nothing. The
  // acquire load pairs with the release store in set, and value_ does not change after that, so
  // callers may read the map without the lock.
  const std::map<std::string, std::string>* get() const {
    return set_.load(std::memory_order_acquire) ? &value_ : nullptr;
  }
  void set(std::map<std::string, std::string> value) {
    std::lock_guard guard(lock_);
    // The first answer stays: replacing it would change a map that readers hold by pointer.
    if (set_.load(std::memory_order_relaxed)) return;
    value_ = std::move(value);
    set_.store(true, std::memory_order_release);
  }

 private:
  std::mutex lock_;
  std::atomic<bool> set_{false};
  std::map<std::string, std::string> value_;
};
LoginEnv LOGIN_ENV;
std::atomic<bool> STARTED{false};

std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 reads as 0 instead of wrapping to a huge number.
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

std::string os_error() { return std::strerror(errno); }

Result<std::vector<std::string>> text_list(const jr::Value& v) {
  if (v.kind != jr::Value::Kind::Array) return fail("expected an array");
  std::vector<std::string> out;
  for (const auto& item : v.items) {
    auto t = jr::as_text(item);
    if (!t) return fail(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// Missing keys keep their defaults, but one value of the wrong type rejects the whole text, and
// read_state then falls back to a default State.
Result<State> parse_state(std::string_view text) {
  auto doc = jr::parse(text);
  if (!doc) return fail(doc.error());
  auto f = jr::fields(*doc, {"consent", "informed", "install_id", "first_seen", "milestones"});
  if (!f) return fail(f.error());
  State state;
  // state_json writes an unset consent as null, so null is accepted here and leaves the default in
  // place.
  if (auto it = f->find("consent"); it != f->end() && it->second->kind != jr::Value::Kind::Null) {
    if (it->second->kind != jr::Value::Kind::Bool) return fail("consent");
    state.consent = it->second->boolean;
  }
  if (auto it = f->find("informed"); it != f->end()) {
    if (it->second->kind != jr::Value::Kind::Bool) return fail("informed");
    state.informed = it->second->boolean;
  }
  auto install_id = jr::optional_text(*f, "install_id", false);
  auto first_seen = jr::optional_text(*f, "first_seen", false);
  if (!install_id || !first_seen) return fail("text");
  state.install_id = install_id->value_or("");
  state.first_seen = first_seen->value_or("");
  if (auto it = f->find("milestones"); it != f->end()) {
    auto list = text_list(*it->second);
    if (!list) return fail(list.error());
    state.milestones = std::move(*list);
  }
  return state;
}

std::vector<Line> readable_lines(std::string_view log) {
  std::vector<Line> out;
  for (auto raw : text::lines(log))
    if (auto line = read_line(raw)) out.push_back(std::move(*line));
  return out;
}

std::string event_name(Event::Kind kind) {
  switch (kind) {
    case Event::Kind::Launch:
      return "launch";
    case Event::Kind::UpdateFound:
      return "update_found";
    case Event::Kind::UpdateClicked:
      return "update_clicked";
  }
  return "event";
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year. For
  // day 1: z is 719469, era 4, doe 135081, yoe 369, doy 307 and mp 10, which gives January 2;
  // January and February add one to the year, hence 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

std::optional<fs::path> dir() {
  if (!app::APP.get()) return std::nullopt;
  return paths::data_dir().value_or(".") / "quellory" / "telemetry" / std::string(app::APP.get()->stats_folder);
}

std::vector<std::string> opt_out_vars() {
  std::vector<std::string> names{"DISABLE_UPDATE_CHECK", "DO_NOT_TRACK", "QUELLORY_NO_TELEMETRY"};
  if (app::APP.get()) {
    std::string own;
    // Builds a name that a shell variable can have: "my-app.x" gives "MY_APP_X_NO_TELEMETRY".
    for (char c : app::id()) own += (c == '-' || c == '.') ? '_' : (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    names.push_back(own + "_NO_TELEMETRY");
  }
  return names;
}

// The process's own variable wins over the login shell's, so DO_NOT_TRACK=0 here hides a 1 there.
// A process value that is not UTF-8 is treated as if it were not set. With `login` null the result
// is true in every case, since the first name already decides it.
bool opted_out(const std::map<std::string, std::string>* login) {
  for (const auto& name : opt_out_vars()) {
    std::optional<std::string> value;
    if (const char* env = std::getenv(name.c_str()); env && text::valid_utf8(env)) {
      value = env;
    } else if (!login) {
      value = "1";  // the login shell has not answered yet: assume the user opted out
    } else if (auto it = login->find(name); it != login->end()) {
      value = it->second;
    }
    if (!value) continue;
    // Being set is enough for this one, even to "0"; the other names also need a value that does
    // not mean no.
    if (name == "DISABLE_UPDATE_CHECK") return true;
    const std::string v = text::ascii_lower(text::trim(*value));
    if (!v.empty() && v != "0" && v != "false" && v != "no") return true;
  }
  return false;
}

bool active() {
  auto folder = dir();
  if (!folder) return false;
  const State state = load_state(*folder);
  const bool out = opted_out(LOGIN_ENV.get());
  // An unset consent does not equal true, so only a stored yes counts.
  return kEnabled && state.consent == true && !out;
}

void record(Event event) {
  auto folder = dir();
  if (!folder || !active()) return;
  Line line{
      .n = event_name(event.kind), .t = now_seconds(), .l = event.version, .av = std::string(app::version()), .p = {}};
  // The lock covers the read as well as the write: two threads that both read the old log would
  // each write it back without the other's event.
  std::lock_guard guard(IO);
  std::error_code ec;
  fs::create_directories(*folder, ec);
  std::string log = files::read(*folder / kLogFile).value_or("");
  // An event that cannot be written as JSON leaves a blank line, which next_batch skips.
  log += line_json(line) + "\n";
  (void)write_atomic(*folder / kLogFile, log);
}

State load_state(const fs::path& folder) {
  auto content = files::read(folder / kStateFile);
  if (!content) return {};
  return read_state(*content);
}

State read_state(std::string_view text) {
  auto state = parse_state(text);
  return state ? std::move(*state) : State{};
}

std::string state_json(const State& state) {
  json::Value v = json::Value::object();
  v["consent"] = state.consent ? json::Value(*state.consent) : json::Value(nullptr);
  v["informed"] = state.informed;
  v["install_id"] = state.install_id;
  v["first_seen"] = state.first_seen;
  if (!state.milestones.empty()) v["milestones"] = state.milestones;
  return json::dump_pretty(v).value_or("");
}

void save_state(const fs::path& folder, const State& state) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string text = state_json(state);
  // A failed dump gives no text; returning here keeps the previous file.
  if (text.empty()) return;
  (void)write_atomic(folder / kStateFile, text);
}

// Stays in the target's folder because rename cannot cross file systems. The process id separates
// processes but not threads, so writers of one file within this process rely on IO. With process
// id 42, "telemetry.json" gives ".telemetry.json.42.tmp".
fs::path temp_path(const fs::path& path) {
  const std::string name = path.has_filename() ? text::lossy(path.filename().string()) : "tmp";
  return path.parent_path() / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
}

// Fills a temporary file and renames it over the target, so a reader that does not hold IO, such
// as active(), sees the old content or the new, not a mix.
Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  const fs::path tmp = temp_path(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error());
  // Callers build `why` before close or unlink runs, because either may change errno.
  auto failed = [&](std::string why) {
    ::unlink(tmp.c_str());
    return fail(std::move(why));
  };
  // write may take only part of the bytes, so the rest goes round again; a call interrupted by a
  // signal is repeated.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = os_error();
      ::close(fd);
      return failed(why);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Syncing before the rename keeps a crash from leaving the final name on incomplete data.
  if (::fdatasync(fd) != 0) {
    const std::string why = os_error();
    ::close(fd);
    return failed(why);
  }
  if (::close(fd) != 0) return failed(os_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(os_error());
  return {};
}

void set_consent(bool yes) {
  auto folder = dir();
  if (!folder) return;
  std::lock_guard guard(IO);
  State state = load_state(*folder);
  state.consent = yes;
  save_state(*folder, state);
  // Unsent events go with a refusal. The state is saved first, so active() already reads the no
  // when the log is removed.
  if (!yes) {
    std::error_code ec;
    fs::remove(*folder / kLogFile, ec);
  }
}

void mark_informed() {
  auto folder = dir();
  if (!folder) return;
  std::lock_guard guard(IO);
  State state = load_state(*folder);
  if (state.informed) return;
  state.informed = true;
  save_state(*folder, state);
}

// The launch event has to wait for the shell's answer, or active() would reject it. Overlapping
// calls may each run the shell, but the first answer is kept and STARTED lets one call record the
// launch.
rt::Task<void> start() {
  if (!LOGIN_ENV.get()) {
    const std::vector<std::string> names = opt_out_vars();
    // Named, and holding only a pointer into this frame: GCC 12 destroys a closure twice
    // inside a co_await.
    auto capture = [names = &names]() -> std::map<std::string, std::string> {
      try {
        return shell::login_vars(*names);
      } catch (...) {
        // Counts as an answer without variables; leaving LOGIN_ENV unset would keep active()
        // false.
        return {};
      }
    };
    LOGIN_ENV.set(co_await rt::blocking(capture));
  }
  if (!STARTED.exchange(true)) record(Event::launch());
}

// ---- Sending -------------------------------------------------------------------------

rt::Task<void> flush_forever() {
  co_await rt::sleep(10s);
  for (;;) {
    co_await flush();
    // The pause starts when a flush has ended, so a slow one delays the next round instead of
    // overlapping it.
    co_await rt::sleep(300s);
  }
}

rt::Task<void> flush() {
  if (!kEnabled) co_return;
  auto folder = dir();
  if (!folder) co_return;
  const std::uint64_t now = now_seconds();
  // At most 10 batches of 200 events, so 2000 events, go out per call; the rest stays in the log
  // for the next one.
  for (int i = 0; i < kBatchesPerFlush; ++i) {
    fs::path where = *folder;
    std::string endpoint(kEndpoint);
    if (!co_await flush_to(std::move(where), std::move(endpoint), now)) co_return;
  }
}

// The parameters are values so that the coroutine's frame owns them across its waits. True means a
// batch was sent and more may remain; false ends the loop in flush.
rt::Task<bool> flush_to(fs::path folder, std::string endpoint, std::uint64_t now) {
  // A failed exchange writes the current true into `expected`. Without the reset, the next
  // exchange would match true and succeed while another send still holds the flag.
  for (bool expected = false; !FLUSHING.compare_exchange_strong(expected, true); expected = false)
    co_await rt::sleep(10ms);
  Flushing release;
  if (!app::APP.get()) co_return false;
  auto batch = next_batch(folder, now);
  if (!batch) co_return false;
  // An endpoint that already has a query gets "&b=", one without gets "?b=".
  std::string url = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") +
                    "b=" + crypto::base64url_encode(payload(*batch, timestamp_of(now)));
  auto answer = co_await http::get_ok(std::move(url), "telemetry", 2s);
  // A failed request leaves the log as it is, so a later flush tries the same events again until
  // they are too old.
  if (!answer) co_return false;
  forget_sent(folder, batch->events.size());
  co_return true;
}

// The chosen events are only copied: they stay in the file until forget_sent, so a crash during
// the request does not lose them.
std::optional<Batch> next_batch(const fs::path& folder, std::uint64_t now) {
  std::lock_guard guard(IO);
  auto log = files::read(folder / kLogFile);
  if (!log) return std::nullopt;
  std::size_t filled = 0;
  std::vector<Line> kept;
  for (auto raw : text::lines(*log)) {
    if (text::trim(raw).empty()) continue;
    ++filled;
    auto line = read_line(raw);
    if (!line) continue;
    // Stops at the largest value instead of wrapping, so a time near the top of the range is not
    // taken for expired. With t = 1000 an event is kept through now = 605800 and dropped at
    // 605801.
    const std::uint64_t until = line->t > std::numeric_limits<std::uint64_t>::max() - kMaxAge
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : line->t + kMaxAge;
    if (until >= now) kept.push_back(std::move(*line));
  }
  // Unreadable and expired lines leave the file even when a missing install_id prevents sending.
  // Blank lines are not in `filled`, so they alone cause no rewrite.
  if (kept.size() != filled) rewrite(folder, kept);
  const State state = load_state(folder);
  if (kept.empty() || state.install_id.empty()) return std::nullopt;
  Batch batch{.events = {}, .install_id = state.install_id};
  std::size_t total = 0;
  for (auto& line : kept) {
    total += line_json(line).size() + 1;
    // The first event is taken whatever its size, or one oversized event would block the log.
    // Lines of 1500 bytes add up to 1501, 3002 and 4503, so two go out.
    if (!batch.events.empty() && total > kBatchBytes) break;
    batch.events.push_back(std::move(line));
    if (batch.events.size() == kBatchEvents) break;
  }
  return batch;
}

// `count` is a number of readable lines from the front. They are the batch just sent, because
// next_batch has already removed expired lines and record adds only at the end.
void forget_sent(const fs::path& folder, std::size_t count) {
  std::lock_guard guard(IO);
  auto log = files::read(folder / kLogFile);
  // set_consent(false) may have deleted the log during the request.
  if (!log) return;
  auto lines = readable_lines(*log);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())));
  rewrite(folder, lines);
}

// Callers already hold IO, which one thread cannot lock twice. An empty list removes the file,
// which next_batch reads as nothing to send.
void rewrite(const fs::path& folder, const std::vector<Line>& events) {
  std::error_code ec;
  if (events.empty()) {
    fs::remove(folder / kLogFile, ec);
    return;
  }
  std::string text;
  for (const auto& line : events)
    if (auto json = line_json(line); !json.empty()) text += json + "\n";
  (void)write_atomic(folder / kLogFile, text);
}

std::string line_json(const Line& line) {
  nlohmann::ordered_json v = {{"n", line.n}, {"t", line.t}, {"l", line.l}, {"av", line.av}};
  if (!line.p.empty()) v["p"] = line.p;
  try {
    return v.dump();
  } catch (const nlohmann::json::exception&) {
    return {};  // a text that is not UTF-8 cannot be written as JSON
  }
}

// One missing or mistyped field rejects the whole line, which next_batch then drops from the log.
// `p` may be absent, but when present it must be an object whose values are all texts.
std::optional<Line> read_line(std::string_view text) {
  auto doc = jr::parse(text);
  if (!doc) return std::nullopt;
  auto f = jr::fields(*doc, {"n", "t", "l", "av", "p"});
  if (!f) return std::nullopt;
  auto n = jr::required_text(*f, "n");
  auto l = jr::required_text(*f, "l");
  auto av = jr::required_text(*f, "av");
  auto t = f->find("t");
  if (!n || !l || !av || t == f->end() || !t->second->whole) return std::nullopt;
  Line line{.n = std::move(*n), .t = *t->second->whole, .l = std::move(*l), .av = std::move(*av), .p = {}};
  if (auto p = f->find("p"); p != f->end()) {
    if (p->second->kind != jr::Value::Kind::Object) return std::nullopt;
    for (const auto& [key, value] : p->second->members) {
      auto v = jr::as_text(value);
      if (!v) return std::nullopt;
      line.p.insert_or_assign(key, std::move(*v));
    }
  }
  return line;
}

std::string payload(const Batch& batch, std::string_view sent_at) {
  nlohmann::json events = nlohmann::json::array();
  for (const auto& e : batch.events) {
    nlohmann::json event = {{"av", e.av}, {"l", e.l}, {"n", e.n}, {"t", e.t}};
    if (!e.p.empty()) event["p"] = e.p;
    events.push_back(std::move(event));
  }
  nlohmann::json v = {{"app", std::string(app::id())},
                      {"arch", std::string(update_check::build_arch())},
                      {"events", std::move(events)},
                      {"install_id", batch.install_id},
                      {"os", std::string(update_check::build_os())},
                      {"sent_at", std::string(sent_at)},
                      {"v", 1}};
  // Bytes that are not UTF-8 become U+FFFD instead of making dump throw, so one bad text does not
  // stop the send.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string timestamp_of(std::uint64_t seconds) {
  // Splits the time into whole days and the seconds left in the day: 86400 gives day 1 and rest 0,
  // so "1970-01-02T00:00:00Z".
  const auto days = static_cast<std::int64_t>(seconds / 86400);
  const auto rest = seconds % 86400;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y), m, d,
                static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                static_cast<unsigned>(rest % 60));
  return out;
}

}  // namespace desktop_kit::telemetry
