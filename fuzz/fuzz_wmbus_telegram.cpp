// Fuzz target: a wireless M-Bus telegram as a receiver hands it over (frame
// format A, CRC blocks still present, possibly followed by the signal
// strength byte), the payload of channel data records 64..95.
//
// Input: the telegram bytes.
//
// Checks: the summary copies at most min(count, 255, announced length)
// bytes exactly; the summary attributes are well-formed XML 1.0 inside a
// start tag; descrambling writes only the bytes it is given, leaves the
// header (bytes 0..16) and the CRC positions untouched, and descrambling
// twice gives the telegram back (the key stream depends on bytes 2..15
// only).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/Xml_check.h"
#include "data/Wm_bus.h"
#include "fuzz/Fuzz_support.h"

namespace {

bool isCrcPosition(size_t i) {
  return i == 28 || i == 29 || i == 46 || i == 47 || i == 64 || i == 65 || i == 82 || i == 83;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzzHex(data, size);

  T_wm_bus_message message;
  summarize_telegram(message, data, size);
  size_t expected = std::min(size, kWmbusMaxTelegram);
  if (size > 0) expected = std::min(expected, wmbus_total_length(data[0]));
  if (message.length != expected || (expected > 0 && std::memcmp(message.telegram, data, expected) != 0) ||
      message.manufacturer_name == nullptr) {
    fuzzFinding("wmbus_telegram:copy", "summary keeps " + std::to_string(message.length) + " bytes, " +
                                           std::to_string(expected) + " expected (telegram " + input + ")");
  }

  Tmy_string text;
  telegram_summary_text(text, data, size);
  const std::string error = xmlCheckAttributes(std::string_view(text.data(), text.length()));
  if (!error.empty()) {
    fuzzFinding("wmbus_telegram:xml", error + " in the telegram summary \"" +
                                          fuzzExcerpt(std::string_view(text.data(), text.length())) +
                                          "\" (telegram " + input + ")");
  }

  // Buffers of exactly the bytes handled, so a write beyond them is seen.
  const size_t n = std::min(size, kWmbusMaxTelegram);
  const std::unique_ptr<uint8_t[]> once(new uint8_t[n > 0 ? n : 1]);
  const std::unique_ptr<uint8_t[]> twice(new uint8_t[n > 0 ? n : 1]);
  const int variant = descramble(once.get(), data, n);
  if (variant < 0 || variant > 3) {
    fuzzFinding("wmbus_telegram:variant", "descramble returns variant " + std::to_string(variant) +
                                              " (telegram " + input + ")");
  }
  for (size_t i = 0; i < n; ++i) {
    if ((i < 17 || isCrcPosition(i)) && once[i] != data[i]) {
      fuzzFinding("wmbus_telegram:descramble-header",
                  "descramble changes byte " + std::to_string(i) + " (telegram " + input + ")");
    }
  }
  descramble(twice.get(), once.get(), n);
  if (n > 0 && std::memcmp(twice.get(), data, n) != 0) {
    fuzzFinding("wmbus_telegram:descramble-twice",
                "descrambling twice does not give the telegram back (telegram " + input + ")");
  }
  return 0;
}
