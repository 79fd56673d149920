/*
 * Turns markup into a column of styled text blocks, places them for a given width and draws them.
 * layoutHtml runs the path: libxml2 builds a tree, the text of its style elements becomes a list
 * of rules, a Walker goes down the tree working out styles and gathering text, and the blocks are
 * then stacked from top to bottom. HtmlView keeps the markup and the blocks, and runs that path
 * again when either the markup or the width changes. Its child view reads the same blocks through
 * a pointer and lays them out with the function that measured them.
 */
#include "platform/ui/text/HtmlView.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

namespace platform::ui {

namespace {

// A page is help text: beyond this it is cut rather than parsed and laid out for ever.
constexpr std::size_t kMaxPageBytes = 1 << 20;
// Checked when an element is entered, so elements already open at that moment may still add a few
// blocks as they close.
constexpr std::size_t kMaxBlocks = 2000;
// A browser's own sheet, as far as these pages meet it: 16 px text, an 8 px body margin,
// lists indented by 40 px. CSS px are points here, as in a phone's web view.
constexpr double kDefaultFontSize = 16;
// Also the gap left below the last block, and the side margins of a page in which no body is
// found.
constexpr double kBodyMargin = 8;
constexpr double kListIndent = 40;

// The cast matters: tolower takes no negative values, which the bytes of UTF-8 text are where char
// is signed.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\f") - b + 1);
}

// One rule of the style sheet: "sel1 sel2 { name: value; ... }", the selectors simple
// ("tag", ".class", "tag.class"), the last one for the element, the others for ancestors.
struct Rule {
  // Never empty in a rule from parseSheet; matches relies on that when it takes the last one.
  std::vector<std::string> selectors;
  std::map<std::string, std::string> declarations;
};

// Cuts at each ';' and then at the first ':' of the piece. Names and values come out in lower
// case, which colour and the keyword tests in apply count on. Pieces without a name or a value are
// dropped, and a repeated name keeps its last value: "Color: RED; color: #FFF" gives color =
// "#fff".
std::map<std::string, std::string> parseDeclarations(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(';', at);
    // The last declaration needs no semicolon.
    if (end == std::string::npos) end = text.size();
    const std::string decl = text.substr(at, end - at);
    const std::size_t colon = decl.find(':');
    if (colon != std::string::npos) {
      const std::string name = lower(trim(decl.substr(0, colon)));
      const std::string value = lower(trim(decl.substr(colon + 1)));
      if (!name.empty() && !value.empty()) out[name] = value;
    }
    at = end + 1;
  }
  return out;
}

// Takes the text up to each '{' as selectors and the text up to the next '}' as declarations; an
// unclosed rule ends the reading and the rules before it stay. The limit is tested once per pair
// of braces, so a long comma list can carry the count past 1000.
std::vector<Rule> parseSheet(const std::string& css) {
  std::vector<Rule> rules;
  std::size_t at = 0;
  while (at < css.size() && rules.size() < 1000) {
    const std::size_t open = css.find('{', at);
    if (open == std::string::npos) break;
    const std::size_t close = css.find('}', open);
    if (close == std::string::npos) break;
    const std::string selectorText = css.substr(at, open - at);
    const auto declarations = parseDeclarations(css.substr(open + 1, close - open - 1));
    // "a, b { }" is two rules.
    std::size_t s = 0;
    // Equality is let in on purpose: after "a," s equals the size, substr gives an empty piece,
    // and the test on the selectors below drops it.
    while (s <= selectorText.size()) {
      std::size_t comma = selectorText.find(',', s);
      if (comma == std::string::npos) comma = selectorText.size();
      Rule rule;
      std::string one = selectorText.substr(s, comma - s);
      std::size_t p = 0;
      while (p < one.size()) {
        while (p < one.size() && std::isspace(static_cast<unsigned char>(one[p]))) ++p;
        std::size_t q = p;
        while (q < one.size() && !std::isspace(static_cast<unsigned char>(one[q]))) ++q;
        if (q > p) rule.selectors.push_back(lower(one.substr(p, q - p)));
        p = q;
      }
      if (!rule.selectors.empty()) {
        rule.declarations = declarations;
        rules.push_back(std::move(rule));
      }
      s = comma + 1;
    }
    at = close + 1;
  }
  return rules;
}

// xmlGetProp hands over a copy that must be freed with xmlFree. An absent attribute and an empty
// one both come out as "".
std::string attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

std::string tagOf(xmlNodePtr node) {
  return node && node->name ? lower(reinterpret_cast<const char*>(node->name)) : std::string();
}

// For "p.note" the tag is "p" and the wanted class "note"; for ".note" the tag is empty and any
// element will do. The selector must already be in lower case, as parseSheet leaves it.
bool matchesSimple(xmlNodePtr node, const std::string& selector) {
  const std::size_t dot = selector.find('.');
  const std::string tag = selector.substr(0, dot);
  if (!tag.empty() && tag != "*" && tag != tagOf(node)) return false;
  if (dot == std::string::npos) return true;
  const std::string wanted = selector.substr(dot + 1);
  // The spaces at both ends let a whole word be searched for: " note " is found in " big note "
  // but not in " notes ".
  std::string classes = " " + lower(attribute(node, "class")) + " ";
  for (char& c : classes) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  return classes.find(" " + wanted + " ") != std::string::npos;
}

// With "ol li p" the element must be a p, then the climb looks for an li and goes on above it for
// an ol. Taking the nearest match each time is enough, since it leaves the most ancestors for the
// selectors still to come.
bool matches(xmlNodePtr node, const Rule& rule) {
  if (!matchesSimple(node, rule.selectors.back())) return false;
  // Each earlier selector matches some ancestor, in order from the nearest outwards.
  xmlNodePtr up = node->parent;
  // Counts down from the last but one selector to the first; with a single selector the body never
  // runs.
  for (std::size_t i = rule.selectors.size() - 1; i-- > 0;) {
    while (up && up->type == XML_ELEMENT_NODE && !matchesSimple(up, rule.selectors[i])) up = up->parent;
    // The root element's parent is the document node, which is not an element, so the climb ends
    // there.
    if (!up || up->type != XML_ELEMENT_NODE) return false;
    up = up->parent;
  }
  return true;
}

// A length in points: "12pt" (a point is 4/3 of a CSS px), "16px", "1.5em", a bare number as
// px; nothing for what is not a length.
std::optional<double> length(const std::string& value, double fontSize) {
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  // Refuses words such as "auto", where no number was read, and "inf" or "nan", which strtod does
  // accept.
  if (end == value.c_str() || !std::isfinite(number)) return std::nullopt;
  // The unit is all that follows the number, so "12 pt" is a length while "12pt 3pt" is not.
  const std::string unit = trim(end);
  double points = number;
  if (unit == "pt") points = number * 4.0 / 3.0;
  else if (unit == "em" || unit == "rem") points = number * fontSize;
  else if (unit == "%") points = number / 100.0 * fontSize;
  else if (!unit.empty() && unit != "px") return std::nullopt;
  // A page cannot make text or gaps absurd: sizes stay within what a screen shows.
  return std::clamp(points, -1000.0, 1000.0);
}

// Expects lower case, as parseDeclarations gives it. A form it does not know yields nothing, and
// apply then leaves the colour as it was.
std::optional<Color> colour(const std::string& value) {
  static const std::map<std::string, Color> named = {
      {"black", Color::black()},         {"white", Color::white()},
      {"red", Color::rgb(255, 0, 0)},    {"green", Color::rgb(0, 128, 0)},
      {"blue", Color::rgb(0, 0, 255)},   {"gray", Color::rgb(128, 128, 128)},
      {"grey", Color::rgb(128, 128, 128)}};
  if (auto it = named.find(value); it != named.end()) return it->second;
  if (value.size() == 7 && value[0] == '#' &&
      value.find_first_not_of("0123456789abcdef", 1) == std::string::npos) {
    // "#0080ff" is 0x0080ff, split by the shifts into 0, 128 and 255.
    const long v = std::strtol(value.c_str() + 1, nullptr, 16);
    return Color::rgb(int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255));
  }
  if (value.size() == 4 && value[0] == '#' &&
      value.find_first_not_of("0123456789abcdef", 1) == std::string::npos) {
    const long v = std::strtol(value.c_str() + 1, nullptr, 16);
    // One digit stands for two equal ones, and 17 is 0x11: "#f80" gives 15, 8 and 0, hence 255,
    // 136 and 0.
    return Color::rgb(int((v >> 8) & 15) * 17, int((v >> 4) & 15) * 17, int(v & 15) * 17);
  }
  return std::nullopt;
}

// What an element's rules and its style attribute set, over what it inherits.
struct Computed {
  double fontSize = kDefaultFontSize;
  bool bold = false;
  Color color = Color::black();
  TextAlignment alignment = TextAlignment::Left;
  double lineHeight = 0;
  // Not inherited: the element's own box.
  double marginLeft = 0, marginRight = 0, marginTop = 0;
  double paddingLeft = 0;
};

// Writes the declarations over what c already holds, so callers go from the weakest source to the
// strongest. A length or colour that cannot be read leaves the earlier value standing.
void apply(Computed& c, const std::map<std::string, std::string>& declarations, double parentSize) {
  // The font size is settled before the loop because lengths there in em are taken from
  // c.fontSize, while the font size itself is relative to the parent's. Under a 16 point parent,
  // "font-size: 2em; margin-top: 0.5em" gives 32 and then 16.
  if (auto it = declarations.find("font-size"); it != declarations.end()) {
    if (auto v = length(it->second, parentSize); v && *v > 0) c.fontSize = std::clamp(*v, 4.0, 200.0);
  }
  // The map is visited in name order, so "margin" is applied before "margin-left" and the single
  // side wins.
  for (const auto& [name, value] : declarations) {
    if (name == "color") {
      if (auto v = colour(value)) c.color = *v;
    } else if (name == "font-weight") {
      // atoi gives 0 for a word such as "normal", which is therefore not bold; "700" is.
      c.bold = value == "bold" || value == "bolder" || std::atoi(value.c_str()) >= 600;
    } else if (name == "text-align") {
      c.alignment = value == "center" ? TextAlignment::Center
                    : value == "right" ? TextAlignment::Right
                                       : TextAlignment::Left;
    } else if (name == "line-height") {
      char* end = nullptr;
      const double number = std::strtod(value.c_str(), &end);
      // "1.5" at 16 points becomes 24. A bare number of 10 or more is no factor and goes to
      // length, where "20" means 20 px.
      if (end != value.c_str() && *end == '\0' && number > 0 && number < 10) {
        c.lineHeight = number * c.fontSize;  // a bare factor of the font's size
      } else if (auto v = length(value, c.fontSize); v && *v > 0) {
        c.lineHeight = *v;
      }
    } else if (name == "margin-left") {
      if (auto v = length(value, c.fontSize)) c.marginLeft = *v;
    } else if (name == "margin-right") {
      if (auto v = length(value, c.fontSize)) c.marginRight = *v;
    } else if (name == "margin-top") {
      if (auto v = length(value, c.fontSize)) c.marginTop = *v;
    } else if (name == "padding-left") {
      if (auto v = length(value, c.fontSize)) c.paddingLeft = *v;
    } else if (name == "margin") {
      if (auto v = length(value.substr(0, value.find(' ')), c.fontSize)) {
        c.marginLeft = c.marginRight = c.marginTop = *v;
      }
    }
  }
}

// Walker::element leaves at once for these tags, so nothing inside them is reached either.
bool isHidden(const std::string& tag) {
  return tag == "head" || tag == "script" || tag == "style" || tag == "title" || tag == "noscript" ||
         tag == "template" || tag == "iframe" || tag == "object" || tag == "embed" || tag == "svg" ||
         tag == "math" || tag == "button" || tag == "select" || tag == "textarea" || tag == "input";
}

// A tag that is not listed is inline: its text runs on in the block around it.
bool isBlock(const std::string& tag) {
  static const char* const kBlocks[] = {"p",  "div", "li", "ol", "ul", "h1", "h2", "h3", "h4", "h5",
                                        "h6", "blockquote", "pre", "section", "article", "header",
                                        "footer", "table", "tr", "dl", "dt", "dd", "body", "html"};
  return std::any_of(std::begin(kBlocks), std::end(kBlocks), [&](const char* b) { return tag == b; });
}

// Walks the tree once and gathers text in mText until a block begins or ends, when flush turns it
// into an HtmlBlock. Call element on the top node, then take once for the result.
class Walker {
 public:
  explicit Walker(std::vector<Rule> rules) : mRules(std::move(rules)) {}

  // left and right are the distances from the page's edges that the parent hands down. Each
  // element works on its own copy of the style, so what it sets reaches its children but not its
  // siblings.
  void element(xmlNodePtr node, const Computed& inherited, double left, double right) {
    const std::string tag = tagOf(node);
    // Every way out below undoes this: the depth is the number of elements being walked.
    ++mDepth;
    // The depth limit bounds the recursion, which follows the nesting of the page.
    if (isHidden(tag) || mBlocks.size() >= kMaxBlocks || mDepth > 200) {
      --mDepth;
      return;
    }
    Computed c = inherited;
    c.marginLeft = c.marginRight = c.marginTop = c.paddingLeft = 0;
    // These defaults for the tag come before the rules, so that the page's own sheet can override
    // them.
    if (tag == "body") c.marginLeft = c.marginRight = c.marginTop = kBodyMargin;
    if (tag == "ol" || tag == "ul") c.paddingLeft = kListIndent;
    if (tag == "b" || tag == "strong" || (tag.size() == 2 && tag[0] == 'h' && std::isdigit(tag[1]))) {
      c.bold = true;
    }
    // Rules apply in the order of the sheet, a later one over an earlier one, and the style
    // attribute comes last. Relative font sizes are measured against the inherited size each time,
    // so two matching rules do not multiply.
    for (const Rule& rule : mRules) {
      if (matches(node, rule)) apply(c, rule.declarations, inherited.fontSize);
    }
    const std::string inline_ = attribute(node, "style");
    if (!inline_.empty()) apply(c, parseDeclarations(inline_), inherited.fontSize);

    const bool block = isBlock(tag);
    if (block) {
      // Text gathered so far belongs to the parent and must be closed first: flush uses up
      // mPendingTop, which would otherwise already include this element's margin.
      flush();
      left += c.marginLeft;
      right += c.marginRight;
      // Margins of nested blocks add up until one of them has text: a body of 8 around a paragraph
      // of 16 puts its text 24 down.
      mPendingTop += c.marginTop;
    }
    // In a body with the default margin a list starts at 8, and its items at 8 + 40 = 48.
    const double childLeft = left + c.paddingLeft;
    if (tag == "li") {
      // A plain assignment loses nothing, as li is a block and the flush above has emptied mText.
      mText = listMark(node);
    } else if (tag == "br") {
      mText += "\n";
    } else if (tag == "img") {
      mText += attribute(node, "alt");
    }
    // An inline element in the middle of a text must not replace the font size, alignment and
    // margins that the block began with.
    if (block || mText.empty()) mCurrent = {c, left, right};
    for (xmlNodePtr child = node->children; child; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) {
        element(child, c, childLeft, right);
      } else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
        text(reinterpret_cast<const char*>(child->content), c, left, right);
      }
    }
    // Closes the block, so that text following it in the parent starts a new one with the parent's
    // style.
    if (block) flush();
    --mDepth;
  }

  // The last flush catches text left open when the top node was not a block. The blocks are moved
  // out, so the walker is spent afterwards.
  std::vector<HtmlBlock> take() {
    flush();
    return std::move(mBlocks);
  }

 private:
  // The style and edges for the text now in mText, fixed when that text begins.
  struct Current {
    Computed style;
    double left = 0, right = 0;
  };

  // "3. " for the third item of an ordered list, "• " in any other list.
  static std::string listMark(xmlNodePtr li) {
    const bool ordered = li->parent && tagOf(li->parent) == "ol";
    if (!ordered) return "\u2022 ";
    int n = 0;
    // Counts this item and the li elements before it; the white space between items is made of
    // text nodes and does not count.
    for (xmlNodePtr s = li; s; s = s->prev) {
      if (s->type == XML_ELEMENT_NODE && tagOf(s) == "li") ++n;
    }
    return std::to_string(n) + ". ";
  }

  // Adds a text node to the open block. Spaces are compared with the end of mText, so they
  // collapse across elements too: "a " followed by " b" gives "a b". A space at the start, or
  // after a line break, is dropped.
  void text(const char* content, const Computed& c, double left, double right) {
    if (!content) return;
    if (mText.empty()) mCurrent = {c, left, right};
    // White space collapses to one space, as a browser does outside <pre>.
    for (const char* p = content; *p; ++p) {
      const bool space = *p == ' ' || *p == '\n' || *p == '\t' || *p == '\r' || *p == '\f';
      if (space) {
        if (!mText.empty() && mText.back() != ' ' && mText.back() != '\n') mText += ' ';
      } else {
        mText += *p;
      }
      if (mText.size() > kMaxPageBytes) break;
    }
    // A block has a single style: the latest run's colour holds for all of it, and one bold run
    // makes it all bold.
    mCurrent.style.color = c.color;
    mCurrent.style.bold = mCurrent.style.bold || c.bold;
  }

  // Makes a block of the gathered text. Blank text makes none and leaves mPendingTop alone, so the
  // margin of an empty element passes to the next block that has text.
  void flush() {
    std::string text = trim(mText);
    mText.clear();
    // A list mark with nothing after it is still an item: "1." stays.
    if (text.empty()) return;
    HtmlBlock block;
    block.text = std::move(text);
    // A generic name, which the text engine's family list replaces with the desktop's family.
    block.style.font = Font{"Sans", mCurrent.style.fontSize, mCurrent.style.bold};
    block.style.color = mCurrent.style.color;
    block.style.alignment = mCurrent.style.alignment;
    block.style.lineBreak = LineBreak::WordWrap;
    block.style.numberOfLines = 0;
    // Negative margins are allowed while adding up, but a block never starts outside the page or
    // above the one before it.
    block.marginLeft = std::max(0.0, mCurrent.left);
    block.marginRight = std::max(0.0, mCurrent.right);
    block.marginTop = std::max(0.0, mPendingTop);
    block.lineHeight = mCurrent.style.lineHeight;
    mPendingTop = 0;
    mBlocks.push_back(std::move(block));
  }

  std::vector<Rule> mRules;
  std::vector<HtmlBlock> mBlocks;
  std::string mText;
  Current mCurrent;
  double mPendingTop = 0;
  int mDepth = 0;
};

// Searches the whole tree, as style elements may stand in the head or the body. Their texts are
// joined in document order, which decides between rules that set the same thing.
void collectStyles(xmlNodePtr node, std::string& css, int depth) {
  for (; node && depth < 200; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && tagOf(node) == "style") {
      for (xmlNodePtr t = node->children; t; t = t->next) {
        if (t->content && css.size() < kMaxPageBytes) css += reinterpret_cast<const char*>(t->content);
      }
    } else if (node->type == XML_ELEMENT_NODE) {
      collectStyles(node->children, css, depth + 1);
    }
  }
}

// Depth first, so the first body in document order is found; null when there is none.
xmlNodePtr findBody(xmlNodePtr node) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (tagOf(node) == "body") return node;
    if (xmlNodePtr inner = findBody(node->children)) return inner;
  }
  return nullptr;
}

// The block's text laid out in its width, its lines spaced to the block's line height.
TextLayout blockLayout(const HtmlBlock& block, double width) {
  // At least 1, because a width of 0 means unbounded to the text engine.
  TextLayout layout(block.text, block.style, std::max(1.0, width));
  if (block.lineHeight > 0) {
    // The font's own line height, from a line of one character.
    const double line = TextLayout("X", block.style, 0).wholeExtents().size.height;
    // The spacing is a factor: a wanted height of 30 over a font's own 20 gives 1.5.
    if (line > 0) layout.setLineSpacing(block.lineHeight / line);
  }
  return layout;
}

}  // namespace

// Parses and walks first, then places the blocks one below the other. pageHeight may be null.
// Markup that gives no blocks has a height of 0.
std::vector<HtmlBlock> layoutHtml(const std::string& html, double width, double* pageHeight) {
  std::vector<HtmlBlock> blocks;
  double y = 0;
  // The cut may fall inside a tag or a character, which the recovering parser has to cope with. It
  // also keeps the size within the int that htmlReadMemory takes.
  const std::string page = html.substr(0, kMaxPageBytes);
  htmlDocPtr doc = htmlReadMemory(page.data(), int(page.size()), nullptr, "utf-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                      HTML_PARSE_NONET | HTML_PARSE_COMPACT);
  if (doc) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    std::string css;
    collectStyles(root, css, 0);
    Walker walker(parseSheet(css));
    xmlNodePtr body = findBody(root);
    Computed top;
    if (body) {
      walker.element(body, top, 0, 0);
    } else if (root) {
      // Without a body nothing sets the default side margins, so they are passed in here.
      walker.element(root, top, kBodyMargin, kBodyMargin);
    }
    blocks = walker.take();
    // The tree can go before the layout below, since the blocks hold their own copies of the text.
    xmlFreeDoc(doc);
  }
  for (HtmlBlock& block : blocks) {
    // Margins never push a block off a page of that width.
    block.marginLeft = std::min(block.marginLeft, std::max(0.0, width - 20));
    // At least 20 points are left for text on a page that has them: with a width of 100, margins
    // of 90 and 30 become 80 and 0.
    block.marginRight = std::min(block.marginRight, std::max(0.0, width - block.marginLeft - 20));
    y += block.marginTop;
    const double w = std::max(1.0, width - block.marginLeft - block.marginRight);
    const double height = blockLayout(block, w).wholeExtents().size.height;
    block.frame = Rect{block.marginLeft, y, w, height};
    y += height;
  }
  if (pageHeight) *pageHeight = std::ceil(y + (blocks.empty() ? 0 : kBodyMargin));
  return blocks;
}

namespace {

// Draws the page's blocks; the view above scrolls it.
class HtmlPageView : public View {
 public:
  // The pointer is borrowed from the HtmlView, whose vector is refilled in place. This view must
  // not draw once that one is gone.
  explicit HtmlPageView(const std::vector<HtmlBlock>* blocks) : mBlocks(blocks) {}
  const char* className() const override { return "HtmlPage"; }
  void draw(Painter& p, const Rect& rect) override {
    View::draw(p, rect);
    for (const HtmlBlock& block : *mBlocks) {
      // Blocks wholly outside the area to redraw are skipped before the costly step, the layout.
      if (block.frame.maxY() < rect.origin.y || block.frame.origin.y > rect.maxY()) continue;
      blockLayout(block, block.frame.size.width).draw(p, block.frame.origin, block.style.color);
    }
  }

 private:
  const std::vector<HtmlBlock>* mBlocks;
};

}  // namespace

HtmlView::HtmlView() : HtmlView(Rect{}) {}

HtmlView::HtmlView(Rect frame) : ScrollView(frame), mMimeType("text/html") {
  mPage = std::make_shared<HtmlPageView>(&mBlocks);
  // Clear, so that the white of the scroll view shows behind the text.
  mPage->setBackgroundColor(Color::clear());
  addSubview(mPage);
  setBackgroundColor(Color::white());
}

void HtmlView::loadHTMLString(const std::string& html, const std::string& mimeType) {
  mHtml = html;
  mMimeType = mimeType;
  // No real width equals -1, so the old layout cannot be taken for current.
  mLaidOutWidth = -1;
  relayout();
}

void HtmlView::layoutSubviews() {
  ScrollView::layoutSubviews();
  // Line breaks depend on the width alone, so a change of height needs no new layout.
  if (bounds().size.width != mLaidOutWidth) relayout();
}

void HtmlView::relayout() {
  const double width = bounds().size.width;
  mLaidOutWidth = width;
  double height = 0;
  // A view without a width yet gets no blocks; layoutSubviews lays the page out once the width
  // differs from the one noted here.
  mBlocks = width > 0 ? layoutHtml(mHtml, width, &height) : std::vector<HtmlBlock>();
  mPage->setFrame(Rect{0, 0, width, height});
  setContentSize(Size{width, height});
  mPage->setNeedsDisplay();
}

// Reads the laid out blocks, so it is empty while the view has no width.
std::string HtmlView::textContent() const {
  std::string out;
  for (const HtmlBlock& block : mBlocks) {
    if (!out.empty()) out += "\n";
    out += block.text;
  }
  return out;
}

}  // namespace platform::ui
