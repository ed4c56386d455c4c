#include "workspace/jobs.hpp"

#include <deque>
#include <mutex>

namespace workspace::jobs {

struct Log::Shared::State {
  mutable std::mutex mu;
  std::deque<std::string> lines;  // grows by blocks: a long log is never moved as a whole
};

Log::Shared::Shared() : state_(std::make_shared<State>()) {}

void Log::Shared::push(std::string line) const {
  std::lock_guard lock(state_->mu);
  state_->lines.push_back(std::move(line));
}

std::vector<std::string> Log::Shared::lines() const {
  std::lock_guard lock(state_->mu);
  return {state_->lines.begin(), state_->lines.end()};
}

std::size_t Log::Shared::size() const {
  std::lock_guard lock(state_->mu);
  return state_->lines.size();
}

void Log::push(std::string line) const {
  if (const auto* shared = std::get_if<Shared>(&sink_))
    shared->push(std::move(line));
  else
    std::get<Callback>(sink_)(std::move(line));
}

}  // namespace workspace::jobs
