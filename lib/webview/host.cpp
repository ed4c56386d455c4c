/*
 * Builds the page's HTML and sorts the addresses it navigates to into load, hand to the browser or
 * refuse.
 */
#include "webview/host.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace webview {

BodyFile::~BodyFile() { ::close(fd_); }
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

std::string page_document(const std::string& head) {
  return "<!DOCTYPE html>\n<html>\n<head>" + head + "</head>\n<body><div id=\"app\"></div></body>\n</html>\n";
}

Navigation classify_navigation(std::string_view uri, std::string_view scheme) {
  const std::string own = std::string(scheme) + "://app";
  if (starts_with_nocase(uri, own)) {
    // Only the page itself; an image or other resource of ours opened as a page
    // would replace the interface.
    auto rest = uri.substr(own.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() || rest == "/" || rest == "/index.html" ? Navigation::allow : Navigation::block;
  }
  for (std::string_view web : {"http://", "https://", "mailto:"})
    if (starts_with_nocase(uri, web)) return Navigation::open_in_browser;
  return Navigation::block;
}

}  // namespace webview
