// Text input: a one-line text field (focus by tap, typed text at the end, backspace removes
// one character, return ends editing) and a read-only styled text view.
#pragma once

#include <functional>

#include "platform/ui/Control.h"

namespace platform::ui {

class TextField : public Control {
 public:
  // Typed text beyond this many bytes is refused (a flood of keys cannot grow it forever).
  static constexpr std::size_t kMaxLength = 4096;

  TextField() = default;
  explicit TextField(Rect frame) : Control(frame) {}
  const char* className() const override { return "TextField"; }

  const std::string& text() const { return mText; }
  void setText(std::string text);
  std::string placeholder;
  Font font{"Sans", 15, false};
  Color textColor = Color::black();
  bool secure = false;
  // Asked before each change; false refuses it.
  std::function<bool(const std::string& proposed)> shouldChange;
  std::function<void(TextField&)> onReturn;

  bool isFirstResponder() const;
  void becomeFirstResponder();
  void resignFirstResponder();

  bool acceptsTextInput() const override { return enabled(); }
  void touchesEnded(const Touch& t) override;
  void insertText(const std::string& text) override;
  void deleteBackward() override;
  void returnPressed() override;
  void draw(cairo_t* cr, const Rect& bounds) override;
  std::string textContent() const override { return secure ? std::string(mText.size(), '*') : mText; }

 private:
  void change(std::string proposed);
  std::string mText;
};

// Runs of text, each in its own style, laid out one after another, wrapping.
struct TextRun {
  std::string text;
  Font font;
  Color color = Color::black();
};

class TextView : public View {
 public:
  TextView() = default;
  explicit TextView(Rect frame) : View(frame) {}
  const char* className() const override { return "TextView"; }
  void setRuns(std::vector<TextRun> runs) { mRuns = std::move(runs); setNeedsDisplay(); }
  const std::vector<TextRun>& runs() const { return mRuns; }
  void setText(std::string text, Font font = {}, Color color = Color::black());
  Size sizeThatFits(Size size) const override;
  void draw(cairo_t* cr, const Rect& bounds) override;
  std::string textContent() const override;

 private:
  std::vector<TextRun> mRuns;
};

}  // namespace platform::ui
