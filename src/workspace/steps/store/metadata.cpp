/*
 * Edits the store texts of one language at a time and writes each keystroke straight into the
 * project state through ws.update. Each render settles on one language code, from the project's
 * list and the shared ws.language signal, and hands it to the cards, so the tabs, the fields and
 * the copy button agree on what is being edited. A tab click changes the signal alone. Texts are
 * kept per language code in store_texts, where an entry appears on the first write and a lookup
 * never makes one. Limits colour the counters but hold back no write.
 */
#include "workspace/steps/store/metadata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "icons.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/steps/locales.hpp"
#include "workspace/steps/store_limits.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps::store {

using namespace ui::html;
using project::ProjectState;
using project::StoreText;

namespace {

constexpr const char* kSupportPlaceholder = "https://example.com/support";

// Whitespace alone counts as no text, so a description of three spaces earns no done mark.
bool blank(std::string_view s) { return text::trim(s).empty(); }

// Counts decoded characters, not bytes: "Marées" takes 7 bytes in UTF-8 and gives 6.
std::size_t chars(std::string_view s) { return text::decode(s).size(); }

// Looks up without inserting and returns null for a language that has no entry. The pointer leads
// into the state's own map, so use it within the render and do not keep it in a handler.
const StoreText* entry_of(const ProjectState& s, const std::string& code) {
  auto it = s.store_texts.find(code);
  return it == s.store_texts.end() ? nullptr : &it->second;
}

// The language the fields edit: the chosen one when it is a store language, else the
// first; "en-US" while the project lists none.
std::string selected_language(const ProjectState& s, const std::string& chosen) {
  if (s.locales.empty()) return "en-US";
  // The fallback is not written back to the signal, so a chosen code that returns to the list
  // later is selected again.
  return std::ranges::find(s.locales, chosen) != s.locales.end() ? chosen : s.locales.front();
}

// The short description counts only for Android projects, because only the Play card has a field
// for it. Asking for it elsewhere would leave a tab unmarked with nothing on the page to complete.
bool done(const ProjectState& s, const std::string& code, bool android) {
  const auto* t = entry_of(s, code);
  return t && !blank(t->description) && (!android || !blank(t->short_description));
}

// One row of the limits table as a field of language `code`.
ui::Element field(const ws::Ws& ws, const std::string& code, const StoreTextLimit& row, std::string_view hint,
                  int rows) {
  // The input handler keeps the write function after this call, so both lambdas hold a copy of the
  // member pointer instead of a reference to the row.
  auto member = row.member;
  return store_text_field(
      ws, code, row.label, hint, row.limit, rows, [member](const StoreText& t) { return t.*member; },
      [member](StoreText& t, std::string v) { t.*member = std::move(v); });
}

// The name must be the `field` of some row: the search result is dereferenced without a comparison
// with the end.
const StoreTextLimit& limit_of(std::string_view name) {
  return *std::ranges::find(STORE_TEXT_LIMITS, name, &StoreTextLimit::field);
}

// "Copy from {first}": offered on another language once the first has any text at all.
ui::Element copy_button(const ws::Ws& ws, const ProjectState& s, const std::string& selected) {
  // Must come before front(), which is undefined on an empty list.
  if (s.locales.empty() || s.store_texts.empty()) return ui::none();
  const std::string& first = s.locales.front();
  const auto* from = entry_of(s, first);
  if (selected == first || !from) return ui::none();
  // Tests for empty, not blank, across all five texts. Keywords alone are enough to offer the
  // copy, even in an Android project that has no field for them.
  const bool any = !from->description.empty() || !from->keywords.empty() || !from->promo_text.empty() ||
                   !from->whats_new.empty() || !from->short_description.empty();
  if (!any) return ui::none();
  // Runs long after this render, so both codes are captured by value. The whole entry is replaced,
  // including any text the selected language already had.
  auto copy = [ws, first, selected] {
    ws.update([&](ProjectState& st) {
      // Finds the source again at click time, because the state may have changed since the button
      // was drawn. If the entry is gone, the texts stay as they are.
      if (auto it = st.store_texts.find(first); it != st.store_texts.end()) st.store_texts[selected] = it->second;
    });
  };
  const std::string name = locale_name(first);
  return button(cls("btn btn-sm"), title(fmt::format("Start from the {} text, then translate", name)), on_click(copy),
                fmt::format("Copy from {}", name));
}

// Holds the two texts that every platform edits. With no languages listed the tab bar is empty,
// while the fields below still work on the fallback code.
ui::Element languages_card(const ws::Ws& ws, const ProjectState& s, const std::string& selected, bool android) {
  auto tab = [&](const std::string& code) {
    return div(cls(code == selected ? "lang-tab lang-tab-active" : "lang-tab"),
               on_click([ws, code] { ws.language.set(code); }), span(cls("lang-tab-name"), locale_name(code)),
               done(s, code, android) ? span(cls("tab-done"), icons::icon_check()) : ui::none());
  };
  return div(
      cls("card card-screenshots"),
      div(cls("lang-tab-bar"), ui::each(s.locales, tab), div(cls("lang-tab-bar-right"), copy_button(ws, s, selected))),
      div(cls("meta-body"),
          field(ws, selected, limit_of("description"), "Shown on the product page in both stores.", 8),
          field(ws, selected, limit_of("whats_new"),
                android ? "App Store release notes, and Play release notes (Play keeps the first 500 "
                          "characters)."
                        : "Release notes for this version.",
                4)));
}

ui::Element app_store_card(const ws::Ws& ws, const ProjectState& s, const std::string& selected) {
  // Kept outside store_texts, since one address serves every language, and stored exactly as
  // typed.
  auto store_url = [ws](std::string typed) { ws.update([&](ProjectState& st) { st.support_url = std::move(typed); }); };
  return div(cls("card"), h2("App Store"),
             field(ws, selected, limit_of("keywords"), "Comma-separated, no spaces needed. Not shown to users.", 1),
             field(ws, selected, limit_of("promo_text"), "Can be changed any time without a new version.", 2),
             div(cls("settings-field"), label("Support URL"),
                 input(cls("text-input"), placeholder(kSupportPlaceholder), value(s.support_url), on_input(store_url)),
                 p(cls("settings-hint"), "Same for every language. Required before App Review.")));
}

ui::Element play_card(const ws::Ws& ws, const ProjectState& s, const std::string& selected) {
  // Counts the name as stored, outer spaces included. With the limit of 30, 28 letters between two
  // spaces give 30/30 in the normal style, and 29 letters give 31/30 in the error style.
  const auto count = chars(s.app_name);
  return div(cls("card"), h2("Google Play"),
             field(ws, selected, limit_of("short_description"), "The one-liner under the app name.", 1),
             p(cls(count > PLAY_TITLE_LIMIT ? "settings-hint hint-error" : "settings-hint"),
               fmt::format("The Play title is the App Name from the App step (\"{}\", {}/{}).", s.app_name, count,
                           PLAY_TITLE_LIMIT)));
}

}  // namespace

ui::Element store_text_field(const ws::Ws& ws, const std::string& code, std::string_view label_text,
                             std::string_view hint, std::size_t limit, int rows,
                             std::function<std::string(const StoreText&)> read,
                             std::function<void(StoreText&, std::string)> write) {
  // Showing a language must not create its entry; a missing one reads as empty text with a count
  // of 0.
  const auto* entry = entry_of(ws.state.get(), code);
  std::string current = entry ? read(*entry) : std::string();
  // Has to be taken before `current` is moved into the control below.
  const auto count = chars(current);
  // Each later keystroke calls this, after the arguments of this call are gone, so the handler
  // owns the write function and a copy of the code.
  auto store = [ws, code, write = std::move(write)](std::string typed) {
    ws.update([&](ProjectState& s) { write(s.store_texts[code], std::move(typed)); });
  };
  // Only the chosen branch is evaluated, which is why both may move from `current` and `store`.
  auto control = rows < 2 ? input(cls("text-input"), value(std::move(current)), on_input(std::move(store)))
                          : textarea(cls("text-input"), ui::html::rows(rows), value(std::move(current)),
                                     on_input(std::move(store)));
  return div(cls("settings-field"),
             div(cls("field-head"), label(label_text),
                 span(cls(count > limit ? "char-count char-over" : "char-count"), fmt::format("{}/{}", count, limit))),
             std::move(control), p(cls("settings-hint"), hint));
}

// The two platform flags are independent: a desktop project has neither and gets the languages
// card alone, while a project for both stores gets all the cards.
ui::Element MetadataStep() {
  auto ws = ui::use_context<ws::Ws>();
  const auto& s = ws.state.get();
  const std::string selected = selected_language(s, ws.language.get());
  const bool ios = project::targets_ios(s.platform_type), android = project::targets_android(s.platform_type);
  return div(cls("step"), languages_card(ws, s, selected, android), ios ? app_store_card(ws, s, selected) : ui::none(),
             android ? play_card(ws, s, selected) : ui::none());
}

}  // namespace workspace::steps::store
