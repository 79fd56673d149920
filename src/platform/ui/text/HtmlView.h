// A page of HTML shown as a small reader does, not as a browser: the page is kept as given,
// parsed with libxml2's HTML parser, and drawn as a column of text blocks. It understands
// what short help pages use: the body's top margin, a style sheet of class rules (colour,
// font size, margins and line height, in pt or px), ordered lists of items (numbered), and
// paragraphs and divisions; any other element shows its text as a plain paragraph. Nothing
// runs and nothing is fetched: scripts, styles and heads never show, images and links are
// text at most. Long pages scroll.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/text/Text.h"
#include "platform/ui/view/ScrollView.h"

namespace platform::ui {

// One block of the page as drawn: its text (an item with its number) and how it looks.
struct HtmlBlock {
  std::string text;
  TextStyle style;
  double marginLeft = 0, marginRight = 0, marginTop = 0;  // points
  double lineHeight = 0;                                  // points; 0: the font's own
  Rect frame;  // where it lies in the page, in points (from layout)
};

// The page's blocks, from the HTML text, for a page of that width (points). Exposed for tests;
// bad or hostile markup gives what libxml2 recovers of it, never an error.
std::vector<HtmlBlock> layoutHtml(const std::string& html, double width, double* pageHeight);

class HtmlView : public ScrollView {
 public:
  HtmlView();
  explicit HtmlView(Rect frame);
  const char* className() const override { return "HtmlView"; }

  // The page (UTF-8 text, as all text here is) and its type; nothing from outside is ever
  // loaded for it.
  void loadHTMLString(const std::string& html, const std::string& mimeType = "text/html");
  const std::string& html() const { return mHtml; }
  const std::string& mimeType() const { return mMimeType; }

  const std::vector<HtmlBlock>& blocks() const { return mBlocks; }
  void layoutSubviews() override;
  std::string textContent() const override;

 private:
  void relayout();
  std::string mHtml, mMimeType;
  std::vector<HtmlBlock> mBlocks;
  double mLaidOutWidth = -1;
  std::shared_ptr<View> mPage;
};

}  // namespace platform::ui
