// The `.env` writer and reader: after setting a key in any file text, reading
// the text gives the new value for that key and the old values for every other
// key, and setting it again adds no line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check.hpp"
#include "json/json.hpp"
#include "settings_env.hpp"
#include "text/text.hpp"
#include "workspace/envfile.hpp"

namespace {

using fuzz::check;

// A variable name as the program writes them.
bool plain_key(const std::string& key) {
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
  for (char c : key)
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string key = in.ConsumeRandomLengthString(40);
  std::string value = in.ConsumeRandomLengthString(200);
  std::string text = in.ConsumeRemainingBytesAsString();
  // The files are read as UTF-8 only, and the writer refuses values with line breaks.
  if (!plain_key(key) || !json::is_utf8(value) || !json::is_utf8(text)) return 0;
  if (value.find_first_of("\r\n") != std::string::npos) return 0;

  auto written = workspace::envfile::upsert(text, key, value);
  auto before = settings::parse_dotenv_text(text);
  auto after = settings::parse_dotenv_text(written);
  check(after.contains(key) && after.at(key) == value, "the value set is the value read");
  before.erase(key);
  after.erase(key);
  check(before == after, "every other key keeps its value");
  // Setting it again finds the line written: nothing is added.
  check(text::lines(workspace::envfile::upsert(written, key, value)).size() == text::lines(written).size(),
        "setting it again adds no line");
  return 0;
}
