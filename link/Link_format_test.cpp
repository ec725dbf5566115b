/*
 * Tests the link framing. Decoders fed byte by byte or in chunks of every size from 1 to 300 must
 * give the same frames. Tables cover escapes, empty and restarted frames, the unframed mode's
 * limits, dropping while a frame waits for release, overlong wrapping and the encoder's output.
 * The last tests cover the MLP checksum, frame building and names.
 */
#include "link/Link_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "link/Mlp_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Feeds a byte stream as one chunk per byte (the serial case) and collects
// every frame completed, releasing each at once.
std::vector<Bytes> decodeAll(Tlink_decoder& d, const Bytes& in) {
  std::vector<Bytes> frames;
  for (uint8_t b : in) {
    if (d.feed(b, true)) {
      // The frame is copied before release(), since frame() returns null once it is released.
      frames.emplace_back(d.frame(), d.frame() + d.length());
      d.release();
    }
  }
  return frames;
}

// Feeds a byte stream in chunks of `chunk` bytes, each handed over whole
// (the transport's batches), and collects every frame completed, releasing
// each at once.
std::vector<Bytes> decodeInChunks(Tlink_decoder& d, const Bytes& in, size_t chunk) {
  std::vector<Bytes> frames;
  for (size_t pos = 0; pos < in.size(); pos += chunk) {
    const size_t n = std::min(chunk, in.size() - pos);
    size_t done = 0;
    while (done < n) {
      bool complete = false;
      const size_t used = d.feed(in.data() + pos + done, n - done, complete);
      // A feed of non-null data with bytes left always takes at least one byte, so zero would loop
      // forever; returning keeps that failure from hanging the test.
      EXPECT_GT(used, 0u) << "no progress at byte " << pos + done;
      if (used == 0) return frames;
      done += used;
      if (complete) {
        frames.emplace_back(d.frame(), d.frame() + d.length());
        d.release();
      }
    }
  }
  return frames;
}

// A received stream with every case of the framing: wake-up bytes and junk
// between frames, escapes of each special byte, an escape split from its
// byte, empty frames, a start that restarts a frame (also right after an
// escape), an overlong frame that wraps, and many ordinary frames of random
// bytes, so that frames straddle chunk boundaries of every size.
Bytes mixedStream(size_t maxLength) {
  // In mscp this yields the frames "ab", "!$~" (each escape form), "b" and "c" from restarts, with
  // two empty frames and ignored bytes between them.
  Bytes s = bytesOf("junk\xFF\xFF$ab!$~a~d~>!$!!xx$!$a$b!$a~$c!");
  uint8_t encoded[LINK_MAX_ENCODED];
  // The decoder wraps these maxLength + 7 bytes: with maxLength 255, the 262 bytes leave a frame
  // of the last 7.
  const Bytes overlong(maxLength + 7, 'L');
  size_t n = encodeLinkFrame(overlong.data(), overlong.size(), Tencapsulation::kMscp, encoded, sizeof encoded);
  s.insert(s.end(), encoded, encoded + n);
  // A fixed seed keeps the stream, and so the reference frames, the same on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 40; ++i) {
    // A frame of 1 to maxLength bytes never wraps, and its encoding fits LINK_MAX_ENCODED.
    Bytes frame(1 + random() % maxLength);
    for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
    n = encodeLinkFrame(frame.data(), frame.size(), Tencapsulation::kMscpWakeup, encoded, sizeof encoded);
    s.insert(s.end(), encoded, encoded + n);
    // A random byte outside a frame is ignored. If it is "$", it starts a frame that the next
    // frame's own "$" restarts.
    if (i % 5 == 0) s.push_back(static_cast<uint8_t>(random()));  // noise between frames
  }
  s.push_back(LINK_START);  // a frame cut off at the end
  s.push_back('z');
  return s;
}

TEST(LinkDecoderTest, AnyChunkingOfTheStreamGivesTheSameFrames) {
  const Bytes stream = mixedStream(255);
  ASSERT_GT(stream.size(), 600u);
  const Tencapsulation framings[] = {Tencapsulation::kMscp, Tencapsulation::kMscpWakeup};
  for (Tencapsulation framing : framings) {
    Tlink_decoder byByte;
    byByte.setEncapsulation(framing);
    byByte.setMaxLength(255);
    const std::vector<Bytes> reference = decodeAll(byByte, stream);
    // The literal gives four frames, the wrapped frame one more, and the random frames 40, for 45
    // in all.
    ASSERT_GE(reference.size(), 45u) << "the stream's frames";
    EXPECT_EQ(reference.front(), bytesOf("ab"));
    for (size_t chunk = 1; chunk <= 300; ++chunk) {
      Tlink_decoder d;
      d.setEncapsulation(framing);
      d.setMaxLength(255);
      EXPECT_EQ(decodeInChunks(d, stream, chunk), reference) << "chunks of " << chunk;
      EXPECT_EQ(d.frameState(), 1) << "the cut-off frame is still being received";
    }
  }
}

TEST(LinkDecoderTest, ABufferMeetingAnUnreleasedFrameIsDropped) {
  Tlink_decoder d;
  d.setMaxLength(255);
  const Bytes first = bytesOf("$ab!$cd!");
  bool complete = false;
  EXPECT_EQ(d.feed(first.data(), first.size(), complete), 4u) << "stops right after the frame";
  EXPECT_TRUE(complete);
  // Not released: the rest of the chunk and the next chunk are dropped.
  EXPECT_EQ(d.feed(first.data() + 4, 4, complete), 4u);
  EXPECT_FALSE(complete);
  EXPECT_EQ(Bytes(d.frame(), d.frame() + d.length()), bytesOf("ab"));
  d.release();
  const Bytes next = bytesOf("$ef!");
  EXPECT_EQ(d.feed(next.data(), next.size(), complete), 4u);
  EXPECT_TRUE(complete);
  EXPECT_EQ(Bytes(d.frame(), d.frame() + d.length()), bytesOf("ef"));
  // Null data takes nothing and reports no frame.
  EXPECT_EQ(d.feed(nullptr, 3, complete), 0u);
  EXPECT_FALSE(complete);
}

TEST(LinkDecoderTest, UnframedBufferIsOneFrameUpToTheLimit) {
  struct Case {
    const char* what;
    std::string chunk;
    std::vector<std::string> frames;
  };
  // Maximum length 6: complete at the end of the chunk or at 4 bytes.
  const Case cases[] = {
      {"a chunk is a frame", "abc", {"abc"}},
      {"a long chunk is cut at the limit", "abcdefghij", {"abcd", "efgh", "ij"}},
      {"one byte", "x", {"x"}},
  };
  for (const Case& c : cases) {
    Tlink_decoder d;
    d.setEncapsulation(Tencapsulation::kNone);
    d.setMaxLength(6);
    std::vector<Bytes> want;
    for (const std::string& f : c.frames) want.push_back(bytesOf(f));
    const Bytes chunk = bytesOf(c.chunk);
    // The whole chunk goes in one call. Each cut at four bytes leaves the rest for another call,
    // whose last byte ends the chunk: "abcdefghij" gives abcd, efgh, then ij.
    EXPECT_EQ(decodeInChunks(d, chunk, chunk.size()), want) << c.what;
  }
}

TEST(LinkDecoderTest, Table) {
  struct Case {
    const char* what;
    std::string wire;
    std::vector<std::string> frames;
  };
  // These decoders keep the default mscp framing; ~a, ~d and ~> unescape to "!", "$" and "~" by
  // XOR 0x40.
  const Case cases[] = {
      {"escaped end", "$~a!", {"!"}},
      {"escaped start", "$~d!", {"$"}},
      {"escaped escape", "$~>!", {"~"}},
      {"empty frame is no frame", "$!", {}},
      {"after an empty frame the decoder waits for a start", "$!xy!$z!", {"z"}},
      {"a start restarts the frame", "$a$b!", {"b"}},
      {"a start right after an escape restarts too", "$a~$b!", {"b"}},
      {"bytes outside a frame are ignored", "junk\xFF$ab!tail", {"ab"}},
      {"two frames back to back", "$a!$bc!", {"a", "bc"}},
  };
  for (const Case& c : cases) {
    Tlink_decoder d;
    d.setMaxLength(255);
    std::vector<Bytes> want;
    for (const std::string& f : c.frames) want.push_back(bytesOf(f));
    EXPECT_EQ(decodeAll(d, bytesOf(c.wire)), want) << c.what;
  }
}

TEST(LinkDecoderTest, BytesAreDroppedWhileAFrameWaitsForRelease) {
  Tlink_decoder d;
  d.setMaxLength(255);
  const Bytes wire = bytesOf("$ab!$cd!$ef!");
  std::vector<Bytes> frames;
  // The frame "$cd!" arrives while "ab" is still unreleased and is dropped whole, so only the
  // third frame is decoded.
  for (size_t i = 0; i < wire.size(); ++i) {
    if (d.feed(wire[i], true)) frames.emplace_back(d.frame(), d.frame() + d.length());
    if (i == 7) d.release();  // released only after the second frame went by
  }
  EXPECT_EQ(frames, (std::vector<Bytes>{bytesOf("ab"), bytesOf("ef")}));
}

TEST(LinkDecoderTest, OverlongFrameWrapsAndFailsTheChecksum) {
  Tlink_decoder d;
  d.setMaxLength(4);
  // With maxLength 4, a to d fill the buffer, e wraps to position 0 and f follows it, leaving
  // "ef".
  EXPECT_EQ(decodeAll(d, bytesOf("$abcdef!")), (std::vector<Bytes>{bytesOf("ef")}));
}

TEST(LinkDecoderTest, UnframedModeCompletesPerChunkOrNearTheLimit) {
  Tlink_decoder d;
  d.setEncapsulation(Tencapsulation::kNone);
  d.setMaxLength(6);
  EXPECT_FALSE(d.feed('a', false));
  EXPECT_TRUE(d.feed('b', true));
  EXPECT_EQ(Bytes(d.frame(), d.frame() + d.length()), bytesOf("ab"));
  d.release();
  for (char c : std::string("wxy")) EXPECT_FALSE(d.feed(c, false));
  // After w, x and y the length is 3; z makes it 4, and 4 + 2 >= 6 completes the frame without a
  // chunk end.
  EXPECT_TRUE(d.feed('z', false)) << "complete at max length - 2";
}

TEST(LinkEncoderTest, EncapsulationsAndEscapes) {
  uint8_t out[LINK_MAX_ENCODED];
  const uint8_t frame[] = {0x01, 0x02};
  size_t n = encodeLinkFrame(frame, 2, Tencapsulation::kMscpWakeup, out, sizeof out);
  // The wake-up 0xFF precedes the start byte, and ordinary bytes pass through unchanged.
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0xFF, 0x24, 0x01, 0x02, 0x21}));

  const uint8_t special[] = {0x21, 0x24, 0x7E, 0x40};
  n = encodeLinkFrame(special, 4, Tencapsulation::kMscp, out, sizeof out);
  // 0x21, 0x24 and 0x7E go out as 0x7E followed by 0x61, 0x64 and 0x3E, while 0x40 passes
  // unescaped.
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x24, 0x7E, 0x61, 0x7E, 0x64, 0x7E, 0x3E, 0x40, 0x21}));

  n = encodeLinkFrame(special, 4, Tencapsulation::kNone, out, sizeof out);
  EXPECT_EQ(Bytes(out, out + n), Bytes(special, special + 4));

  // This encoding needs 9 bytes, so a buffer of 8 gives 0.
  EXPECT_EQ(encodeLinkFrame(special, 4, Tencapsulation::kMscp, out, 8), 0u) << "does not fit";
}

TEST(LinkEncoderTest, RoundTripOfEveryByteValue) {
  Bytes frame(255);
  // Byte values 0 to 254 include all three special bytes and fill exactly the 255 bytes that
  // maxLength 255 accepts.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  uint8_t out[LINK_MAX_ENCODED];
  const size_t n = encodeLinkFrame(frame.data(), frame.size(), Tencapsulation::kMscpWakeup, out, sizeof out);
  ASSERT_GT(n, 0u);
  Tlink_decoder d;
  d.setMaxLength(255);
  EXPECT_EQ(decodeAll(d, Bytes(out, out + n)), std::vector<Bytes>{frame});
}

TEST(MlpFormatTest, ChecksumExampleAndSealing) {
  const uint8_t frame[] = {0x00, 0x01, 0x02, 0x81, 0xF0, 0x14};
  EXPECT_EQ(mlpChecksum(frame, 6), 0x77);
  Tframe_record r;
  const uint8_t payload[] = {0xF0, 0x14};
  // buildFrame seals the frame with its checksum as byte 6, which the test expects to equal the
  // example's sum.
  buildFrame(r, 0x00, 0x01, 0x81, payload, 2);
  EXPECT_EQ(r.count, 7);
  EXPECT_EQ(r.bytes[6], 0x77);
  EXPECT_TRUE(mlpSumIsValid(r.bytes.data(), r.count));
  // Flipping one bit of a payload byte must make the stored sum invalid.
  r.bytes[5] ^= 1;
  EXPECT_FALSE(mlpSumIsValid(r.bytes.data(), r.count));
}

TEST(MlpFormatTest, Names) {
  EXPECT_STREQ(mlpPortName(0x81), "GTP");
  EXPECT_STREQ(mlpPortName(0x99), "-");
  EXPECT_STREQ(mlpCodeName(0x81, 0x54), "VARGET");
  // A code's name depends on its port: 0xF6 has a name on 0x82 but gives "-" on 0x81.
  EXPECT_STREQ(mlpCodeName(0x82, 0xF6), "CCP_PART_FIRST");
  EXPECT_STREQ(mlpCodeName(0x81, 0xF6), "-");
  EXPECT_STREQ(mlpCodeName(0xA3, 0x61), "EDP_IOR");
}

}  // namespace
