// The XML of WebDAV: reading request bodies and writing property elements.
//
// A request body is taken only when it is well-formed XML that also keeps the rules of
// namespaces (no undeclared prefix, no prefix bound to the empty name) and carries no
// document type declaration: a client never needs one, and without it no entity can be
// declared, so none is ever expanded or fetched.
//
// A property element is written self-contained: every namespace it or its content uses is
// declared on the element itself under a prefix of ours, so it can be stored on its own and
// later placed inside any reply. Elements in no namespace are written without a prefix; the
// replies of the server never declare a default namespace, so they stay in no namespace.
#pragma once

#include <libxml/tree.h>

#include <compare>
#include <memory>
#include <string>
#include <string_view>

namespace web::dav {

// A property's name: its namespace ("" for none) and local name.
struct PropertyName {
  std::string ns;
  std::string name;
  auto operator<=>(const PropertyName&) const = default;
};

class XmlBody {
 public:
  // None when the body is not acceptable (see above).
  static std::unique_ptr<XmlBody> parse(std::string_view body);
  ~XmlBody();
  XmlBody(const XmlBody&) = delete;
  XmlBody& operator=(const XmlBody&) = delete;
  xmlNodePtr root() const;

 private:
  explicit XmlBody(xmlDocPtr doc) : mDoc(doc) {}
  xmlDocPtr mDoc;
};

// Whether the node is the element DAV:name.
bool isDav(xmlNodePtr node, const char* name);
// The first child element DAV:name, or null.
xmlNodePtr firstDavChild(xmlNodePtr node, const char* name);
// The text content of the node, trimmed.
std::string nodeText(xmlNodePtr node);
PropertyName nameOf(xmlNodePtr element);

// The element with its attributes and content, self-contained (see above); comments and
// processing instructions are left out. An xml:lang in force on the element from an
// ancestor is written on it.
std::string writeElement(xmlNodePtr element);
// An empty element of the name ("<D:name/>" for DAV:).
std::string emptyElement(const PropertyName& name);
// An element of the name holding `content`, which is XML already ("<D:name>content</D:name>").
std::string elementWith(const PropertyName& name, const std::string& content);

// Text for character data or an attribute value: markup characters as references.
std::string escapeText(std::string_view text);
// Text of any bytes (a file name placed by another program) made fit for XML 1.0: invalid
// UTF-8, controls and bidi controls as visible escapes (as for display), U+FFFE and U+FFFF
// likewise, then escaped as escapeText does.
std::string safeText(std::string_view text);

}  // namespace web::dav
