// bench_decode: decoding speed of flash downloads and M-Bus frames.
//
// Builds a download file of realistic records (time blocks, value records,
// short and long records of every family, M-Bus and wireless M-Bus records),
// decodes it into a measures file, then decodes and renders 100 000
// generated M-Bus long frames. Prints, besides progress lines:
//   flash-parse MB/s=<number>                 the file of the size asked for
//   mbus frames/s=<number>                    generated heat meter frames
// then
//   flash-parse size=1MiB MB/s=<number>       download file to measures file
//   flash-parse size=16MiB MB/s=<number>      (best of a few runs each)
//   flash-ref MB/s=<number>                   a plain snprintf writer of the
//                                             same 16 MiB record stream, for
//                                             scale
//   load size=<n>MiB ms=<number> ms/MiB=<number>   Tmy_string::loadFile of
//                                             4, 16 and 32 MiB, each in a
//                                             fresh process: linear when
//                                             ms/MiB stays the same
//   mbus-real frames/s=<number>               the real frames of
//                                             <shared>/testdata/mbus/frames
//   decode peak-rss-MB=<number> file-MB=<number>   peak resident memory of a
//                                             process that only decodes the
//                                             16 MiB file (MB = 10^6 bytes)
// Run by hand on a release build: build/bench_decode [size in MiB]. The
// shared data folder is the one beside the source tree, or
// $LUMEDA_SHARED_DIR.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/My_string.h"
#include "data/Flash_parser.h"
#include "data/Mbus_data.h"
#include "sim/Flash_generator.h"

namespace {

namespace fs = std::filesystem;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool writeFile(const std::string& path, const Tflash_bytes& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

// A download file of `mebibytes` MiB of generated flash, written at path.
// Returns its size, 0 on failure.
size_t writeDownload(const std::string& path, size_t mebibytes) {
  Tflash_generator_options options;
  options.seed = 2019;
  options.size = mebibytes << 20;
  const Tflash_bytes file = downloadFile(1551441600, 4711, 0, generateFlash(options));
  return writeFile(path, file) ? file.size() : 0;
}

// Seconds to decode the download file at path into a measures file in dir;
// negative on failure.
double decodeSeconds(const std::string& dir, const std::string& path) {
  Tflash_parser parser;
  char measures[600];
  const auto start = std::chrono::steady_clock::now();
  const int result = parser.parse_download_file(dir.c_str(), path.c_str(), measures, sizeof measures);
  const double seconds = secondsSince(start);
  return result == 0 ? seconds : -1.0;
}

// Best rate in MB/s of `runs` decodes of a file of `bytes` bytes.
double bestDecodeRate(const std::string& dir, const std::string& path, size_t bytes, int runs) {
  double best = 0;
  for (int k = 0; k < runs; ++k) {
    const double seconds = decodeSeconds(dir, path);
    if (seconds <= 0) return 0;
    best = std::max(best, static_cast<double>(bytes) / 1e6 / seconds);
  }
  return best;
}

// The reference writer: the record stream of a download file written as
// measures lines the plain C way (one snprintf per line, bytes in hex from a
// table, buffered stdio), without the parser's layouts. Returns seconds,
// negative on failure.
double referenceSeconds(const std::string& downloadPath, const std::string& outPath) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto start = std::chrono::steady_clock::now();
  FILE* in = std::fopen(downloadPath.c_str(), "rb");
  if (in == nullptr) return -1;
  std::vector<uint8_t> data;
  {
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    data.resize(size > 0 ? static_cast<size_t>(size) : 0);
    const size_t n = std::fread(data.data(), 1, data.size(), in);
    data.resize(n);
    std::fclose(in);
  }
  FILE* out = std::fopen(outPath.c_str(), "wb");
  if (out == nullptr) return -1;
  std::vector<char> outBuffer(1 << 18);
  setvbuf(out, outBuffer.data(), _IOFBF, outBuffer.size());
  size_t at = 0;
  if (!data.empty() && data[0] == '<') {
    const auto end = std::find(data.begin(), data.end(), '>');
    at = static_cast<size_t>(end - data.begin()) + 1;
  }
  std::fputs("<?xml version='1.0' encoding='utf-8' ?>\r\n<FLASH_CONTENT>\r\n<DATA>\r\n", out);
  char line[256];
  std::vector<char> hex;
  bool open = false;
  while (at < data.size()) {
    const uint8_t code = data[at];
    if (code == 0x00 || code >= 0xE0) break;
    size_t header = 1;
    size_t L = 4;
    if (code < 0x80) {
      if (data.size() - at < 2) break;
      header = 2;
      L = data[at + 1] == 0 ? 256 : data[at + 1];
    } else if (code >= 0xC0) {
      if (data.size() - at < 3) break;
      header = 3;
      L = (size_t{data[at + 1]} << 8) | data[at + 2];
      if (L == 0) L = 65536;
    }
    if (data.size() - at < header + L) break;
    const uint8_t* d = &data[at + header];
    if (code >= 0x80 && code < 0xC0) {
      const uint32_t v = (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
      if (code == 128) {
        const time_t t = v;
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::fprintf(out, "%s<time v=\"%u\" iso=\"%04d-%02d-%02dT%02d:%02d:%02d+00:00\"  >\r\n", open ? "</time>\r\n" : "",
                     v, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        open = true;
      } else {
        float f;
        std::memcpy(&f, &v, sizeof f);
        const int n = (code & 1) ? std::snprintf(line, sizeof line, "    <a%d v=\"%.3f\" />\r\n", code, f)
                                 : std::snprintf(line, sizeof line, "    <a%d v=\"%u\" />\r\n", code, v);
        std::fwrite(line, 1, static_cast<size_t>(n), out);
      }
    } else {
      const int n = std::snprintf(line, sizeof line, "    <a%d s=\"%zu\" v=\"", code, L);
      std::fwrite(line, 1, static_cast<size_t>(n), out);
      hex.resize(2 * L);
      for (size_t k = 0; k < L; ++k) {
        hex[2 * k] = kHex[d[k] >> 4];
        hex[2 * k + 1] = kHex[d[k] & 0x0F];
      }
      std::fwrite(hex.data(), 1, hex.size(), out);
      std::fputs("\"/>\r\n", out);
    }
    at += header + L;
  }
  if (open) std::fputs("</time>\r\n", out);
  std::fputs("</DATA>\r\n</FLASH_CONTENT>\r\n", out);
  const bool ok = std::fclose(out) == 0;
  const double seconds = secondsSince(start);
  return ok ? seconds : -1;
}

// The real M-Bus frames of the shared test data.
std::vector<Tflash_bytes> realFrames() {
  // The shared folder sits beside the source tree.
  const char* env = std::getenv("LUMEDA_SHARED_DIR");
  const fs::path shared = env != nullptr && *env != '\0' ? fs::path(env)
                                                         : fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared";
  const fs::path root = shared / "testdata" / "mbus" / "frames";
  std::vector<fs::path> paths;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    if (entry.path().extension() == ".hex") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Tflash_bytes> frames;
  for (const fs::path& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string hex = text.str();
    Tflash_bytes bytes(hex.size() / 2 + 1);
    bytes.resize(hexToBytes(bytes.data(), hex.c_str(), bytes.size()));
    if (!bytes.empty()) frames.push_back(std::move(bytes));
  }
  return frames;
}

// Decodes and renders `count` frames taken in turn; returns frames per
// second and adds the bytes rendered.
double mbusRate(const std::vector<Tflash_bytes>& frames, int count, size_t& renderedBytes) {
  Tmy_string text;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < count; ++k) {
    const Tflash_bytes& frame = frames[static_cast<size_t>(k) % frames.size()];
    mbus_data data;
    decode_mbus(data, frame.data(), frame.size());
    text.format("");
    render_mbus(text, data);
    renderedBytes += text.length();
  }
  return count / secondsSince(start);
}

// Seconds to load the file at path into a Tmy_string; negative on failure.
double loadSeconds(const char* path) {
  Tmy_string content;
  const auto start = std::chrono::steady_clock::now();
  const bool failed = content.loadFile(path);
  const double seconds = secondsSince(start);
  return failed ? -1.0 : seconds;
}

// Seconds a fresh process of this program takes to load the file at path
// (so that every load starts with the same memory); negative on failure.
double loadSecondsInChild(const std::string& path) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  const std::string command = std::string("'") + self + "' --load '" + path + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  double seconds = -1;
  if (std::fscanf(child, "%lf", &seconds) != 1) seconds = -1;
  return pclose(child) == 0 ? seconds : -1;
}

// Runs this program again with the arguments `mode`, a and b, waits for
// it and returns its peak resident memory in kilobytes (its own, from
// wait4's resource usage); 0 when it failed. A child counts the memory it
// had before its exec too, so this is called while the benchmark itself is
// still small.
long runChild(const char* mode, const std::string& a, const std::string& b) {
  const pid_t child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    execl("/proc/self/exe", "bench_decode", mode, a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--decode-only") == 0) {
    return decodeSeconds(argv[2], argv[3]) < 0 ? 1 : 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) {
    std::printf("%.6f\n", loadSeconds(argv[2]));
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--write-download") == 0) {
    return writeDownload(argv[2], static_cast<size_t>(std::strtoul(argv[3], nullptr, 10))) == 0 ? 1 : 0;
  }
  size_t mebibytes = 16;
  if (argc > 1) mebibytes = static_cast<size_t>(std::strtoul(argv[1], nullptr, 10));
  if (mebibytes == 0) mebibytes = 16;

  char pattern[] = "/tmp/lumeda_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "bench_decode: cannot create a temporary folder\n");
    return 1;
  }
  const std::string dir = pattern;
  std::error_code error;

  // Peak memory of a process that only decodes the 16 MiB file, measured
  // first, while this process is small.
  const std::string large = dir + "/download-16.bin";
  long peak = 0;
  if (runChild("--write-download", large, "16") != 0) peak = runChild("--decode-only", dir, large);
  std::error_code sizeError;
  const size_t largeSize = static_cast<size_t>(fs::file_size(large, sizeError));

  // The download file of the size asked for.
  const bool sixteen = mebibytes == 16 && largeSize > 0 && !sizeError;
  const std::string download = sixteen ? large : dir + "/download.bin";
  const size_t fileSize = sixteen ? largeSize : writeDownload(download, mebibytes);
  if (fileSize == 0) {
    std::fprintf(stderr, "bench_decode: cannot write %s\n", download.c_str());
    return 1;
  }
  std::printf("download file: %zu bytes\n", fileSize);

  Tflash_parser parser;
  char measures[600];
  const auto parseStart = std::chrono::steady_clock::now();
  const int result = parser.parse_download_file(dir.c_str(), download.c_str(), measures, sizeof measures);
  const double parseSeconds = secondsSince(parseStart);
  if (result != 0) {
    std::fprintf(stderr, "bench_decode: decoding failed\n");
    return 1;
  }
  std::printf("measures file: %ju bytes in %.3f s\n", static_cast<uintmax_t>(fs::file_size(measures, error)),
              parseSeconds);
  fs::remove(measures, error);

  // M-Bus frames: a set of different frames, decoded and rendered in turn.
  Tflash_random rnd(77);
  std::vector<Tflash_bytes> frames;
  for (int k = 0; k < 64; ++k) frames.push_back(randomMbusFrame(rnd));
  const int frameCount = 100000;
  size_t renderedBytes = 0;
  const auto mbusStart = std::chrono::steady_clock::now();
  const double mbusFramesPerSecond = mbusRate(frames, frameCount, renderedBytes);
  std::printf("rendered %zu bytes of M-Bus attributes in %.3f s\n", renderedBytes, secondsSince(mbusStart));

  std::printf("flash-parse MB/s=%.1f\n", static_cast<double>(fileSize) / 1e6 / parseSeconds);
  std::printf("mbus frames/s=%.0f\n", mbusFramesPerSecond);

  // File to file at 1 and 16 MiB, and the reference writer.
  const std::string small = dir + "/download-1.bin";
  const size_t smallSize = writeDownload(small, 1);
  if (smallSize == 0 || largeSize == 0 || sizeError) {
    std::fprintf(stderr, "bench_decode: cannot write the download files\n");
    return 1;
  }
  std::printf("flash-parse size=1MiB MB/s=%.1f\n", bestDecodeRate(dir, small, smallSize, 7));
  std::printf("flash-parse size=16MiB MB/s=%.1f\n", bestDecodeRate(dir, large, largeSize, 5));
  double reference = 0;
  for (int k = 0; k < 3; ++k) {
    const double seconds = referenceSeconds(large, dir + "/reference.xml");
    if (seconds > 0) reference = std::max(reference, static_cast<double>(largeSize) / 1e6 / seconds);
  }
  fs::remove(dir + "/reference.xml", error);
  std::printf("flash-ref MB/s=%.1f\n", reference);

  // Loading: the time per MiB stays the same when loading is linear.
  for (const size_t mib : {size_t{4}, size_t{16}, size_t{32}}) {
    const std::string path = dir + "/load.bin";
    Tflash_bytes bytes(mib << 20, 0x5A);
    if (!writeFile(path, bytes)) continue;
    bytes = Tflash_bytes();
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
      const double seconds = loadSecondsInChild(path);
      if (seconds >= 0) best = std::min(best, seconds);
    }
    fs::remove(path, error);
    std::printf("load size=%zuMiB ms=%.1f ms/MiB=%.2f\n", mib, best * 1e3, best * 1e3 / static_cast<double>(mib));
  }

  // The real frames.
  const std::vector<Tflash_bytes> real = realFrames();
  if (real.empty()) {
    std::printf("mbus-real frames/s=0 (no frames found)\n");
  } else {
    size_t realBytes = 0;
    double best = 0;
    for (int k = 0; k < 3; ++k) best = std::max(best, mbusRate(real, 200000, realBytes));
    std::printf("mbus-real frames/s=%.0f\n", best);
  }

  std::printf("decode peak-rss-MB=%.1f file-MB=%.1f\n", static_cast<double>(peak) * 1024 / 1e6,
              static_cast<double>(largeSize) / 1e6);

  fs::remove_all(dir, error);
  return 0;
}
