#include "workspace/view.hpp"

#include "text/text.hpp"
#include "ui/html.hpp"

namespace workspace::view {

using namespace ui::html;

ui::Element ProjectView(const ProjectViewProps& props) {
  auto close = [cb = props.on_close] { cb(); };
  return div(cls("ws"),
             nav(cls("ws-side"), aria_label("Project steps"),
                 div(cls("ws-side-head"), button(cls("btn btn-back"), on_click(close), "\xE2\x86\x90 Projects"),
                     div(cls("ws-proj"), div(cls("ws-proj-name"), text::lossy(props.folder.filename().string())),
                         div(cls("ws-proj-path"), "\xE2\x80\x8E" + text::lossy(props.folder.string()))))),
             main(cls("ws-main"), div(cls("ws-content"))));
}

}  // namespace workspace::view
