/*
 * Wraps a tinyxml2 document so the program can load, parse, build, save and print XML, and gives
 * static helpers that read and write elements of any document and return a neutral value for null
 * arguments. loadFile and parseText both clear the document first and pass the tinyxml2 result
 * code to finishLoad, which sets root_ and error_ together. Path lookups walk child elements one
 * name segment at a time from root_ or a given node. dump recurses through child elements and logs
 * each one through print_message2. Element pointers belong to the owned tinyxml2 document, so a
 * later load or Clear leaves earlier pointers dangling.
 */
#include "core/Lib_xml.h"

#include <strings.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Lib_cpp.h"
#include "core/Log.h"
#include "core/My_string.h"

namespace {

// Deepest indentation level of dump().
constexpr int kMaxIndentLevels = 20;
// Widest alignment padding of dump()'s attribute lines.
constexpr size_t kMaxNamePadding = 250;
// Longest path segment findPath() accepts.
constexpr size_t kMaxSegmentLength = 253;

// A null on either side counts as unequal, so a missing attribute matches no value, not even "".
bool equalNoCase(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// What the parser reported, for the user: its line and a description of
// the fault, with the detail it gives ("line 5: end tag does not match
// (XMLElement name=STATION)").
std::string parserError(const tinyxml2::XMLDocument& document, int error) {
  struct Tdescription {
    int error;         // tinyxml2 error code
    const char* text;  // what it means
  };
  // Several file codes share one text. A code absent from the table keeps tinyxml2's ErrorName as
  // its description.
  static const Tdescription kDescriptions[] = {
      {tinyxml2::XML_ERROR_FILE_NOT_FOUND, "cannot be read"},
      {tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED, "cannot be read"},
      {tinyxml2::XML_ERROR_FILE_READ_ERROR, "cannot be read"},
      {tinyxml2::XML_ERROR_PARSING_ELEMENT, "malformed element"},
      {tinyxml2::XML_ERROR_PARSING_ATTRIBUTE, "malformed attribute"},
      {tinyxml2::XML_ERROR_PARSING_TEXT, "malformed text"},
      {tinyxml2::XML_ERROR_PARSING_CDATA, "malformed CDATA section"},
      {tinyxml2::XML_ERROR_PARSING_COMMENT, "malformed comment"},
      {tinyxml2::XML_ERROR_PARSING_DECLARATION, "malformed declaration"},
      {tinyxml2::XML_ERROR_PARSING_UNKNOWN, "malformed markup"},
      {tinyxml2::XML_ERROR_EMPTY_DOCUMENT, "empty document"},
      {tinyxml2::XML_ERROR_MISMATCHED_ELEMENT, "end tag does not match"},
      {tinyxml2::XML_ERROR_PARSING, "malformed XML"},
      {tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED, "elements nested too deep"},
  };
  std::string text = document.ErrorName();
  // Each code appears once in the table, so at most one entry replaces the default text.
  for (const Tdescription& d : kDescriptions) {
    if (d.error == error) text = d.text;
  }
  // An empty document gets only the description, with no line and no detail.
  if (error == tinyxml2::XML_ERROR_EMPTY_DOCUMENT) return text;
  // The parser's own detail follows "Line number=N: " in its message.
  const std::string message = document.ErrorStr() != nullptr ? document.ErrorStr() : "";
  // Worked example: for a message ending "Line number=2: XMLElement name=STATIONS", detailAt is
  // the ": " after the number, and substr(detailAt + 2) appends " (XMLElement name=STATIONS)".
  const size_t lineAt = message.find("Line number=");
  const size_t detailAt = lineAt == std::string::npos ? std::string::npos : message.find(": ", lineAt);
  if (detailAt != std::string::npos) text += " (" + message.substr(detailAt + 2) + ")";
  if (document.ErrorLineNum() > 0) text = "line " + std::to_string(document.ErrorLineNum()) + ": " + text;
  return text;
}

// Depth is clamped to 0..20 before it is multiplied by 4. A negative depth gives no indent, and
// depth 25 gives 80 spaces, the same as depth 20.
std::string indentation(int depth) {
  const int levels = std::clamp(depth, 0, kMaxIndentLevels);
  return std::string(static_cast<size_t>(levels) * 4, ' ');
}

}  // namespace

// Without a rootName the document has no element and root_ stays null, so every absolute path
// lookup on it returns null.
myXMLdocument::myXMLdocument(const char* rootName) : document_(std::make_unique<tinyxml2::XMLDocument>()) {
  if (rootName != nullptr) {
    root_ = document_->NewElement(rootName);
    document_->InsertEndChild(root_);
  }
}

myXMLdocument::~myXMLdocument() = default;

// Returns true for failure, as loadFile and parseText do. A parse that succeeds but yields no root
// element (only comments or a declaration) still fails, with its own message. error_ is cleared
// first, so a success leaves it empty.
bool myXMLdocument::finishLoad(int error) {
  root_ = error == tinyxml2::XML_SUCCESS ? document_->RootElement() : nullptr;
  error_.clear();
  if (root_ != nullptr) return false;
  error_ = error == tinyxml2::XML_SUCCESS ? "no element in the document" : parserError(*document_, error);
  // A failed load, or a document without any element (only comments or a
  // declaration), leaves nothing behind.
  document_->Clear();
  return true;
}

bool myXMLdocument::loadFile(const char* path) {
  // Cleared before anything else, so a failure, even for a null path, leaves none of the previous
  // content behind.
  document_->Clear();
  if (path == nullptr) return finishLoad(tinyxml2::XML_ERROR_FILE_NOT_FOUND);
  // Opened here so that a file that cannot be read is told with the
  // system's reason.
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    // errno is copied at once, because the library calls that follow may change it.
    const int reason = errno;
    // finishLoad empties the document and writes a generic message. The next line replaces that
    // message with the system's reason.
    finishLoad(tinyxml2::XML_ERROR_FILE_NOT_FOUND);
    error_ = std::string("cannot be read: ") + std::strerror(reason);
    return true;
  }
  // tinyxml2 reads from the open FILE, and the file is closed whatever the result.
  const int result = document_->LoadFile(file);
  std::fclose(file);
  return finishLoad(result);
}

bool myXMLdocument::parseText(const char* text) {
  document_->Clear();
  // A null text is treated as an empty document, which fails with "empty document".
  if (text == nullptr) return finishLoad(tinyxml2::XML_ERROR_EMPTY_DOCUMENT);
  return finishLoad(document_->Parse(text));
}

bool myXMLdocument::saveFile(const char* path) const {
  // True means failure: either a null path or any tinyxml2 error code from SaveFile.
  if (path == nullptr) return true;
  return document_->SaveFile(path) != tinyxml2::XML_SUCCESS;
}

void myXMLdocument::toText(Tmy_string& out) const {
  // The printer's default output is indented four spaces per level, as the round-trip test
  // expects.
  tinyxml2::XMLPrinter printer;
  document_->Print(&printer);
  out.clear();
  const int size = printer.CStrSize();  // includes the terminating NUL
  // Because CStrSize counts the NUL, a size of 1 means nothing was printed. An emptied document
  // therefore leaves out empty.
  if (size > 1) out.appendBytes(printer.CStr(), size - 1);
}

TxmlNode* myXMLdocument::findAbsolutePath(const char* path) const {
  // The leading '/' becomes an empty segment that findPath skips, so "/" returns root_ itself.
  // With no root, findPath gets a null node and returns null.
  if (path == nullptr || path[0] != '/') return nullptr;
  return findPath(root_, path);
}

TxmlNode* myXMLdocument::addElement(TxmlNode* parent, const char* name) {
  if (parent == nullptr || name == nullptr) return nullptr;
  // The element is created by the parent's own document, so parents from any myXMLdocument work.
  // It is appended after any existing children.
  TxmlNode* element = parent->GetDocument()->NewElement(name);
  parent->InsertEndChild(element);
  return element;
}

void myXMLdocument::dump(TxmlNode* node, int depth, int childLevels) {
  if (node == nullptr) return;
  const std::string indent = indentation(depth);
  // The padding is as wide as the name. For ROOT at depth 0 it is 4 spaces, plus one from "\r\n%s
  // %s" and one from " %s=", so the continuation lines start 6 spaces in, under the first
  // attribute.
  const std::string padding(std::min(std::strlen(node->Name()), kMaxNamePadding), ' ');

  Tmy_string attributes;
  for (const tinyxml2::XMLAttribute* a = node->FirstAttribute(); a != nullptr; a = a->Next()) {
    // Each attribute after the first starts a new line inside the same logged message.
    if (a != node->FirstAttribute()) attributes.append("\r\n%s %s", indent, padding);
    attributes.append(" %s=\"%m\"", a->Name(), a->Value());
  }

  // With nullWhenNone, an element with no text child returns null, so such an element can be told
  // apart from one whose text is "".
  const char* content = text(node, true);
  // childLevels 0 hides the children. An element with hidden children and no text takes the
  // self-closing form, as PARENT does when childLevels is 1.
  const bool showChildren = childLevels != 0 && node->FirstChildElement() != nullptr;
  if (content == nullptr && !showChildren) {
    print_message2("%s<%s%s/>", indent, node->Name(), attributes);
    return;
  }
  print_message2("%s<%s%s >", indent, node->Name(), attributes);
  // The text is logged one level deeper than the tag.
  if (content != nullptr) print_message2("%s%m", indentation(depth + 1), content);
  if (showChildren) {
    // A positive count drops by one per level, and any negative count becomes -1, which stays
    // unlimited. With childLevels 1, ROOT passes 0, so its children print without their own
    // children.
    const int nextLevels = childLevels > 0 ? childLevels - 1 : -1;
    for (TxmlNode* child = node->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
      dump(child, depth + 1, nextLevels);
    }
  }
  print_message2("%s</%s>", indent, node->Name());
}

const char* myXMLdocument::name(const TxmlNode* node) { return node != nullptr ? node->Name() : ""; }

bool myXMLdocument::isNamed(const TxmlNode* node, const char* elementName) {
  return node != nullptr && elementName != nullptr && std::strcmp(node->Name(), elementName) == 0;
}

// Each segment selects the first child element with exactly that name. A missing child makes node
// null, which ends the loop. For "/STATIONS//STATION/" the empty segments are skipped, leaving
// STATIONS and then STATION.
TxmlNode* myXMLdocument::findPath(TxmlNode* node, const char* path) {
  if (node == nullptr || path == nullptr) return nullptr;
  const char* p = path;
  while (node != nullptr && *p != '\0') {
    const char* end = std::strchr(p, '/');
    if (end == nullptr) end = p + std::strlen(p);
    const size_t length = static_cast<size_t>(end - p);
    // A segment longer than 253 characters returns null at once, before any lookup.
    if (length > kMaxSegmentLength) return nullptr;
    // The segment is copied because FirstChildElement needs a NUL-terminated name.
    if (length > 0) node = node->FirstChildElement(std::string(p, length).c_str());
    // Steps past the '/', or stays on the terminator so that the loop ends.
    p = *end == '/' ? end + 1 : end;
  }
  return node;
}

const char* myXMLdocument::attribute(const TxmlNode* node, const char* attrName) {
  if (node == nullptr || attrName == nullptr) return nullptr;
  return node->Attribute(attrName);
}

const char* myXMLdocument::attributeOrEmpty(const TxmlNode* node, const char* attrName) {
  const char* value = attribute(node, attrName);
  return value != nullptr ? value : "";
}

int32_t myXMLdocument::attributeInt(const TxmlNode* node, const char* attrName) {
  const char* value = attribute(node, attrName);
  if (value == nullptr) return 0;
  int32_t number = 0;
  // parseInt's result is ignored, so whatever it left in number is returned.
  parseInt(value, number);
  return number;
}

uint32_t myXMLdocument::attributeUnsigned(const TxmlNode* node, const char* attrName) {
  const char* value = attribute(node, attrName);
  if (value == nullptr) return 0;
  uint32_t number = 0;
  // The result is ignored here too; the test shows "7x" giving 7.
  parseUnsigned(value, number);
  return number;
}

bool myXMLdocument::attributeEquals(const TxmlNode* node, const char* attrName, const char* value) {
  return equalNoCase(attribute(node, attrName), value);
}

// Walks every child, skipping comments and elements, and returns the first text node:
// "<A><!--c--><B/>tail</A>" gives "tail".
const char* myXMLdocument::text(const TxmlNode* node, bool nullWhenNone) {
  if (node != nullptr) {
    for (const tinyxml2::XMLNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
      if (child->ToText() != nullptr) return child->Value();
    }
  }
  return nullWhenNone ? nullptr : "";
}

TxmlNode* myXMLdocument::firstChildElement(TxmlNode* node) {
  return node != nullptr ? node->FirstChildElement() : nullptr;
}

TxmlNode* myXMLdocument::nextSiblingElement(TxmlNode* node) {
  return node != nullptr ? node->NextSiblingElement() : nullptr;
}

TxmlNode* myXMLdocument::findChild(TxmlNode* node, const char* elementName, const char* attrName,
                                   const char* attrValue) {
  // All four arguments must be non-null, or nothing is searched.
  if (node == nullptr || elementName == nullptr || attrName == nullptr || attrValue == nullptr) return nullptr;
  for (TxmlNode* child = node->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    // The element name and the attribute value compare without case, but the attribute name itself
    // is looked up exactly.
    if (equalNoCase(child->Name(), elementName) && attributeEquals(child, attrName, attrValue)) return child;
  }
  return nullptr;
}

void myXMLdocument::setAttributeInt(TxmlNode* element, const char* attrName, int64_t value) {
  if (element == nullptr || attrName == nullptr) return;
  // tinyxml2 writes the 64-bit value as decimal text, so 4294967296 survives a save and load.
  element->SetAttribute(attrName, value);
}

void myXMLdocument::setAttribute(TxmlNode* element, const char* attrName, const char* text) {
  if (element == nullptr || attrName == nullptr || text == nullptr) return;
  element->SetAttribute(attrName, text);
}

void myXMLdocument::setText(TxmlNode* element, const char* text) {
  if (element == nullptr) return;
  if (text != nullptr) {
    element->SetText(text);
    return;
  }
  // A null text removes only a leading text child. Text that comes after another child stays.
  tinyxml2::XMLNode* first = element->FirstChild();
  if (first != nullptr && first->ToText() != nullptr) element->DeleteChild(first);
}

bool myXMLdocument::readAttribute(TxmlNode* node, const char* elementName, const char* attrName, Tvalue_type type,
                                  void* destination, size_t size, const char* traceLabel) {
  if (node == nullptr || attrName == nullptr || destination == nullptr) return false;
  // A null elementName fails here, because equalNoCase rejects null.
  if (!equalNoCase(node->Name(), elementName)) return false;
  // The size > 0 check keeps a zero-sized text buffer from being written to.
  if (type == Tvalue_type::kText && size > 0) static_cast<char*>(destination)[0] = '\0';
  // convertValue gets the raw attribute, which is null when absent. A true return from it counts
  // as failure, and then nothing is logged.
  if (convertValue(node->Attribute(attrName), destination, type, size)) return false;
  if (traceLabel == nullptr) return true;
  // The "" argument produces the double space between the label and the name: "STA
  // NAME=\"North\"".
  switch (type) {
    case Tvalue_type::kText:
      print_message2("%s %s %s=\"%s\"", traceLabel, "", attrName, static_cast<const char*>(destination));
      break;
    case Tvalue_type::kInt:
      print_message2("%s %s %s=\"%d\"", traceLabel, "", attrName, *static_cast<const int32_t*>(destination));
      break;
    case Tvalue_type::kDouble:
      print_message2("%s %s %s=\"%f\"", traceLabel, "", attrName, *static_cast<const double*>(destination));
      break;
    case Tvalue_type::kUnsigned:
    // kUnsigned and kString still succeed, but are read without a trace.
    case Tvalue_type::kString:
      break;
  }
  return true;
}
