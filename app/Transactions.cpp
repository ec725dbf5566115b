/*
 * Builds JSON transaction records as text and writes each one to its own file in a month folder
 * under the transaction folder. The two public writers read the host from the config file and take
 * the current time once. They pass both to the text builder and to writeRecord, so the file name
 * and the record carry the same host and timestamp. The folder setting is guarded by a mutex. The
 * record counter is atomic and is advanced before any folder or file work, so a failed write still
 * uses up a number.
 */
#include "app/Transactions.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/Json_text.h"
#include "core/Lib_cpp_os.h"
#include "core/Lib_time.h"

namespace {

std::atomic<uint32_t> gCounter{0};  // number of the next record
std::mutex gFolderMutex;            // guards gFolder
std::string gFolder;                // chosen folder; "" = the default


// The host as a part of a file name: separators and control characters
// become '_'; an empty or dot-only name becomes "undef".
std::string fileNamePart(const std::string& host) {
  // The dots check runs after the replacement, so a host such as "a/" does not count as dots only.
  // "", "." and ".." fall back to undef, so the name can never be the month folder itself or its
  // parent.
  std::string out = host;
  bool onlyDots = true;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 32 || u == 127) c = '_';
    if (c != '.') onlyDots = false;
  }
  if (out.empty() || onlyDots) return TRANSACTION_HOST_UNDEFINED;
  return out;
}

// The common head of both record kinds.
void appendHead(Tmy_string& text, const char* type, const char* host, uint32_t now) {
  text.append("{\"transaction\":{\"type\":\"%s\"", type);
  text.append(",\"timestamp\":\"%u\"", now);
  text.append(",\"host\":\"");
  if (host != nullptr) appendJsonEscaped(text, host, strlen(host));
  text.append("\"");
  text.append(",\"content\":{");
}

// Writes one record for now; see write_transaction_key.
std::string writeRecord(uint32_t serial, const std::string& host, uint32_t now, const std::string& text) {
  // The counter is advanced before the folder is made, so a failed write leaves a gap in the
  // numbers.
  const uint32_t counter = gCounter.fetch_add(1);
  const Tcalendar local = unixToCalendar(now, Tcalendar_mode::kLocal);
  Tmy_string month;
  month.format("%04d%02d", local.year, local.month);
  const std::string folder = transactionFolder() + "/" + month.c_str();
  // A nonzero result from makeDirectories means the month folder could not be made; the caller
  // gets "" and no file is created.
  if (makeDirectories(folder.c_str())) return "";
  // Only the file name uses the sanitised host; the record text keeps the raw one. For example, an
  // empty host from "host=" gives a name starting with undef_ while the record's host is "".
  Tmy_string name;
  name.format("%s_%u_", fileNamePart(host), serial);
  name.append("%u_%u.trans", now, counter);
  const std::string path = folder + "/" + name.c_str();
  // "wb" replaces any file of the same name; the counter in the name keeps names apart within one
  // run.
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return "";
  // Both the write and the close are checked, because buffered data may only fail to reach the
  // file when it is closed. Either failure returns "", though the file opened here stays in place.
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = fclose(file) == 0;
  if (!written || !closed) return "";
  return path;
}

}  // namespace

void resetTransactionCounter() { gCounter.store(0); }

uint32_t transactionCounter() { return gCounter.load(); }

void setTransactionFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  gFolder = folder != nullptr ? folder : "";
}

std::string transactionFolder() {
  {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    // An empty setting means the default. That default is mapped outside the lock, since it does
    // not depend on gFolder.
    if (!gFolder.empty()) return gFolder;
  }
  return mapPath(TRANSACTION_FOLDER_DEFAULT);
}

std::string transactionHost() {
  const std::string path = transactionFolder() + "/" + TRANSACTION_CONFIG_FILE;
  Tmy_string content;
  // A nonzero result from loadFile, such as for a missing file, gives undef.
  if (content.loadFile(path.c_str())) return TRANSACTION_HOST_UNDEFINED;
  const std::string text(content.data(), content.length());
  size_t start = 0;
  // The condition uses <= so that a last line without a line end is still read. For "host=b", end
  // becomes 6 and the whole text is the line, so "b" is returned. Text ending in '\n' gets a final
  // empty line that never matches.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    static constexpr char kKey[] = "host=";
    constexpr size_t kKeyLength = sizeof(kKey) - 1;
    bool match = line.size() >= kKeyLength;
    for (size_t i = 0; match && i < kKeyLength; ++i) {
      char c = line[i];
      // Only the five key characters are lowercased, so "HoSt=a=b c" yields "a=b c" with its case
      // and its later '=' kept.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == kKey[i];
    }
    // The first matching line wins, and its value may be empty.
    if (match) return line.substr(kKeyLength);
    start = end + 1;
  }
  return TRANSACTION_HOST_UNDEFINED;
}

std::string transactionKeyText(const char* host, uint32_t now, uint32_t serial, const uint8_t* eui,
                               const uint8_t* key) {
  // Null eui or key are read from this zero table. Its 16 bytes cover both the 8-byte EUI and the
  // 16-byte key.
  static const uint8_t kZeros[16] = {};
  Tmy_string text;
  appendHead(text, "device_SNR_MAC_KEY", host, now);
  text.append("\"SNR\":\"%u\"", serial);
  text.append(",\"MAC\":\"");
  text.appendHex(eui != nullptr ? eui : kZeros, 8);
  text.append("\"");
  text.append(",\"KEY\":\"");
  text.appendHex(key != nullptr ? key : kZeros, 16);
  text.append("\"");
  // Closes content, transaction and the outer object.
  text.append("}}}");
  return std::string(text.data(), text.length());
}

std::string transactionActionText(const char* host, uint32_t now, uint32_t serial, const char* object,
                                  bool pass, const char* comment) {
  Tmy_string text;
  appendHead(text, "device_SNR_action", host, now);
  text.append("\"SNR\":\"%u\"", serial);
  text.append(",\"object\":");
  text.append("\"");
  if (object != nullptr) appendJsonEscaped(text, object, strlen(object));
  text.append("\"");
  text.append(",\"result\":");
  text.append(pass ? "\"pass\"" : "\"fail\"");
  text.append(",\"comment\":");
  text.append("\"");
  if (comment != nullptr) appendJsonEscaped(text, comment, strlen(comment));
  text.append("\"");
  text.append("}}}");
  return std::string(text.data(), text.length());
}

std::string write_transaction_key(uint32_t serial, const uint8_t* eui, const uint8_t* key) {
  const std::string host = transactionHost();
  const uint32_t now = nowUnix();
  return writeRecord(serial, host, now, transactionKeyText(host.c_str(), now, serial, eui, key));
}

std::string write_transaction_action(uint32_t serial, const char* object, bool pass, const char* comment) {
  const std::string host = transactionHost();
  const uint32_t now = nowUnix();
  return writeRecord(serial, host, now, transactionActionText(host.c_str(), now, serial, object, pass, comment));
}

