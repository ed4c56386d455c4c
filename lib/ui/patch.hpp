#pragma once
// Writes one flush's patch list as JSON text, operation by operation (see "ui/renderer.hpp" for
// the operations). Texts that are not valid UTF-8 (tool output can be anything) are repaired with
// U+FFFD so the page always receives valid JSON.
//
//   ui::internal::PatchWriter w;
//   w.element(1, "div", nullptr);  w.insert(0, 1, 0);
//   page.send_patches(w.take());   // "[[\"element\",1,\"div\",null],[\"insert\",0,1,0]]"
#include <cstdint>
#include <string>
#include <string_view>

namespace ui::internal {

class PatchWriter {
 public:
  void element(std::uint32_t id, std::string_view tag, const char* ns);
  void text(std::uint32_t id, std::string_view text);
  void set_text(std::uint32_t id, std::string_view text);
  void attr(std::uint32_t id, std::string_view name, std::string_view value);
  void remove_attr(std::uint32_t id, std::string_view name);
  // A property. With `expected` the page sets it only while the node still holds `expected`
  // (a form control the user has changed since keeps the user's newer input).
  void text_prop(std::uint32_t id, std::string_view name, std::string_view value,
                 const std::string* expected = nullptr);
  void bool_prop(std::uint32_t id, std::string_view name, bool value, const std::string* expected = nullptr);
  void insert(std::uint32_t parent, std::uint32_t id, std::uint32_t before);
  void remove(std::uint32_t id);
  void listen(std::uint32_t id, std::string_view event, int flags);
  void unlisten(std::uint32_t id, std::string_view event);

  bool empty() const { return count_ == 0; }
  std::size_t count() const { return count_; }
  // The list so far as one JSON array; the writer starts over empty.
  std::string take();

 private:
  void open(std::string_view op, std::uint32_t id);
  void str(std::string_view s);
  void num(std::uint32_t n);

  std::string out_;
  std::size_t count_ = 0;
};

// `s` as a JSON string literal (quotes included), repairing invalid UTF-8 and escaping U+2028 and
// U+2029 so the result is also a valid JavaScript literal.
std::string json_quote(std::string_view s);
void append_json_quoted(std::string& out, std::string_view s);

}  // namespace ui::internal
