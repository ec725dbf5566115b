// Fuzz target: a download file (an optional <DOWNLOAD .../> header, then the
// raw flash bytes) decoded into a measures file, and that measures file read
// back as the main window and the data display read it.
//
// Input: the download file.
//
// Checks: a header that is accepted gives a measures file that is
// well-formed XML 1.0; the measures reader accepts it, finds the header's
// station id, one data set per time record in the stream, and each set's
// time as the record gave it.
#include <string>
#include <vector>

#include "core/Xml_check.h"
#include "data/Flash_parser.h"
#include "data/Xml_parser.h"
#include "fuzz/Fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tflash_parser parser;
  std::vector<uint32_t> times;  // value of every time record rendered, in order
  parser.set_value_observer([&](uint8_t code, uint32_t raw) {
    if (code == kFlashTimeRecord) times.push_back(raw);
  });
  std::string measures;
  const Tflash_parser::Tresult result = parser.decode_download_image(data, size, measures);
  const std::string input = fuzzHex(data, size);
  if (result != Tflash_parser::Tresult::kOk) {
    if (result != Tflash_parser::Tresult::kHeaderRefused || !measures.empty()) {
      fuzzFinding("download_file:result", "decode_download_image gives result " +
                                              std::to_string(static_cast<int>(result)) + " with " +
                                              std::to_string(measures.size()) + " bytes (file " + input + ")");
    }
    return 0;
  }

  const std::string error = xmlCheckDocument(measures);
  if (!error.empty()) {
    fuzzFinding("download_file:xml", error + " in the measures file \"" + fuzzExcerpt(measures) + "\" (file " +
                                         input + ")");
    return 0;
  }

  Txml_parser reader;
  if (reader.load_measures_text(measures.c_str()) != 0) {
    fuzzFinding("download_file:unreadable", "the measures reader refuses \"" + fuzzExcerpt(measures) +
                                                "\" (file " + input + ")");
    return 0;
  }
  if (reader.station_id() != parser.station_id()) {
    fuzzFinding("download_file:station-id",
                "the header's station_id " + std::to_string(parser.station_id()) + " reads back as " +
                    std::to_string(reader.station_id()) + " from \"" + fuzzExcerpt(measures, 300) + "\" (file " +
                    input + ")");
  }
  if (reader.set_count() != times.size()) {
    fuzzFinding("download_file:sets", std::to_string(times.size()) + " time records read back as " +
                                          std::to_string(reader.set_count()) + " data sets (file " + input + ")");
    return 0;
  }
  for (size_t k = 0; k < times.size(); ++k) {
    const Tflash_parser_data* set = reader.set_at(k);
    if (set == nullptr || set->time() != times[k]) {
      fuzzFinding("download_file:time", "time record " + std::to_string(k) + " (" + std::to_string(times[k]) +
                                            ") reads back as " +
                                            std::to_string(set != nullptr ? set->time() : 0) + " (file " + input +
                                            ")");
    }
  }
  return 0;
}
