// Text input: a text field, one line or several when multiline.
//
// The field edits as a desktop's does: a press places the caret (a double press selects the
// word, a triple one everything), a drag selects; Left, Right, Home and End move the caret
// (with Shift they extend the selection, with Ctrl Left and Right go by words); Backspace and
// Delete remove the selection or one character (a word with Ctrl); Ctrl+A selects everything,
// Ctrl+C, Ctrl+X and Ctrl+V copy, cut and paste through the desktop's clipboard (never the
// text of a secure field); Return ends editing. An input method's composition shows inline,
// underlined, until it is committed. The caret blinks while the field has the focus, for ten
// seconds after the last key, then stays on (an idle window draws nothing).
//
// Offsets are bytes of the UTF-8 text, always at a character's start. The text never grows
// past maxLength bytes: typed or pasted text is cut at a character to what still fits.
//
// A multiline field keeps line breaks: Return starts a new line (Ctrl+Return ends editing),
// lines wrap at the field's width, Up and Down move between lines, and the text scrolls
// up and down to keep the caret in view.
#pragma once

#include <functional>

#include "platform/dispatch/Task.h"
#include "platform/ui/controls/Control.h"

namespace platform::ui {

class TextField : public Control {
 public:
  // No field holds more than this many bytes (a flood of keys or a huge paste cannot grow it
  // forever); maxLength may set a lower limit.
  static constexpr std::size_t kMaxLength = 4096;
  // The same bound for a multiline field, which holds a message rather than a name.
  static constexpr std::size_t kMaxMultilineLength = 16384;

  TextField() = default;
  explicit TextField(Rect frame) : Control(frame) {}
  ~TextField() override;
  const char* className() const override { return "TextField"; }

  const std::string& text() const { return mText; }
  // Replaces the text (cut to maxLength at a character) and puts the caret at its end.
  void setText(std::string text);
  std::string placeholder;
  Font font{"Sans", 15, false};
  Color textColor = Color::black();
  bool secure = false;
  // Set before any text is given.
  bool multiline = false;
  std::size_t maxLength = kMaxMultilineLength;
  // Asked before each change; false refuses it.
  std::function<bool(const std::string& proposed)> shouldChange;
  std::function<void(TextField&)> onReturn;
  // Shown across the window just above the keyboard while the field has the focus (a bar
  // with a Done button); the focus coming and going is announced as the keyboard's
  // (Keyboard.h).
  std::shared_ptr<View> inputAccessoryView;

  // The selection [start, end) in bytes; the caret is at its end when it is empty.
  std::size_t selectionStart() const { return std::min(mAnchor, mCaret); }
  std::size_t selectionEnd() const { return std::max(mAnchor, mCaret); }
  std::size_t caret() const { return mCaret; }
  std::string selectedText() const;
  // Offsets past the text or inside a character are moved to the nearest valid one.
  void setSelection(std::size_t start, std::size_t end);
  void selectAll() { setSelection(0, mText.size()); }
  // The input method's composition now shown (not yet part of the text).
  const std::string& markedText() const { return mMarked; }

  bool isFirstResponder() const;
  void becomeFirstResponder();
  void resignFirstResponder();

  bool acceptsTextInput() const override { return enabled(); }
  bool canBecomeFocused() const override { return enabled(); }
  Cursor cursor() const override { return enabled() ? Cursor::IBeam : Cursor::Arrow; }
  void focusChanged(bool focused, bool byKeyboard) override;
  void activate() override { becomeFirstResponder(); }
  bool keyDown(Key key, unsigned modifiers) override;
  void touchesBegan(const Touch& t) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  bool acceptsPan(Point start, Point translation) override;
  void panChanged(Point translation) override;
  void insertText(const std::string& text) override;
  void deleteBackward() override;
  void returnPressed() override;
  void setMarkedText(const std::string& text, int cursor) override;
  Rect textInputRect() const override;
  void draw(Painter& painter, const Rect& bounds) override;
  std::string textContent() const override;

  // Editing as the keys do it, for code and tests.
  void deleteForward();
  void copy();
  void cut();
  void paste();

 private:
  // The most bytes the text may hold.
  std::size_t limit() const;
  // Text as this field holds it: valid UTF-8 without the control characters it cannot show.
  std::string cleaned(const std::string& text) const;
  // Where the layout's first line starts, in the field's points.
  Point textOrigin() const;
  // The caret's place before the shown offset, in layout points.
  Rect posOfShown(std::size_t shownOffset) const;
  void moveLine(int direction, bool extend);
  // What is shown: the text (bullets when secure) with the composition at the caret.
  std::string shownText() const;
  std::size_t shownOffset(std::size_t textOffset) const;
  std::size_t textOffset(std::size_t shownOffset) const;
  const TextLayout& layout() const;
  double xOfShown(std::size_t shownOffset) const;
  std::size_t offsetAt(Point local) const;
  Rect innerRect() const;
  Rect caretRect() const;
  void scrollToCaret();
  void replaceSelection(const std::string& text, bool truncate);
  void moveCaret(std::size_t to, bool extend);
  std::size_t previousChar(std::size_t at) const;
  std::size_t nextChar(std::size_t at) const;
  std::size_t previousWord(std::size_t at) const;
  std::size_t nextWord(std::size_t at) const;
  void selectWordAt(std::size_t at);
  void restartBlink();
  void blink();

  std::string mText;
  std::size_t mCaret = 0;
  std::size_t mAnchor = 0;
  std::string mMarked;
  std::size_t mMarkedCursor = 0;
  double mScrollX = 0;
  double mScrollY = 0;
  bool mCaretOn = true;
  bool mDragging = false;
  std::size_t mDragAnchor = 0;
  Point mPanStart;
  double mLastActivity = 0;
  dispatch::DelayedCall mBlink;
  mutable TextLayout mLayout;
  mutable std::string mLayoutText;
  mutable double mLayoutWidth = 0;
};

}  // namespace platform::ui
