#pragma once
// The maker's servers: the download server (update manifests, notices) and the web
// site (app pages, the contact page), and which addresses the kit may ask.
//
//   auto url = maker::download_origin() + "/downloads/notice.json";
//   if (!maker::may_request(url)) co_return std::nullopt;
//
// Pure functions of the environment; safe on any thread.
#include <string>
#include <string_view>

namespace desktop_kit::maker {

// `QUELLORY_DOWNLOAD_ORIGIN` when set and not empty (tests point it at a local
// server), else the maker's download server; never with a trailing "/".
std::string download_origin();

// The maker's web site.
std::string_view web_origin();

// Kit requests go out over https only; plain http only to this computer
// (127.0.0.1, [::1], localhost), which is where tests serve their fakes.
bool may_request(std::string_view url);

}  // namespace desktop_kit::maker
