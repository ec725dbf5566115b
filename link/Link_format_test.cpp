#include "link/Link_format.h"

#include <gtest/gtest.h>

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
      frames.emplace_back(d.frame(), d.frame() + d.length());
      d.release();
    }
  }
  return frames;
}

TEST(LinkDecoderTest, Table) {
  struct Case {
    const char* what;
    std::string wire;
    std::vector<std::string> frames;
  };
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
  for (size_t i = 0; i < wire.size(); ++i) {
    if (d.feed(wire[i], true)) frames.emplace_back(d.frame(), d.frame() + d.length());
    if (i == 7) d.release();  // released only after the second frame went by
  }
  EXPECT_EQ(frames, (std::vector<Bytes>{bytesOf("ab"), bytesOf("ef")}));
}

TEST(LinkDecoderTest, OverlongFrameWrapsAndFailsTheChecksum) {
  Tlink_decoder d;
  d.setMaxLength(4);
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
  EXPECT_TRUE(d.feed('z', false)) << "complete at max length - 2";
}

TEST(LinkEncoderTest, EncapsulationsAndEscapes) {
  uint8_t out[LINK_MAX_ENCODED];
  const uint8_t frame[] = {0x01, 0x02};
  size_t n = encodeLinkFrame(frame, 2, Tencapsulation::kMscpWakeup, out, sizeof out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0xFF, 0x24, 0x01, 0x02, 0x21}));

  const uint8_t special[] = {0x21, 0x24, 0x7E, 0x40};
  n = encodeLinkFrame(special, 4, Tencapsulation::kMscp, out, sizeof out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x24, 0x7E, 0x61, 0x7E, 0x64, 0x7E, 0x3E, 0x40, 0x21}));

  n = encodeLinkFrame(special, 4, Tencapsulation::kNone, out, sizeof out);
  EXPECT_EQ(Bytes(out, out + n), Bytes(special, special + 4));

  EXPECT_EQ(encodeLinkFrame(special, 4, Tencapsulation::kMscp, out, 8), 0u) << "does not fit";
}

TEST(LinkEncoderTest, RoundTripOfEveryByteValue) {
  Bytes frame(255);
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
  buildFrame(r, 0x00, 0x01, 0x81, payload, 2);
  EXPECT_EQ(r.count, 7);
  EXPECT_EQ(r.bytes[6], 0x77);
  EXPECT_TRUE(mlpSumIsValid(r.bytes.data(), r.count));
  r.bytes[5] ^= 1;
  EXPECT_FALSE(mlpSumIsValid(r.bytes.data(), r.count));
}

TEST(MlpFormatTest, Names) {
  EXPECT_STREQ(mlpPortName(0x81), "GTP");
  EXPECT_STREQ(mlpPortName(0x99), "-");
  EXPECT_STREQ(mlpCodeName(0x81, 0x54), "VARGET");
  EXPECT_STREQ(mlpCodeName(0x82, 0xF6), "CCP_PART_FIRST");
  EXPECT_STREQ(mlpCodeName(0x81, 0xF6), "-");
  EXPECT_STREQ(mlpCodeName(0xA3, 0x61), "EDP_IOR");
}

}  // namespace
