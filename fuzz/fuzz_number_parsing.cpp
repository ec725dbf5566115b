// Fuzz target: the number parsers and binary field readers of core/Lib_cpp.h,
// which read every number of the setup file, the measures file and the
// command line.
//
// Input: byte 0 gives maxChars ((signed) byte % 24; 0 or less: no limit)
// and the size of the hexToBytes buffer (byte 1 % 40); the rest, up to its
// first NUL byte, is the text.
//
// Checks, against models of the documented rules: parseInt, parseUnsigned,
// parseHex (value and failure flag), hexToBytes (bytes and count, into a
// buffer of exactly the size given), parseDouble against the C library's
// correctly rounded strtod for texts of the documented number form;
// numbers printed with the program's formatter read back to the same value
// (%d, %u, %X, %.17g); checkDigit, hasValidCheckDigit and the BCD readers.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/My_string.h"
#include "fuzz/Fuzz_support.h"

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only called on characters that isHex accepts; any other character would fall through to the
// upper-case branch.
uint32_t hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return static_cast<uint32_t>(c - 'A' + 10);
}

// parseInt (signedInt) and parseUnsigned as documented.
bool modelDecimal(const char* text, bool signedInt, int maxChars, uint32_t& magnitude, bool& negative) {
  // The return value is the failure flag. The magnitude keeps the low 32 bits even after an
  // overflow, and the overflow flag stays set. For example, "4294967296" sets over, and magnitude
  // wraps to 0.
  magnitude = 0;
  negative = false;
  bool over = false;
  int count = 0;
  for (const char* p = text; *p != '\0'; ++p, ++count) {
    // maxChars counts every character read, blanks and signs included. So maxChars 3 on " 12345"
    // reads only " 12".
    if (maxChars > 0 && count >= maxChars) break;
    const char c = *p;
    // Blanks are skipped anywhere, even between digits, so "1 2" gives 12.
    if (c == ' ' || c == '\t') continue;
    // A '+' clears an earlier '-', so the last sign wins: "-+5" gives 5. In unsigned mode a '-' is
    // not a sign and ends the parse as a failure.
    if (c == '+') {
      negative = false;
      continue;
    }
    if (c == '-' && signedInt) {
      negative = true;
      continue;
    }
    // The first other character fails the parse, and the digits read so far stay in magnitude.
    if (c < '0' || c > '9') return true;
    const uint64_t next = static_cast<uint64_t>(magnitude) * 10 + static_cast<uint64_t>(c - '0');
    if (next > 0xFFFFFFFFu) over = true;
    magnitude = static_cast<uint32_t>(next);
  }
  return over;
}

void checkIntegers(const char* text, int maxChars, const std::string& report) {
  uint32_t magnitude;
  bool negative;
  const bool intFails = modelDecimal(text, true, maxChars, magnitude, negative);
  // Negation is done in unsigned arithmetic and then cast. A magnitude of 2147483648 with a '-'
  // becomes INT32_MIN, and larger magnitudes wrap the same way.
  const int32_t intValue = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  // The seed 12345 is compared too. So the check requires parseInt to store the modelled value
  // even when it fails, and a parser that leaves its output untouched is caught.
  int32_t i = 12345;
  const bool intResult = parseInt(text, i, maxChars);
  if (intResult != intFails || i != intValue) {
    fuzzFinding("number_parsing:int", "parseInt gives " + std::to_string(i) + (intResult ? " (failed)" : "") +
                                          ", the rules give " + std::to_string(intValue) +
                                          (intFails ? " (failed)" : "") + report);
  }

  // The same model without signed mode, so '-' counts as a non-digit here.
  const bool unsignedFails = modelDecimal(text, false, maxChars, magnitude, negative);
  uint32_t u = 12345;
  const bool unsignedResult = parseUnsigned(text, u, maxChars);
  if (unsignedResult != unsignedFails || u != magnitude) {
    fuzzFinding("number_parsing:unsigned", "parseUnsigned gives " + std::to_string(u) +
                                               (unsignedResult ? " (failed)" : "") + ", the rules give " +
                                               std::to_string(magnitude) + (unsignedFails ? " (failed)" : "") + report);
  }

  // The hex model skips no blanks or signs. A non-hex character marks failure but the loop goes
  // on, adding a 0 digit. Overflow wraps silently. For example, "1G2" gives 0x102 and failed, and
  // an empty text gives 0 with no failure.
  uint32_t hexModel = 0;
  bool hexFails = false;
  int count = 0;
  for (const char* p = text; *p != '\0' && (maxChars <= 0 || count < maxChars); ++p, ++count) {
    if (!isHex(*p)) hexFails = true;
    hexModel = hexModel * 16 + (isHex(*p) ? hexValue(*p) : 0);
  }
  uint32_t h = 12345;
  const bool hexResult = parseHex(text, h, maxChars);
  if (hexResult != hexFails || h != hexModel) {
    fuzzFinding("number_parsing:hex", "parseHex gives " + std::to_string(h) + (hexResult ? " (failed)" : "") +
                                          ", the rules give " + std::to_string(hexModel) +
                                          (hexFails ? " (failed)" : "") + report);
  }
}

void checkHexToBytes(const char* text, size_t max, const std::string& report) {
  // Non-hex characters are skipped, each pair of hex digits makes one byte, and an odd trailing
  // digit is dropped. For example, "a-b c" gives the single byte 0xAB. The result is then cut to
  // max bytes.
  std::vector<uint8_t> model;
  int pending = -1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!isHex(*p)) continue;
    if (pending < 0) {
      pending = static_cast<int>(hexValue(*p));
    } else {
      model.push_back(static_cast<uint8_t>(pending << 4 | static_cast<int>(hexValue(*p))));
      pending = -1;
    }
  }
  if (model.size() > max) model.resize(max);
  // The buffer is exactly max bytes long, so a write past the given size lands outside the
  // allocation; max 0 still allocates one byte.
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[max > 0 ? max : 1]);
  const size_t n = hexToBytes(max > 0 ? buffer.get() : buffer.get(), text, max);
  if (n != model.size() || (n > 0 && std::memcmp(buffer.get(), model.data(), n) != 0)) {
    // The report prints at most max bytes of the buffer, even when the returned count is larger.
    fuzzFinding("number_parsing:hex-bytes", "hexToBytes gives " + fuzzHex(buffer.get(), n <= max ? n : max) +
                                                ", the rules give " + fuzzHex(model.data(), model.size()) + report);
  }
}

// The text without blanks, when it has the documented number form
// [sign] digits [. digits] [e|E [sign] digits].
bool plainNumber(const char* text, std::string& compact) {
  // Blanks are dropped anywhere, so "1 .5" is judged as "1.5". A digit is required before and
  // after the point, so ".5" and "5." are not plain.
  compact.clear();
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t') compact += *p;
  }
  size_t i = 0;
  auto digits = [&] {
    const size_t first = i;
    while (i < compact.size() && compact[i] >= '0' && compact[i] <= '9') ++i;
    return i > first;
  };
  if (i < compact.size() && (compact[i] == '+' || compact[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < compact.size() && compact[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < compact.size() && (compact[i] == 'e' || compact[i] == 'E')) {
    ++i;
    if (i < compact.size() && (compact[i] == '+' || compact[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == compact.size();
}

void checkDouble(const char* text, const std::string& report) {
  double value = 12345;
  // parseDouble runs on every text, but its result is compared only for plain-number texts.
  const bool failed = parseDouble(text, value);
  std::string compact;
  if (!plainNumber(text, compact)) return;
  errno = 0;
  const double expected = std::strtod(compact.c_str(), nullptr);
  const bool range = errno == ERANGE;
  // ERANGE with a finite result means underflow, which is skipped. ERANGE with infinity, as for
  // "1e400", means parseDouble must fail and still give that infinity.
  if (range && !std::isinf(expected)) return;  // underflow: the rules leave subnormals open
  const bool expectFail = range;
  const bool sameValue = value == expected || (std::isnan(value) && std::isnan(expected));
  // The sign bit is compared separately, so "-0" read as +0 is a finding even though the two
  // compare equal.
  if (failed != expectFail || !sameValue || std::signbit(value) != std::signbit(expected)) {
    char both[96];
    std::snprintf(both, sizeof both, "%.17g%s, strtod gives %.17g", value, failed ? " (failed)" : "", expected);
    // A zero of the wrong sign is reported on its own: it prints as "-0"
    // or "0" and its IEEE bits differ, but it compares equal.
    const bool onlySign = failed == expectFail && sameValue;
    fuzzFinding(onlySign ? "number_parsing:double-zero-sign" : "number_parsing:double",
                std::string("parseDouble of \"") + fuzzExcerpt(text) + "\" gives " + both + report);
  }
}

void checkPrintedNumbers(Tfuzz_input& in) {
  // The first four input bytes, which are also the option bytes and the start of the text in the
  // main reader.
  const uint32_t bits = in.u32();
  Tmy_string text;
  int32_t i = 0;
  text.format("%d", static_cast<int32_t>(bits));
  // A true return from the parsers means failure, the same as in the models.
  if (parseInt(text.c_str(), i) || i != static_cast<int32_t>(bits)) {
    fuzzFinding("number_parsing:int-round-trip", "\"" + std::string(text.c_str()) + "\" reads as " + std::to_string(i));
  }
  uint32_t u = 0;
  text.format("%u", bits);
  if (parseUnsigned(text.c_str(), u) || u != bits) {
    fuzzFinding("number_parsing:unsigned-round-trip", "\"" + std::string(text.c_str()) + "\" reads as " + std::to_string(u));
  }
  text.format("%X", bits);
  if (parseHex(text.c_str(), u) || u != bits) {
    fuzzFinding("number_parsing:hex-round-trip", "\"" + std::string(text.c_str()) + "\" reads as " + std::to_string(u));
  }
  // The high word reuses the bits above, and the low word is the next four bytes.
  const uint64_t doubleBits = static_cast<uint64_t>(bits) << 32 | in.u32();
  double d;
  std::memcpy(&d, &doubleBits, sizeof d);
  // Only finite values that are zero or at least the smallest normal double are tried; subnormals
  // are left out, as in checkDouble. Seventeen significant digits are enough to print a double
  // exactly.
  if (std::isfinite(d) && (d == 0 || std::fabs(d) >= 2.2250738585072014e-308)) {
    text.format("%.17g", d);
    double back = 0;
    if (parseDouble(text.c_str(), back) || back != d) {
      char shown[64];
      std::snprintf(shown, sizeof shown, "%.17g", back);
      fuzzFinding("number_parsing:double-round-trip", "\"" + std::string(text.c_str()) + "\" reads as " + shown);
    }
  }
}

void checkDigits(Tfuzz_input& in) {
  const uint64_t n = in.u64();
  // The check digit covers the low nine decimal digits, weighted 3, 1, 3 and so on starting from
  // the units digit. For example, n=12 gives 2·3+1·1=7 and expects 3, and n=1 expects 7.
  uint64_t low = n % 1000000000u;
  uint32_t sum = 0;
  for (int position = 0; position < 9; ++position) {
    sum += static_cast<uint32_t>(low % 10) * (position % 2 == 0 ? 3u : 1u);
    low /= 10;
  }
  const uint32_t expected = (10 - sum % 10) % 10;
  if (checkDigit(n) != expected) {
    fuzzFinding("number_parsing:check-digit", "checkDigit(" + std::to_string(n) + ") is " +
                                                  std::to_string(checkDigit(n)) + ", the rule gives " +
                                                  std::to_string(expected));
  }
  // hasValidCheckDigit must agree with the last digit being checkDigit of the digits before it.
  if (hasValidCheckDigit(n) != (n % 10 == checkDigit(n / 10))) {
    fuzzFinding("number_parsing:valid-check-digit", "hasValidCheckDigit(" + std::to_string(n) + ") disagrees");
  }
  const std::vector<uint8_t> b = in.bytes(4);
  // bytes(4) can return fewer bytes on a short input; then the BCD check is skipped.
  if (b.size() == 4) {
    uint32_t be = 0;
    uint32_t le = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Nibbles above 9 count as 9 in the model, so 0x3F reads as 39. The BE reading takes b[0] as
      // most significant, and LE takes b[3]. For example, 12 34 56 78 gives 12345678 and 78563412.
      const uint32_t high = std::min<uint32_t>(b[k] >> 4, 9);
      const uint32_t lowDigit = std::min<uint32_t>(b[k] & 15, 9);
      be = be * 100 + high * 10 + lowDigit;
      const uint8_t r = b[3 - k];
      le = le * 100 + std::min<uint32_t>(r >> 4, 9) * 10 + std::min<uint32_t>(r & 15, 9);
    }
    if (bcdToIntBE(b.data()) != be || bcdToIntLE(b.data()) != le) {
      fuzzFinding("number_parsing:bcd", "BCD " + fuzzHex(b.data(), 4) + " reads as " +
                                            std::to_string(bcdToIntBE(b.data())) + " / " +
                                            std::to_string(bcdToIntLE(b.data())));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tfuzz_input in(data, size);
  // The byte is cast to signed, so 0xE9 is -23, which gives -23 and no limit. Values run from -23
  // to 23.
  const int maxChars = static_cast<int8_t>(in.byte()) % 24;
  const size_t max = in.byte() % 40;
  // A second reader starts again at byte 0, so the printed-number and digit checks use the same
  // bytes as the options and the text.
  Tfuzz_input numbers(data, size);
  checkPrintedNumbers(numbers);
  checkDigits(numbers);

  // The text starts after the two option bytes and is cut at its first NUL by c_str.
  const std::vector<uint8_t> rest = in.rest();
  const std::string text(rest.begin(), rest.end());
  const char* t = text.c_str();
  const std::string report = " for \"" + fuzzExcerpt(std::string_view(t)) + "\" (maxChars " +
                             std::to_string(maxChars) + ")";
  checkIntegers(t, maxChars, report);
  checkHexToBytes(t, max, report);
  checkDouble(t, report);
  return 0;
}
