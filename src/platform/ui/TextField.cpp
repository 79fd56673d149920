/*
 * Edits and paints a one-line text field, and lays out styled runs for a read-only text view. In
 * the field, typing and backspace each build the whole proposed text and hand it to change, which
 * checks it, stores it and sends EditingChanged; setText stores directly and asks nobody. Focus is
 * kept by the Application, not by the field. The text view measures and draws through the same
 * layout builder, so both follow the same styles and wrapping.
 */
#include "platform/ui/TextField.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include "platform/ui/Application.h"
#include "platform/ui/DesktopFont.h"
#include "platform/ui/UiThread.h"

namespace platform::ui {

void TextField::setText(std::string text) {
  checkUiThread("TextField::setText");
  if (text.size() > kMaxLength) text.resize(kMaxLength);
  mText = std::move(text);
  setNeedsDisplay();
}

bool TextField::isFirstResponder() const {
  auto* app = Application::current();
  return app && app->focusedView() == this;
}

void TextField::becomeFirstResponder() {
  if (auto* app = Application::current()) app->setFocusedView(this);
}

void TextField::resignFirstResponder() {
  auto* app = Application::current();
  // Gives up only a focus this field holds; otherwise resigning would take it from another view.
  if (app && app->focusedView() == this) app->setFocusedView(nullptr);
}

void TextField::touchesEnded(const Touch& t) {
  Control::touchesEnded(t);
  if (enabled()) becomeFirstResponder();
}

void TextField::change(std::string proposed) {
  // An edit that is too long is refused whole and the old text stays, whereas setText cuts to the
  // limit.
  if (proposed.size() > kMaxLength) return;
  if (shouldChange && !shouldChange(proposed)) return;
  mText = std::move(proposed);
  setNeedsDisplay();
  // Sent after the text is stored, so a listener that calls text() reads the new value.
  sendActions(EditingChanged);
}

void TextField::insertText(const std::string& text) {
  // Keys come as UTF-8 from the window system; anything else is not text.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return;
  change(mText + text);
}

void TextField::deleteBackward() {
  if (mText.empty()) return;
  const char* begin = mText.c_str();
  // Steps back over a whole UTF-8 character, not a byte: in "aé", three bytes long, it finds byte
  // 1, so "a" is left.
  const char* last = g_utf8_find_prev_char(begin, begin + mText.size());
  change(mText.substr(0, last ? std::size_t(last - begin) : 0));
}

void TextField::returnPressed() {
  if (onReturn) onReturn(*this);
  sendActions(EditingDidEndOnExit);
}

void TextField::draw(cairo_t* cr, const Rect& b) {
  TextStyle st;
  st.font = font;
  st.color = textColor;
  Rect inner = b.inset(6, 0);
  std::string shown = textContent();
  if (shown.empty()) {
    st.color = Color::rgb(199, 199, 205);
    drawUiText(cr, placeholder, st, inner);
  } else {
    st.lineBreak = LineBreak::TruncateHead;  // the end, where typing happens, stays visible
    drawUiText(cr, shown, st, inner);
  }
  if (isFirstResponder()) {
    Size s = shown.empty() ? Size{0, font.size} : measureUiText(shown, st, 0);
    // The caret stands one pixel after the text but stops at the right edge: with inner starting
    // at 6 and text 40 wide, x is 47.
    double x = std::min(inner.maxX() - 1, inner.minX() + s.width + 1);
    cairo_set_source_rgb(cr, 0, 0.48, 1);
    cairo_rectangle(cr, x, b.midY() - font.size * 0.6, 2, font.size * 1.2);
    cairo_fill(cr);
  }
}

void TextView::setText(std::string text, Font f, Color color) {
  mRuns = {{std::move(text), std::move(f), color}};
  setNeedsDisplay();
}

std::string TextView::textContent() const {
  std::string s;
  for (auto& r : mRuns) s += r.text;
  return s;
}

namespace {

// One layout holding every run, styled by attributes (never by markup: the text is the text).
PangoLayout* runsLayout(PangoContext* context, const std::vector<TextRun>& runs, double width) {
  std::string all;
  PangoAttrList* attrs = pango_attr_list_new();
  for (auto& r : runs) {
    // Repaired before the offsets are taken, since a repair can change the length and attributes
    // are placed by byte offsets in the final text. Runs "ab" and "é" cover 0 to 2 and 2 to 4.
    gchar* clean = g_utf8_make_valid(r.text.data(), gssize(r.text.size()));
    std::string piece = clean;
    g_free(clean);
    const guint start = guint(all.size());
    all += piece;
    const guint end = guint(all.size());
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, fontFamilyList(r.font.family).c_str());
    pango_font_description_set_absolute_size(fd, r.font.size * PANGO_SCALE);
    pango_font_description_set_weight(fd, r.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    PangoAttribute* a = pango_attr_font_desc_new(fd);
    pango_font_description_free(fd);
    a->start_index = start;
    a->end_index = end;
    // The list takes ownership of the attribute, so it is not freed here.
    pango_attr_list_insert(attrs, a);
    PangoAttribute* c = pango_attr_foreground_new(guint16(r.color.r * 65535), guint16(r.color.g * 65535),
                                                  guint16(r.color.b * 65535));
    c->start_index = start;
    c->end_index = end;
    pango_attr_list_insert(attrs, c);
  }
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, all.c_str(), int(all.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  // A width of 0 or less sets no limit, so lines break only where the text itself breaks. The
  // caller owns the returned layout and must unref it.
  if (width > 0) pango_layout_set_width(layout, int(width * PANGO_SCALE));
  return layout;
}

}  // namespace

Size TextView::sizeThatFits(Size size) const {
  PangoContext* ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
  // Without a width to fit into, the view's present width is used; the height passed in plays no
  // part.
  PangoLayout* layout = runsLayout(ctx, mRuns, size.width > 0 ? size.width : bounds().size.width);
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  g_object_unref(layout);
  g_object_unref(ctx);
  // Pango counts 1024 units to a pixel. Rounding up keeps the last partial pixel: 20992 units are
  // 20.5 pixels and give 21.
  return {std::ceil(double(w) / PANGO_SCALE), std::ceil(double(h) / PANGO_SCALE)};
}

void TextView::draw(cairo_t* cr, const Rect& b) {
  PangoContext* ctx = pango_cairo_create_context(cr);
  PangoLayout* layout = runsLayout(ctx, mRuns, b.size.width);
  cairo_save(cr);
  cairo_rectangle(cr, b.minX(), b.minY(), b.size.width, b.size.height);
  cairo_clip(cr);
  cairo_move_to(cr, b.minX(), b.minY());
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  g_object_unref(ctx);
}

}  // namespace platform::ui
