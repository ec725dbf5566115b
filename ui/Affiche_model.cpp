/*
 * Turns parsed measurement files into a table for a Qt view and for tab-separated export. In
 * standard mode, the columns come from kStandardColumns, filtered by the group flags that
 * Taffiche_settings::apply sets, and standardCell formats each cell from one parsed set. In custom
 * mode, an XML description lists columns, and customCells fills them from the children of each
 * time node. Taffiche_model loads through parser_ and collects the time nodes. It serves views
 * through data and headerData, and serves tabularText through gridCell, which adds header rows and
 * an empty last row.
 */
#include "ui/Affiche_model.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/Lib_cpp.h"
#include "core/Lib_time.h"

namespace {

// ---------------------------------------------------------------------------
// The column table
// ---------------------------------------------------------------------------

constexpr Tcolumn_kind kReal = Tcolumn_kind::kValueReal;
constexpr Tcolumn_kind kInt = Tcolumn_kind::kValueInteger;
constexpr Tcolumn_kind kNamed = Tcolumn_kind::kNamedReal;
constexpr Tcolumn_kind kNamedInt = Tcolumn_kind::kNamedInteger;
constexpr Tcolumn_kind kNamedSigned = Tcolumn_kind::kNamedSigned;
constexpr Tcolumn_kind kPrePost = Tcolumn_kind::kPrePost;

// One column of a group: the flag of its group, header, kind, slot, format
// and the format with "3 digit for temperature" checked.
struct Tstandard_column {
  // Index into Tresult_flags; all rows with the same flag are shown or hidden together.
  uint8_t flag;
  const char* header;
  Tcolumn_kind kind;
  // A value slot for the kReal and kInt kinds, a named slot for the named kinds, and the first of
  // two consecutive named slots for kPrePost.
  uint8_t slot;
  // A printf format for the real kinds. It is empty for integer kinds, which print with %u or %d.
  const char* format;
  // Differs from format only for the columns T [°C] and F9T [°C].
  const char* format3;
};

// The columns of every group, in the order they appear from the left. A
// group's columns are consecutive rows with the same flag.
constexpr Tstandard_column kStandardColumns[] = {
    {0, "T [°C]", kReal, 144, "%.2f", "%.3f"},
    {2, "F1 [mV]", kReal, 145, "%.2f", "%.2f"},
    {3, "F2 [mV]", kReal, 146, "%.2f", "%.2f"},
    {4, "F3 [mV]", kReal, 147, "%.2f", "%.2f"},
    {5, "F4 [mV]", kReal, 148, "%.2f", "%.2f"},
    {6, "Vbat [V]", kReal, 160, "%.2f", "%.2f"},
    {7, "I161[mA]", kReal, 161, "%.3f", "%.3f"},
    {8, "I162[mA]", kReal, 162, "%.3f", "%.3f"},
    {11, "V169[V]", kReal, 169, "%.5f", "%.5f"},
    {12, "V170[V]", kReal, 170, "%.5f", "%.5f"},
    {14, "C166[#]", kInt, 166, "", ""},
    {15, "C17[#]", kInt, 167, "", ""},
    {18, "P168[#]", kInt, 168, "", ""},
    {19, "P171[#]", kInt, 171, "", ""},
    {16, "C172[#]", kInt, 172, "", ""},
    {20, "P173[#]", kInt, 173, "", ""},
    {17, "C174[#]", kInt, 174, "", ""},
    {21, "P175[#]", kInt, 175, "", ""},
    {22, "F5Off [mV]", kNamed, 0, "%.2f", "%.2f"},
    {22, "F5On  [mV]", kNamed, 1, "%.2f", "%.2f"},
    {23, "F6Off [mV]", kNamed, 2, "%.2f", "%.2f"},
    {23, "F6On  [mV]", kNamed, 3, "%.2f", "%.2f"},
    {24, "F7Off [mV]", kNamed, 4, "%.2f", "%.2f"},
    {24, "F7On  [mV]", kNamed, 5, "%.2f", "%.2f"},
    {25, "F8Off [mV]", kNamed, 6, "%.2f", "%.2f"},
    {25, "F8On  [mV]", kNamed, 7, "%.2f", "%.2f"},
    {26, "F9m1/m0", kNamed, 11, "%.3f", "%.3f"},
    {26, "F9T [°C]", kNamed, 12, "%.2f", "%.3f"},
    {38, "In", kInt, 163, "", ""},
    {27, "P [mbar]", kReal, 150, "%.2f", "%.2f"},
    {28, "P", kReal, 164, "%.5f", "%.5f"},
    {29, "RH [%]", kReal, 149, "%.2f", "%.2f"},
    {30, "Tdew [°C]", kReal, 151, "%.2f", "%.2f"},
    {31, "Site [#]", kInt, 137, "", ""},
    {32, "CO2", kReal, 152, "%.0f", "%.0f"},
    {33, "Radon", kReal, 153, "%.0f", "%.0f"},
    {39, "CNT0 v", kNamedSigned, 13, "", ""},
    {39, "CNT0 SN", kNamedInt, 14, "", ""},
    {40, "CNT1 v", kNamedSigned, 15, "", ""},
    {40, "CNT1 SN", kNamedInt, 16, "", ""},
    {41, "CNT2 v", kNamedSigned, 17, "", ""},
    {41, "CNT2 SN", kNamedInt, 18, "", ""},
    {42, "CNT3 v", kNamedSigned, 19, "", ""},
    {42, "CNT3 SN", kNamedInt, 20, "", ""},
    {9, "I178[mA]", kReal, 178, "%.3f", "%.3f"},
    {10, "I180[mA]", kReal, 180, "%.3f", "%.3f"},
    {13, "V176[mA]", kReal, 176, "%.5f", "%.5f"},
    {1, "T154[°C]", kReal, 154, "%.2f", "%.2f"},
    {43, "SN", kInt, 139, "", ""},
    {44, "Vb [m3]", kPrePost, 21, "", ""},
    {44, "Vm [m3]", kPrePost, 23, "", ""},
    {45, "VbD", kPrePost, 25, "", ""},
    {45, "VmD", kPrePost, 27, "", ""},
    {46, "VbT", kPrePost, 29, "", ""},
    {46, "VmT", kPrePost, 31, "", ""},
    {47, "VbA", kPrePost, 33, "", ""},
    {47, "VmA", kPrePost, 35, "", ""},
    {48, "Qb", kNamed, 37, "%.2f", "%.2f"},
    {48, "Qm", kNamed, 38, "%.2f", "%.2f"},
    {48, "C", kNamed, 39, "%.2f", "%.2f"},
    {48, "T", kNamed, 40, "%.2f", "%.2f"},
    {48, "p", kNamed, 41, "%.3f", "%.3f"},
    {34, "latitude", kNamed, 42, "%.7f", "%.7f"},
    {35, "longitude", kNamed, 43, "%.7f", "%.7f"},
    {36, "heading", kNamed, 44, "%.0f", "%.0f"},
    {37, "speed", kNamed, 45, "%.1f", "%.1f"},
};

// ---------------------------------------------------------------------------
// Display settings
// ---------------------------------------------------------------------------

// A display type and the groups it switches on (after all off).
struct Tdisplay_type {
  const char* name;
  bool ppb;                        // also enables "Convert to ppb"
  std::vector<int> on;             // flags
};

// apply looks these up without regard to case. A match clears every switched group before setting
// its own, so all_off, which lists none, only clears them.
const Tdisplay_type kDisplayTypes[] = {
    {"grv-485_P_T", false, {0, 28}},
    {"qdlg-1f", true, {0, 6, 7, 8, 9, 10, 11, 12, 13, 18, 19, 20, 21, 38}},
    {"qdlg-12", false, {0, 6, 18, 19, 20, 21, 38}},
    {"ksn-14", false, {0, 29, 30}},
    {"ksn-16", false, {0, 18, 19, 20, 21, 29}},
    {"all_off", false, {}},
};

// An extension and the groups it adds.
struct Tdisplay_extension {
  const char* name;
  std::vector<int> on;  // flags
};

// Extensions add their groups to whatever is already on without clearing, so several can be
// applied in turn.
const Tdisplay_extension kExtensions[] = {
    {"extension_coder4", {14, 15, 16, 17, 39, 40, 41, 42}},
    {"extension_fluorimeter", {2, 3, 4, 5, 22, 23, 24, 25, 26}},
    {"extension_elster", {43, 44, 45, 46, 47, 48}},
    {"extension_zuzuv", {32, 33}},
    {"extension_gps", {34, 35, 36, 37}},
};

// ASCII case-insensitive equality; a null on either side gives false. A length difference shows at
// the end: comparing "ab" with "abc" stops at the terminator against 'c' and returns false.
bool sameNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    // The cast keeps bytes above 127 from reaching tolower as negative values.
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// printf into a std::string.
template <class... A>
std::string format(const char* fmt, A... args) {
  // Most cells fit this stack buffer. snprintf returns the full length it needed, so a longer
  // result is formatted again into a string of n+1 bytes, and the terminator is then trimmed off.
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
  // A negative result means snprintf failed, and gives an empty string.
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The text of a missing or invalid value. standardNumber and rowNumber compare against it to tell
// such cells from numbers.
const char* const kDash = "-";

}  // namespace

// Returns true when the setting name is known and its value is accepted; both compare without
// regard to case. An unknown name returns false and changes nothing.
bool Taffiche_settings::apply(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return false;
  if (sameNoCase(name, "ppb_conversion")) {
    if (sameNoCase(value, "enabled")) {
      ppb_conversion = true;
    } else if (sameNoCase(value, "disabled")) {
      ppb_conversion = false;
    } else {
      return false;
    }
    return true;
  }
  if (sameNoCase(name, "default_affiche")) {
    if (sameNoCase(value, "all_on")) {
      setAll(true);
    } else if (sameNoCase(value, "all_off")) {
      setAll(false);
    } else {
      return false;
    }
    return true;
  }
  if (sameNoCase(name, "display_type")) {
    // Kept as given even when no type matches. An unknown type then leaves the flags as they were
    // and still returns true.
    display_type = value;
    for (const Tdisplay_type& type : kDisplayTypes) {
      if (!sameNoCase(value, type.name)) continue;
      setAll(false);
      // A type can switch ppb conversion on but never off.
      if (type.ppb) ppb_conversion = true;
      for (int flag : type.on) flags[static_cast<size_t>(flag)] = 1;
      break;
    }
    return true;
  }
  if (sameNoCase(name, "display_extension")) {
    for (const Tdisplay_extension& extension : kExtensions) {
      if (!sameNoCase(value, extension.name)) continue;
      for (int flag : extension.on) flags[static_cast<size_t>(flag)] = 1;
      return true;
    }
    // An unknown extension name is rejected.
    return false;
  }
  return false;
}

void Taffiche_settings::setAll(bool on) {
  // Only the first kResultFlagsSwitched flags change; any flags after them keep their value.
  for (size_t i = 0; i < kResultFlagsSwitched; ++i) flags[i] = on ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Standard cells
// ---------------------------------------------------------------------------

std::vector<Taffiche_column> standardColumns(const Tresult_flags& flags, bool threeDigitTemperature) {
  // Two timestamp columns always come first, text then raw. The rest follow table order, not flag
  // order, so T154 (flag 1) comes after the flag 48 columns.
  std::vector<Taffiche_column> columns;
  columns.push_back({"Timestamp", Tcolumn_kind::kTimeText, 0, ""});
  columns.push_back({"Timestamp", Tcolumn_kind::kTimeRaw, 0, ""});
  for (const Tstandard_column& c : kStandardColumns) {
    if (flags[c.flag] == 0) continue;
    columns.push_back({c.header, c.kind, c.slot, threeDigitTemperature ? c.format3 : c.format});
  }
  return columns;
}

std::string standardCell(const Tflash_parser_data& set, const Taffiche_column& column, int32_t zoneOffset) {
  switch (column.kind) {
    case Tcolumn_kind::kTimeText:
      // The text time needs values[0] to be valid, while the raw column prints set.time()
      // regardless.
      return set.values[0].valid != 0 ? isoText(set.time(), zoneOffset, true) : std::string();
    case Tcolumn_kind::kTimeRaw:
      return format("%u", set.time());
    case Tcolumn_kind::kValueReal:
    case Tcolumn_kind::kValueInteger: {
      const Tslot* slot = set.valueSlot(column.slot);
      if (slot == nullptr || slot->valid == 0) return kDash;
      // Integer slots print their raw field as unsigned; the format string is not used.
      if (column.kind == Tcolumn_kind::kValueInteger) return format("%u", static_cast<uint32_t>(slot->raw));
      return format(column.format, slot->value);
    }
    case Tcolumn_kind::kNamedReal:
    case Tcolumn_kind::kNamedInteger:
    case Tcolumn_kind::kNamedSigned: {
      const Tslot* slot = set.namedSlot(column.slot);
      if (slot == nullptr || slot->valid == 0) return kDash;
      if (column.kind == Tcolumn_kind::kNamedInteger) return format("%u", static_cast<uint32_t>(slot->raw));
      // Signed counters print raw with %d, so negative readings keep their sign.
      if (column.kind == Tcolumn_kind::kNamedSigned) return format("%d", slot->raw);
      return format(column.format, slot->value);
    }
    case Tcolumn_kind::kPrePost: {
      const Tslot* pre = set.namedSlot(column.slot);
      const Tslot* post = set.namedSlot(column.slot + 1u);
      if (pre == nullptr || post == nullptr || pre->valid == 0 || post->valid == 0) return kDash;
      // Joins two slots as a whole part and a four-digit fraction: pre 12 and post 34 give
      // "12.0034", and a post of 12345 gives "12.12345".
      return format("%u.%04u", static_cast<uint32_t>(pre->raw), static_cast<uint32_t>(post->raw));
    }
  }
  // Reached only for a kind value outside the cases above.
  return kDash;
}

// Returns the number behind a standard cell, using the same validity checks as standardCell; false
// means the cell has no number. Time columns never count as numbers.
bool standardNumber(const Tflash_parser_data& set, const Taffiche_column& column, double& value) {
  switch (column.kind) {
    case Tcolumn_kind::kTimeText:
    case Tcolumn_kind::kTimeRaw:
      return false;
    case Tcolumn_kind::kValueReal:
    case Tcolumn_kind::kValueInteger: {
      const Tslot* slot = set.valueSlot(column.slot);
      if (slot == nullptr || slot->valid == 0) return false;
      value = column.kind == Tcolumn_kind::kValueInteger ? static_cast<double>(static_cast<uint32_t>(slot->raw))
                                                         : slot->value;
      return true;
    }
    case Tcolumn_kind::kNamedReal:
    case Tcolumn_kind::kNamedInteger:
    case Tcolumn_kind::kNamedSigned: {
      const Tslot* slot = set.namedSlot(column.slot);
      if (slot == nullptr || slot->valid == 0) return false;
      if (column.kind == Tcolumn_kind::kNamedReal) {
        value = slot->value;
      } else if (column.kind == Tcolumn_kind::kNamedSigned) {
        value = slot->raw;
      } else {
        // Unsigned named integers are read through uint32, so a raw value with the top bit set
        // stays positive.
        value = static_cast<uint32_t>(slot->raw);
      }
      return true;
    }
    case Tcolumn_kind::kPrePost: {
      // The number the cell reads as: pre, then the post digits after the
      // point (as text, so a post of 10000 or more reads as the cell does).
      const std::string text = standardCell(set, column, 0);
      if (text == kDash) return false;
      // As elsewhere in this file, a false result from parseDouble counts as success; "12.0034"
      // gives 12.0034.
      return !parseDouble(text.c_str(), value);
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Custom descriptions
// ---------------------------------------------------------------------------

namespace {

// Reads an optional real attribute; reports one that is not a number.
bool readReal(TxmlNode* node, const char* name, size_t index, double& value, std::string& problems) {
  const char* text = myXMLdocument::attribute(node, name);
  // Returns whether the attribute is given; when it is absent, value keeps its default.
  if (text == nullptr) return false;
  double read = 0;
  // A true result counts as not a number. The problem is logged with the column number counted
  // from 1, and value keeps its default. The attribute still counts as given, so the column
  // becomes converted.
  if (parseDouble(text, read)) {
    problems += format("COLUMN %zu: ", index + 1) + name + " \"" + text + "\" is not a number; ";
    return true;  // given, with its default
  }
  value = read;
  return true;
}

std::string readDescription(myXMLdocument& document, Tcustom_description& out) {
  // Cleared first, so a description never keeps columns from an earlier read.
  out = Tcustom_description();
  TxmlNode* root = document.root();
  if (root == nullptr) return "not an XML document";
  // A root type of "match" selects matching mode; any other value, or none, means sequential mode.
  out.matching = std::strcmp(myXMLdocument::attributeOrEmpty(root, "type"), "match") == 0;
  std::string problems;
  for (TxmlNode* node = myXMLdocument::firstChildElement(root); node != nullptr;
       node = myXMLdocument::nextSiblingElement(node)) {
    // Only COLUMN children count; other elements are skipped without a problem being reported.
    if (!myXMLdocument::isNamed(node, "COLUMN")) continue;
    const size_t index = out.columns.size();
    Tcustom_column column;
    column.name = myXMLdocument::attributeOrEmpty(node, "name");
    column.unit = myXMLdocument::attributeOrEmpty(node, "unit");
    column.element = myXMLdocument::attributeOrEmpty(node, "element");
    column.attribute = myXMLdocument::attributeOrEmpty(node, "attribute");
    const bool c0 = readReal(node, "c0", index, column.c0, problems);
    const bool c1 = readReal(node, "c1", index, column.c1, problems);
    // Giving either coefficient turns conversion on; the other keeps its default.
    column.converted = c0 || c1;
    if (const char* zone = myXMLdocument::attribute(node, "time_zone")) {
      // An unreadable time_zone is reported and falls back to 0.
      if (parseInt(zone, column.time_zone)) {
        problems += format("COLUMN %zu: time_zone \"", index + 1) + zone + "\" is not a number; ";
        column.time_zone = 0;
      }
    }
    for (TxmlNode* filter = myXMLdocument::firstChildElement(node); filter != nullptr;
         filter = myXMLdocument::nextSiblingElement(filter)) {
      if (!myXMLdocument::isNamed(filter, "FIELD_FILTER")) continue;
      // Each FIELD_FILTER adds a field and value pair; missing attributes become empty strings.
      column.filters.push_back({myXMLdocument::attributeOrEmpty(filter, "field"),
                                myXMLdocument::attributeOrEmpty(filter, "value")});
    }
    out.columns.push_back(std::move(column));
  }
  // Drops the trailing "; ", so separators stand only between messages. An empty result means no
  // problems.
  if (!problems.empty()) problems.resize(problems.size() - 2);
  return problems;
}

// The cell an element gives a column.
std::string valueCell(TxmlNode* element, const Tcustom_column& column) {
  const char* text = myXMLdocument::attribute(element, column.attribute.c_str());
  if (text == nullptr) return kDash;
  if (!column.converted) return text;
  double x = 0;
  if (parseDouble(text, x)) return kDash;
  return format("%f", column.c1 * x + column.c0);
}

// Every filter must match exactly, with case counted, and a missing field fails. A column with no
// filters accepts any element.
bool filtersHold(TxmlNode* element, const Tcustom_column& column) {
  for (const Tfield_filter& filter : column.filters) {
    const char* text = myXMLdocument::attribute(element, filter.field.c_str());
    if (text == nullptr || filter.value != text) return false;
  }
  return true;
}

}  // namespace

std::string readCustomDescription(const char* path, Tcustom_description& out) {
  myXMLdocument document;
  // A load failure clears out and names the path in the message; a null path is named as empty.
  if (document.loadFile(path)) {
    out = Tcustom_description();
    return std::string("cannot read ") + (path != nullptr ? path : "");
  }
  return readDescription(document, out);
}

std::string readCustomDescriptionText(const char* text, Tcustom_description& out) {
  myXMLdocument document;
  if (document.parseText(text)) {
    out = Tcustom_description();
    return "not an XML document";
  }
  return readDescription(document, out);
}

std::string spreadsheetDay(uint32_t v, int32_t timeZone) {
  // Seconds become days, plus the fixed offset 25569 and the zone as a fraction of a day, printed
  // with six decimals: v 86400 and zone 3600 give 1 + 25569 + 0.041667, that is "25570.041667".
  return format("%f", static_cast<double>(v) / 86400.0 + 25569.0 + static_cast<double>(timeZone) / 86400.0);
}

std::vector<std::string> customCells(TxmlNode* time, const Tcustom_description& description) {
  const std::vector<Tcustom_column>& columns = description.columns;
  // Every cell starts as a dash, so a column that no child fills stays a dash.
  std::vector<std::string> cells(columns.size(), kDash);
  const uint32_t v = myXMLdocument::attributeUnsigned(time, "v");
  for (size_t i = 0; i < columns.size(); ++i) {
    // Timestamp columns are filled from the time node's v attribute in both modes, each using its
    // own time_zone.
    if (columns[i].isTimestamp()) cells[i] = spreadsheetDay(v, columns[i].time_zone);
  }
  // Matching: each column takes the first child with its element name whose filters hold. One
  // child can fill several columns, and child order does not matter.
  if (description.matching) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].isTimestamp()) continue;
      for (TxmlNode* child = myXMLdocument::firstChildElement(time); child != nullptr;
           child = myXMLdocument::nextSiblingElement(child)) {
        if (columns[i].element == myXMLdocument::name(child) && filtersHold(child, columns[i])) {
          cells[i] = valueCell(child, columns[i]);
          break;
        }
      }
    }
    return cells;
  }
  // Sequential: children and columns walked together; timestamp columns
  // take no child.
  size_t next = 0;
  for (TxmlNode* child = myXMLdocument::firstChildElement(time); child != nullptr && next < columns.size();
       child = myXMLdocument::nextSiblingElement(child)) {
    const char* name = myXMLdocument::name(child);
    while (next < columns.size() && (columns[next].isTimestamp() || columns[next].element != name)) ++next;
    // A child whose element matches no remaining column ends the walk. With columns A, B, A and
    // children A, C, A, the first A fills column 0, and C runs past both remaining columns, so the
    // last column stays a dash.
    if (next == columns.size()) break;
    // Sequential mode checks only the element name; FIELD_FILTERs are not applied.
    cells[next] = valueCell(child, columns[next]);
    ++next;
  }
  return cells;
}

// ---------------------------------------------------------------------------
// Tables as text
// ---------------------------------------------------------------------------

std::string tabularText(const Tcell_grid& grid) {
  // Every cell, including the last in a row, is followed by a tab, and every row ends with CR LF.
  // The reserve assumes about 8 characters per cell.
  std::string text;
  const size_t rows = grid.gridRows();
  const size_t columns = grid.gridColumns();
  text.reserve(rows * (columns * 8 + 2));
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      text += grid.gridCell(r, c);
      text += '\t';
    }
    text += "\r\n";
  }
  return text;
}

bool writeTabular(const Tcell_grid& grid, const char* path) {
  // The file is opened in binary mode so the CR LF endings are written unchanged. Returns false
  // for a null or empty path, a failed open, a short write or a failed close.
  if (path == nullptr || *path == '\0') return false;
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const std::string text = tabularText(grid);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

// ---------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------

Taffiche_model::Taffiche_model(QObject* parent) : QAbstractTableModel(parent) {
  // Starts in standard mode, with columns built from default flags and two-digit temperature.
  columns_ = standardColumns(Tresult_flags{}, false);
}

Taffiche_model::~Taffiche_model() = default;

// Returns the parser's result unchanged. The time nodes are collected before endResetModel so
// views read the new rows. The cached custom row is dropped because its node may no longer exist.
int Taffiche_model::load(const char* path) {
  beginResetModel();
  cachedRow_ = SIZE_MAX;
  const int result = parser_.load_measures(path);
  collectTimeNodes();
  endResetModel();
  return result;
}

int Taffiche_model::loadText(const char* text) {
  beginResetModel();
  cachedRow_ = SIZE_MAX;
  const int result = parser_.load_measures_text(text);
  collectTimeNodes();
  endResetModel();
  return result;
}

// Only direct children of the data node named time count, in document order; set_count() only
// sizes the reserve.
void Taffiche_model::collectTimeNodes() {
  timeNodes_.clear();
  timeNodes_.reserve(parser_.set_count());
  for (TxmlNode* child = myXMLdocument::firstChildElement(parser_.data_node()); child != nullptr;
       child = myXMLdocument::nextSiblingElement(child)) {
    if (myXMLdocument::isNamed(child, "time")) timeNodes_.push_back(child);
  }
}

// Changing mode resets the whole model because the column count changes; the other mode's columns
// or description are kept.
void Taffiche_model::showStandard(std::vector<Taffiche_column> columns) {
  beginResetModel();
  mode_ = Tmode::kStandard;
  columns_ = std::move(columns);
  cachedRow_ = SIZE_MAX;
  endResetModel();
}

void Taffiche_model::showCustom(Tcustom_description description) {
  beginResetModel();
  mode_ = Tmode::kCustom;
  description_ = std::move(description);
  cachedRow_ = SIZE_MAX;
  endResetModel();
}

// Setting the same offset does nothing. Only column 0, the ISO time, depends on the zone, so only
// that column is reported as changed.
void Taffiche_model::setZoneOffset(int32_t seconds) {
  if (seconds == zone_) return;
  zone_ = seconds;
  cachedRow_ = SIZE_MAX;
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

// The first column is narrower in custom mode; all other columns get fixed, smaller widths.
int Taffiche_model::columnWidth(size_t column) const {
  if (column == 0) return mode_ == Tmode::kCustom ? 180 : 210;
  if (column == 1) return 80;
  return 40;
}

std::string Taffiche_model::headerText(size_t column) const {
  if (mode_ == Tmode::kStandard) return column < columns_.size() ? columns_[column].header : std::string();
  // Custom headers put the name row over the unit row, so column 0 reads Timestamp above ISO.
  return gridCell(0, column) + "\n" + gridCell(1, column);
}

size_t Taffiche_model::gridRows() const {
  const size_t rows = mode_ == Tmode::kCustom ? timeNodes_.size() : parser_.set_count();
  // The grid has the header rows, one row per set or time node, and one empty last row: 2 header
  // rows and 3 time nodes give 6.
  return headerRows() + rows + 1;
}

size_t Taffiche_model::gridColumns() const {
  // Custom mode puts the ISO and UNIX time columns before the described ones.
  return mode_ == Tmode::kCustom ? 2 + description_.columns.size() : columns_.size();
}

// Views ask for cells one at a time, so a custom row is computed once and kept until another row
// is asked for or the model is reset. Callers check row against timeNodes_.size() before calling.
const std::vector<std::string>& Taffiche_model::customRow(size_t row) const {
  if (row != cachedRow_) {
    cachedCells_ = customCells(timeNodes_[row], description_);
    cachedRow_ = row;
  }
  return cachedCells_;
}

// Uses data-row coordinates, without header rows. In custom mode, column 0 is the ISO time from v
// (empty when v is absent), column 1 is v's text, and later columns come from the cached row,
// shifted by 2.
std::string Taffiche_model::cell(size_t row, size_t column) const {
  if (mode_ == Tmode::kStandard) {
    const Tflash_parser_data* set = parser_.set_at(row);
    if (set == nullptr || column >= columns_.size()) return std::string();
    return standardCell(*set, columns_[column], zone_);
  }
  if (row >= timeNodes_.size() || column >= gridColumns()) return std::string();
  TxmlNode* time = timeNodes_[row];
  if (column == 0) {
    if (myXMLdocument::attribute(time, "v") == nullptr) return std::string();
    return isoText(myXMLdocument::attributeUnsigned(time, "v"), zone_, true);
  }
  if (column == 1) return myXMLdocument::attributeOrEmpty(time, "v");
  return customRow(row)[column - 2];
}

// Uses grid coordinates, including the header rows and the empty last row, as tabularText expects.
// Standard mode has one header row; custom mode has a name row and a unit row.
std::string Taffiche_model::gridCell(size_t row, size_t column) const {
  if (column >= gridColumns()) return std::string();
  if (mode_ == Tmode::kStandard) {
    if (row == 0) return columns_[column].header;
  } else if (row < 2) {
    static const char* const kTimeHeaders[2][2] = {{"Timestamp", "Timestamp"}, {"ISO", "UNIX"}};
    if (column < 2) return kTimeHeaders[row][column];
    const Tcustom_column& c = description_.columns[column - 2];
    return row == 0 ? c.name : c.unit;
  }
  const size_t dataRow = row - headerRows();
  // With 6 grid rows and 2 header rows, the data rows are 0 to 2; grid row 5 gives dataRow 3,
  // which is the empty last row.
  if (dataRow >= gridRows() - headerRows() - 1) return std::string();  // the empty last row
  return cell(dataRow, column);
}

// Same conditions as the time cells: custom mode needs v, and standard mode needs values[0] to be
// valid. A false result leaves time untouched.
bool Taffiche_model::rowTime(size_t row, uint32_t& time) const {
  if (mode_ == Tmode::kCustom) {
    if (row >= timeNodes_.size() || myXMLdocument::attribute(timeNodes_[row], "v") == nullptr) return false;
    time = myXMLdocument::attributeUnsigned(timeNodes_[row], "v");
    return true;
  }
  const Tflash_parser_data* set = parser_.set_at(row);
  if (set == nullptr || set->values[0].valid == 0) return false;
  time = set->time();
  return true;
}

bool Taffiche_model::rowNumber(size_t row, size_t column, double& value) const {
  // Columns 0 and 1 hold the time and never count as numbers. Custom cells are parsed from their
  // text, so a dash or an empty cell gives false.
  if (column < 2) return false;
  if (mode_ == Tmode::kStandard) {
    const Tflash_parser_data* set = parser_.set_at(row);
    return set != nullptr && column < columns_.size() && standardNumber(*set, columns_[column], value);
  }
  if (row >= timeNodes_.size() || column >= gridColumns()) return false;
  const std::string& text = customRow(row)[column - 2];
  if (text.empty() || text == kDash) return false;
  return !parseDouble(text.c_str(), value);
}

int Taffiche_model::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // The view sees only data rows; the header rows and the empty last row exist only in the grid.
  return static_cast<int>(mode_ == Tmode::kCustom ? timeNodes_.size() : parser_.set_count());
}

int Taffiche_model::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(gridColumns());
}

QVariant Taffiche_model::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.column() < 0) return QVariant();
  const size_t row = static_cast<size_t>(index.row());
  const size_t column = static_cast<size_t>(index.column());
  if (role == Qt::DisplayRole) return QString::fromStdString(cell(row, column));
  // Every column except the first is right-aligned.
  if (role == Qt::TextAlignmentRole && column >= 1) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return QVariant();
}

QVariant Taffiche_model::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || section < 0) return QAbstractTableModel::headerData(section, orientation, role);
  // Row headers count from 1.
  if (orientation == Qt::Vertical) return section + 1;
  return QString::fromStdString(headerText(static_cast<size_t>(section)));
}
