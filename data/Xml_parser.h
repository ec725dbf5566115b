// Txml_parser: reads a measures file (written by Tflash_parser) back into one
// data set per time block, for the main window and the data display.
//
// A data set (Tflash_parser_data) holds numbered slots, each a value, a raw
// integer and a valid flag:
//   - 46 named slots, filled from attributes of short records and of GPS
//     mode data (table kNamedSlots);
//   - 64 value-record slots, one per value record code 128..191 (index
//     code - 128); slot 0 holds the set's time (raw = the time element's v);
//   - the raw texts of sensor mode data (Trawdata).
// Slots that the file does not fill stay cleared (all zeros, not valid).
//
// Not thread-safe; data sets handed out stay valid until the next
// load_measures, clear or destruction of the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Lib_xml.h"
#include "core/List.h"
#include "core/My_string.h"

// One measured quantity of a data set. A cleared slot is all zeros.
struct Tslot {
  double value = 0;   // the quantity as a real number
  int32_t raw = 0;    // the quantity as an integer (counts, times, raw bits)
  int32_t valid = 0;  // 1 when the file held the quantity, else 0
};

// The raw text of one sensor mode data record.
struct Trawdata {
  Tmy_string text;   // the record's data as written in the file (hex digits)
  int32_t flag = 0;  // 1 when the text was read
};

// How a named slot's attribute is read.
enum class Tslot_reading {
  kReal,      // decimal real number into value
  kUnsigned,  // unsigned decimal into raw
  kSigned,    // signed decimal into raw (counter values, written signed)
};

// One row of the named-slot table: which attribute of which element fills
// which slot.
struct Tnamed_slot {
  uint8_t code;           // element a<code> of the measures file
  const char* attribute;  // attribute name
  uint8_t slot;           // index into Tflash_parser_data::slots
  Tslot_reading reading;  // how the text is read
};

constexpr size_t kNamedSlotCount = 46;   // named slots per data set
constexpr size_t kValueSlotCount = 64;   // value-record slots (codes 128..191)
constexpr uint8_t kFirstValueCode = 128; // code of value-record slot 0

// The named-slot table, in slot order (entry i fills slot i):
//   0..7 a17..a20 off/on, 8..10 a21 m0/m1/T, 11..12 a22 k/T,
//   13..20 a32..a35 v/sn, 21..36 a48..a51 v1_pre/v1_post/v2_pre/v2_post,
//   37..41 a58 qb/qm/z/t/p, 42..45 a195 (mode_id 10) latitude/longitude/
//   heading/speed.
extern const Tnamed_slot kNamedSlots[kNamedSlotCount];

// A short name for a named slot ("a17.off") or a value-record slot ("a144",
// "time" for slot 0), for tables and exports. Static text; "" when out of
// range.
const char* namedSlotName(size_t slot);
const char* valueSlotName(size_t slot);

// Qt defines `slots` as a keyword macro; a window source that includes Qt
// first would otherwise lose the member of that name below.
#pragma push_macro("slots")
#undef slots

// One time block of a measures file.
class Tflash_parser_data {
 public:
  Tflash_parser_data() = default;
  Tflash_parser_data(const Tflash_parser_data&) = delete;
  Tflash_parser_data& operator=(const Tflash_parser_data&) = delete;

  // The value-record slot of a code 128..191; null for other codes.
  Tslot* valueSlot(uint32_t code) {
    return code >= kFirstValueCode && code < kFirstValueCode + kValueSlotCount ? &values[code - kFirstValueCode]
                                                                                : nullptr;
  }
  const Tslot* valueSlot(uint32_t code) const {
    return const_cast<Tflash_parser_data*>(this)->valueSlot(code);
  }
  // Named slot `index` (0 .. kNamedSlotCount - 1); null for other indexes.
  const Tslot* namedSlot(size_t index) const { return index < kNamedSlotCount ? &slots[index] : nullptr; }
  // The set's time (value-record slot 0's raw value) as Unix time.
  uint32_t time() const { return static_cast<uint32_t>(values[0].raw); }

  Tslot slots[kNamedSlotCount];    // named slots (see kNamedSlots)
  Tslot values[kValueSlotCount];   // value-record slots, index code - 128
  Tlist<Trawdata> rawdata;         // sensor mode data texts, in file order
};

#pragma pop_macro("slots")

class Txml_parser {
 public:
  Txml_parser() = default;
  Txml_parser(const Txml_parser&) = delete;
  Txml_parser& operator=(const Txml_parser&) = delete;

  // Empties the data sets, then reads the measures file at path: station_id
  // from the DOWNLOAD element, one data set per time element under DATA, in
  // file order. Returns 0 on success; 1 when the file cannot be read or is
  // not XML (no data sets then). A file without DOWNLOAD or DATA gives
  // station_id 0 or no data sets, and still succeeds.
  int load_measures(const char* path);

  // The same for the text of a measures file held in memory.
  int load_measures_text(const char* text);

  // Destroys the data sets.
  void clear() { sets_.clear(); }

  // The DATA element of the loaded document, or null.
  TxmlNode* data_node() const { return document_.findAbsolutePath("/DATA"); }

  // The first data set, or null when there is none.
  Tflash_parser_data* first_set() const { return sets_.at(0); }

  // The data sets in file order (owned by the parser).
  const Tlist<Tflash_parser_data>& sets() const { return sets_; }
  size_t set_count() const { return sets_.count(); }
  Tflash_parser_data* set_at(size_t index) const { return sets_.at(index); }

  // station_id of the loaded file's DOWNLOAD element (0 when none).
  uint32_t station_id() const { return station_id_; }

  // Parses an XML text and logs its element tree (myXMLdocument::dump).
  // Returns true when the text is not XML (nothing is logged then).
  bool dump_document(const char* text);

 private:
  // Builds the data sets from the loaded document.
  void readDocument();
  // Builds one data set from a time element and appends it.
  void readTimeElement(TxmlNode* time);

  myXMLdocument document_;          // the loaded measures file
  myXMLdocument dump_;              // the document of the last dump_document
  Tlist<Tflash_parser_data> sets_;  // data sets in file order
  uint32_t station_id_ = 0;         // DOWNLOAD station_id
};
