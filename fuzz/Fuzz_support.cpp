/*
 * Helpers shared by the fuzz targets: reporting a finding and turning bytes or text into printable
 * report pieces. fuzzFinding prints one line and then either aborts or, in keep-going mode, goes
 * on while printing each signature only once. fuzzHex, fuzzUpperHex and fuzzExcerpt build the
 * texts such a report line carries.
 */
#include "fuzz/Fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

void fuzzFinding(const std::string& signature, const std::string& details) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  // The environment is read on every call, so the mode can differ between calls.
  const bool keepGoing = std::getenv("LUMEDA_FUZZ_KEEP_GOING") != nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  // In keep-going mode a repeated signature makes insert return false and the call returns
  // silently; otherwise nothing is recorded because the abort follows.
  if (keepGoing && !reported.insert(signature).second) return;
  std::fprintf(stderr, "FUZZ FINDING [%s] %s\n", signature.c_str(), details.c_str());
  // Flushing first makes the line reach stderr before abort ends the process.
  std::fflush(stderr);
  if (!keepGoing) std::abort();
}

std::string fuzzHex(const void* data, size_t size, size_t max) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  if (p == nullptr) return out;
  // With size 100 and max 96, 96 bytes give 192 digits plus "...", which the reserve of 2n+3
  // covers.
  const size_t n = size < max ? size : max;
  out.reserve(2 * n + 3);
  for (size_t k = 0; k < n; ++k) {
    out += kDigits[p[k] >> 4];
    out += kDigits[p[k] & 0x0F];
  }
  if (n < size) out += "...";
  return out;
}

std::string fuzzUpperHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string fuzzExcerpt(std::string_view text, size_t max) {
  std::string out;
  const size_t n = text.size() < max ? text.size() : max;
  for (size_t k = 0; k < n; ++k) {
    // The unsigned cast keeps bytes of 0x80 and above positive, so only 0x00 to 0x1F and 0x7F are
    // escaped.
    const auto c = static_cast<unsigned char>(text[k]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (n < text.size()) out += "...";
  return out;
}
