#include "workspace/jobs.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace workspace::jobs {

namespace {

// An array that grows with realloc: a large block is then moved by remapping
// its pages, not by copying it, so a log of many megabytes grows at the cost of
// its new lines alone.
template <class T>
class Growing {
 public:
  Growing() = default;
  Growing(const Growing&) = delete;
  Growing& operator=(const Growing&) = delete;
  ~Growing() { std::free(data_); }

  void append(const T* items, std::size_t n) {
    reserve(size_ + n);
    if (n > 0) std::memcpy(data_ + size_, items, n * sizeof(T));
    size_ += n;
  }
  // Room for `n` more items at the end, to be written by the caller.
  T* extend(std::size_t n) {
    reserve(size_ + n);
    size_ += n;
    return data_ + size_ - n;
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    const std::size_t grown = std::max({n, capacity_ * 2, std::size_t{4096} / sizeof(T)});
    void* moved = std::realloc(data_, grown * sizeof(T));
    if (!moved) throw std::bad_alloc();
    data_ = static_cast<T*>(moved);
    capacity_ = grown;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace

struct Log::Shared::State {
  mutable std::mutex mu;
  Growing<char> text;         // every line back to back
  Growing<std::size_t> ends;  // where each ends in `text`

  std::string_view line(std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text.data() + from, ends[i] - from);
  }
};

Log::Shared::Shared() : state_(std::make_shared<State>()) {}

void Log::Shared::push(std::string_view line) const {
  const std::uint32_t end[] = {static_cast<std::uint32_t>(line.size())};
  push_lines(line, end);
}

void Log::Shared::push_lines(std::string_view text, std::span<const std::uint32_t> ends) const {
  std::lock_guard lock(state_->mu);
  const std::size_t base = state_->text.size();
  state_->text.append(text.data(), text.size());
  std::ranges::transform(ends, state_->ends.extend(ends.size()), [base](std::uint32_t end) { return base + end; });
}

std::vector<std::string> Log::Shared::lines() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  out.reserve(state_->ends.size());
  for (std::size_t i = 0; i < state_->ends.size(); ++i) out.emplace_back(state_->line(i));
  return out;
}

std::size_t Log::Shared::size() const {
  std::lock_guard lock(state_->mu);
  return state_->ends.size();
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
    for (std::uint32_t end : ends) (*callback)(std::string(text.substr(from, end - from))), from = end;
  } else {
    std::get<Batches>(sink_)(text, ends);
  }
}

}  // namespace workspace::jobs
