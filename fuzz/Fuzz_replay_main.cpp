// The replay program of a fuzz target built without libFuzzer: runs the
// target once on every file named on the command line or found (in name
// order, sub-folders included) in the folders named there. Each input is
// handed over in a buffer of exactly its size, so that the address
// sanitizer sees any read past its end. A target that finds a fault aborts
// (see fuzzFinding), which fails the run.
//
// Exit codes: 0 every input ran; 2 a named path is missing, unreadable or
// a folder holds no input (a replay that checks nothing must not pass).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool runFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "replay: unable to read \"%s\"\n", path.c_str());
    return false;
  }
  const std::vector<char> content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::unique_ptr<uint8_t[]> exact(new uint8_t[content.size() > 0 ? content.size() : 1]);
  std::copy(content.begin(), content.end(), exact.get());
  std::fprintf(stderr, "replay: %s\n", path.c_str());
  LLVMFuzzerTestOneInput(content.empty() ? nullptr : exact.get(), content.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      if (files.empty()) {
        std::fprintf(stderr, "replay: no input in \"%s\"\n", argv[i]);
        return 2;
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        if (!runFile(file)) return 2;
        ++inputs;
      }
    } else if (std::filesystem::is_regular_file(path, error)) {
      if (!runFile(path)) return 2;
      ++inputs;
    } else {
      std::fprintf(stderr, "replay: \"%s\" does not exist\n", argv[i]);
      return 2;
    }
  }
  std::fprintf(stderr, "replay: %zu inputs, no finding\n", inputs);
  return 0;
}
