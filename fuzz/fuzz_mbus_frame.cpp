// Fuzz target: a wired M-Bus long frame, as the decoder gets it from a flash
// record (code 196) or from the command line's hex text.
//
// Input: the frame bytes. The same bytes are also read as the hex text of
// "lumeda-cli mbus" (one argument per line) and, when that text is
// well-formed, the frame it gives is checked too.
//
// Checks: the decoder keeps an exact copy of at most 270 bytes; every
// interpreted record lies inside the kept frame, after the data header, in
// frame order; an invalid frame has no records; the attribute text is
// well-formed XML 1.0 inside a start tag; a hex text that is refused gets a
// one-line error.
#include <cstring>
#include <string>
#include <vector>

#include "core/Xml_check.h"
#include "data/Cli_mbus.h"
#include "data/Mbus_data.h"
#include "fuzz/Fuzz_support.h"

namespace {

constexpr size_t kFirstRecord = 19;  // offset of the first data record of a CI 0x72 frame

void checkFrame(const uint8_t* frame, size_t size) {
  mbus_data data;
  decode_mbus(data, frame, size);
  const std::string input = fuzzHex(frame, size);

  const size_t kept = size < kMbusMaxFrame ? size : kMbusMaxFrame;
  if (data.length != kept || (kept > 0 && std::memcmp(data.frame, frame, kept) != 0)) {
    fuzzFinding("mbus_frame:copy", "decode_mbus keeps " + std::to_string(data.length) + " bytes of " +
                                       std::to_string(size) + " (frame " + input + ")");
  }
  if (data.invalid && (!data.records.empty() || !data.lines.empty())) {
    fuzzFinding("mbus_frame:invalid-with-records", "an invalid frame has decoded records (frame " + input + ")");
  }
  size_t previousEnd = kFirstRecord;
  size_t previousIndex = 0;
  for (size_t k = 0; k < data.records.size(); ++k) {
    const mbus_record& r = data.records[k];
    if (r.position < previousEnd || r.length == 0 || r.position + r.length > data.length ||
        (k > 0 && r.index <= previousIndex) || r.quantity == nullptr) {
      fuzzFinding("mbus_frame:record-bounds",
                  "record " + std::to_string(k) + " at " + std::to_string(r.position) + " length " +
                      std::to_string(r.length) + " index " + std::to_string(r.index) + " in a frame of " +
                      std::to_string(data.length) + " bytes (frame " + input + ")");
    }
    previousEnd = r.position + r.length;
    previousIndex = r.index;
  }

  Tmy_string text;
  render_mbus(text, data);
  const std::string error = xmlCheckAttributes(std::string_view(text.data(), text.length()));
  if (!error.empty()) {
    fuzzFinding("mbus_frame:xml", error + " in the M-Bus attributes \"" +
                                      fuzzExcerpt(std::string_view(text.data(), text.length())) + "\" (frame " +
                                      input + ")");
  }
}

// The input as the command line's hex text: one argument per line, each cut
// at a NUL byte as an argument would be.
void checkHexText(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments(1);
  for (size_t k = 0; k < size; ++k) {
    if (data[k] == '\n') {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[k]));
    }
  }
  std::vector<char*> argv;
  for (std::string& a : arguments) {
    a.resize(std::strlen(a.c_str()));
    argv.push_back(a.data());
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (cli_parse_hex(static_cast<int>(argv.size()), argv.data(), bytes, error)) {
    checkFrame(bytes.data(), bytes.size());
  } else if (error.empty() || error.find('\n') != std::string::npos) {
    fuzzFinding("mbus_frame:hex-error", "refused hex text without a one-line error: \"" + fuzzExcerpt(error) +
                                            "\" (text " + fuzzHex(data, size) + ")");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkFrame(data, size);
  checkHexText(data, size);
  return 0;
}
