// Editing in a text field as on a desktop: the caret by press and by keys, selection by Shift,
// double press and drag, the clipboard (never for a secure field), the length limit for
// pasted text, an input method's composition shown before it commits, and the caret's blink
// that stops once the user stops typing.
#include <gtest/gtest.h>

#include "platform/ui/controls/TextField.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

struct Fields {
  UiTestDriver ui;
  std::shared_ptr<TextField> first, second;
  std::vector<std::string> changes;
  Fields() {
    first = std::make_shared<TextField>(Rect{10, 10, 300, 36});
    first->setOutlet("first");
    first->addAction(EditingChanged,
                     [this](Control& c) { changes.push_back(static_cast<TextField&>(c).text()); });
    second = std::make_shared<TextField>(Rect{10, 60, 300, 36});
    second->setOutlet("second");
    ui.window().addSubview(first);
    ui.window().addSubview(second);
    ui.settle();
  }
  // The window point of the caret's place before the byte offset of the first field.
  Point pointBefore(TextField& f, std::size_t offset) {
    const std::string keep = f.text();
    f.setSelection(offset, offset);
    Rect caret = f.convertRectToView(f.textInputRect(), nullptr);
    return {caret.midX(), caret.midY()};
  }
};

TEST(TextEditing, ShiftArrowsCopyAndPasteIntoAnotherField) {
  Fields f;
  ASSERT_TRUE(f.ui.tap(f.first.get()));
  f.ui.typeText("h");
  f.ui.typeText("\u00e9");
  f.ui.typeText("llo");
  EXPECT_EQ(f.first->text(), "h\u00e9llo");
  f.ui.pressKey(Key::Left, ModShift);
  f.ui.pressKey(Key::Left, ModShift);
  EXPECT_EQ(f.first->selectedText(), "lo");
  f.ui.pressKey(Key::C, ModCtrl);
  EXPECT_EQ(f.ui.app().clipboardText(), "lo");
  ASSERT_TRUE(f.ui.tap(f.second.get()));
  f.ui.pressKey(Key::V, ModCtrl);
  EXPECT_EQ(f.second->text(), "lo");
  // Typing replaces the selection; cut takes it out.
  f.ui.tap(f.first.get());
  f.ui.pressKey(Key::A, ModCtrl);
  f.ui.pressKey(Key::X, ModCtrl);
  EXPECT_EQ(f.first->text(), "");
  EXPECT_EQ(f.ui.app().clipboardText(), "h\u00e9llo");
}

TEST(TextEditing, TheCaretMovesByKeysAndCharactersNotBytes) {
  Fields f;
  f.first->setText("a\u00e9\u4e2d b");  // 1, 2, 3, 1, 1 bytes
  f.first->becomeFirstResponder();
  struct Step {
    Key key;
    unsigned mods;
    std::size_t caret, anchor;
  } steps[] = {
      {Key::Home, 0, 0, 0},
      {Key::Right, 0, 1, 1},
      {Key::Right, 0, 3, 3},
      {Key::Right, ModShift, 6, 3},
      {Key::Left, 0, 3, 3},
      {Key::End, ModShift, 8, 3},
      {Key::Home, 0, 0, 0},
      {Key::Right, ModCtrl, 6, 6},
      {Key::Right, ModCtrl, 8, 8},
      {Key::Left, ModCtrl, 7, 7},
      {Key::Left, ModCtrl | ModShift, 0, 7},
  };
  for (const Step& s : steps) {
    f.ui.pressKey(s.key, s.mods);
    EXPECT_EQ(f.first->caret(), s.caret) << int(s.key);
    EXPECT_EQ(f.first->selectionStart(), std::min(s.caret, s.anchor)) << int(s.key);
    EXPECT_EQ(f.first->selectionEnd(), std::max(s.caret, s.anchor)) << int(s.key);
  }
  // Delete and Backspace remove whole characters.
  f.ui.pressKey(Key::Home);
  f.ui.pressKey(Key::Right);
  f.ui.pressKey(Key::Delete);
  EXPECT_EQ(f.first->text(), "a\u4e2d b");
  f.ui.pressKey(Key::End);
  f.ui.pressKey(Key::Backspace, ModCtrl);
  EXPECT_EQ(f.first->text(), "a\u4e2d ");
}

TEST(TextEditing, PressesPlaceTheCaretDoublePressesSelectAWordDragsSelect) {
  Fields f;
  f.first->setText("hello brave world");
  f.first->becomeFirstResponder();
  const Point beforeBrave = f.pointBefore(*f.first, 6);
  const Point beforeWorld = f.pointBefore(*f.first, 12);
  f.ui.tapAt(beforeBrave);
  EXPECT_EQ(f.first->caret(), 6u);
  EXPECT_EQ(f.first->selectedText(), "");
  f.ui.tapAt({beforeBrave.x + 3, beforeBrave.y});  // the second press, in the word
  EXPECT_EQ(f.first->selectedText(), "brave");
  f.ui.advance(1);  // not a double press any more
  f.ui.drag(beforeBrave, {beforeWorld.x + 1, beforeWorld.y}, 0.2, 10);
  EXPECT_EQ(f.first->selectedText(), "brave ");
  f.ui.advance(1);
  // A press past the end puts the caret at the end.
  f.ui.tapAt({300, beforeBrave.y});
  EXPECT_EQ(f.first->caret(), f.first->text().size());
}

TEST(TextEditing, PastedTextIsCutToTheLimitAtACharacterAndKeptOnOneLine) {
  Fields f;
  f.first->becomeFirstResponder();
  // 10,000 characters: the field keeps what fits.
  f.ui.app().setClipboardText(std::string(10000, 'x'));
  f.ui.pressKey(Key::V, ModCtrl);
  EXPECT_EQ(f.first->text().size(), TextField::kMaxLength);
  f.ui.pressKey(Key::V, ModCtrl);  // nothing more fits: no change
  EXPECT_EQ(f.changes.size(), 1u);
  // A lower limit, cut before a character that would not fit whole.
  f.second->maxLength = 5;
  f.second->becomeFirstResponder();
  f.ui.app().setClipboardText("ab\u4e2d\u6587");  // 2 + 3 + 3 bytes
  f.ui.pressKey(Key::V, ModCtrl);
  EXPECT_EQ(f.second->text(), "ab\u4e2d");
  // Lines become one; control characters and invalid bytes do not arrive.
  f.second->maxLength = 100;
  f.second->setText("");
  f.ui.app().setClipboardText("one\r\ntwo\tthree\x01\xff");
  f.ui.pressKey(Key::V, ModCtrl);
  EXPECT_EQ(f.second->text(), "one two three\ufffd");
  // What a field refuses it refuses for pasted text too.
  f.second->shouldChange = [](const std::string& proposed) { return proposed.size() < 20; };
  f.ui.app().setClipboardText(std::string(50, 'y'));
  f.ui.pressKey(Key::V, ModCtrl);
  EXPECT_EQ(f.second->text(), "one two three\ufffd");
}

TEST(TextEditing, ASecureFieldsTextNeverReachesTheClipboard) {
  Fields f;
  f.first->secure = true;
  f.first->setText("secret");
  f.first->becomeFirstResponder();
  f.ui.app().setClipboardText("before");
  f.ui.pressKey(Key::A, ModCtrl);
  f.ui.pressKey(Key::C, ModCtrl);
  f.ui.pressKey(Key::X, ModCtrl);
  EXPECT_EQ(f.ui.app().clipboardText(), "before");
  EXPECT_EQ(f.first->text(), "secret");
  EXPECT_EQ(f.first->textContent(), "******");
}

TEST(TextEditing, ACompositionShowsInlineUntilItCommits) {
  Fields f;
  f.first->setText("ab");
  f.first->becomeFirstResponder();
  f.ui.pressKey(Key::Left);
  f.ui.compose("n", 1);
  f.ui.compose("ni", 2);
  EXPECT_EQ(f.first->markedText(), "ni");
  EXPECT_EQ(f.first->text(), "ab");  // not part of the text yet
  const std::string before = f.ui.dump();
  f.ui.typeText("\u4f60");  // committed
  EXPECT_EQ(f.first->markedText(), "");
  EXPECT_EQ(f.first->text(), "a\u4f60b");
  // Given up: nothing arrives.
  f.ui.compose("x", 1);
  f.ui.compose("", 0);
  EXPECT_EQ(f.first->text(), "a\u4f60b");
  // The composition is drawn where it will go: the field's pixels change with it.
  auto fieldPixels = [&] {
    f.ui.renderer().render();
    std::vector<std::uint32_t> px;
    for (int y = 20; y < 92; ++y) {
      for (int x = 20; x < 620; ++x) px.push_back(f.ui.renderer().pixel(x, y));
    }
    return px;
  };
  const auto without = fieldPixels();
  f.ui.compose("hao", 3);
  EXPECT_NE(fieldPixels(), without);
  (void)before;
}

TEST(TextEditing, TheCaretBlinksForTenSecondsAfterTheLastKey) {
  Fields f;
  f.first->becomeFirstResponder();
  f.ui.typeText("abc");
  std::size_t framesAsked = 0;
  for (int i = 0; i < 24; ++i) {
    f.ui.renderer().render();
    f.ui.advance(0.5);
    if (f.ui.app().needsDisplay()) ++framesAsked;
  }
  // Blinking for ten seconds, then still.
  EXPECT_GE(framesAsked, 15u);
  f.ui.renderer().render();
  f.ui.advance(5);
  EXPECT_FALSE(f.ui.app().needsDisplay());
}

TEST(TextEditing, AMultilineFieldKeepsItsLinesAndMovesBetweenThem) {
  Fields f;
  f.first->multiline = true;
  f.first->setFrame({10, 10, 300, 120});
  f.second->setFrame({10, 200, 300, 36});
  int returns = 0;
  f.first->onReturn = [&returns](TextField&) { ++returns; };
  ASSERT_TRUE(f.ui.tap(f.first.get()));
  f.ui.typeText("one");
  f.ui.pressKey(Key::Return);
  f.ui.typeText("two");
  EXPECT_EQ(f.first->text(), "one\ntwo");
  EXPECT_EQ(returns, 0);
  // Up goes to the line above at about the same place, Down back; past the last line, the end.
  f.ui.pressKey(Key::Up);
  EXPECT_EQ(f.first->caret(), 3u);
  f.ui.pressKey(Key::Down);
  EXPECT_EQ(f.first->caret(), 7u);
  f.ui.pressKey(Key::Home);
  f.ui.pressKey(Key::Down);
  f.ui.pressKey(Key::Down);
  EXPECT_EQ(f.first->caret(), 7u);
  // Ctrl+Return ends editing instead of breaking the line.
  f.ui.pressKey(Key::Return, ModCtrl);
  EXPECT_EQ(returns, 1);
  EXPECT_EQ(f.first->text(), "one\ntwo");
  // Pasted line breaks stay (as "\n"), other controls go; the bound is the multiline one.
  f.first->setText("");
  f.ui.app().setClipboardText("a\r\nb\rc\td\x01");
  f.ui.pressKey(Key::V, ModCtrl);
  EXPECT_EQ(f.first->text(), "a\nb\nc d");
  f.ui.app().setClipboardText(std::string(100000, 'x'));
  f.ui.pressKey(Key::V, ModCtrl);
  EXPECT_EQ(f.first->text().size(), TextField::kMaxMultilineLength);
}

}  // namespace
}  // namespace platform::ui
