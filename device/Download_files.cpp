/*
 * Builds the names, header text and paths of a download's temporary and result files, and creates
 * them. createDownloadTempFile makes the folder and an empty temporary file.
 * writeDownloadResultFile then writes the header and copies the temporary file's bytes after it.
 * Both functions return true on failure and log it.
 */
#include "device/Download_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "core/Lib_cpp_os.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "core/My_string.h"

namespace {

// Bytes copied from the temporary file per read.
constexpr size_t kCopyChunk = 512;

}  // namespace

// For example, "COM3:" gives "tmpCOM3_.bin" and a null name gives "tmp.bin".
std::string downloadTempFileName(const char* linkName) {
  std::string link = linkName != nullptr ? linkName : "";
  for (char& c : link) {
    if (c == ':' || c == '/' || c == '\\') c = '_';
  }
  return "tmp" + link + ".bin";
}

std::string downloadResultFileName(uint32_t stationId, uint32_t timestamp) {
  const Tcalendar when = unixToCalendar(timestamp, Tcalendar_mode::kLocal);
  Tmy_string name;
  name.format("download_%08u_%04d%02d%02d%02d%02d%02d.bin", stationId, when.year, when.month, when.day, when.hour,
              when.minute, when.second);
  return name.c_str();
}

std::string downloadResultHeader(const Tdownload_header& header) {
  Tmy_string text;
  text.format("<DOWNLOAD timestamp=\"%u\" station_id=\"%u\" download_address=\"%u\" download_size=\"%u\"",
              header.timestamp, header.stationId, header.start, header.size);
  text.append(" status=\"%s\"", header.status.c_str());
  // The address after the range, in the device's 32-bit address arithmetic.
  const uint32_t next = header.start + header.size;
  text.append(" next_download_address=\"%u\"/>", next);
  return std::string(text.data(), text.length());
}

std::string downloadFilePath(const char* pathBin, const char* fileName) {
  const std::string folder = mapPath(pathBin);
  const std::string name = fileName != nullptr ? fileName : "";
  // Four bytes beyond the two texts leave room for a separator and the terminator. When joinPath
  // returns 0, the bare file name is used instead.
  std::vector<char> buffer(folder.size() + name.size() + 4);
  if (joinPath(buffer.data(), buffer.size(), folder.c_str(), name.c_str()) == 0) return name;
  return buffer.data();
}

bool createDownloadTempFile(const char* pathBin, const char* linkName, std::string& path) {
  const std::string folder = mapPath(pathBin);
  path = downloadFilePath(pathBin, downloadTempFileName(linkName).c_str());
  // An empty folder text skips directory creation. A true result from makeDirectories counts as
  // failure.
  bool failed = !folder.empty() && makeDirectories(folder.c_str());
  if (!failed) {
    // "wb" truncates a temporary file left over from an earlier operation.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
      failed = true;
    } else if (std::fclose(file) != 0) {
      failed = true;
    }
  }
  if (failed) print_message2("ERROR : unable to create temporary download file \"%s\"", path.c_str());
  return failed;
}

bool writeDownloadResultFile(const char* resultPath, const char* tempPath, const Tdownload_header& header) {
  const char* result = resultPath != nullptr ? resultPath : "";
  const char* temp = tempPath != nullptr ? tempPath : "";
  FILE* in = std::fopen(temp, "rb");
  if (in == nullptr) {
    print_message2("ERROR : unable to read temporary download file \"%s\"", temp);
    return true;
  }
  FILE* out = std::fopen(result, "wb");
  if (out == nullptr) {
    print_message2("ERROR : unable to create result file \"%s\"", result);
    std::fclose(in);
    return true;
  }
  // Only a regular file is removed after a failure (never a device such as
  // /dev/full).
  struct stat info {};
  // The file type is read from the open stream before anything is written.
  const bool regular = fstat(fileno(out), &info) == 0 && S_ISREG(info.st_mode);
  const std::string text = downloadResultHeader(header);
  bool failed = std::fwrite(text.data(), 1, text.size(), out) != text.size();
  uint8_t chunk[kCopyChunk];
  // A read shorter than 512 bytes ends the copy, and ferror separates a read error from end of
  // file. A 1100-byte temporary file is read as 512, 512 and then 76 bytes.
  while (!failed) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, in);
    if (n > 0 && std::fwrite(chunk, 1, n, out) != n) failed = true;
    if (n < sizeof chunk) {
      if (std::ferror(in)) failed = true;
      break;
    }
  }
  std::fclose(in);
  // Buffered bytes are flushed at fclose, so its failure also marks the write as failed.
  if (std::fclose(out) != 0) failed = true;
  if (failed) {
    print_message2("ERROR : unable to write result file \"%s\"", result);
    if (regular) std::remove(result);
  }
  return failed;
}
