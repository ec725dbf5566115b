/*
 * Tests Teeprom_generator: the byte layout of each append helper, the rule that appends stay below
 * 250 bytes, and that refused appends mark no code. It also covers which elements merge_page keeps
 * or drops and the offsets it reports, the kMergeMax cap, the hex dump log, and reading a
 * generated page back through Teeprom_configurer and the render readers. Outputs are compared as
 * space-separated upper-case hex text made by hex(). Each table row runs on a new builder, so rows
 * share no length and no generated marks.
 */
#include "eeprom/Eeprom_generator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/Log_capture.h"
#include "eeprom/Eeprom_configurer.h"
#include "eeprom/Eeprom_render.h"
#include "eeprom/Eeprom_snr_list_generator.h"

namespace {

// Two upper-case hex digits per byte, separated by single blanks; n of 0 gives "", which is how a
// refused append shows in the tables.
std::string hex(const uint8_t* bytes, size_t n) {
  std::string text;
  // Room for the two digits and the terminating NUL that snprintf writes.
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    if (i > 0) text += ' ';
    text += two;
  }
  return text;
}

// Only the appended bytes, not the 0xFF tail of the 256-byte output.
std::string output(const Teeprom_generator& g) { return hex(g.bytes(), g.length()); }

// Fills the builder with value elements of code 0x9D up to `length` bytes
// (a multiple of 5), then one block of `extra` zero bytes when extra >= 2.
void fillTo(Teeprom_generator& g, size_t length, size_t extra = 0) {
  while (g.length() + 5 <= length) g.add_value(0x9D, 0);
  const uint8_t zeros[256] = {};
  // The block's code and count bytes make up the other 2, so the block takes exactly `extra`
  // bytes; fillTo(g, 245, 3) appends a 1-byte block ending at 248.
  if (extra >= 2) g.add_block(0x02, zeros, extra - 2);
}

struct BuilderCase {
  const char* name;                              // what the row shows
  std::function<void(Teeprom_generator&)> build; // the appends
  const char* bytes;                             // the output
};

TEST(EepromGenerator, AppendsElementsInThePageFormat) {
  const uint8_t three[3] = {1, 2, 3};
  // Worked example for the COM_CONFIG row: optionFreq 1 gives 0x01, optionGain 3 gives 3 << 1 =
  // 0x06, and "lrl10" is radio control 7, giving 0x70, so the option byte is 0x77.
  const BuilderCase cases[] = {
      {"value element", [](Teeprom_generator& g) { g.add_value(0x86, 0x01020304); }, "86 01 02 03 04"},
      {"block element", [&](Teeprom_generator& g) { g.add_block(0x7D, three, 3); }, "7D 03 01 02 03"},
      {"empty block", [](Teeprom_generator& g) { g.add_block(0x7D, nullptr, 0); }, "7D 00"},
      {"null bytes with a count append nothing", [](Teeprom_generator& g) { g.add_block(0x7D, nullptr, 2); }, ""},
      {"text", [](Teeprom_generator& g) { g.add_text(0x7B, "apn"); }, "7B 03 61 70 6E"},
      {"text of 256 characters is refused",
       [](Teeprom_generator& g) { g.add_text(0x7B, std::string(256, 'a').c_str()); }, ""},
      {"port and text", [](Teeprom_generator& g) { g.add_port_text(0x7C, 80, "h.io"); }, "7C 05 50 68 2E 69 6F"},
      {"port without text", [](Teeprom_generator& g) { g.add_port_text(0x7C, 1, nullptr); }, "7C 01 01"},
      {"PIN of two characters", [](Teeprom_generator& g) { g.add_pin(0x83, "12"); }, "83 31 32 00 00"},
      {"PIN keeps four characters", [](Teeprom_generator& g) { g.add_pin(0x83, "123456"); }, "83 31 32 33 34"},
      {"SYSCTRL", [](Teeprom_generator& g) { g.add_sysctrl(1, 1, 0, 1, 0, 1, 1, 0xFF, "FAST"); },
       "84 0B 15 00 FF"},
      {"SYSCTRL without flash storage",
       [](Teeprom_generator& g) { g.add_sysctrl(0, 0, 1, 0, 1, 0, 0, 1, "none"); }, "84 44 02 00 01"},
      {"SYSTEM_CONFIG", [](Teeprom_generator& g) { g.add_system_config(1, 2, 3, 260); }, "07 05 01 02 03 00 04"},
      {"COM_CONFIG", [](Teeprom_generator& g) { g.add_com_config("CHAP", 1, 2, 3, 4, 1, 3, "lrl10", 9); },
       "0F 07 02 01 02 03 04 77 09"},
      {"COM_CONFIG unknown words give 0",
       [](Teeprom_generator& g) { g.add_com_config("none", 0, 0, 0, 0, 0, 0, "lrwadr", 0); },
       "0F 07 00 00 00 00 00 00 00"},
  };
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new builder per row, so an earlier row's length or generated codes cannot refuse or change
    // this row.
    Teeprom_generator g;
    c.build(g);
    EXPECT_EQ(output(g), c.bytes);
    // The output array is 0xFF-filled, so this holds even for an empty output, where it checks
    // byte 0.
    EXPECT_EQ(g.bytes()[g.length()], 0xFF);  // the end marker is already there
  }
}

TEST(EepromGenerator, AppendsStayBelow250Bytes) {
  Teeprom_generator g;
  // 49 value elements of 5 bytes.
  fillTo(g, 245);
  g.add_value(0x86, 1);  // would end at 250
  EXPECT_EQ(g.length(), 245u);
  fillTo(g, 245, 3);  // a 1-byte block ends at 248
  EXPECT_EQ(g.length(), 248u);
  g.add_value(0x86, 1);  // 248 + 5: refused
  EXPECT_EQ(g.length(), 248u);
  // A block with no data still takes 2 bytes, and 248 + 2 = 250 does not stay below the limit.
  g.add_block(0x02, nullptr, 0);  // ends at 250: refused
  EXPECT_EQ(g.length(), 248u);
  // Refused appends leave their code marked not generated.
  EXPECT_FALSE(g.generated(0x86));

  Teeprom_generator h;
  fillTo(h, 240);
  h.add_value(0x86, 1);  // ends at 245
  h.add_block(0x02, reinterpret_cast<const uint8_t*>("ab"), 2);  // ends at 249
  EXPECT_EQ(h.length(), 249u);
  EXPECT_TRUE(h.generated(0x86));
  EXPECT_TRUE(h.generated(0x02));
  EXPECT_FALSE(h.generated(0x85));
  // Resets the length and the generated marks and refills the output with 0xFF.
  h.builder_init();
  EXPECT_EQ(h.length(), 0u);
  EXPECT_FALSE(h.generated(0x86));
  EXPECT_EQ(h.bytes()[0], 0xFF);
}

struct MergeCase {
  const char* name;
  std::vector<uint8_t> existing;  // the device's page
  size_t limit;
  const char* bytes;            // the builder's output after merging
  std::vector<size_t> dropped;  // offsets of the device's elements left out
};

TEST(EepromGenerator, MergePageKeepsWhatWasNotGenerated) {
  // Worked example for "block at the limit": the output is 5 bytes and the block has 3 data bytes,
  // and 3 + 5 = 8 <= 8, so it is kept and the output grows to 10. The value element at offset 5
  // then finds 10 not below 8 and is reported.
  const MergeCase cases[] = {
      {"page that begins with the end marker", {0xFF, 0x86, 0, 0, 0, 1}, 250, "86 00 00 00 3C", {}},
      {"page of zero bytes ends at once", {0x00, 0x00, 0x00, 0x00, 0x00}, 250, "86 00 00 00 3C", {}},
      {"generated codes are replaced, others kept",
       {0x86, 0, 0, 0, 1, 0x7B, 2, 'a', 'b', 0x83, '1', '2', '3', '4', 0xFF, 0x85, 0, 0, 0, 9}, 250,
       "86 00 00 00 3C 7B 02 61 62 83 31 32 33 34", {}},
      {"invalid bytes are stepped over", {0xC5, 0xFE, 0x85, 0, 0, 0, 7, 0xFF}, 250, "86 00 00 00 3C 85 00 00 00 07",
       {}},
      {"element running past the scanned bytes ends the walk", {0x85, 0, 0, 0, 7, 0x7B, 9, 'a'}, 250,
       "86 00 00 00 3C 85 00 00 00 07", {}},
      {"block needs limit >= its data + output", {0x7B, 4, 'a', 'b', 'c', 'd', 0x85, 0, 0, 0, 7}, 8,
       "86 00 00 00 3C 85 00 00 00 07", {0}},
      {"block at the limit", {0x7B, 3, 'a', 'b', 'c', 0x85, 0, 0, 0, 7}, 8, "86 00 00 00 3C 7B 03 61 62 63", {5}},
      {"value element while the output is below the limit", {0x85, 0, 0, 0, 7, 0x85, 0, 0, 0, 8}, 6,
       "86 00 00 00 3C 85 00 00 00 07", {5}},
      {"everything after the limit is reported up to the end marker",
       {0x85, 0, 0, 0, 7, 0x86, 0, 0, 0, 1, 0x7B, 1, 'a', 0xC5, 0x84, 0, 0, 0, 2, 0xFF, 0x83, 0, 0, 0, 3}, 6,
       "86 00 00 00 3C 85 00 00 00 07", {10, 14}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Teeprom_generator g;
    // 60 is 0x3C; this 5-byte element makes 0x86 generated, so merge_page drops every 0x86 it
    // finds on the page.
    g.add_value(0x86, 60);
    std::vector<size_t> dropped;
    g.merge_page(c.existing.data(), c.existing.size(), c.limit, &dropped);
    EXPECT_EQ(output(g), c.bytes);
    EXPECT_EQ(dropped, c.dropped);
    // Codes that merge_page copies over stay not generated.
    EXPECT_FALSE(g.generated(0x85));
    // Asking for the report changes nothing in the output.
    Teeprom_generator h;
    h.add_value(0x86, 60);
    h.merge_page(c.existing.data(), c.existing.size(), c.limit);
    EXPECT_EQ(output(h), c.bytes);
  }
}

TEST(EepromGenerator, MergeNeverGrowsBeyondAPage) {
  // A full device page merged into a builder that is almost full: the
  // result must still fit a page with its end marker.
  uint8_t page[256];
  std::memset(page, 0xFF, sizeof page);
  // 50 value elements filling bytes 0..249, with 0xFF at 250 left as the end marker.
  for (size_t i = 0; i + 5 <= 250; i += 5) {
    page[i] = 0x9E;
    page[i + 4] = static_cast<uint8_t>(i);
  }
  Teeprom_generator g;
  fillTo(g, 245, 4);  // 249 bytes
  g.merge_page(page, sizeof page, 250);
  // 249 is below the limit, but one more 5-byte element would pass kMergeMax, so nothing is
  // appended.
  EXPECT_EQ(g.length(), 249u);
  Teeprom_generator h;
  fillTo(h, 240);
  // Starting from 240, the walk appends at 240 and at 245, then stops at 250, which is not below
  // the limit.
  h.merge_page(page, sizeof page, 250);
  EXPECT_LE(h.length(), Teeprom_generator::kMergeMax);
  EXPECT_EQ(h.length(), 250u);
  // Page 7 is merged with a limit of 192.
  Teeprom_generator i;
  i.merge_page(page, sizeof page, 192);
  // Appends go on while the length is below 192: the element appended at 190 ends at 195, which is
  // 39 elements.
  EXPECT_EQ(i.length(), 195u);
}

TEST(EepromGenerator, DumpBuilderLogsTheOutput) {
  Teeprom_generator g;
  for (int i = 0; i < 4; ++i) g.add_value(0x86, 0x41424344);
  Tlog_capture sink;
  g.dump_builder();
  const std::vector<std::string> lines = sink.lines();
  // 20 bytes at 16 per line give 2 lines.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 15), "86 41 42 43 44 ");
  // The text column shows 0x86 as '.' and 0x41..0x44 as their ASCII letters.
  EXPECT_NE(lines[0].find(".ABCD.ABCD.ABCD."), std::string::npos);
}

// Pages built by program are read back by the image readers.
TEST(EepromGenerator, GeneratedPagesReadBack) {
  Teeprom_generator g;
  g.add_value(EE_GSM_INTERVAL, 3600);
  g.add_pin(EE_PIN_CODE, "0042");
  g.add_text(EE_GPRS_APN_NAME, "internet");
  g.add_port_text(EE_HTTP_HOST, 80, "data.example");
  Teeprom_snr_list_generator l;
  l.add_snr(12345678);
  g.add_block(EE_SNR_LIST, l.bytes(), l.length());
  Teeprom_configurer image;
  // The extra byte carries the 0xFF end marker that follows the last element.
  image.set_page_bytes(EEPROM_PAGE_COM, g.bytes(), g.length() + 1);

  uint32_t value = 0;
  EXPECT_TRUE(read_u32(image, EEPROM_PAGE_COM, EE_GSM_INTERVAL, value));
  EXPECT_EQ(value, 3600u);
  EXPECT_TRUE(image.find_value(EE_GSM_INTERVAL, value));
  Tmy_string text;
  EXPECT_TRUE(read_pin_text(image, EEPROM_PAGE_COM, EE_PIN_CODE, text));
  EXPECT_STREQ(text.c_str(), "0042");
  EXPECT_TRUE(read_text(image, EEPROM_PAGE_COM, EE_GPRS_APN_NAME, text));
  EXPECT_STREQ(text.c_str(), "internet");
  uint8_t port = 0;
  EXPECT_TRUE(read_port_text(image, EEPROM_PAGE_COM, EE_HTTP_HOST, text, port));
  EXPECT_EQ(port, 80);
  EXPECT_STREQ(text.c_str(), "data.example");
  // read_snr_filter decodes the block's first 4 bytes as BCD, so the serial number added to the
  // list comes back unchanged.
  EXPECT_TRUE(read_snr_filter(image, EEPROM_PAGE_COM, value));
  EXPECT_EQ(value, 12345678u);
}

}  // namespace
