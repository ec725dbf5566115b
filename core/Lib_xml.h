// myXMLdocument: an XML document and the helpers used to read and build the
// program's XML files (setup, configuration, firmware descriptions, measures).
//
// The document is owned by the object; element pointers (TxmlNode*) handed
// out by it stay valid until the document is loaded, parsed or destroyed.
// Every function accepts null for any pointer argument and then returns
// null, 0, false or "" (as stated) without doing anything.
//
// The node helpers are static: they work on elements of any document, and
// may also be called through an object (doc.attribute(node, "name")).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Lib_match.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

class Tmy_string;

using TxmlNode = tinyxml2::XMLElement;

class myXMLdocument {
 public:
  // A new empty document. With a rootName, a root element of that name is
  // created and added.
  explicit myXMLdocument(const char* rootName = nullptr);
  ~myXMLdocument();

  myXMLdocument(const myXMLdocument&) = delete;
  myXMLdocument& operator=(const myXMLdocument&) = delete;

  // Clears the document and parses the file at path. The root becomes the
  // document's first element. Returns true on failure (null path, file not
  // readable, malformed XML or no element): the document is then empty and
  // root() is null.
  bool loadFile(const char* path);
  // The same for a text in memory.
  bool parseText(const char* text);
  // Why the last loadFile or parseText failed, for the user: the parser's
  // line and message ("line 5: end tag does not match (XMLElement
  // name=STATION)"), "empty document", "no element in the document", or for
  // a file that cannot be read the system's reason ("cannot be read: No such
  // file or directory"). Empty after a load that succeeded.
  const std::string& error() const { return error_; }

  // Writes the document to the file at path. Returns true on failure.
  bool saveFile(const char* path) const;
  // out := the document as XML text (indented).
  void toText(Tmy_string& out) const;

  // The root element, or null for a document without one.
  TxmlNode* root() const { return root_; }

  // The element reached from the root by path (see findPath), which must
  // begin with '/': "/STATIONS/STATION" is the root's child STATIONS and
  // its child STATION; "/" is the root itself. Null when the path does not
  // begin with '/' or an element is missing.
  TxmlNode* findAbsolutePath(const char* path) const;

  // Adds a new element name at the end of parent's children and returns it.
  static TxmlNode* addElement(TxmlNode* parent, const char* name);

  // Logs the subtree of node through print_message2. Indentation is 4
  // spaces per depth (at most 20 levels). The opening line is
  // "<indent><name attrs >" for an element with content, or
  // "<indent><name attrs/>" for one without text and without shown children;
  // each attribute is ' name="value"' with the value XML-escaped, and from
  // the second one on each begins a new line ("\r\n", the indentation, then
  // spaces as wide as "<name", at most 250), aligned under the first. Text
  // content follows as a line of its own, XML-escaped, indented one level
  // deeper. Child elements are dumped with depth + 1 while childLevels is
  // not 0 (each level passes childLevels - 1; a negative childLevels means
  // no limit). An element with content ends with "<indent></name>".
  static void dump(TxmlNode* node, int depth, int childLevels);

  // The element's name; "" for null.
  static const char* name(const TxmlNode* node);
  // True when the element's name is exactly elementName (case-sensitive).
  static bool isNamed(const TxmlNode* node, const char* elementName);

  // Follows child elements by name (case-sensitive) from node, one path
  // segment at a time; segments are separated by '/', empty segments are
  // skipped (so "" gives node itself). Null when an element is missing or a
  // segment is longer than 253 characters.
  static TxmlNode* findPath(TxmlNode* node, const char* path);

  // The attribute's text, or null when absent.
  static const char* attribute(const TxmlNode* node, const char* attrName);
  // The attribute's text, or "" when absent. Never null.
  static const char* attributeOrEmpty(const TxmlNode* node, const char* attrName);
  // The attribute as a signed decimal (parseInt); 0 when absent. A malformed
  // value gives the number read up to the bad character.
  static int32_t attributeInt(const TxmlNode* node, const char* attrName);
  // The attribute as an unsigned decimal (parseUnsigned); 0 when absent. A
  // malformed value gives the number read up to the bad character.
  static uint32_t attributeUnsigned(const TxmlNode* node, const char* attrName);
  // True when the attribute exists and equals value, ASCII letters compared
  // without regard to case.
  static bool attributeEquals(const TxmlNode* node, const char* attrName, const char* value);

  // The text of the element's first text child. When it has none: "" or,
  // with nullWhenNone, null.
  static const char* text(const TxmlNode* node, bool nullWhenNone = false);

  // The first child element / the next sibling element (other kinds of
  // nodes, such as comments and text, are skipped).
  static TxmlNode* firstChildElement(TxmlNode* node);
  static TxmlNode* nextSiblingElement(TxmlNode* node);

  // The first child element of node named elementName whose attribute
  // attrName equals attrValue, both compared without regard to ASCII case.
  static TxmlNode* findChild(TxmlNode* node, const char* elementName, const char* attrName,
                             const char* attrValue);

  // Sets (or replaces) an attribute: as decimal text / as the given text.
  static void setAttributeInt(TxmlNode* element, const char* attrName, int64_t value);
  static void setAttribute(TxmlNode* element, const char* attrName, const char* text);
  // Replaces the element's text content (a null text clears it).
  static void setText(TxmlNode* element, const char* text);

  // When node is named elementName (case-insensitive), converts its
  // attribute attrName into destination with convertValue(type, size).
  // For kText the destination is emptied first. On success with a non-null
  // traceLabel, logs '<label>  <attrName>="<value>"' ("%s %s %s=\"%s\"",
  // "%d" for kInt, "%f" for kDouble; nothing for kUnsigned and kString).
  // Returns true on SUCCESS; false when the name differs, the attribute is
  // missing or the conversion failed.
  static bool readAttribute(TxmlNode* node, const char* elementName, const char* attrName, Tvalue_type type,
                            void* destination, size_t size, const char* traceLabel);

 private:
  // Ends loadFile and parseText: sets the root after a load that returned
  // the tinyxml2 error code `error`, or empties the document when it failed.
  // Returns true on failure.
  bool finishLoad(int error);

  std::unique_ptr<tinyxml2::XMLDocument> document_;  // the document, never null
  TxmlNode* root_ = nullptr;                         // its first element, or null
  std::string error_;                                // why the last load failed ("" when it did not)
};
