// Re-render cost of the component framework on the C++ side: render, diff and the patch list's
// JSON, for the two heavy screens: a job log of 10,000 lines that grows by 100, and a keyed list
// of 500 rows that is reordered. Aim: under 5 ms each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "rt/rt.hpp"
#include "ui/ui.hpp"

namespace {

using namespace ui::html;

// A page that only counts what it is sent.
class CountingPage : public ui::PageChannel {
 public:
  void send_patches(std::string json) override { bytes += json.size(); }
  void eval(std::uint64_t, std::string) override {}
  std::size_t bytes = 0;
};

// "error" is looked for before "warning", so a line that holds both gets the error class.
const char* line_class(const std::string& line) {
  if (line.find("error") != std::string::npos) return "log-line log-error";
  if (line.find("warning") != std::string::npos) return "log-line log-warn";
  return "log-line";
}

struct LogProps {
  ui::Signal<std::vector<std::string>> lines;
  bool operator==(const LogProps&) const = default;
};

ui::Element Log(const LogProps& props) {
  return div(cls("log-scroll drawer-log"),
             ui::each(props.lines.get(), [](const std::string& l) { return p(cls(line_class(l)), l); }));
}

// The numbers run from `from` to from + n - 1, and every multiple of 50 makes a warning line. So
// log_lines(10000) holds 200 warnings, and log_lines(100, 10000) holds two, 10000 and 10050. No
// line contains "error".
std::vector<std::string> log_lines(int n, int from = 0) {
  std::vector<std::string> out;
  out.reserve(std::size_t(n));
  for (int i = from; i < from + n; ++i)
    out.push_back((i % 50 == 0 ? "warning: " : "   Compiling crate-") + std::to_string(i) + " v0.1." +
                  std::to_string(i % 13) + " (/home/user/project/src/module_" + std::to_string(i) + ".rs)");
  return out;
}

void BM_LogAppend100To10000(benchmark::State& state) {
  rt::Runtime runtime;
  CountingPage page;
  // Numbered from 10000, so the appended lines carry on where the first 10,000 end.
  auto extra = log_lines(100, 10000);
  LogProps props{ui::Signal<std::vector<std::string>>(log_lines(10000))};
  ui::Renderer renderer(page, ui::component<Log>(props));
  for (auto _ : state) {
    // As a job does: lines are appended to the log in place.
    props.lines.update([&](auto& v) { v.insert(v.end(), extra.begin(), extra.end()); });
    ui::flush();
    // Cutting the log back and rendering that cut are kept out of the measured time. Without the
    // cut the log would grow by 100 lines in each iteration, and later iterations would measure a
    // longer list than the first.
    state.PauseTiming();
    props.lines.update([](auto& v) { v.resize(10000); });
    ui::flush();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LogAppend100To10000)->Unit(benchmark::kMillisecond);

struct Item {
  int id;
  std::string name;
  bool done;
  bool operator==(const Item&) const = default;
};

struct RowProps {
  Item item;
  ui::Callback<int> on_toggle;
  bool operator==(const RowProps&) const = default;
};

ui::Element Row(const RowProps& props) {
  const auto& it = props.item;
  return li(
      cls("row", it.done ? "done" : ""), span(cls("name"), it.name),
      button(cls("btn btn-sm"), on_click([cb = props.on_toggle, id = it.id] { cb(id); }), it.done ? "Undo" : "Done"));
}

struct ListProps {
  ui::Signal<std::vector<Item>> items;
  bool operator==(const ListProps&) const = default;
};

ui::Element List(const ListProps& props) {
  auto items = props.items;
  return ul(cls("rows"), ui::each(items.get(), [items](const Item& it) {
              // The key comes from the item's id and not its position, so it stays with the row
              // when the list is reordered.
              return ui::component<Row>(RowProps{it, [items](int) { (void)items; }}).with_key(std::to_string(it.id));
            }));
}

void BM_KeyedList500Reordered(benchmark::State& state) {
  rt::Runtime runtime;
  CountingPage page;
  std::vector<Item> a;
  for (int i = 0; i < 500; ++i) a.push_back(Item{i, "Row number " + std::to_string(i), i % 3 == 0});
  auto b = a;
  // The fixed seed gives the same shuffled order each time this build runs, so its results can be
  // compared.
  std::shuffle(b.begin(), b.end(), std::mt19937(42));
  ListProps props{ui::Signal<std::vector<Item>>(a)};
  // Built before the loop, so creating the renderer is not part of the measured time.
  ui::Renderer renderer(page, ui::component<List>(props));
  bool flip = false;
  for (auto _ : state) {
    // `flip` starts false, so the first iteration sets b, the second a, and so on. Setting the
    // same order twice would leave the flush no reordering to measure.
    props.items.set((flip = !flip) ? b : a);
    ui::flush();
  }
}
BENCHMARK(BM_KeyedList500Reordered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
