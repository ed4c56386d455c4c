#include "workspace/verify_packages_bundle.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <vector>

#include "proc/proc.hpp"
#include "text/text.hpp"

namespace workspace::verify {

namespace {

constexpr const char* kEntry = "base/manifest/AndroidManifest.xml";

// One field of a protocol buffer message: its number, and its value as a number
// (varint and fixed wire types) or as bytes (length-delimited).
struct Field {
  std::uint32_t number = 0;
  std::uint64_t number_value = 0;
  std::string_view bytes{};
  bool delimited = false;
};

// The fields of one message, in order; reading stops at the first malformed one.
class Fields {
 public:
  explicit Fields(std::string_view data) : data_(data) {}
  bool ok() const { return ok_; }

  std::optional<Field> next() {
    if (at_ >= data_.size()) return std::nullopt;
    std::uint64_t key = 0;
    if (!varint(key)) return broken();
    Field f{.number = static_cast<std::uint32_t>(key >> 3)};
    switch (key & 7) {
      case 0:
        if (!varint(f.number_value)) return broken();
        return f;
      case 1:
        return fixed(f, 8);
      case 5:
        return fixed(f, 4);
      case 2: {
        std::uint64_t length = 0;
        if (!varint(length) || length > data_.size() - at_) return broken();
        f.bytes = data_.substr(at_, length);
        f.delimited = true;
        at_ += length;
        return f;
      }
      default:
        return broken();
    }
  }

 private:
  bool varint(std::uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64 && at_ < data_.size(); shift += 7) {
      const auto byte = static_cast<unsigned char>(data_[at_++]);
      out |= std::uint64_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }
  std::optional<Field> fixed(Field f, std::size_t size) {
    if (size > data_.size() - at_) return broken();
    for (std::size_t i = 0; i < size; ++i)
      f.number_value |= std::uint64_t{static_cast<unsigned char>(data_[at_ + i])} << (8 * i);
    at_ += size;
    return f;
  }
  std::nullopt_t broken() {
    ok_ = false;
    at_ = data_.size();
    return std::nullopt;
  }

  std::string_view data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The first length-delimited field `number` of a message.
std::optional<std::string_view> bytes_of(std::string_view message, std::uint32_t number) {
  Fields fields(message);
  while (auto f = fields.next())
    if (f->number == number && f->delimited) return f->bytes;
  return std::nullopt;
}

// The text a compiled value (aapt2's `Item`) stands for: a string (2) or raw
// string (3), whose text is field 1, or a primitive (7) holding a decimal (6) or
// hexadecimal (7) integer.
std::string item_text(std::string_view item) {
  Fields fields(item);
  while (auto f = fields.next()) {
    if ((f->number == 2 || f->number == 3) && f->delimited) return std::string(bytes_of(f->bytes, 1).value_or(""));
    if (f->number != 7 || !f->delimited) continue;
    Fields primitive(f->bytes);
    while (auto p = primitive.next()) {
      if (p->number == 6 && !p->delimited) return std::to_string(static_cast<std::int32_t>(p->number_value));
      if (p->number == 7 && !p->delimited) return std::to_string(static_cast<std::uint32_t>(p->number_value));
    }
  }
  return "";
}

// An element (`XmlElement`): its name (3), and of its attributes (4, `XmlAttribute`)
// each name (2) with its text: the value as written (3), else its compiled value (6).
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::string_view> children;  // child nodes (5), unread

  std::string attribute(std::string_view wanted) const {
    for (const auto& [name, value] : attributes)
      if (name == wanted) return value;
    return "";
  }
};

std::optional<Element> element_of(std::string_view node) {
  auto element = bytes_of(node, 1);  // XmlNode.element
  if (!element) return std::nullopt;
  Element out;
  Fields fields(*element);
  while (auto f = fields.next()) {
    if (!f->delimited) continue;
    if (f->number == 3) out.name = std::string(f->bytes);
    if (f->number == 5) out.children.push_back(f->bytes);
    if (f->number != 4) continue;
    std::string name(bytes_of(f->bytes, 2).value_or(""));
    std::string value(bytes_of(f->bytes, 3).value_or(""));
    if (value.empty())
      if (auto compiled = bytes_of(f->bytes, 6)) value = item_text(*compiled);
    out.attributes.emplace_back(std::move(name), std::move(value));
  }
  if (!fields.ok()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<BundleManifest> parse_bundle_manifest(std::string_view proto) {
  auto manifest = element_of(proto);
  if (!manifest || manifest->name != "manifest") return std::nullopt;
  BundleManifest out{.package = manifest->attribute("package"),
                     .version_code = manifest->attribute("versionCode"),
                     .version_name = manifest->attribute("versionName"),
                     .target_sdk = {}};
  for (auto child : manifest->children)
    if (auto sdk = element_of(child); sdk && sdk->name == "uses-sdk") {
      out.target_sdk = sdk->attribute("targetSdkVersion");
      break;
    }
  return out;
}

std::optional<BundleManifest> read_bundle_manifest(const std::filesystem::path& aab) {
  // The listing gives the entry's size before a byte of it is inflated.
  proc::Command list{.program = "unzip", .args = {"-l", aab.string(), kEntry}};
  list.timeout = std::chrono::seconds(20);
  auto listing = proc::run(list);
  if (!listing || listing->exit_code != 0) return std::nullopt;
  std::optional<std::uint64_t> size;
  const std::string listed = text::lossy(listing->out);
  for (auto line : text::lines(listed)) {
    const auto t = text::trim(line);
    if (!t.ends_with(kEntry)) continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec == std::errc{} && end != t.data()) size = n;
  }
  if (!size || *size > kMaxManifestBytes) return std::nullopt;
  proc::Command read{.program = "unzip", .args = {"-p", aab.string(), kEntry}};
  read.timeout = std::chrono::seconds(20);
  auto bytes = proc::run(read);
  if (!bytes || bytes->exit_code != 0 || bytes->out.size() > kMaxManifestBytes) return std::nullopt;
  return parse_bundle_manifest(bytes->out);
}

}  // namespace workspace::verify
