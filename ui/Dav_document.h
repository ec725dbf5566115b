// The setup document of the DAV LoRa page, and the checks of its key texts.
//
// The page hands its texts over in a Tdav_page_texts; dav_build_setup_document
// turns them into the one-station setup document that the master encodes
// into the probe's configuration memory (station 499: system control and
// interval in block 0, the M-Bus acquisition sequence in block 1, the SNR
// list in block 2, the M-Bus filter blocks in block 5, the LoRaWAN activation
// and keys in block 6). The document is written line by line in a fixed
// layout, tabs, blanks and comments included, so that a document written by
// this program always reads the same.
//
// Nothing here depends on the window toolkit; texts are UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The page's texts as the operator left them.
struct Tdav_page_texts {
  static constexpr int kFilterRows = 5;

  int intervalItem = 0;  // interval item: 0 "1 Tag", 1 "12 Stunden", 2 "1 Stunde", 3 "15 minutes"; -1 none
  std::array<std::string, kFilterRows> filterPosition{"0", "0", "0", "0", "0"};  // "Position" of rows 1..5
  std::array<std::string, kFilterRows> filterLength{"0", "0", "0", "0", "0"};    // "Length" of rows 1..5
  bool otaa = true;      // OTAA checked (false: ABP)
  std::string appEui;    // ed_dav_appeui
  std::string appKey;    // ed_dav_appkey
  std::string netId;     // ed_dav_netid
  std::string devAddr;   // ed_dav_devaddr
  std::string nwkSKey;   // ed_dav_nwkskey
  std::string appSKey;   // ed_dav_appskey
};

// Seconds of an interval item: 86400, 43200, 3600, 900 for items 0..3;
// 3600 for any other index (no item selected, or a typed text).
int32_t dav_interval_seconds(int itemIndex);

// A filter position or length: an unsigned decimal number; blanks, tabs and
// '+' are skipped, any other character ends the number, an empty text is 0.
uint32_t dav_filter_number(const std::string& text);

// The document, lines ended by a line feed. Filter rows whose length reads
// as 0 are left out. The interval goes to ACQ_INTERVAL and GSM_INTERVAL.
// Each key text is written as typed when it has at most its limit of
// characters (dav_key_limit), and as an empty value when it has more; the
// characters that XML gives a meaning (& < > ") are written as references
// and control characters other than tab, line feed and carriage return as
// '?', so that any text still gives a readable document.
std::string dav_build_setup_document(const Tdav_page_texts& texts);

// The six key edits.
enum class Tdav_key : uint8_t { kAppEui, kAppKey, kNetId, kDevAddr, kNwkSKey, kAppSKey };
constexpr std::array<Tdav_key, 6> kDavKeys{Tdav_key::kAppEui,  Tdav_key::kAppKey,  Tdav_key::kNetId,
                                           Tdav_key::kDevAddr, Tdav_key::kNwkSKey, Tdav_key::kAppSKey};

// The edit's caption ("AppEUI").
const char* dav_key_caption(Tdav_key key);
// Characters written to the document (16 for AppEUI, 32 for the 128-bit
// keys, 8 for netID and DevAddr); a longer text is written empty.
size_t dav_key_limit(Tdav_key key);
// What LoRaWAN expects of the key, for its tooltip: "AppEUI: 16 hexadecimal
// digits".
std::string dav_key_hint(Tdav_key key);
// Why the text is not what LoRaWAN expects, "" when it is, or when it is
// empty: AppEUI 16 hexadecimal digits; AppKey, NwkSKey and AppSKey 32
// hexadecimal digits, not all zeros; DevAddr 8; netID 1 to 8. The text
// names the first character that is not a hexadecimal digit and its
// position, the number of characters when it is wrong (and that a text
// over the limit is written empty), or an all-zero key.
std::string dav_key_problem(Tdav_key key, const std::string& text);

// Characters of a UTF-8 text (bytes that do not continue a sequence).
size_t dav_character_count(const std::string& text);
