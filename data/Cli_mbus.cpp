// lumeda-cli "mbus" and "wmbus" commands.
#include "data/Cli_mbus.h"

#include <cstdio>

#include "core/Lib_cpp.h"
#include "core/My_string.h"
#include "data/Mbus_data.h"
#include "data/Wm_bus.h"

namespace {

// Smallest telegram that holds the CI field (byte 12).
constexpr size_t kTelegramHeader = 13;

// Gives the value of one hex digit of either case, or -1 so callers can reject any other
// character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only these four characters separate words; a comma or any other mark stays inside a word and
// makes it malformed.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int fail(const char* command, const std::string& error) {
  std::fprintf(stderr, "lumeda-cli %s: %s\n", command, error.c_str());
  return 2;
}

}  // namespace

// Each argument is cut into blank-separated words, and every word is checked whole before its
// bytes are added, so a word such as "0G" adds nothing; bytes from earlier words remain when a
// later word fails.
bool cli_parse_hex(int argc, char** argv, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  for (int a = 0; a < argc; ++a) {
    const char* text = argv != nullptr ? argv[a] : nullptr;
    if (text == nullptr) continue;
    size_t i = 0;
    while (text[i] != '\0') {
      if (isBlank(text[i])) {
        ++i;
        continue;
      }
      const size_t start = i;
      while (text[i] != '\0' && !isBlank(text[i])) ++i;
      const size_t length = i - start;
      // An odd-length word such as "D" or "681" cannot be split into pairs.
      bool ok = length % 2 == 0;
      for (size_t k = start; ok && k < i; ++k) ok = hexDigit(text[k]) >= 0;
      if (!ok) {
        Tmy_string word;
        // At most 40 characters of the word are quoted, which keeps the error line short.
        word.appendBytes(text + start, static_cast<int64_t>(length > 40 ? 40 : length));
        error = std::string("malformed hex text \"") + word.c_str() + "\" (pairs of hex digits expected)";
        return false;
      }
      for (size_t k = start; k < i; k += 2) {
        // The first digit is the high nibble: "ab" gives 0xAB.
        bytes.push_back(static_cast<uint8_t>(hexDigit(text[k]) << 4 | hexDigit(text[k + 1])));
      }
    }
  }
  // This is reached when there are no words at all or only blanks.
  if (bytes.empty()) {
    error = "no bytes given (usage: HEX, e.g. \"68 03 03 68 08 01 72 7B 16\")";
    return false;
  }
  return true;
}

int cli_mbus(int argc, char** argv) {
  std::vector<uint8_t> frame;
  std::string error;
  if (!cli_parse_hex(argc, argv, frame, error)) return fail("mbus", error);
  mbus_data data;
  decode_mbus(data, frame.data(), frame.size());
  if (data.invalid) return fail("mbus", "not an M-Bus long frame (68 L L 68 C A CI ... expected)");
  Tmy_string out;
  render_mbus(out, data);
  std::printf("%s\n", out.c_str());
  return 0;
}

int cli_wmbus(int argc, char** argv) {
  std::vector<uint8_t> telegram;
  std::string error;
  if (!cli_parse_hex(argc, argv, telegram, error)) return fail("wmbus", error);
  // The CI field at byte index 12 must be present, so a 12-byte telegram is refused.
  if (telegram.size() < kTelegramHeader) {
    return fail("wmbus", "telegram too short: " + std::to_string(telegram.size()) + " bytes, at least 13 needed");
  }
  Tmy_string out;
  telegram_summary_text(out, telegram.data(), telegram.size());
  std::printf("%s\n", out.c_str());
  return 0;
}
