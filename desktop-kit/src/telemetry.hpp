#pragma once
// The kit's anonymous usage statistics: the user's consent in a small state file,
// an event log in JSON lines, the environment variables with which a user opts out,
// and the background loop that would send logged events to the maker in batches.
//
// In this program the statistics are switched off when it is built (`kEnabled`):
// `active` answers no, so `record` drops every event and nothing reaches the disk,
// and `flush` returns at once, so nothing is ever sent. The banners still run `start`
// (one login-shell capture, the launch event) and `flush_forever`'s waits.
//
//   co_await telemetry::start();
//   telemetry::record(telemetry::Event::update_found("0.1.69"));   // dropped here
//
// Files: "telemetry.json" and "events.jsonl" in `dir()`, replaced in one step
// (`write_atomic`). `IO` serialises every read-and-rewrite within the process.
// Threading: `record`, `set_consent`, `mark_informed` and the batch operations are
// plain blocking functions; `start`, `flush*` run on the async runtime.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "rt/rt.hpp"

namespace desktop_kit::telemetry {

namespace fs = std::filesystem;

// The build-time switch: off in this program.
inline constexpr bool kEnabled = false;
// Where batches would go; this program has none.
inline constexpr std::string_view kEndpoint = "";

struct Event {
  enum class Kind : std::uint8_t { Launch, UpdateFound, UpdateClicked };
  Kind kind = Kind::Launch;
  std::string version;  // the offered version, for the two update events

  static Event launch() { return {Kind::Launch, {}}; }
  static Event update_found(std::string v) { return {Kind::UpdateFound, std::move(v)}; }
  static Event update_clicked(std::string v) { return {Kind::UpdateClicked, std::move(v)}; }
};

// "telemetry.json".
struct State {
  std::optional<bool> consent;  // none: not answered yet
  bool informed = false;
  std::string install_id;
  std::string first_seen;
  std::vector<std::string> milestones;
  bool operator==(const State&) const = default;
};

// One line of "events.jsonl".
struct Line {
  std::string n;
  std::uint64_t t = 0;  // seconds since 1970
  std::string l;
  std::string av;
  std::map<std::string, std::string> p;
  bool operator==(const Line&) const = default;
};

// What one request carries.
struct Batch {
  std::vector<Line> events;
  std::string install_id;
};

// The statistics folder: "quellory/telemetry/{stats_folder}" in the application-data
// folder ("." without one); none while the identity is unset.
std::optional<fs::path> dir();

// DISABLE_UPDATE_CHECK, DO_NOT_TRACK, QUELLORY_NO_TELEMETRY and, with an identity,
// "{ID}_NO_TELEMETRY" ("-" and "." as "_").
std::vector<std::string> opt_out_vars();

// The opt-out test over `opt_out_vars`: a name's value is the program's environment,
// else the login shell's (`login`), else, while the login shell has not answered
// (`login` null), "1". DISABLE_UPDATE_CHECK opts out with any value; the others
// with a value that is not empty, "0", "false" or "no" (any case, trimmed).
bool opted_out(const std::map<std::string, std::string>* login);

// Whether events are recorded: never in this program.
bool active();
void record(Event event);

State load_state(const fs::path& folder);
void save_state(const fs::path& folder, const State& state);
// Pretty JSON (two-space indent), `milestones` only when not empty.
std::string state_json(const State& state);
// Any fault (not JSON, wrong types, a key twice) gives the all-default state.
State read_state(std::string_view text);

// Writes `bytes` to ".{name}.{pid}.tmp" beside `path`, flushes it to disk and
// renames it over `path`; the temporary file is removed when a step fails.
Result<void> write_atomic(const fs::path& path, std::string_view bytes);
fs::path temp_path(const fs::path& path);

void set_consent(bool yes);
void mark_informed();

// Once per process: the opt-out variables from the login shell, then the launch event.
rt::Task<void> start();

// ---- Sending -------------------------------------------------------------------------

// Waits 10 s, then flushes every 300 s, forever.
rt::Task<void> flush_forever();
// Sends up to 10 batches; returns at once in this program.
rt::Task<void> flush();
// Sends one batch to `endpoint` as a GET with the payload in "b="; true when it was
// answered with success and its events left the log.
rt::Task<bool> flush_to(fs::path folder, std::string endpoint, std::uint64_t now);

// The next batch: at most 200 events and 4000 bytes of lines (the first always fits),
// dropping unreadable lines and events older than 7 days; none without events or
// without an install id.
std::optional<Batch> next_batch(const fs::path& folder, std::uint64_t now);
// Removes the first `count` readable events from the log.
void forget_sent(const fs::path& folder, std::size_t count);
// Replaces the log with `events` (removes it when there are none).
void rewrite(const fs::path& folder, const std::vector<Line>& events);

// The compact line of an event (keys n, t, l, av, p) and its reading.
std::string line_json(const Line& line);
std::optional<Line> read_line(std::string_view text);
// The compact request payload, keys in byte order.
std::string payload(const Batch& batch, std::string_view sent_at);
// "1970-01-01T00:00:00Z".
std::string timestamp_of(std::uint64_t seconds);

}  // namespace desktop_kit::telemetry
