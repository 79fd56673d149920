/*
 * Edits a UTF-8 string and shows it with a selection, a caret and an input method's composition.
 * Typing, deleting, cutting and pasting meet in replaceSelection(), which applies the length
 * limit, asks shouldChange and sends EditingChanged; setText() goes round it. The selection runs
 * between mAnchor and mCaret, in bytes of mText. What is drawn can differ from mText, through
 * bullets or a composition, so shownOffset() and textOffset() translate between the two when the
 * cached layout is asked for places. Edits and caret moves then scroll to the caret, restart its
 * blinking and ask for a redraw.
 */
#include "platform/ui/controls/TextField.h"

#include <glib.h>

#include "platform/ui/host/Keyboard.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"

namespace platform::ui {

namespace {

// How long the caret shows and hides, and how long after the last key it goes on blinking.
constexpr double kBlinkHalfPeriod = 0.53;
constexpr double kBlinkFor = 10;
// shownOffset() and textOffset() count on these 3 bytes when they map between characters and
// bullets; another character here needs their factor changed too.
constexpr const char* kBullet = "\u2022";  // 3 bytes
constexpr double kInset = 6;
// A multiline field's room above and below its lines.
constexpr double kInsetY = 6;

// A character's start at or before the offset.
std::size_t charStart(const std::string& s, std::size_t at) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so stepping back over them ends at the lead
  // byte. In "é" (2 bytes) offset 1 becomes 0, while offset 2, the end, stays.
  at = std::min(at, s.size());
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Text as a field holds it: valid UTF-8, tabs as spaces, no control characters but line
// breaks, which become "\n" where the field keeps lines and spaces where it has one.
std::string cleanedText(const std::string& text, bool keepLines) {
  // GLib returns a new string that must be freed with g_free, hence the copy into `in` first.
  gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string in = valid;
  g_free(valid);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    // Only the "\r" of a "\r\n" pair is dropped; its "\n" comes next and gives the one break.
    if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') {
      out += keepLines ? '\n' : ' ';
    } else if (c == '\t') {
      out += ' ';
    } else if (c >= 0x20 && c != 0x7f) {
      out += char(c);
    }
  }
  return out;
}
std::string oneLine(const std::string& text) { return cleanedText(text, false); }

// The longest start of the text of at most `room` bytes that ends at a character.
std::string fitting(const std::string& text, std::size_t room) {
  // With "aéé" (5 bytes) and room for 4, byte 4 lies inside the second "é", so the cut moves back
  // to 3 and "aé" is left.
  if (text.size() <= room) return text;
  return text.substr(0, charStart(text, room));
}

bool wordChar(gunichar c) { return g_unichar_isalnum(c) || c == '_'; }

}  // namespace

TextField::~TextField() { mBlink.cancel(); }

// Neither asks shouldChange nor sends EditingChanged, so a handler may call it without setting
// itself off again. A composition in progress is dropped.
void TextField::setText(std::string text) {
  checkUiThread("TextField::setText");
  mText = fitting(cleaned(text), limit());
  mMarked.clear();
  mCaret = mAnchor = mText.size();
  scrollToCaret();
  setNeedsDisplay();
}

// The smaller bound wins: with maxLength left at its default of 16384, a one-line field still
// stops at 4096 bytes.
std::size_t TextField::limit() const {
  return std::min(maxLength, multiline ? kMaxMultilineLength : kMaxLength);
}

std::string TextField::cleaned(const std::string& text) const {
  return cleanedText(text, multiline);
}

std::string TextField::selectedText() const {
  return mText.substr(selectionStart(), selectionEnd() - selectionStart());
}

// The end given becomes the caret and the start the anchor, so a later extension with Shift moves
// the end. Both are brought to a character's start, as the rest of the editing code requires.
void TextField::setSelection(std::size_t start, std::size_t end) {
  mAnchor = charStart(mText, start);
  mCaret = charStart(mText, end);
  scrollToCaret();
  restartBlink();
  setNeedsDisplay();
}

std::string TextField::textContent() const {
  return secure ? std::string(mText.size(), '*') : mText;
}

bool TextField::isFirstResponder() const { return isFocused(); }

void TextField::becomeFirstResponder() {
  if (auto* app = Application::current(); app && enabled()) app->setFocusedView(this);
}

// Gives up the focus only when this field holds it, so a late call does not take it from another
// view.
void TextField::resignFirstResponder() {
  auto* app = Application::current();
  if (app && app->focusedView() == this) app->setFocusedView(nullptr);
}

// Losing the focus drops an uncommitted composition and stops the blinking and any drag. The
// keyboard is told after the field's own state has been settled, whether the focus comes or goes.
void TextField::focusChanged(bool focused, bool byKeyboard) {
  if (!focused) {
    mBlink.cancel();
    mMarked.clear();
    mDragging = false;
  } else {
    // The keyboard brings the whole text, ready to be typed over.
    if (byKeyboard) selectAll();
    restartBlink();
  }
  Keyboard::textInputFocusChanged(*this, inputAccessoryView, focused);
  setNeedsDisplay();
}

std::size_t TextField::previousChar(std::size_t at) const {
  if (at == 0) return 0;
  const char* begin = mText.c_str();
  const char* p = g_utf8_find_prev_char(begin, begin + at);
  return p ? std::size_t(p - begin) : 0;
}

std::size_t TextField::nextChar(std::size_t at) const {
  if (at >= mText.size()) return mText.size();
  const char* begin = mText.c_str();
  return std::size_t(g_utf8_next_char(begin + at) - begin);
}

// Example: in "foo bar " from offset 8, the first loop skips the space to 7 and the second skips
// "bar" to 4, the start of the word.
std::size_t TextField::previousWord(std::size_t at) const {
  // Back over what is not a word, then over the word.
  auto charAt = [&](std::size_t i) { return g_utf8_get_char(mText.c_str() + i); };
  while (at > 0 && !wordChar(charAt(previousChar(at)))) at = previousChar(at);
  while (at > 0 && wordChar(charAt(previousChar(at)))) at = previousChar(at);
  return at;
}

// The mirror of previousWord(): from offset 3 in "foo bar" it skips the space and then "bar", and
// stops at 7, the end of the word.
std::size_t TextField::nextWord(std::size_t at) const {
  auto charAt = [&](std::size_t i) { return g_utf8_get_char(mText.c_str() + i); };
  while (at < mText.size() && !wordChar(charAt(at))) at = nextChar(at);
  while (at < mText.size() && wordChar(charAt(at))) at = nextChar(at);
  return at;
}

void TextField::selectWordAt(std::size_t at) {
  if (mText.empty()) return;
  auto charAt = [&](std::size_t i) { return g_utf8_get_char(mText.c_str() + i); };
  // A press past the last character counts as one on that character, so pos is always a character
  // that can be read; the empty text has returned already.
  std::size_t pos = std::min(charStart(mText, at), previousChar(mText.size()));
  if (at >= mText.size()) pos = previousChar(mText.size());
  const bool word = wordChar(charAt(pos));
  std::size_t start = pos, end = nextChar(pos);
  // In "foo bar" offset 5 grows to [4, 7). A character that belongs to no word, such as a space,
  // is selected alone.
  if (word) {
    while (start > 0 && wordChar(charAt(previousChar(start)))) start = previousChar(start);
    while (end < mText.size() && wordChar(charAt(end))) end = nextChar(end);
  }
  setSelection(start, end);
}

void TextField::moveCaret(std::size_t to, bool extend) {
  mCaret = charStart(mText, to);
  if (!extend) mAnchor = mCaret;
  scrollToCaret();
  restartBlink();
  setNeedsDisplay();
}

// Puts the text in place of the selection, or at the caret when nothing is selected. With
// `truncate` a piece too long is cut to what fits; without it the whole change is dropped.
void TextField::replaceSelection(const std::string& text, bool truncate) {
  const std::size_t s = selectionStart(), e = selectionEnd();
  const std::size_t most = limit();
  // The selected bytes make room as they go. With a limit of 10, 9 bytes of text and 2 of them
  // selected, 7 are kept and 3 may come in. If the text is already over a lowered limit the room
  // is 0, not a wrapped unsigned number, and deleting still works.
  const std::size_t kept = mText.size() - (e - s);
  const std::size_t room = kept < most ? most - kept : 0;
  std::string piece = text;
  if (piece.size() > room) {
    if (!truncate) return;
    piece = fitting(piece, room);
  }
  if (piece.empty() && s == e) return;
  std::string proposed = mText.substr(0, s) + piece + mText.substr(e);
  if (shouldChange && !shouldChange(proposed)) return;
  mText = std::move(proposed);
  mCaret = mAnchor = s + piece.size();
  scrollToCaret();
  restartBlink();
  setNeedsDisplay();
  // Sent last, so that handlers see the new text and caret.
  sendActions(EditingChanged);
}

void TextField::insertText(const std::string& text) {
  // Keys come as UTF-8 from the window system; anything else is not text.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return;
  mMarked.clear();
  replaceSelection(cleaned(text), true);
}

void TextField::deleteBackward() {
  // With nothing selected, the character before the caret is selected first and then removed like
  // any selection. At offset 0 the anchor stays on the caret and replaceSelection() returns
  // without a change.
  if (selectionStart() == selectionEnd()) mAnchor = previousChar(mCaret);
  replaceSelection("", false);
}

void TextField::deleteForward() {
  if (selectionStart() == selectionEnd()) mAnchor = nextChar(mCaret);
  replaceSelection("", false);
}

void TextField::copy() {
  auto* app = Application::current();
  // A secure field's text never leaves it.
  if (!app || secure || selectionStart() == selectionEnd()) return;
  app->setClipboardText(selectedText());
}

void TextField::cut() {
  // The check for a secure field is repeated here because copy() would only return, and the text
  // would then be deleted without having reached the clipboard.
  if (secure || selectionStart() == selectionEnd()) return;
  copy();
  replaceSelection("", false);
}

void TextField::paste() {
  auto* app = Application::current();
  if (!app) return;
  // However much was copied, only what fits arrives.
  std::string clip = app->clipboardText();
  // Bounds the work of cleaning a huge clipboard. Cleaning can shorten the text, hence the margin
  // of four times the limit. The cut may split a character, which cleaned() makes valid again.
  if (clip.size() > 4 * limit()) clip.resize(4 * limit());
  replaceSelection(cleaned(clip), true);
}

// The field keeps its focus here; a handler that wants to end the input calls
// resignFirstResponder() itself.
void TextField::returnPressed() {
  if (multiline) {
    mMarked.clear();
    replaceSelection("\n", false);
    return;
  }
  if (onReturn) onReturn(*this);
  sendActions(EditingDidEndOnExit);
}

bool TextField::keyDown(Key key, unsigned mods) {
  if (!enabled()) return Control::keyDown(key, mods);
  const bool shift = mods & ModShift, ctrl = mods & ModCtrl;
  const bool hasSelection = selectionStart() != selectionEnd();
  switch (key) {
    case Key::Left:
      // With a selection and no Shift, the arrow only collapses it to the edge on that side; the
      // caret does not step further, even with Ctrl.
      if (hasSelection && !shift)
        moveCaret(selectionStart(), false);
      else
        moveCaret(ctrl ? previousWord(mCaret) : previousChar(mCaret), shift);
      return true;
    case Key::Right:
      if (hasSelection && !shift)
        moveCaret(selectionEnd(), false);
      else
        moveCaret(ctrl ? nextWord(mCaret) : nextChar(mCaret), shift);
      return true;
    case Key::Home:
      moveCaret(0, shift);
      return true;
    case Key::End:
      moveCaret(mText.size(), shift);
      return true;
    case Key::Backspace:
      // Selecting the word first makes deleteBackward() find a selection and remove that instead
      // of one character.
      if (ctrl && !hasSelection) mAnchor = previousWord(mCaret);
      deleteBackward();
      return true;
    case Key::Delete:
      if (ctrl && !hasSelection) mAnchor = nextWord(mCaret);
      deleteForward();
      return true;
    case Key::Return:
      // In a multiline field plain Return is a line break, so Ctrl+Return does what Return does in
      // a one-line field.
      if (multiline && ctrl) {
        if (onReturn) onReturn(*this);
        sendActions(EditingDidEndOnExit);
      } else {
        returnPressed();
      }
      return true;
    case Key::Up:
    case Key::Down:
      if (!multiline) return Control::keyDown(key, mods);
      moveLine(key == Key::Up ? -1 : 1, shift);
      return true;
    case Key::Space:
      return true;  // the space itself comes as typed text
    case Key::A:
      if (!ctrl) return false;
      selectAll();
      return true;
    case Key::C:
      if (!ctrl) return false;
      copy();
      return true;
    case Key::X:
      if (!ctrl) return false;
      cut();
      return true;
    case Key::V:
      if (!ctrl) return false;
      paste();
      return true;
    default:
      return Control::keyDown(key, mods);
  }
}

void TextField::setMarkedText(const std::string& text, int cursor) {
  // A composition stays on one line even in a multiline field and is bounded to 1024 bytes. It is
  // kept apart from mText, so it does not count towards the limit until it is committed through
  // insertText().
  std::string marked = fitting(oneLine(text), 1024);
  if (!marked.empty() && mMarked.empty() && selectionStart() != selectionEnd()) {
    // A composition takes the place of the selection, as typing would.
    replaceSelection("", false);
  }
  mMarked = std::move(marked);
  // The cursor is taken as a byte offset into the composition; a negative one counts as 0, and one
  // past the end as the end.
  mMarkedCursor = charStart(mMarked, std::size_t(std::max(0, cursor)));
  scrollToCaret();
  restartBlink();
  setNeedsDisplay();
}

std::string TextField::shownText() const {
  std::string body;
  if (secure) {
    const glong n = g_utf8_strlen(mText.c_str(), gssize(mText.size()));
    for (glong i = 0; i < n; ++i) body += kBullet;
  } else {
    body = mText;
  }
  if (mMarked.empty()) return body;
  const std::size_t at = shownOffset(mCaret);
  return body.substr(0, at) + mMarked + body.substr(at);
}

// Maps a text offset to the shown text as it is without a composition; callers add mMarkedCursor
// to reach the caret inside one. In a secure field "aé" (3 bytes) shows two bullets, so offset 3
// becomes 2 * 3 = 6.
std::size_t TextField::shownOffset(std::size_t offset) const {
  if (!secure) return offset;
  return std::size_t(g_utf8_strlen(mText.c_str(), gssize(offset))) * 3;
}

std::size_t TextField::textOffset(std::size_t shown) const {
  if (!secure) return charStart(mText, shown);
  // The reverse of shownOffset(): shown offset 6 is character 2, which in "aé" is text offset 3.
  const char* p = g_utf8_offset_to_pointer(mText.c_str(), glong(shown / 3));
  return std::min(mText.size(), std::size_t(p - mText.c_str()));
}

const TextLayout& TextField::layout() const {
  const std::string shown = shownText();
  const double width = multiline ? std::max(1.0, innerRect().size.width) : 0;
  // The layout is kept until the shown text or the wrap width changes, as drawing, hit testing and
  // scrolling ask for it many times. A one-line field uses width 0 here and is not wrapped.
  if (!mLayout.empty() && shown == mLayoutText && width == mLayoutWidth) return mLayout;
  TextStyle st;
  st.font = font;
  mLayout = TextLayout(shown, st, 0);
  if (multiline) mLayout.setWrapWidth(width);
  mLayoutText = shown;
  mLayoutWidth = width;
  if (!mMarked.empty()) {
    // The composition underlined where it will go.
    const std::size_t at = shownOffset(mCaret);
    mLayout.underline(at, at + mMarked.size());
  }
  return mLayout;
}

double TextField::xOfShown(std::size_t shown) const { return posOfShown(shown).minX(); }

Rect TextField::posOfShown(std::size_t shown) const {
  // layout() has to run before mLayoutText is read, since it is what brings that string up to
  // date.
  const TextLayout& l = layout();
  return l.charRect(std::min(shown, mLayoutText.size()));
}

Rect TextField::innerRect() const {
  return multiline ? bounds().inset(kInset, kInsetY) : bounds().inset(kInset, 0);
}

Point TextField::textOrigin() const {
  const Rect inner = innerRect();
  if (multiline) return {inner.minX(), inner.minY() - mScrollY};
  return {inner.minX() - mScrollX, bounds().midY() - layout().size().height / 2};
}

void TextField::moveLine(int direction, bool extend) {
  const std::size_t shown = shownOffset(mCaret);
  const Rect at = posOfShown(shown);
  // Aims one point above or below the caret's line at the same x, and lets the layout find the
  // nearest offset there.
  const double y = direction < 0 ? at.minY() - 1 : at.maxY() + 1;
  // Past the first or the last line: the start or the end of the text.
  if (y < 0) return moveCaret(0, extend);
  if (y >= layout().size().height) return moveCaret(mText.size(), extend);
  moveCaret(textOffset(layout().offsetAt({at.minX(), y})), extend);
}

std::size_t TextField::offsetAt(Point local) const {
  const Point origin = textOrigin();
  const double x = local.x - origin.x;
  const double y = multiline ? local.y - origin.y : 0;
  const std::size_t shown = layout().offsetAt({x, y});
  // The layout then includes the composition, so its offsets do not match those of mText.
  if (!mMarked.empty()) return mCaret;  // a press while composing leaves the caret
  return textOffset(shown);
}

Rect TextField::caretRect() const {
  const Rect inner = innerRect();
  const std::size_t shown = shownOffset(mCaret) + (mMarked.empty() ? 0 : mMarkedCursor);
  if (multiline) {
    const Rect at = posOfShown(shown);
    const Point origin = textOrigin();
    // The rectangle is wider than the caret: draw() paints 1.5 points starting 1 point in, which
    // leaves 1 point on either side. The clamp keeps the caret within the inner area at the end of
    // a full line.
    return {
        std::clamp(origin.x + at.minX(), inner.minX(), std::max(inner.minX(), inner.maxX() - 2)) -
            1,
        origin.y + at.minY(), 3.5, at.size.height};
  }
  const double x = inner.minX() + xOfShown(shown) - mScrollX;
  const double h = font.size * 1.25;
  return {std::clamp(x, inner.minX(), std::max(inner.minX(), inner.maxX() - 2)) - 1,
          bounds().midY() - h / 2, 3.5, h};
}

Rect TextField::textInputRect() const { return caretRect(); }

void TextField::scrollToCaret() {
  const double width = innerRect().size.width;
  // A field without a width has no room to scroll in, so the old scroll offset is left alone.
  if (width <= 0) return;
  const std::size_t shown = shownOffset(mCaret) + (mMarked.empty() ? 0 : mMarkedCursor);
  if (multiline) {
    // Up and down only: the lines wrap at the width.
    const double height = std::max(0.0, innerRect().size.height);
    const Rect at = posOfShown(shown);
    // The bottom is brought into view first and the top second, so the top wins when a line is
    // taller than the field.
    if (at.maxY() - mScrollY > height) mScrollY = at.maxY() - height;
    if (at.minY() < mScrollY) mScrollY = at.minY();
    mScrollY = std::clamp(mScrollY, 0.0, std::max(0.0, layout().size().height - height));
    mScrollX = 0;
    return;
  }
  const double x = xOfShown(shown);
  const double textWidth = layout().size().width;
  // Example: with width 100, the caret at 150 and no scroll yet, mScrollX becomes 150 - 100 + 2 =
  // 52; the 2 points leave room for the caret. The final clamp brings the text back when it gets
  // shorter: at 80 points the most allowed is 0.
  if (x - mScrollX > width - 2) mScrollX = x - width + 2;
  if (x < mScrollX) mScrollX = x;
  mScrollX = std::clamp(mScrollX, 0.0, std::max(0.0, textWidth + 2 - width));
}

void TextField::restartBlink() {
  auto* app = Application::current();
  if (!app) return;
  mLastActivity = app->now();
  // Shows the caret at once after a key or a press, so it does not vanish while it moves. Without
  // the focus no timer is set.
  mCaretOn = true;
  mBlink.cancel();
  if (!isFocused()) return;
  std::weak_ptr<View> weak = weak_from_this();
  mBlink = app->after(kBlinkHalfPeriod, [weak] {
    if (auto self = std::static_pointer_cast<TextField>(weak.lock())) self->blink();
  });
}

void TextField::blink() {
  auto* app = Application::current();
  if (!app || !isFocused()) return;
  // Only the caret's few pixels change.
  setNeedsDisplayInRect(caretRect().inset(-1, -1));
  if (app->now() - mLastActivity >= kBlinkFor) {
    mCaretOn = true;  // stays on; the window goes idle
    return;
  }
  mCaretOn = !mCaretOn;
  std::weak_ptr<View> weak = weak_from_this();
  mBlink = app->after(kBlinkHalfPeriod, [weak] {
    if (auto self = std::static_pointer_cast<TextField>(weak.lock())) self->blink();
  });
}

void TextField::touchesBegan(const Touch& t) {
  Control::touchesBegan(t);
  if (!enabled()) return;
  // The focus comes first, because gaining it may select the whole text; the press then places its
  // own caret or selection over that.
  becomeFirstResponder();
  const std::size_t at = offsetAt(convertPointFromView(t.location, nullptr));
  if (t.tapCount >= 3) {
    selectAll();
  } else if (t.tapCount == 2) {
    selectWordAt(at);
  } else {
    moveCaret(at, false);
  }
  // The anchor is remembered so that each move of a drag selects from where the press landed. Only
  // a single press starts a drag, so a small move after a double press does not undo the word's
  // selection.
  mDragAnchor = mAnchor;
  mDragging = t.tapCount == 1;
}

void TextField::touchesMoved(const Touch& t) {
  Control::touchesMoved(t);
  if (!mDragging) return;
  mAnchor = mDragAnchor;
  moveCaret(offsetAt(convertPointFromView(t.location, nullptr)), true);
}

void TextField::touchesEnded(const Touch& t) {
  Control::touchesEnded(t);
  mDragging = false;
  if (enabled()) becomeFirstResponder();
}

bool TextField::acceptsPan(Point start, Point) {
  // A drag that began in the focused field selects, rather than scrolling what holds it.
  if (!mDragging || !isFocused()) return false;
  mPanStart = start;
  return true;
}

void TextField::panChanged(Point translation) {
  if (!mDragging) return;
  // The translation counts from the start of the drag, so both give the window point now under the
  // pointer.
  const Point p{mPanStart.x + translation.x, mPanStart.y + translation.y};
  mAnchor = mDragAnchor;
  moveCaret(offsetAt(convertPointFromView(p, nullptr)), true);
}

void TextField::draw(Painter& p, const Rect& b) {
  const Rect inner = innerRect();
  const bool focused = isFocused();
  if (mText.empty() && mMarked.empty()) {
    TextStyle st;
    st.font = font;
    st.color = Color::rgb(150, 150, 158);  // dim, and still readable
    drawUiText(p, placeholder, st, inner);
  }
  const TextLayout& l = layout();
  const Point origin = textOrigin();
  p.save();
  // Clips to the inner area so that scrolled text does not run over the field's edges; a one-line
  // field is clipped at the sides only within the height drawn.
  if (multiline) {
    p.addRect(inner);
  } else {
    p.addRect({inner.minX(), b.minY(), inner.size.width, b.size.height});
  }
  p.clip();
  // Hidden while composing, since the composition shifts the shown offsets behind the caret.
  if (selectionStart() != selectionEnd() && mMarked.empty()) {
    // The desktop's selection colour, pale when the field is not the one typed into.
    p.setColor(focused ? Color{0.21, 0.52, 0.89, 0.35} : Color{0.5, 0.5, 0.5, 0.2});
    // Each line's part of the selection.
    for (const Rect& r : l.rangeRects(shownOffset(selectionStart()), shownOffset(selectionEnd()))) {
      p.addRect({origin.x + r.minX(), origin.y + r.minY(), r.size.width, r.size.height});
    }
    p.fill();
  }
  if (!mLayoutText.empty()) {
    Color c = textColor;
    if (!enabled()) c.a *= 0.45;
    l.draw(p, origin, c);
  }
  p.restore();
  // Drawn after restore(), so the text's clip does not cut it; caretRect() already keeps it inside
  // the field's width.
  if (focused && mCaretOn && selectionStart() == selectionEnd()) {
    const Rect r = caretRect();
    p.setColor({0, 0.48, 1, 1});
    p.addRect({r.minX() + 1, r.minY(), 1.5, r.size.height});
    p.fill();
  }
}

}  // namespace platform::ui
