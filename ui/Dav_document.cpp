/*
 * Builds the DAV LoRa setup document as text and checks the key texts the operator typed.
 * dav_build_setup_document appends every line through line(), which sets the indentation with
 * tabs, and passes each key text through keyText, which writes an over-long text as empty and
 * escapes any other with attributeText. Captions, digit counts and the all-zero rule of the six
 * keys come from one table, indexed by the Tdav_key value, that dav_key_limit, dav_key_hint and
 * dav_key_problem all read. The document's limit and the limit a problem text reports are
 * therefore the same number. Lengths and positions are counted in UTF-8 characters, not bytes.
 */
#include "ui/Dav_document.h"

#include <algorithm>

#include "core/Lib_cpp.h"

namespace {

// One line: `tabs` tab characters, the text, a line feed.
void line(std::string& out, int tabs, const std::string& text = std::string()) {
  // Callers pass 0 to 5 tabs; with the default empty text this writes a line of tabs only, which
  // gives the layout its blank lines.
  out.append(static_cast<size_t>(tabs), '\t');
  out += text;
  out += '\n';
}

std::string pluses(size_t n) { return std::string(n, '+'); }

// An attribute value as typed, made safe for a double-quoted XML attribute.
std::string attributeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Tab, line feed and carriage return become numeric references because an XML parser turns a
    // literal one inside an attribute value into a blank.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: {
        // Other bytes below 0x20 are not allowed in XML 1.0 and become '?'; bytes from 0x80 up
        // pass unchanged, so UTF-8 sequences stay whole.
        const unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 ? '?' : c;
        break;
      }
    }
  }
  return out;
}

// The key as written: the text when it fits its limit, else empty.
std::string keyText(Tdav_key key, const std::string& text) {
  // The limit is compared against the typed text, not the escaped one: "A&" counts 2 characters
  // and is written as "A&amp;".
  return dav_character_count(text) <= dav_key_limit(key) ? attributeText(text) : std::string();
}

// What LoRaWAN expects of each key.
struct Tkey_rule {
  const char* caption;  // the edit's caption
  size_t minDigits;     // fewest hexadecimal digits
  size_t maxDigits;     // most hexadecimal digits (also the document limit)
  bool nonZero;         // a key of all zeros is refused
};

// The key's underlying value is the index, so the rows must stay in the order of the Tdav_key
// enumerators, and an added key needs a row here.
const Tkey_rule& rule(Tdav_key key) {
  static const Tkey_rule kRules[] = {
      {"AppEUI", 16, 16, false}, {"AppKey", 32, 32, true},  {"netID", 1, 8, false},
      {"DevAddr", 8, 8, false},  {"NwkSKey", 32, 32, true}, {"AppSKey", 32, 32, true},
  };
  return kRules[static_cast<size_t>(key)];
}

// "16 hexadecimal digits", "1 to 8 hexadecimal digits", with ", not all
// zeros" for keys.
std::string expectation(const Tkey_rule& r) {
  // AppKey gives "32 hexadecimal digits, not all zeros"; netID gives "1 to 8 hexadecimal digits".
  std::string text = r.minDigits == r.maxDigits ? std::to_string(r.maxDigits)
                                                : std::to_string(r.minDigits) + " to " + std::to_string(r.maxDigits);
  text += " hexadecimal digits";
  if (r.nonZero) text += ", not all zeros";
  return text;
}

// The UTF-8 character starting at byte `at`, for naming it.
std::string characterAt(const std::string& text, size_t at) {
  // Moves past continuation bytes (10xxxxxx) so that a multi-byte character is named whole; "é"
  // starting at byte 3 takes bytes 3 and 4.
  size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  const std::string c = text.substr(at, end - at);
  if (c == " ") return "a blank";
  if (c == "\t") return "a tab";
  // A single control byte is named by kind rather than quoted, so the message stays printable.
  if (c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x20) return "a control character";
  return "\"" + c + "\"";
}

}  // namespace

int32_t dav_interval_seconds(int itemIndex) {
  static constexpr int32_t kSeconds[] = {86400, 43200, 3600, 900};
  if (itemIndex < 0 || itemIndex >= 4) return 3600;
  return kSeconds[itemIndex];
}

uint32_t dav_filter_number(const std::string& text) {
  uint32_t value = 0;
  // value starts at 0, so an empty or non-numeric text gives 0, and a length of 0 leaves its
  // filter row out of the document.
  parseUnsigned(text.c_str(), value);  // stops at the first other character, keeping what it read
  return value;
}

size_t dav_character_count(const std::string& text) {
  // Counts every byte that is not a continuation byte: "AB" gives 2, and the two-byte "é" gives 1.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

const char* dav_key_caption(Tdav_key key) { return rule(key).caption; }

size_t dav_key_limit(Tdav_key key) { return rule(key).maxDigits; }

std::string dav_key_hint(Tdav_key key) {
  const Tkey_rule& r = rule(key);
  return std::string(r.caption) + ": " + expectation(r);
}

std::string dav_key_problem(Tdav_key key, const std::string& text) {
  // An untouched edit reports no problem, and the document then writes an empty value for it.
  if (text.empty()) return "";
  const Tkey_rule& r = rule(key);
  std::string reasons;
  const auto add = [&](const std::string& reason) { reasons += (reasons.empty() ? "" : "; ") + reason; };

  size_t position = 0;  // characters seen, 1-based when naming one
  for (size_t at = 0; at < text.size(); ++at) {
    // Continuation bytes are skipped so that positions count characters. The loop stops at the
    // first bad character, so "12 4" reports only "a blank at position 3".
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    ++position;
    if (!isHexDigit(text[at])) {
      add(characterAt(text, at) + " at position " + std::to_string(position) + " is not a hexadecimal digit");
      break;
    }
  }
  const size_t characters = dav_character_count(text);
  // The length is checked even after a bad character, so both reasons can appear, joined by "; ".
  // A 33-character AppKey adds "it has 33 characters, so it is written empty", because the limit
  // equals maxDigits.
  if (characters < r.minDigits || characters > r.maxDigits) {
    std::string reason = "it has " + std::to_string(characters) + (characters == 1 ? " character" : " characters");
    if (characters > dav_key_limit(key)) reason += ", so it is written empty";
    add(reason);
  }
  // The all-zero test runs only when no other reason was found, so an AppKey of "00" reports its
  // length rather than its zeros.
  if (reasons.empty() && r.nonZero && text.find_first_not_of('0') == std::string::npos) add("it is all zeros");
  if (reasons.empty()) return "";
  // For AppKey "00" this returns "AppKey must be 32 hexadecimal digits, not all zeros: it has 2
  // characters.".
  return std::string(r.caption) + " must be " + expectation(r) + ": " + reasons + ".";
}

std::string dav_build_setup_document(const Tdav_page_texts& t) {
  const int32_t interval = dav_interval_seconds(t.intervalItem);
  const std::string mbusComment = "<!-- " + pluses(29) + " M-BUS PARAMETERS " + pluses(29) + " --> ";
  // The padded comment is appended only to the opening tags of blocks 2 and 5; blocks 3 and 4 end
  // their tag with a single blank instead.
  const std::string addressBlocks = "  <!--  mbus addresses in blocks 2,3,4,5  -->" + std::string(9, ' ');
  std::string out;

  line(out, 0, "<?xml version='1.0' encoding='utf-8' ?>");
  line(out, 0, "<SETUP>");
  line(out, 1, "<PATH_DATA_BIN   path=\"c:\\korvalune\\data_bin\"/>");
  line(out, 1, "<PATH_DATA_XML   path=\"c:\\korvalune\\data_xml\"/>");
  line(out, 1, "<PATH_STATUS_LOG path=\"c:\\korvalune\\lumeda_basicstatus_log\"/>");
  line(out, 1, "<STATIONS>");
  line(out, 2, "<!-- " + pluses(64) + " -->");
  line(out, 2, "<STATION id=\"499\" version=\"qdlg32\">");

  // Block 0: system control and the read-out interval.
  line(out, 2, "<CONFIGURATION value=\"0\">");
  line(out, 3, "<SYSCTRL acq_enabled=\"on\" acq_automatic=\"off\"  acq_dump=\"on\"  flash_store=\"off\"");
  line(out, 4, "gsm_enabled=\"on\" gsm_call=\"on\" gprs=\"on\"");
  line(out, 4, "time_zone=\"2\"/>");
  line(out, 3, "<ACQ_INTERVAL value=\"" + std::to_string(interval) + "\" />");
  line(out, 2, "</CONFIGURATION>");

  // Block 1: the acquisition sequence that reads the meter over M-Bus.
  line(out, 3, mbusComment);
  line(out, 3, "<CONFIGURATION value=\"1\"> ");
  line(out, 4, "<ACQUISITION_SEQUENCE  value=\"0\">");
  line(out, 5, "<TIMEOUT       value=\"3\"/> ");
  line(out, 5, "<WAIT          timeout=\"2\" />");
  line(out, 5);
  line(out, 5, "<CONFIG32      module=\"33\" parameter_number=\"0\" value=\"1\" /> <!--  init for LoRa, header_main=1 -->");
  line(out, 5, "<!-- ACQ32          header=\"160\" module=\"0\" channel=\"21\" -->  <!-- Vbat -->");
  line(out, 5);
  line(out, 5, "<ACTION32      module=\"0\" and=\"2\" or=\"1\" />\t<!-- switch on M-BUS interface -->");
  line(out, 5, "<WAIT          timeout=\"3\" />");
  line(out, 4);
  line(out, 5, "<CONFIG32      module=\"23\" parameter_number=\"0\" byte0=\"1\" byte1=\"6\" byte2=\"15\" byte3=\"0\" />\t");
  line(out, 5, "<!--   byte0   0=primary address, 1=secondary address (SNR) ");
  line(out, 5, "       byte1   3=interface 3  (QDLG-19-F, QDLG-30),  6=interface 6 (Radio Link)");
  line(out, 5, "       byte2   device address or snr index");
  line(out, 5, "-->");
  line(out, 5);
  line(out, 5, "<CONFIG32      module=\"23\" parameter_number=\"4\" byte0=\"100\" />\t");
  line(out, 5, "<!--   byte0   protocole");
  line(out, 5, "-->");
  line(out, 5);
  line(out, 5, "<ACQ32         module=\"23\" header=\"196\" channel=\"103\"/>  "
               "<!-- read device, and apply filter 1 with DAV format -->");
  line(out, 5);
  line(out, 5, "<ACTION32      module=\"0\" and=\"2\" or=\"0\" />\t<!-- switch off M-BUS interface -->");
  line(out, 5);
  line(out, 5, "<WAIT          timeout=\"10\" />");
  line(out, 5);
  line(out, 5, "<ACTION32      module=\"0\" and=\"50\" or=\"6\" />\t<!-- start COM in 0 to 23 seconds -->");
  line(out, 4, "</ACQUISITION_SEQUENCE>");
  line(out, 3, "</CONFIGURATION>");

  // Blocks 2 to 4: the M-Bus address list.
  line(out, 3, mbusComment);
  line(out, 3, "<CONFIGURATION value=\"2\">" + addressBlocks);
  line(out, 4, "<SNR_TEXT index=\"15\" hexa=\"FFFFFFFF\"/> ");
  line(out, 3, "</CONFIGURATION>");
  line(out, 3, mbusComment);
  line(out, 3, "<CONFIGURATION value=\"3\"> ");
  line(out, 3, "</CONFIGURATION>");
  line(out, 3, mbusComment);
  line(out, 3, "<CONFIGURATION value=\"4\"> ");
  line(out, 3, "</CONFIGURATION>");

  // Block 5: the filter blocks of the rows whose length is not 0.
  line(out, 3, mbusComment);
  line(out, 3, "<CONFIGURATION value=\"5\">" + addressBlocks);
  line(out, 3);
  line(out, 4, "<!-- " + pluses(15) + " DAV Configuration " + pluses(17) + " -->");
  line(out, 3);
  line(out, 4, "<M_BUS_FILTER index=\"1\">");
  // Rows are read in order 1 to 5, and rows of length 0 are skipped wherever they are. With
  // lengths "4", "0", "2", two FILTER_BLOCK lines are written, taking their positions from rows 1
  // and 3.
  for (int row = 0; row < Tdav_page_texts::kFilterRows; ++row) {
    const uint32_t length = dav_filter_number(t.filterLength[static_cast<size_t>(row)]);
    if (length == 0) continue;
    const uint32_t position = dav_filter_number(t.filterPosition[static_cast<size_t>(row)]);
    line(out, 5, "<FILTER_BLOCK header=\"200\" position=\"" + std::to_string(position) + "\" length=\"" +
                     std::to_string(length) + "\"/>  ");
  }
  line(out, 4, "</M_BUS_FILTER>");
  line(out, 4);
  line(out, 3, "</CONFIGURATION>");

  // Block 6: transmission interval, activation mode and keys.
  line(out, 3, "<!-- " + pluses(27) + " -->");
  line(out, 3, "<CONFIGURATION value=\"6\">");
  line(out, 4, "<GSM_INTERVAL value=\"" + std::to_string(interval) + "\" />");
  line(out, 4);
  // OTAA writes only AppEUI and AppKey, while ABP writes netID, DevAddr, NwkSKey and AppSKey, so
  // the key texts of the mode that is not chosen never reach the document.
  if (t.otaa) {
    line(out, 4, "<COM_CONFIG  option_radio_OTAA=\"1\" gsm_interval_random=\"0\" option_radio_control=\"LRW12\"/>");
    line(out, 4, "<RADIO_CONFIG  send_confirmed=\"0\"  ack_postpone=\"none\" ");
    line(out, 5, " AppEUI_hex=\"" + keyText(Tdav_key::kAppEui, t.appEui) + "\"");
    line(out, 5, "/>");
    line(out, 5);
    line(out, 4, "<APPKEY value_hex=\"" + keyText(Tdav_key::kAppKey, t.appKey) + "\"/>");
  } else {
    line(out, 4, "<COM_CONFIG  option_radio_OTAA=\"0\" gsm_interval_random=\"0\" option_radio_control=\"LRW12\"/>");
    line(out, 4, "<RADIO_CONFIG send_confirmed=\"0\"  ack_postpone=\"none\" ");
    line(out, 5, "netID_hex=\"" + keyText(Tdav_key::kNetId, t.netId) + "\" ");
    line(out, 5, "devAddr_hex=\"" + keyText(Tdav_key::kDevAddr, t.devAddr) + "\" ");
    line(out, 5, "nwkSkey_hex=\"" + keyText(Tdav_key::kNwkSKey, t.nwkSKey) + "\"");
    line(out, 5, "appSkey_hex=\"" + keyText(Tdav_key::kAppSKey, t.appSKey) + "\"");
    line(out, 5, "/>");
    line(out, 5);
  }
  // Both branches end in the same closing lines, so the document stays well nested whichever mode
  // was chosen.
  line(out, 3, "</CONFIGURATION>");
  line(out, 2, "</STATION>");
  line(out, 2, "<!-- " + pluses(64) + " -->");
  line(out, 1, "</STATIONS>");
  line(out, 0, "</SETUP>");
  return out;
}
