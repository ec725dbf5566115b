// Fuzz target: the texts of the transaction records (JSON files written when
// a device has been programmed), with host, object and comment texts from
// outside.
//
// Input: serial number (4 bytes), time (4 bytes), the pass flag (1 byte),
// EUI (8 bytes) and key (16 bytes), then the host, object and comment texts
// separated by NUL bytes.
//
// Checks: both records are strict JSON of the documented shape; the
// numbers read back as the serial number and the time, the MAC and KEY as
// the upper-case hex of the EUI and the key, and the host, object and
// comment as the texts given (well-formed UTF-8 as it is, other bytes as
// their Latin-1 reading).
#include <string>
#include <vector>

#include "app/Transactions.h"
#include "fuzz/Fuzz_support.h"
#include "fuzz/Json_check.h"

namespace {

// A decimal text read modulo 2^32 (a leading '-' negates), or false.
bool decimal(const std::string& text, uint32_t& value) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  uint32_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  value = text[0] == '-' ? 0u - v : v;
  return true;
}

const Tjson_value* stringMember(const Tjson_value* object, const char* name) {
  const Tjson_value* m = object != nullptr ? object->member(name) : nullptr;
  return m != nullptr && m->kind == Tjson_value::Kind::kString ? m : nullptr;
}

// Checks one record; `content` names the members of content and their
// expected texts ("" name check only for SNR, done apart).
void checkRecord(const std::string& record, const char* type, const std::string& host, uint32_t now,
                 uint32_t serial, const std::vector<std::pair<const char*, std::string>>& content,
                 const std::string& input) {
  const std::string report = " (record \"" + fuzzExcerpt(record) + "\", input " + input + ")";
  Tjson_value json;
  const std::string error = jsonParse(record, json);
  if (!error.empty()) {
    fuzzFinding("transaction_record:json", error + report);
    return;
  }
  const Tjson_value* transaction = json.member("transaction");
  const Tjson_value* typeText = stringMember(transaction, "type");
  const Tjson_value* timestamp = stringMember(transaction, "timestamp");
  const Tjson_value* hostText = stringMember(transaction, "host");
  const Tjson_value* body = transaction != nullptr ? transaction->member("content") : nullptr;
  const Tjson_value* snr = stringMember(body, "SNR");
  uint32_t value = 0;
  bool same = typeText != nullptr && typeText->text == type && timestamp != nullptr &&
              decimal(timestamp->text, value) && value == now && hostText != nullptr &&
              hostText->text == jsonEscapedReading(host) && snr != nullptr && decimal(snr->text, value) &&
              value == serial;
  for (const auto& [name, text] : content) {
    const Tjson_value* m = stringMember(body, name);
    same = same && m != nullptr && m->text == text;
  }
  if (!same) fuzzFinding(std::string("transaction_record:members-") + type, "the record's members differ" + report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tfuzz_input in(data, size);
  const uint32_t serial = in.u32();
  const uint32_t now = in.u32();
  const bool pass = in.flag();
  const std::vector<uint8_t> eui = in.bytes(8);
  const std::vector<uint8_t> key = in.bytes(16);
  if (eui.size() < 8 || key.size() < 16) return 0;
  std::vector<std::string> texts(1);
  for (uint8_t b : in.rest()) {
    if (b == 0 && texts.size() < 3) {
      texts.emplace_back();
    } else if (b != 0) {
      texts.back().push_back(static_cast<char>(b));
    }
  }
  texts.resize(3);
  const std::string input = fuzzHex(data, size, 200);

  checkRecord(transactionKeyText(texts[0].c_str(), now, serial, eui.data(), key.data()), "device_SNR_MAC_KEY",
              texts[0], now, serial, {{"MAC", fuzzUpperHex(eui)}, {"KEY", fuzzUpperHex(key)}}, input);
  checkRecord(transactionActionText(texts[0].c_str(), now, serial, texts[1].c_str(), pass, texts[2].c_str()),
              "device_SNR_action", texts[0], now, serial,
              {{"object", jsonEscapedReading(texts[1])},
               {"result", pass ? "pass" : "fail"},
               {"comment", jsonEscapedReading(texts[2])}},
              input);
  return 0;
}
