#pragma once
// Buffers that grow with realloc: a large block is then moved by remapping its pages, not by
// copying it, so a buffer of many megabytes grows at the cost of its new items alone (a log of
// a million lines, say).
//
//   growing::Array<char> text;
//   text.append("abc", 3);
//   std::memcpy(text.extend(2), "de", 2);   // room written by the caller
//   std::string_view(text.data(), text.size());   // "abcde"
//
//   growing::Lines log;                      // lines back to back in one buffer
//   log.push_back("first");
//   log[0];                                  // "first"
//
// Not copyable (copy the items with `append`); moves leave the source empty.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace growing {

template <class T>
requires std::is_trivially_copyable_v<T>
class Array {
 public:
  Array() = default;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  Array(Array&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Array& operator=(Array&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~Array() { std::free(data_); }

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

// Lines packed back to back in one buffer, with where each ends: two allocations for any
// number of lines.
class Lines {
 public:
  void push_back(std::string_view line) {
    text_.append(line.data(), line.size());
    *ends_.extend(1) = text_.size();
  }
  // A batch packed the same way: line i of `text` ends at `ends[i]`, the first starts at 0.
  void append(std::string_view text, std::span<const std::uint32_t> ends) {
    const std::size_t base = text_.size();
    text_.append(text.data(), text.size());
    std::size_t* out = ends_.extend(ends.size());
    for (std::size_t i = 0; i < ends.size(); ++i) out[i] = base + ends[i];
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.size() == 0; }
  std::string_view operator[](std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_.data() + from, ends_[i] - from);
  }

 private:
  Array<char> text_;
  Array<std::size_t> ends_;  // where each line ends in `text_`
};

}  // namespace growing
