// The link framing: how a frame travels as bytes on a serial line or TCP.
//
// Encapsulation "mscp": "$" (0x24), the frame bytes with each 0x21 "!",
// 0x24 "$" and 0x7E "~" sent as "~" followed by the byte XOR 0x40, then
// "!" (0x21). "mscp_wakeup": one 0xFF byte before the "$" (it wakes a
// sleeping receiver and is ignored outside a frame). "none": the frame bytes
// unchanged.
//
// Shared by the PC side and the substitute devices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum class Tencapsulation : uint8_t { kMscp = 0, kNone = 1, kMscpWakeup = 2 };

constexpr uint8_t LINK_START = 0x24;   // "$"
constexpr uint8_t LINK_END = 0x21;     // "!"
constexpr uint8_t LINK_ESCAPE = 0x7E;  // "~"
constexpr uint8_t LINK_ESCAPE_XOR = 0x40;
constexpr uint8_t LINK_WAKEUP = 0xFF;

// Largest encoding of an MLP frame: wake-up, start, every byte escaped, end.
constexpr size_t LINK_MAX_ENCODED = 2 * 255 + 3;

// Encodes n frame bytes into out (outSize bytes). Returns the encoded length,
// or 0 when it does not fit (nothing useful is left in out then).
size_t encodeLinkFrame(const uint8_t* frame, size_t n, Tencapsulation encapsulation, uint8_t* out, size_t outSize);

// The receiving side: turns bytes back into frames.
//
// The transport's bytes may be fed one at a time or as a whole received
// buffer; both give the same frames.
//
// Per byte: while a complete frame waits to be released, bytes are dropped.
// "mscp" / "mscp_wakeup": "$" starts a new frame (also right after "~",
// discarding a partial one); "!" completes a non-empty frame (an empty one
// is not a frame: the decoder waits for the next "$"); "~" escapes the next
// byte; bytes outside a frame are ignored. "none": every byte is stored and
// the frame is complete at the last byte of a chunk or at maxLength - 2
// bytes. A frame longer than maxLength wraps: the byte is stored at
// position 0 and the length becomes 1, so the frame fails its checks later.
class Tlink_decoder {
 public:
  static constexpr size_t kCapacity = 385;

  // Feeds one received byte; lastOfChunk tells whether it ends the chunk
  // delivered by the transport. Returns true when a frame became complete.
  bool feed(uint8_t byte, bool lastOfChunk);
  // Feeds received bytes that end a chunk of the transport (for "none" the
  // last of them ends the frame), stopping right after the first byte that
  // completes a frame. Returns how many bytes were taken; `complete` tells
  // whether a frame became complete (the caller hands it on, releases it and
  // feeds the rest). While a complete frame waits for release every byte is
  // taken and dropped. Null data takes nothing.
  size_t feed(const uint8_t* data, size_t length, bool& complete);
  // The complete frame (valid until release()), or null.
  const uint8_t* frame() const { return frameState_ == 2 ? buffer_.data() : nullptr; }
  size_t length() const { return length_; }
  // Frees the complete frame; the next byte starts a new one.
  void release() { frameState_ = 0; }
  // Forgets everything (a new connection).
  void reset();

  void setEncapsulation(Tencapsulation e) { encapsulation_ = e; }
  Tencapsulation encapsulation() const { return encapsulation_; }
  // Bytes accepted per frame, at most kCapacity.
  void setMaxLength(size_t n) { maxLength_ = n < kCapacity ? n : kCapacity; }
  size_t maxLength() const { return maxLength_; }
  // 0 idle, 1 receiving, 2 complete (waiting for release).
  int frameState() const { return frameState_; }

 private:
  void store(uint8_t byte);

  std::array<uint8_t, kCapacity> buffer_{};      // the frame being received
  size_t length_ = 0;                            // bytes in buffer_
  size_t maxLength_ = 32;                        // bytes accepted per frame
  int escapeState_ = 0;                          // 0 outside, 1 inside, 2 after "~"
  int frameState_ = 0;                           // 0 idle, 1 receiving, 2 complete
  Tencapsulation encapsulation_ = Tencapsulation::kMscp;  // framing in use
};
