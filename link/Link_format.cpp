/*
 * Turns frames into line bytes and back: encodeLinkFrame writes one whole frame into a caller's
 * buffer, and Tlink_decoder rebuilds frames from received bytes; each completed frame must be read
 * and released before the next one can start.
 */
#include "link/Link_format.h"

size_t encodeLinkFrame(const uint8_t* frame, size_t n, Tencapsulation encapsulation, uint8_t* out, size_t outSize) {
  if (out == nullptr || (frame == nullptr && n > 0)) return 0;
  size_t pos = 0;
  // Every write is checked against outSize, and the first write that would pass it makes the whole
  // encoding return 0.
  auto put = [&](uint8_t b) {
    if (pos >= outSize) return false;
    out[pos++] = b;
    return true;
  };
  if (encapsulation == Tencapsulation::kNone) {
    for (size_t i = 0; i < n; ++i) {
      if (!put(frame[i])) return 0;
    }
    return pos;
  }
  if (encapsulation == Tencapsulation::kMscpWakeup && !put(LINK_WAKEUP)) return 0;
  if (!put(LINK_START)) return 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = frame[i];
    // Only the three framing bytes are escaped, so 0x24 goes out as 0x7E 0x64.
    if (b == LINK_END || b == LINK_START || b == LINK_ESCAPE) {
      if (!put(LINK_ESCAPE) || !put(b ^ LINK_ESCAPE_XOR)) return 0;
    } else if (!put(b)) {
      return 0;
    }
  }
  if (!put(LINK_END)) return 0;
  return pos;
}

void Tlink_decoder::reset() {
  length_ = 0;
  escapeState_ = 0;
  frameState_ = 0;
}

void Tlink_decoder::store(uint8_t byte) {
  // On overflow the byte goes to position 0 instead of past buffer_, so an overlong frame comes
  // out short and corrupt.
  if (length_ >= maxLength_) {
    buffer_[0] = byte;
    length_ = 1;
  } else {
    buffer_[length_++] = byte;
  }
}

bool Tlink_decoder::feed(uint8_t byte, bool lastOfChunk) {
  // After release() the first byte clears the old length, but escapeState_ stays 0 after an end,
  // so in mscp the bytes before the next start are ignored.
  if (frameState_ == 0) {
    length_ = 0;
    frameState_ = 1;
  }
  if (frameState_ != 1) return false;

  bool complete = false;
  if (encapsulation_ == Tencapsulation::kNone) {
    store(byte);
    // With maxLength 6 the frame completes at its fourth byte.
    complete = lastOfChunk || length_ + 2 >= maxLength_;
    escapeState_ = 0;
  } else if (byte == LINK_START) {
    escapeState_ = 1;
    length_ = 0;
  } else if (byte == LINK_END) {
    complete = length_ != 0;
    escapeState_ = 0;
  } else if (escapeState_ == 1) {
    if (byte == LINK_ESCAPE) {
      escapeState_ = 2;
    } else {
      store(byte);
    }
  } else if (escapeState_ == 2) {
    store(byte ^ LINK_ESCAPE_XOR);
    escapeState_ = 1;
  }
  if (complete) frameState_ = 2;
  return complete;
}

size_t Tlink_decoder::feed(const uint8_t* data, size_t length, bool& complete) {
  complete = false;
  if (data == nullptr) return 0;
  // A frame nobody released yet: the whole buffer is dropped, as byte by
  // byte feeding would drop it.
  if (frameState_ == 2) return length;
  for (size_t i = 0; i < length; ++i) {
    // Only the buffer's last byte counts as the chunk end, and returning right after a completed
    // frame leaves the rest for a call after release.
    if (feed(data[i], i + 1 == length)) {
      complete = true;
      return i + 1;
    }
  }
  return length;
}
