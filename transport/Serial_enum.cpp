/*
 * Lists the serial ports that have an entry with a device link in a sysfs tty class folder and a
 * node in a dev folder. It orders them, numbers them from 1 up to MAX_PORT, and reads USB
 * descriptor text for those under a USB device. port(), devicePath(), resolve() and portNumber()
 * only read the tables that enumerate() fills, so they find nothing until it has run. serialEnum()
 * builds one instance on first use, with folders taken from the environment.
 */
#include "transport/Serial_enum.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A port's place in the numbering order.
struct Candidate {
  int group;           // 0 ttyS, 1 ttyUSB, 2 ttyACM, 3 others
  std::string prefix;  // the name without its trailing digits
  long number;         // the trailing number, -1 when none
  std::string name;    // the full entry name
};

// Order: group, then prefix, then number, then name; ttyUSB10, ttyS1, ttyUSB2 and ttyACM0 sort as
// ttyS1, ttyUSB2, ttyUSB10, ttyACM0.
bool operator<(const Candidate& a, const Candidate& b) {
  if (a.group != b.group) return a.group < b.group;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.number != b.number) return a.number < b.number;
  return a.name < b.name;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The entry itself exists (a link counts even when it leads nowhere readable).
bool entryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Reads the first number of a small sysfs file; false when unreadable or not
// a number.
bool readNumber(const std::string& path, long& value) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  char text[32] = {};
  // At most 31 bytes are read, leaving room for the terminator.
  size_t n = fread(text, 1, sizeof(text) - 1, f);
  fclose(f);
  text[n] = '\0';
  char* end = nullptr;
  value = strtol(text, &end, 10);
  // The result is true only when strtol consumed at least one character; "4\n" gives 4.
  return end != text;
}

// "ttyUSB10" gives prefix "ttyUSB", number 10, group 1; "console" gives number -1, group 3.
Candidate describe(const std::string& name) {
  Candidate c;
  c.name = name;
  size_t digits = name.size();
  while (digits > 0 && isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  c.prefix = name.substr(0, digits);
  c.number = -1;
  // Up to nine digits always fit in a long; a longer run keeps number -1.
  if (digits < name.size() && name.size() - digits <= 9) c.number = strtol(name.c_str() + digits, nullptr, 10);
  if (c.prefix == "ttyS") c.group = 0;
  else if (c.prefix == "ttyUSB") c.group = 1;
  else if (c.prefix == "ttyACM") c.group = 2;
  else c.group = 3;
  return c;
}

// The canonical absolute path of an existing file or folder, "" when it
// cannot be resolved.
std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return "";
  return resolved;
}

// The first line of a small sysfs text file, made safe to show (see
// Tserial_port_info); "" when unreadable.
std::string readText(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return "";
  char buffer[1024];
  // Only the first 1024 bytes are read, and only their first line is kept.
  const size_t n = fread(buffer, 1, sizeof(buffer), f);
  fclose(f);
  std::string text(buffer, n);
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  if (text.size() > Tserial_port_info::kMaxText) {
    size_t cut = Tserial_port_info::kMaxText;
    // Never end inside a UTF-8 sequence: back up to the start of the
    // character the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Control bytes and DEL become '?'; bytes of 0x80 and up are kept, so UTF-8 text survives.
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}

// The USB device above a tty entry (see the header), "" when there is none.
std::string usbDeviceFolder(const std::string& entry, const std::string& root) {
  if (root.empty()) return "";
  // Starting from the resolved device link, up to five folders are tried, from the device itself
  // upward. The walk stops on leaving root; the '/' check keeps a root of "/sys" from matching
  // "/sys2".
  std::string folder = canonical(entry + "/device");
  for (int level = 0; level <= 4 && !folder.empty(); ++level) {
    if (folder.size() <= root.size() || folder.compare(0, root.size(), root) != 0 || folder[root.size()] != '/') break;
    if (exists(folder + "/idVendor")) return folder;
    folder.resize(folder.rfind('/'));
  }
  return "";
}

}  // namespace

std::string Tserial_port_info::summary() const {
  std::string text = devicePath;
  if (!usb) return text;
  std::string adapter = product;
  if (!serial.empty()) adapter += (adapter.empty() ? "serial " : ", serial ") + serial;
  std::string origin = manufacturer;
  if (!vendorId.empty() || !productId.empty()) {
    origin += (origin.empty() ? "USB " : ", USB ") + vendorId + ":" + productId;
  }
  if (!adapter.empty()) text += ": " + adapter;
  if (!origin.empty()) text += (adapter.empty() ? ": " : " ") + std::string("(") + origin + ")";
  return text;
}

// The sysfs root is derived by dropping trailing slashes and a "/class/tty" suffix:
// "/sys/class/tty/" gives "/sys". A folder without the suffix is used as the root itself.
Tserial_enum::Tserial_enum(std::string ttyClassDir, std::string devDir)
    : ttyClassDir_(std::move(ttyClassDir)), devDir_(std::move(devDir)) {
  static const std::string kClassTty = "/class/tty";
  std::string folder = ttyClassDir_;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.size() > kClassTty.size() &&
      folder.compare(folder.size() - kClassTty.size(), kClassTty.size(), kClassTty) == 0) {
    folder.resize(folder.size() - kClassTty.size());
  }
  sysfsRoot_ = folder;
}

Tserial_enum Tserial_enum::underSysfs(const std::string& sysfsRoot, std::string devDir) {
  return Tserial_enum(sysfsRoot + "/class/tty", std::move(devDir));
}

int Tserial_enum::enumerate() {
  // Everything is cleared first, so a folder that cannot be opened leaves no ports.
  for (auto& p : paths_) p.clear();
  count_ = 0;
  ports_.clear();

  std::vector<Candidate> found;
  DIR* dir = opendir(ttyClassDir_.c_str());
  if (dir == nullptr) return 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    std::string base = ttyClassDir_ + "/" + name;
    if (!entryExists(base + "/device")) continue;
    if (!exists(devDir_ + "/" + name)) continue;
    long type = 0;
    bool hasType = readNumber(base + "/type", type);
    // A type of zero or less is skipped. A ttyS entry without a readable type is skipped too;
    // other names without one are kept.
    if (hasType && type <= 0) continue;
    if (!hasType && name.compare(0, 4, "ttyS") == 0) continue;
    found.push_back(describe(name));
  }
  closedir(dir);

  std::sort(found.begin(), found.end());
  // The root is made canonical once, so it can be compared with the canonical device paths in
  // usbDeviceFolder().
  const std::string root = canonical(sysfsRoot_);
  for (const Candidate& c : found) {
    // Ports beyond MAX_PORT in sorted order get no number and are left out.
    if (count_ >= MAX_PORT) break;
    ++count_;
    // paths_ is indexed by port number, starting at 1.
    paths_[count_] = devDir_ + "/" + c.name;

    Tserial_port_info info;
    info.number = count_;
    info.name = c.name;
    info.devicePath = paths_[count_];
    const std::string usb = usbDeviceFolder(ttyClassDir_ + "/" + c.name, root);
    if (!usb.empty()) {
      info.usb = true;
      info.vendorId = readText(usb + "/idVendor");
      info.productId = readText(usb + "/idProduct");
      info.manufacturer = readText(usb + "/manufacturer");
      info.product = readText(usb + "/product");
      info.serial = readText(usb + "/serial");
    }
    ports_.push_back(std::move(info));
  }
  return count_;
}

const Tserial_port_info* Tserial_enum::port(int n) const {
  if (!isPresent(n)) return nullptr;
  // Numbers run 1..count_ with no gaps and ports_ is filled in the same order, so port n sits at
  // n-1.
  return &ports_[static_cast<size_t>(n - 1)];
}

bool Tserial_enum::isPresent(int n) const { return n >= 1 && n <= MAX_PORT && !paths_[n].empty(); }

std::string Tserial_enum::devicePath(int n) const { return isPresent(n) ? paths_[n] : std::string(); }

std::string Tserial_enum::resolve(const char* name) const {
  if (name == nullptr) return "";
  // An absolute path is returned as given, whether or not it was enumerated.
  if (name[0] == '/') return name;
  const char* p = name;
  if (strncmp(p, "\\\\.\\", 4) == 0) p += 4;
  if (strncasecmp(p, "com", 3) != 0) return "";
  p += 3;
  size_t len = strlen(p);
  if (len == 0 || len > 3 || p[0] == '0') return "";
  int n = 0;
  for (size_t i = 0; i < len; ++i) {
    if (!isdigit(static_cast<unsigned char>(p[i]))) return "";
    n = n * 10 + (p[i] - '0');
  }
  return devicePath(n);
}

int Tserial_enum::portNumber(const std::string& devicePath) const {
  if (devicePath.empty()) return 0;
  // Exact string match against each numbered path; 0 means none.
  for (int n = 1; n <= MAX_PORT; ++n) {
    if (paths_[n] == devicePath) return n;
  }
  return 0;
}

Tserial_enum& serialEnum() {
  // The instance is built once, on the first call, with C++ thread-safe static initialisation.
  // Non-empty environment values replace the default sysfs and dev folders.
  static Tserial_enum instance = [] {
    const char* sysfs = getenv("LUMEDA_SYSFS_ROOT");
    const char* dev = getenv("LUMEDA_DEV_DIR");
    const std::string devDir = dev != nullptr && *dev != '\0' ? dev : "/dev";
    if (sysfs != nullptr && *sysfs != '\0') return Tserial_enum::underSysfs(sysfs, devDir);
    return Tserial_enum("/sys/class/tty", devDir);
  }();
  return instance;
}
