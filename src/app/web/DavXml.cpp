/*
 * Turns WebDAV request bodies into libxml2 trees and property elements back into text. parse
 * admits a body and hands its tree to an XmlBody, which owns it. The node functions (isDav,
 * firstDavChild, nodeText, nameOf, writeElement) only look into that tree, so the XmlBody must
 * outlive every node pointer taken from it, while the strings they return are copies. Text and
 * attribute values are written through appendEscaped, but the content given to elementWith goes in
 * as it is.
 */
#include "app/web/DavXml.h"

#include <libxml/parser.h>

#include <cstring>
#include <map>
#include <vector>

#include "core/common/DisplayText.h"
#include "core/common/StringUtils.h"

namespace web::dav {

namespace {

constexpr char kDav[] = "DAV:";
constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";

const char* text(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* xml(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

std::string namespaceOf(const xmlNs* ns) { return ns && ns->href ? text(ns->href) : ""; }

// `attribute` decides only how tab and line feed are written; the rest is the same in both places.
// Escaping every '>' also covers "]]>", which character data may not contain.
void appendEscaped(std::string& out, std::string_view value, bool attribute) {
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // A carriage return would be read back as a line feed, and in an attribute a tab or
      // line feed as a space: references keep them.
      case '\r': out += "&#13;"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      default: out += c;
    }
  }
}

// libxml2 returns a fresh copy here, so it is freed after being taken into the string. Null
// content gives an empty string.
std::string contentOf(xmlNodePtr node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string out = content ? text(content) : "";
  if (content) xmlFree(content);
  return out;
}

// Writes elements with namespace prefixes of its own: each namespace gets a fresh prefix
// where it is first used and keeps it below that element.
class ElementWriter {
 public:
  std::string write(xmlNodePtr element) {
    std::string out;
    writeElement(element, true, out);
    return out;
  }

 private:
  // The prefix for the namespace ("" for none); a new binding is added to `declarations`
  // and remembered in `added` so that it ends with the element that declared it.
  std::string prefixFor(const std::string& ns, std::string& declarations,
                        std::vector<std::string>& added) {
    // No default namespace is ever declared by this writer, so a name without a prefix stays in no
    // namespace. This also suits plain attributes, which belong to none.
    if (ns.empty()) return "";
    // XML binds this prefix by itself, so it needs no declaration.
    if (ns == kXmlNamespace) return "xml";
    auto found = mBound.find(ns);
    if (found != mBound.end()) return found->second;
    // The number only grows, so no prefix is used twice in one output. If the top element is in A
    // and two children are both in B, the top gets n0, the first child n1 and the second n2,
    // because the binding of B ended with the first child.
    std::string prefix = "n" + std::to_string(mNext++);
    mBound[ns] = prefix;
    added.push_back(ns);
    declarations += " xmlns:" + prefix + "=\"";
    appendEscaped(declarations, ns, true);
    declarations += "\"";
    return prefix;
  }

  void writeElement(xmlNodePtr element, bool top, std::string& out) {
    std::string declarations;
    std::vector<std::string> added;
    std::string prefix = prefixFor(namespaceOf(element->ns), declarations, added);
    std::string tag = prefix.empty() ? text(element->name) : prefix + ":" + text(element->name);
    std::string attributes;
    // Only the top element needs the inherited language, as its descendants take it from there. An
    // xml:lang of its own is written by the attribute loop below, and a second one would make the
    // element malformed.
    if (top && !xmlHasNsProp(element, xml("lang"), xml(kXmlNamespace))) {
      xmlChar* lang = xmlNodeGetLang(element);
      if (lang) {
        attributes += " xml:lang=\"";
        appendEscaped(attributes, text(lang), true);
        attributes += "\"";
        xmlFree(lang);
      }
    }
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
      std::string p = prefixFor(namespaceOf(a->ns), declarations, added);
      attributes += " " + (p.empty() ? std::string() : p + ":") + text(a->name) + "=\"";
      appendEscaped(attributes, contentOf(reinterpret_cast<xmlNodePtr>(a)), true);
      attributes += "\"";
    }
    // The start tag can be put together only now, since each attribute may have added a
    // declaration to it.
    out += "<" + tag + declarations + attributes;
    std::string inner;
    for (xmlNodePtr c = element->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) {
        writeElement(c, false, inner);
      } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        // CDATA comes out as escaped text, which reads back as the same characters.
        appendEscaped(inner, c->content ? text(c->content) : "", false);
      }
    }
    // Decided by what was written, not by the children: an element holding just a comment becomes
    // an empty tag.
    if (inner.empty()) {
      out += "/>";
    } else {
      out += ">" + inner + "</" + tag + ">";
    }
    // The declarations end with this element, so a following sibling must not find them still
    // bound.
    for (const std::string& ns : added) mBound.erase(ns);
  }

  std::map<std::string, std::string> mBound;
  unsigned mNext = 0;
};

}  // namespace

std::unique_ptr<XmlBody> XmlBody::parse(std::string_view body) {
  static const bool initialised = (xmlInitParser(), true);
  (void)initialised;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) return nullptr;
  // No network, no entity substitution, no DTD loading: nothing outside the body is read.
  xmlDocPtr doc = xmlCtxtReadMemory(context, body.data(), static_cast<int>(body.size()),
                                    "request.xml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Namespace errors leave wellFormed set, hence the separate nsWellFormed test. The flags live in
  // the context and must be read before it is freed; the document is not freed with it.
  bool acceptable = doc && context->wellFormed && context->nsWellFormed && !doc->intSubset &&
                    !doc->extSubset && xmlDocGetRootElement(doc);
  xmlFreeParserCtxt(context);
  if (!acceptable) {
    if (doc) xmlFreeDoc(doc);
    return nullptr;
  }
  return std::unique_ptr<XmlBody>(new XmlBody(doc));
}

XmlBody::~XmlBody() { xmlFreeDoc(mDoc); }

xmlNodePtr XmlBody::root() const { return xmlDocGetRootElement(mDoc); }

// Compares the namespace and not the prefix, so "D:prop" with D bound to "DAV:" and "prop" under
// that default namespace both match. A null node is no match.
bool isDav(xmlNodePtr node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && namespaceOf(node->ns) == kDav &&
         std::strcmp(text(node->name), name) == 0;
}

// A null node gives null, so lookups can be nested without a check between them.
xmlNodePtr firstDavChild(xmlNodePtr node, const char* name) {
  for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next) {
    if (isDav(c, name)) return c;
  }
  return nullptr;
}

std::string nodeText(xmlNodePtr node) { return node ? sdk::common::trim(contentOf(node)) : ""; }

PropertyName nameOf(xmlNodePtr element) { return {namespaceOf(element->ns), text(element->name)}; }

std::string writeElement(xmlNodePtr element) { return ElementWriter().write(element); }

// The prefix D is not declared here, so the text is valid only inside a document that binds it to
// "DAV:". Other namespaces are declared on the element itself.
std::string emptyElement(const PropertyName& p) {
  if (p.ns == kDav) return "<D:" + p.name + "/>";
  if (p.ns.empty()) return "<" + p.name + "/>";
  return "<x:" + p.name + " xmlns:x=\"" + escapeText(p.ns) + "\"/>";
}

std::string elementWith(const PropertyName& p, const std::string& content) {
  if (content.empty()) return emptyElement(p);
  if (p.ns == kDav) return "<D:" + p.name + ">" + content + "</D:" + p.name + ">";
  if (p.ns.empty()) return "<" + p.name + ">" + content + "</" + p.name + ">";
  return "<x:" + p.name + " xmlns:x=\"" + escapeText(p.ns) + "\">" + content + "</x:" + p.name +
         ">";
}

// Uses the stricter attribute form, so one result fits both places; a tab becomes "&#9;" even in
// character data.
std::string escapeText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  appendEscaped(out, value, true);
  return out;
}

std::string safeText(std::string_view value) {
  std::string shown = sdk::common::escapeForDisplay(value);
  // Valid UTF-8 and no control left; XML 1.0 still has no place for U+FFFE and U+FFFF
  // (EF BF BE, EF BF BF).
  std::string out;
  out.reserve(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    // Other characters starting with the same two bytes, such as U+FFFD (EF BF BD), pass
    // unchanged. The length test keeps the read of the third byte inside the string.
    if (shown.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < shown.size() &&
        (shown[i + 2] == '\xBE' || shown[i + 2] == '\xBF')) {
      out += shown[i + 2] == '\xBE' ? "\\ufffe" : "\\uffff";
      // With the loop's own step this skips all three bytes.
      i += 2;
    } else {
      out += shown[i];
    }
  }
  return escapeText(out);
}

}  // namespace web::dav
