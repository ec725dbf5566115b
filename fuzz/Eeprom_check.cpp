/*
 * Checks an encoder-built EEPROM image twice: the structure and written marks of each page, and
 * whether rendering the image as a setup document and encoding it again gives back the element
 * bytes the rendering shows. The round trip uses renderAlone to decide which elements are shown,
 * encodeRendered to encode one rendered page, and streamOf to strip the end marker before
 * comparing. Each check returns its first finding only, or an empty one.
 */
#include "fuzz/Eeprom_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Lib_xml.h"
#include "core/My_string.h"
#include "core/Xml_check.h"
#include "eeprom/Eeprom_render.h"
#include "fuzz/Fuzz_support.h"

namespace {

using Tbytes = std::vector<uint8_t>;

constexpr unsigned kRenderedPages = EEPROM_PAGE_COUNT - 1;  // pages 0..6 are rendered

Teeprom_finding finding(const std::string& signature, const std::string& details) {
  return Teeprom_finding{signature, details};
}

std::string textOf(const Tmy_string& s) { return std::string(s.data(), s.length()); }

// The rendering of one element on its own.
std::string renderAlone(const Tbytes& element) {
  // The element goes on page 0 whatever page it came from. An empty result means the renderer
  // shows nothing for these bytes.
  Teeprom_configurer scratch;
  scratch.set_page_bytes(0, element.data(), element.size());
  Tmy_string text;
  render_page(scratch, 0, text);
  return textOf(text);
}

// Encodes a rendered page (the elements' XML) into page `page` of a new
// image. Returns false when the text is no XML.
bool encodeRendered(const std::string& elements, unsigned page, Teeprom_configurer& out) {
  // The CONFIGURATION value chooses the page the rendered elements land in.
  const std::string document = "<STATION id=\"499\" version=\"qdlg32\"><CONFIGURATION value=\"" +
                               std::to_string(page) + "\">" + elements + "</CONFIGURATION></STATION>";
  myXMLdocument station;
  // parseText returns nonzero on failure. configure_station's result bits are ignored because only
  // the bytes it writes are compared.
  if (station.parseText(document.c_str())) return false;
  out.configure_station(station.root(), 499, "", Teeprom_configurer::kSequences32);
  return true;
}

// The element stream of a page encoded from one CONFIGURATION block: its
// marked bytes without the end marker that closes them.
Tbytes streamOf(const Teeprom_configurer& image, unsigned page) {
  const uint8_t* bytes = image.page_bytes(page);
  size_t n = image.page_byte_count(page);
  // The n > 0 guard keeps an empty page from reading bytes[-1]. Such a page gives an empty stream.
  if (n > 0 && bytes[n - 1] == EEPROM_END) --n;
  return Tbytes(bytes, bytes + n);
}

// One element of a page as the renderer walks it.
struct Telement {
  size_t offset;  // offset of its code byte
  Tbytes bytes;   // code and data
};

}  // namespace

Teeprom_finding eepromCheckEncodedImage(const Teeprom_configurer& image) {
  for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
    const uint8_t* bytes = image.page_bytes(page);
    const size_t n = image.page_byte_count(page);
    const std::string where = "page " + std::to_string(page) + " (" + fuzzHex(bytes, n, 256) + ")";
    if (n > Teeprom_configurer::page_capacity(page)) {
      return finding("eeprom_encode:capacity", std::to_string(n) + " bytes written into " + where);
    }
    // The marks must cover exactly offsets 0 to n-1 of the page. With n = 6 and a mark at byte
    // 100, the loop fails at i = 100.
    for (size_t i = 0; i < EEPROM_PAGE_SIZE; ++i) {
      const bool marked = image.written_mark(page * EEPROM_PAGE_SIZE + i) != 0;
      if (marked != (i < n)) {
        return finding("eeprom_encode:marks", "the written marks of " + where + " are not the first " +
                                                  std::to_string(n) + " bytes (byte " + std::to_string(i) + ")");
      }
    }
    if (n == 0) continue;
    if (bytes[n - 1] != EEPROM_END) return finding("eeprom_encode:end-marker", "no end marker closes " + where);
    size_t at = 0;
    // The walk stops before the last byte, the end marker. Because at < n - 1, a block's length
    // byte at at + 1 is still within the n bytes.
    while (at < n - 1) {
      const uint8_t code = bytes[at];
      size_t size = 0;
      switch (eepromElementClass(code)) {
        case Teeprom_element_class::kBlock:
          // A block is its code, a length byte and that many data bytes, so 05 04 takes 6 bytes.
          size = 2 + bytes[at + 1];
          break;
        case Teeprom_element_class::kValue:
          size = EEPROM_VALUE_ELEMENT_SIZE;
          break;
        case Teeprom_element_class::kEnd:
          // The device stops reading there: what follows would be lost.
          return finding("eeprom_encode:inner-end-marker",
                         "an end marker at " + std::to_string(at) + " hides the elements after it in " + where);
        case Teeprom_element_class::kInvalid:
          return finding("eeprom_encode:code", "byte " + std::to_string(at) + " is no element code in " + where);
      }
      // With 05 04 01 02 FF, the block at 0 needs 6 bytes but only 4 precede the marker, so 0 + 6
      // > 4 fails.
      if (at + size > n - 1) {
        return finding("eeprom_encode:element-bounds",
                       "the element at " + std::to_string(at) + " runs past the end marker in " + where);
      }
      at += size;
    }
  }
  return Teeprom_finding();
}

Teeprom_finding eepromCheckRoundTrip(const Teeprom_configurer& image) {
  Tmy_string rendered;
  render_setup_xml(image, rendered);
  const std::string text = textOf(rendered);
  const std::string error = xmlCheckDocument(text);
  if (!error.empty()) {
    return finding("eeprom_render:xml", error + " in the rendered document \"" + fuzzExcerpt(text, 2000) + "\"");
  }
  myXMLdocument setup;
  if (setup.parseText(text.c_str())) {
    return finding("eeprom_render:unreadable", "the rendered document does not parse: \"" + fuzzExcerpt(text, 2000) + "\"");
  }
  TxmlNode* station = setup.findAbsolutePath("/STATIONS/STATION");
  Teeprom_configurer again;
  // This uses id 499, no PIN and the 32-bit set, as encodeRendered does.
  again.configure_station(station, 499, "", Teeprom_configurer::kSequences32);

  for (unsigned page = 0; page < kRenderedPages; ++page) {
    // Pages whose first byte is not marked written are skipped.
    if (image.written_mark(page * EEPROM_PAGE_SIZE) != Teeprom_configurer::kMarkWritten) continue;
    const uint8_t* p = image.page_bytes(page);
    const size_t room = Teeprom_configurer::page_capacity(page) - 1;  // bytes before the end marker
    std::vector<Telement> shown;
    Tbytes expected;
    bool whole = true;  // every element up to the end marker is compared
    size_t at = 0;
    while (at < EEPROM_PAGE_SIZE) {
      const Teeprom_element_class kind = eepromElementClass(p[at]);
      if (kind == Teeprom_element_class::kEnd || kind == Teeprom_element_class::kInvalid) break;
      size_t size = EEPROM_VALUE_ELEMENT_SIZE;
      // A block whose length byte would fall past the page gets size 2. An APPKEY code at 250 with
      // length 0x10 gets size 18, and the test below then cuts it because 250 + 18 > 256.
      if (kind == Teeprom_element_class::kBlock) size = at + 1 < EEPROM_PAGE_SIZE ? 2u + p[at + 1] : 2u;
      if (at + size > EEPROM_PAGE_SIZE) {
        whole = false;  // cut by the page's end: rendered from the bytes inside
        break;
      }
      Telement element{at, Tbytes(p + at, p + at + size)};
      // Elements the renderer shows nothing for are stepped over and not expected back.
      if (!renderAlone(element.bytes).empty()) {
        if (expected.size() + size > room) {
          whole = false;  // beyond what the encoder may write into the page
          break;
        }
        expected.insert(expected.end(), element.bytes.begin(), element.bytes.end());
        shown.push_back(std::move(element));
      }
      at += size;
    }

    const Tbytes actual = streamOf(again, page);
    // A whole page must match exactly. A cut page only needs the re-encoded stream to begin with
    // the expected bytes.
    const bool same = whole ? actual == expected
                            : actual.size() >= expected.size() &&
                                  std::equal(expected.begin(), expected.end(), actual.begin());
    if (same) continue;

    // Name the first shown element that does not come back on its own.
    for (const Telement& element : shown) {
      Tmy_string alone;
      Teeprom_configurer scratch;
      // Here the element sits on its own page, so its rendering and the CONFIGURATION value in
      // encodeRendered name the same page.
      scratch.set_page_bytes(static_cast<uint8_t>(page), element.bytes.data(), element.bytes.size());
      render_page(scratch, page, alone);
      Teeprom_configurer encoded;
      const bool parsed = encodeRendered(textOf(alone), page, encoded);
      const Tbytes back = parsed ? streamOf(encoded, page) : Tbytes();
      // A parse failure compares an empty stream, which never equals an element, since every
      // element holds at least its code.
      if (back != element.bytes) {
        // The code byte appears in decimal: code 0x28 gives eeprom_roundtrip:code40.
        return finding("eeprom_roundtrip:code" + std::to_string(element.bytes[0]),
                       "page " + std::to_string(page) + " element at " + std::to_string(element.offset) + " (" +
                           fuzzHex(element.bytes.data(), element.bytes.size(), 256) + ") renders as \"" +
                           fuzzExcerpt(textOf(alone)) + "\", which encodes to " +
                           (parsed ? fuzzHex(back.data(), back.size(), 256) : std::string("nothing (no XML)")));
      }
    }
    // Every shown element came back alone, so the difference comes from the elements together.
    // Only this first differing page is reported.
    return finding("eeprom_roundtrip:page",
                   "page " + std::to_string(page) + " shows the elements " +
                       fuzzHex(expected.data(), expected.size(), 256) + " but its rendering encodes to " +
                       fuzzHex(actual.data(), actual.size(), 256));
  }
  return Teeprom_finding();
}
