// What the fuzz targets share: reporting a finding, texts for the reports,
// and a reader that takes structured values out of the fuzz input.
//
// A target is one function, LLVMFuzzerTestOneInput(data, size), built
// either as a libFuzzer program (LUMEDA_FUZZ) or with Fuzz_replay_main.cpp
// as a program that runs it on every file of its corpus folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reports a fault: prints "FUZZ FINDING [signature] details" on stderr and
// aborts, so that libFuzzer keeps the input and a replay fails. With the
// environment variable LUMEDA_FUZZ_KEEP_GOING set (to anything), each
// distinct signature is printed once and the run goes on, which lists every
// kind of finding of a long run.
void fuzzFinding(const std::string& signature, const std::string& details);

// Up to `max` bytes as hex pairs without separators, "..." when cut.
std::string fuzzHex(const void* data, size_t size, size_t max = 96);

// Every byte as two upper-case hex digits, without separators: how the
// program writes identities, keys and dumps into its JSON texts.
std::string fuzzUpperHex(const std::vector<uint8_t>& bytes);

// The text, cut to `max` bytes ("..." when cut) with control characters
// shown as \xNN, for a report line.
std::string fuzzExcerpt(std::string_view text, size_t max = 600);

// Reads values from the front of the fuzz input. Reading past the end gives
// zeros and empty byte runs; nothing is ever read outside the input.
class Tfuzz_input {
 public:
  Tfuzz_input(const uint8_t* data, size_t size) : data_(data), size_(data != nullptr ? size : 0) {}

  bool empty() const { return at_ >= size_; }
  size_t remaining() const { return size_ - at_; }

  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Most significant byte first.
  uint16_t u16() {
    const uint16_t high = byte();
    return static_cast<uint16_t>(high << 8 | byte());
  }
  uint32_t u32() {
    const uint32_t high = u16();
    return high << 16 | u16();
  }
  uint64_t u64() {
    const uint64_t high = u32();
    return high << 32 | u32();
  }
  bool flag() { return (byte() & 1) != 0; }

  // The next n bytes (fewer at the end of the input).
  std::vector<uint8_t> bytes(size_t n) {
    const size_t k = n < remaining() ? n : remaining();
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + k);
    at_ += k;
    return out;
  }
  // Everything not read yet.
  std::vector<uint8_t> rest() { return bytes(remaining()); }
  // The next n bytes as a text (NUL bytes included).
  std::string text(size_t n) {
    const std::vector<uint8_t> b = bytes(n);
    return std::string(b.begin(), b.end());
  }

 private:
  const uint8_t* data_;  // the input
  size_t size_;          // its length
  size_t at_ = 0;        // bytes read so far
};
