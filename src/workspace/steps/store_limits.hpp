#pragma once
// How long each store text may be: the one table of the store-text fields, their
// labels and limits in characters, shared by the Store text step (which flags
// over-long text) and the tool server (which refuses it). Plain data, no UI code.
//
//   for (const auto& f : workspace::steps::STORE_TEXT_LIMITS)
//     if (text::decode(entry.*f.member).size() > f.limit) flag(f.label);
//
// Characters are Unicode scalar values of the text as stored (`text::decode`),
// untrimmed. Safe from any thread.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "project.hpp"

namespace workspace::steps {

struct StoreTextLimit {
  std::string_view field;  // the key in the state file and in the tool server's arguments
  std::string_view label;  // as the Store text step shows it
  std::size_t limit;
  std::string project::StoreText::*member;
};

inline constexpr std::array<StoreTextLimit, 5> STORE_TEXT_LIMITS{{
    {"description", "Description", 4000, &project::StoreText::description},
    {"whats_new", "What's new", 4000, &project::StoreText::whats_new},
    {"keywords", "Keywords", 100, &project::StoreText::keywords},
    {"promo_text", "Promotional text", 170, &project::StoreText::promo_text},
    {"short_description", "Short description", 80, &project::StoreText::short_description},
}};

// Google Play's title is the app name, at most this many characters.
inline constexpr std::size_t PLAY_TITLE_LIMIT = 30;

}  // namespace workspace::steps
