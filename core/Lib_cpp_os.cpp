/*
 * Wraps POSIX calls for file sizes, path tests, folder creation, the working and home directories,
 * drive-letter path mapping and random seeding. None of them throws; a failure shows as a true
 * return, an empty result or -1. makeDirectories and mapPath share the rule that both '/' and '\'
 * separate path segments. mapPath builds on homeDirectory, and seedRandomGenerator falls back from
 * osRandomBytes to mixing clocks and the process id. The local helpers use stat, which follows
 * symbolic links, so a link to a folder counts as a folder.
 */
#include "core/Lib_cpp_os.h"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when path names an existing folder.
bool isFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True when something (of any kind) exists at path.
bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

int64_t fileSize(FILE* file) {
  if (file == nullptr) return -1;
  // The position is saved first and restored after measuring, so a caller reading sequentially
  // keeps its place; a failed restore also gives -1.
  const off_t position = ftello(file);
  if (position < 0) return -1;
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file);
  if (fseeko(file, position, SEEK_SET) != 0) return -1;
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

bool isAbsolutePath(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  if (isSeparator(text[0])) return true;
  // text[0] is not NUL here, so text[1] exists. Any first character followed by ':' counts, digits
  // included, whereas mapPath requires an ASCII letter.
  return text[1] == ':';
}

bool makeDirectories(const char* path) {
  if (path == nullptr) return true;
  std::string prefix;
  if (isSeparator(path[0])) prefix = "/";
  bool failed = false;
  size_t i = 0;
  while (path[i] != '\0') {
    while (isSeparator(path[i])) ++i;
    const size_t start = i;
    while (path[i] != '\0' && !isSeparator(path[i])) ++i;
    if (i == start) break;  // only separators were left
    // No join separator is added while prefix is only the root "/", giving "/a" rather than "//a".
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    prefix.append(path + start, i - start);
    if (isFolder(prefix)) continue;
    if (exists(prefix)) {
      failed = true;  // a file stands where a folder is needed
      break;
    }
    // EEXIST with a folder in place is accepted because another process may create the same folder
    // between the stat checks and mkdir.
    if (mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && isFolder(prefix))) {
      failed = true;
      break;
    }
  }
  return failed;
}

bool currentDirectory(std::string& out) {
  out.clear();
  // The buffer starts at 512 bytes and doubles on ERANGE up to 1 MiB. Any other error, or reaching
  // the cap, returns true with out left empty by the clear above.
  std::vector<char> buffer(512);
  while (true) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      out = buffer.data();
      return false;
    }
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return true;
    buffer.resize(buffer.size() * 2);
  }
}

size_t joinPath(char* buffer, size_t size, const char* a, const char* b) {
  if (buffer == nullptr) return 0;
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  const size_t lengthA = std::strlen(a);
  const size_t lengthB = std::strlen(b);
  // This reserves room for a possibly added '/' and the NUL: "abc" + "de" needs 3 + 2 + 2 = 7 <
  // size, so size 7 is refused and size 8 gives "abc/de" (6).
  if (lengthA + lengthB + 2 >= size) {
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  std::string joined(a, lengthA);
  if (lengthA == 0) {
    joined.assign(b, lengthB);
  } else {
    const bool aEnds = isSeparator(a[lengthA - 1]);
    // For an empty b this reads its NUL, which is no separator, so "data" + "" gives "data/".
    const bool bBegins = isSeparator(b[0]);
    if (aEnds && bBegins) {
      joined.append(b + 1, lengthB - 1);
    } else {
      if (!aEnds && !bBegins) joined.push_back('/');
      joined.append(b, lengthB);
    }
  }
  std::memcpy(buffer, joined.c_str(), joined.size() + 1);
  return joined.size();
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  // sysconf may report no limit (-1), and 16384 bytes is then used. The loop below doubles the
  // buffer on ERANGE up to 1 MiB.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (true) {
    const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // found stays null when the user has no entry; that case and any other error give "".
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) return "";
    return found->pw_dir;
  }
}

std::string mapPath(const char* text) {
  if (text == nullptr) return "";
  if (!(isAsciiLetter(text[0]) && text[1] == ':')) {
    std::string result(text);
    for (char& c : result) {
      if (c == '\\') c = '/';
    }
    return result;
  }
  std::string result = homeDirectory();
  for (const char* p = text + 2; *p != '\0'; ++p) {
    const char c = (*p == '\\') ? '/' : *p;
    if (c == '/') {
      // A separator right after a '/' is dropped. This collapses runs and avoids doubling after a
      // home that ends in '/': with home "/", c:\x gives "/x".
      if (!result.empty() && result.back() == '/') continue;
    } else if (p == text + 2 && !result.empty() && result.back() != '/') {
      result.push_back('/');  // "c:x" is relative to the drive root
    }
    result.push_back(c);
  }
  return result;
}

bool osRandomBytes(uint8_t* buffer, size_t length) {
  // Length 0 is tested before the buffer, so a null buffer with nothing to fill succeeds.
  if (length == 0) return false;
  if (buffer == nullptr) return true;
  size_t done = 0;
  while (done < length) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes at done and retries on EINTR.
    const ssize_t n = getrandom(buffer + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    done += static_cast<size_t>(n);
  }
  return false;
}

unsigned seedRandomGenerator() {
  unsigned seed = 0;
  if (osRandomBytes(reinterpret_cast<uint8_t*>(&seed), sizeof seed)) {
    const auto ns = std::chrono::steady_clock::now().time_since_epoch().count() ^
                    std::chrono::system_clock::now().time_since_epoch().count();
    // The 64-bit tick count is folded into 32 bits, and the process id is shifted up so that it
    // also changes the seed.
    seed = static_cast<unsigned>(ns) ^ static_cast<unsigned>(ns >> 32) ^ (static_cast<unsigned>(getpid()) << 16);
  }
  std::srand(seed);
  return seed;
}
