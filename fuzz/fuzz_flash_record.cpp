// Fuzz target: one flash record as received live from a device (a record
// read through the console or carried in a CRC wrapper), rendered for the
// log and the result display by parse_record.
//
// Input: the record bytes, code first.
//
// Checks: the rendering is well-formed XML 1.0 element content. A time
// record renders as the start tag of its time block (the block's rows
// follow in later lines), so an end tag is added to it before the check.
#include <cstring>
#include <string>

#include "core/Xml_check.h"
#include "data/Flash_parser.h"
#include "fuzz/Fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tflash_parser parser;
  Tmy_string out;
  parser.parse_record(out, data, size);
  std::string text(out.data(), out.length());
  if (text.compare(0, 6, "<time ") == 0) text += "</time>";
  const std::string error = xmlCheckContent(text);
  if (!error.empty()) {
    fuzzFinding("flash_record:xml", error + " in the record rendering \"" + fuzzExcerpt(text) + "\" (record " +
                                        fuzzHex(data, size) + ")");
  }
  if (parser.time_open()) {
    fuzzFinding("flash_record:time-open", "parse_record leaves a time block open (record " +
                                              fuzzHex(data, size) + ")");
  }
  return 0;
}
