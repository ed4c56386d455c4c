/*
 * Hands a job's output lines to whichever of three sinks the log holds: a shared list, a per-line
 * callback or a batch consumer. Both push methods convert between single lines and packed batches
 * as the sink needs, so it gets the same lines either way.
 */
#include "workspace/jobs.hpp"

#include <mutex>

#include "base/growing.hpp"

namespace workspace::jobs {

// Copies of a `Shared` point to one `State`; each access to `lines` takes `mu`.
struct Log::Shared::State {
  mutable std::mutex mu;
  growing::Lines lines;
};

Log::Shared::Shared() : state_(std::make_shared<State>()) {}

void Log::Shared::push(std::string_view line) const {
  // A single line is a batch whose only end is its own length.
  const std::uint32_t end[] = {static_cast<std::uint32_t>(line.size())};
  push_lines(line, end);
}

void Log::Shared::push_lines(std::string_view text, std::span<const std::uint32_t> ends) const {
  std::lock_guard lock(state_->mu);
  state_->lines.append(text, ends);
}

std::vector<std::string> Log::Shared::lines() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  out.reserve(state_->lines.size());
  for (std::size_t i = 0; i < state_->lines.size(); ++i) out.emplace_back(state_->lines[i]);
  return out;
}

std::size_t Log::Shared::size() const {
  std::lock_guard lock(state_->mu);
  return state_->lines.size();
}

void Log::push(std::string line) const {
  if (const auto* shared = std::get_if<Shared>(&sink_)) {
    shared->push(line);
  } else if (const auto* callback = std::get_if<Callback>(&sink_)) {
    (*callback)(std::move(line));
  } else {
    const std::uint32_t end[] = {static_cast<std::uint32_t>(line.size())};
    std::get<Batches>(sink_)(line, end);
  }
}

void Log::push_lines(std::string_view text, std::span<const std::uint32_t> ends) const {
  if (const auto* shared = std::get_if<Shared>(&sink_)) {
    shared->push_lines(text, ends);
  } else if (const auto* callback = std::get_if<Callback>(&sink_)) {
    std::uint32_t from = 0;
    // "abcd" with ends {1, 4} gives "a", then "bcd".
    for (std::uint32_t end : ends) (*callback)(std::string(text.substr(from, end - from))), from = end;
  } else {
    std::get<Batches>(sink_)(text, ends);
  }
}

}  // namespace workspace::jobs
