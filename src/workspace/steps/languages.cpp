/*
 * Draws the language tabs, the add-language picker and the image list of the selected language,
 * and turns clicks and typing into changes of the project state. LanguagesStep reads the state and
 * the selected code once and passes both down, so the tab bar and the image list are drawn from
 * the same values. Handlers go the other way: they change the project through ws.update and the
 * selection through ws.language. Images and captions are matched by position only, so whatever
 * changes one list has to keep the other in step.
 */
#include "workspace/steps/languages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/crypto.hpp"
#include "icons.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/build_inputs.hpp"
#include "workspace/steps/locales.hpp"
#include "workspace/ws.hpp"

namespace workspace::steps {

using namespace ui::html;
using project::Caption;
using project::ProjectState;

namespace {

// Looks only at the list of active languages. A removed language can still have entries in the
// per-language maps and yet not be listed here.
bool listed(const ProjectState& s, std::string_view code) {
  return std::ranges::find(s.locales, code) != s.locales.end();
}

// Appends the code, so a new language becomes the last tab, and then selects it.
void add_language(const ws::Ws& ws, const std::string& code) {
  ws.update([&](ProjectState& s) {
    // This return leaves only the lambda: a code that is already listed is not added twice, but it
    // is still selected below.
    if (listed(s, code)) return;
    s.locales.push_back(code);
    s.locale_sources.try_emplace(code);  // an earlier entry comes back as it was
    // Length 0 asks for no captions; it gives the language its entry in the caption map.
    s.ensure_texts_len(code, 0);
  });
  ws.language.set(code);
}

// Its paths and captions stay in the state: adding the language again brings them back.
void remove_language(const ws::Ws& ws, const std::string& code) {
  ws.update([&](ProjectState& s) {
    std::erase(s.locales, code);
    // The project's main locale follows the first language left. When none is left it keeps its
    // old value.
    if (!s.locales.empty()) s.locale = s.locales.front();
  });
  // Runs after the update, so the list read here no longer holds the removed code. With French
  // selected in {en-US, fr-FR}, removing it selects en-US; removing a language that isn't selected
  // leaves the selection alone.
  if (ws.language.peek() == code) {
    const auto& locales = ws.state.peek().locales;
    ws.language.set(locales.empty() ? std::string("en-US") : locales.front());
  }
}

// The earlier single caption list still follows the first language's edits, for files
// read by older versions; it is only ever kept, never lengthened.
void edit_caption(const ws::Ws& ws, const std::string& code, std::size_t i, std::string Caption::*part,
                  std::string typed) {
  ws.update([&](ProjectState& s) {
    // Captions can be fewer than images, so the list is padded before it is indexed: typing at
    // index 2 in an empty list first makes it three long.
    s.ensure_texts_len(code, i + 1);
    // Copied here, not moved, because the legacy list below may need the same text.
    s.locale_texts[code][i].*part = typed;
    if (!s.locales.empty() && s.locales.front() == code && i < s.manual_texts.size())
      s.manual_texts[i].*part = std::move(typed);
  });
}

// Takes index i out of the image list and both caption lists in one update, so later captions move
// up with their images. With five images, removing index 1 brings the image and the caption at
// index 2 to index 1.
void remove_image(const ws::Ws& ws, const std::string& code, std::size_t i) {
  ws.update([&](ProjectState& s) {
    // The lists can differ in length, so each is checked on its own, and an index past the end of
    // a shorter one changes nothing there.
    auto erase_at = [i](auto& list) {
      if (i < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    };
    // Looked up with find because operator[] would create an entry for a language that has none.
    if (auto it = s.locale_sources.find(code); it != s.locale_sources.end()) erase_at(it->second);
    erase_at(s.manual_texts);  // whatever the language: the legacy list has no language of its own
    if (auto it = s.locale_texts.find(code); it != s.locale_texts.end()) erase_at(it->second);
  });
}

ui::Element tab(const ws::Ws& ws, const ProjectState& state, const std::string& code, bool active,
                ui::Signal<bool> picker) {
  const auto count = state.sources_for(code).size();
  const std::string name = locale_name(code);
  // The handlers hold copies, since they run after this function has returned and its references
  // may be gone.
  auto choose = [ws, code, picker] {
    picker.set(false);
    ws.language.set(code);
  };
  // The remove button sits inside the clickable tab, so its click must not travel on: the tab's
  // own handler would select the language just removed. The en-US tab has no remove button.
  return div(
      cls(active ? "lang-tab lang-tab-active" : "lang-tab"), on_click(choose), span(cls("lang-tab-name"), name),
      span(cls(count > 0 ? "tab-badge" : "tab-badge tab-badge-empty"), std::to_string(count)),
      code == "en-US"
          ? ui::none()
          : button(cls("lang-tab-remove"), title("Remove language"), aria_label(fmt::format("Remove {}", name)),
                   on_click([ws, code] { remove_language(ws, code); }, ui::stop_propagation), icons::icon_close()));
}

// Offers the table's languages in table order, leaving out those already in the project.
ui::Element picker_list(const ws::Ws& ws, const ProjectState& state, ui::Signal<bool> picker) {
  std::vector<ui::Element> items;
  for (const auto& l : LOCALES) {
    if (listed(state, l.code)) continue;
    // The code is copied into a string because add_language takes one and the handler outlives
    // this loop.
    auto add = [ws, code = std::string(l.code), picker] {
      add_language(ws, code);
      picker.set(false);
    };
    items.push_back(button(ui::key(std::string(l.code)), cls("lang-picker-item"), on_click(add),
                           span(cls("lang-picker-name"), l.name), span(cls("lang-picker-code"), l.code)));
  }
  // What is left to add decides, not the count: the project may hold a code the table lacks.
  const bool all_added = items.empty();
  // The backdrop comes before the dropdown as its sibling, not its parent, so a click on an item
  // does not also count as a click on the backdrop.
  return ui::fragment(div(cls("lang-picker-backdrop"), on_click([picker] { picker.set(false); })),
                      div(cls("lang-picker-dropdown"), std::move(items),
                          all_added ? p(cls("lang-picker-empty"), "All languages added") : ui::none()));
}

// The selected code need not be in the list. In that case no tab is marked active, while the hint
// still names the selected language.
ui::Element tab_bar(const ws::Ws& ws, const ProjectState& state, const std::string& selected, ui::Signal<bool> picker) {
  const bool open = picker.get();
  auto tab_of = [&](const std::string& code) { return tab(ws, state, code, code == selected, picker); };
  return div(
      cls("lang-tab-bar"), ui::each(state.locales, tab_of),
      div(cls("lang-tab-add-wrapper"),
          button(cls(open ? "lang-tab-add lang-tab-add-open" : "lang-tab-add"), title("Add language"),
                 aria_label("Add language"), on_click([picker] { picker.set(!picker.peek()); }), icons::icon_plus()),
          open ? picker_list(ws, state, picker) : ui::none()),
      div(cls("lang-tab-bar-right"),
          div(cls("lang-tab-bar-right-inner"),
              div(cls("lang-tab-images-row"),
                  button(cls("btn btn-sm"), on_click([ws] { jobs::pick_sources(ws); }), "Add Images\u2026")),
              p(cls("lang-tab-images-hint"), fmt::format("Images here belong to {} only.", locale_name(selected))))));
}

ui::Element source_item(const ws::Ws& ws, const std::string& code, std::size_t i, const std::filesystem::path& path,
                        const Caption& caption) {
  const auto n = i + 1;
  // This text is for display only. The image address below is built from the path itself,
  // percent-encoded: "/shots/b c.png" becomes "%2Fshots%2Fb%20c.png".
  const std::string shown = text::lossy(path.string());
  // Makes an input handler for one half of the caption; the member pointer says which, so both
  // inputs share one edit path.
  auto store = [ws, code, i](std::string Caption::*part) {
    return [ws, code, i, part](std::string typed) { edit_caption(ws, code, i, part, std::move(typed)); };
  };
  return div(cls("source-item"),
             img(cls("source-thumb"), src("/localimg/" + crypto::percent_encode(path.string())),
                 alt(fmt::format("Source screenshot {}", n))),
             div(cls("source-item-right"),
                 div(cls("source-info"), span(cls("source-index"), fmt::format("{}.", n)),
                     span(cls("source-path"), title(shown), shown)),
                 div(cls("manual-inputs"),
                     input(cls("text-input small-input"), placeholder("Title (e.g. Welcome)"), value(caption.first),
                           on_input(store(&Caption::first))),
                     input(cls("text-input small-input"), placeholder("Short description\u2026"), value(caption.second),
                           on_input(store(&Caption::second))))),
             button(cls("btn-remove"), title("Remove image"), aria_label(fmt::format("Remove image {}", n)),
                    on_click([ws, code, i] { remove_image(ws, code, i); }), icons::icon_close()));
}

ui::Element sources(const ws::Ws& ws, const ProjectState& state, const std::string& code) {
  const auto paths = state.sources_for(code);
  if (paths.empty())
    return p(cls("source-empty"), fmt::format("Add the raw app screenshots for {} to get started. Titles and "
                                              "descriptions become the captions on manual screenshots.",
                                              locale_name(code)));
  const auto captions = state.texts_for(code);
  std::vector<ui::Element> items;
  // An image with no stored caption gets a blank one for display. Nothing is written to the state
  // until the user types.
  for (std::size_t i = 0; i < paths.size(); ++i)
    items.push_back(source_item(ws, code, i, paths[i], i < captions.size() ? captions[i] : Caption{}));
  return div(cls("source-list"), std::move(items));
}

}  // namespace

ui::Element LanguagesStep() {
  auto ws = ui::use_context<ws::Ws>();
  // Created here and handed down, so the tabs, the plus button, the backdrop and the items all
  // open or close the same picker.
  auto picker = ui::use_signal(false);
  const auto& state = ws.state.get();
  const std::string selected = ws.language.get();
  return div(cls("step"),
             div(cls("card card-screenshots"), tab_bar(ws, state, selected, picker), sources(ws, state, selected)));
}

}  // namespace workspace::steps
