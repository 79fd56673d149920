/*
 * Writes the views of an application as indented text, so that a test or driver can read what is
 * on screen without pixels. The windows are laid out first, then each is walked depth first with
 * two spaces of indent per level. The focused view and the front controller are worked out from
 * the application and passed down the recursion, where each view compares itself with them by
 * pointer. Texts go through an escaping step so that no view takes more than one line.
 */
#include "platform/ui/testing/TreeDump.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/view/Controller.h"
#include "platform/ui/view/TableView.h"
#include "platform/ui/view/Window.h"

namespace platform::ui {
namespace {

// One line per view: control characters in texts are written as escapes.
std::string oneLine(const std::string& text) {
  // The loop variable must be unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
  // negative and count as below 0x20. As it is they pass through unchanged, while a newline
  // becomes \x0a. Quotes and backslashes are escaped too, so a text cannot end its own quoted
  // field.
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

void dumpTree(std::ostringstream& out, const View& v, double scale, int depth, const View* focused,
              const ViewController* front) {
  // A hidden view takes its whole subtree out of the dump; one that is merely transparent stays,
  // with its alpha.
  if (v.hidden()) return;
  // A frame is in the superview's coordinates, so the superview converts it; a window has none and
  // gives its frame as it is.
  Rect f = v.superview() ? v.superview()->convertRectToView(v.frame(), nullptr) : v.frame();
  out << std::string(std::size_t(depth) * 2, ' ') << v.className();
  if (!v.outlet().empty()) out << " outlet=" << v.outlet();
  if (v.tag() != 0) out << " tag=" << v.tag();
  if (auto t = v.textContent(); !t.empty()) out << " text=\"" << oneLine(t) << "\"";
  if (auto i = v.imageName(); !i.empty()) out << " image=" << i;
  // Position and size are rounded separately: at scale 2, x 10.5 prints as 21.
  out << " frame=" << std::lround(f.minX() * scale) << "," << std::lround(f.minY() * scale) << ","
      << std::lround(f.size.width * scale) << "," << std::lround(f.size.height * scale);
  if (v.alpha() < 1) out << " alpha=" << v.alpha();
  if (auto* c = dynamic_cast<const Control*>(&v)) {
    if (!c->enabled()) out << " disabled";
    if (c->selected()) out << " selected";
  }
  if (auto* c = dynamic_cast<const TableViewCell*>(&v); c && c->selected()) out << " selected";
  if (auto* t = dynamic_cast<const TableView*>(&v)) out << " reloads=" << t->reloads();
  if (auto* t = dynamic_cast<const TextField*>(&v); t && !t->markedText().empty()) {
    out << " marked=\"" << oneLine(t->markedText()) << "\"";
  }
  if (&v == focused) out << " focused";
  // A screen's view names its controller; the screen the user is on says so.
  if (auto* c = dynamic_cast<const ViewController*>(v.viewDelegate())) {
    out << " controller=" << c->className();
    if (c == front) out << " top";
  }
  out << "\n";
  for (auto& s : v.subviews()) dumpTree(out, *s, scale, depth + 1, focused, front);
}

}  // namespace

std::string dumpViewTree(Application& app) {
  app.layoutWindows();
  std::ostringstream out;
  // Stays null without a key window or a root controller, and then no line says "top".
  const ViewController* front = nullptr;
  if (Window* key = app.keyWindow(); key && key->rootViewController()) {
    front = frontViewController(key->rootViewController().get());
  }
  for (Window* w : app.windows())
    dumpTree(out, *w, app.screen().scale, 0, app.focusedView(), front);
  return out.str();
}

}  // namespace platform::ui
