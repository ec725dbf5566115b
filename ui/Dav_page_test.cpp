// The DAV LoRa page: its controls and modes, the setup document it builds
// (compared whole with the expected documents in ui/testdata), the key
// checks, the setters the master calls, and the commands end to end against
// the substitute probe on a simulated serial line, in virtual time.

// The project's headers first: some of them use names that Qt defines as
// macros ("slots", "emit"), so they must be read before any Qt header.
#include "app/Cli_device.h"
#include "app/Master.h"
#include "app/Setup.h"
#include "core/Event_loop_virtual.h"
#include "core/Event_queue.h"
#include "core/Lib_xml.h"
#include "core/Log_capture.h"
#include "device/Device_variables.h"
#include "eeprom/Eeprom_format.h"
#include "sim/Serial_resource_sim.h"
#include "ui/Dav_page.h"
#include "ui/Test_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Upper bound of virtual time for waitIdle, 10 minutes in milliseconds, so a stalled operation
// fails instead of hanging.
constexpr int64_t kLongWaitMs = 10 * 60 * 1000;
// The log line lastEnding must find after an operation that ran to its end.
constexpr const char* kSuccessLine = "SUCCESS : Tmaster : terminated SEQUENCE_SUCCESS";

// Key texts of the lengths the checks accept. kNetId6 has six characters, fewer than the eight a
// read returns.
const std::string kAppEui16 = "70B3D57ED0001234";
const std::string kAppKey32 = "2B96DC16D895EAC5D16AA9E46EF442DD";
const std::string kNetId6 = "00A1B2";
const std::string kDevAddr8 = "26011BDA";
const std::string kNwkSKey32 = "99D58493D1205B43EFF938F0F66C339E";
const std::string kAppSKey32 = "0A501524F8EA5FCBF9BDB5AD7D126F75";

// An expected document of ui/testdata.
std::string fixture(const std::string& name) {
  // Binary mode keeps the line ends as stored. A missing file gives an empty string, which
  // expectDocument rejects first.
  std::ifstream in(std::string(LUMEDA_SOURCE_DIR) + "/ui/testdata/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first line where two documents differ, for a readable failure.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  // getline strips the newline, so documents that match on every line but differ in their final
  // newline end in the "same lines" branch.
  std::istringstream e(expected), a(actual);
  std::string le, la;
  for (int line = 1;; ++line) {
    const bool moreE = static_cast<bool>(std::getline(e, le));
    const bool moreA = static_cast<bool>(std::getline(a, la));
    if (!moreE && !moreA) return "same lines (line ends differ)";
    // A line present in only one document counts as a difference and prints "<end>" for the other.
    if (le != la || moreE != moreA) {
      return "line " + std::to_string(line) + ":\n  expected [" + (moreE ? le : "<end>") + "]\n  actual   [" +
             (moreA ? la : "<end>") + "]";
    }
  }
}

// A page of its own with a master that has no link.
// Destroyed after every other member of a fixture: a resource that goes
// away purges its waiting events, but the purged entries stay counted in the
// process-wide queue until taken out; take them out, so that the next test
// finds the queue empty. A live event left behind is a fault of the test.
struct Tqueue_drain {
  // Pops until pop reports nothing left. Every event it yields adds a failure, and the loop still
  // drains the queue so the next test starts with it empty.
  ~Tqueue_drain() {
    Tevent_queue::Tevent event{};
    while (eventQueue().pop(event)) ADD_FAILURE() << "an event of a live resource was left in the queue";
  }
};

class DavPageTest : public ::testing::Test {
 public:
  // The comma operator calls testApp() before the page is built, so the application exists before
  // any widget; master is the value passed on.
  DavPageTest() : master(setup), page((testApp(), master)) {}

  // The widget of the page the helpers work on.
  template <class T>
  T* child(const char* name) const {
    // Searches current, not page, so the helpers also work on the fresh pages some tests build. A
    // missing name is reported and null is returned.
    T* widget = current->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }
  // setText emits textChanged like typing does, so the key checks run.
  void type(const char* name, const std::string& text) { edit(name)->setText(QString::fromStdString(text)); }
  std::string text(const char* name) const { return edit(name)->text().toStdString(); }
  // click() on a radio button checks it and emits toggled, as a mouse click would.
  void click(const char* name) { child<QAbstractButton>(name)->click(); }
  // The helper sets only the index; any typed text is left to the combo box.
  void selectInterval(int item) { child<QComboBox>("cb_dav_otaa_interval")->setCurrentIndex(item); }
  void setFilter(int row, const std::string& position, const std::string& length) {
    type(("ed_dav_filter_pos_" + std::to_string(row)).c_str(), position);
    type(("ed_dav_filter_len_" + std::to_string(row)).c_str(), length);
  }
  void fillAllKeys() {
    type("ed_dav_appeui", kAppEui16);
    type("ed_dav_appkey", kAppKey32);
    type("ed_dav_netid", kNetId6);
    type("ed_dav_devaddr", kDevAddr8);
    type("ed_dav_nwkskey", kNwkSKey32);
    type("ed_dav_appskey", kAppSKey32);
  }
  // The document is built from current, so it reflects whatever the case filled in.
  void expectDocument(const std::string& fixtureName) {
    const std::string expected = fixture(fixtureName);
    ASSERT_FALSE(expected.empty()) << fixtureName;
    const std::string actual = current->dav_build_setup_document();
    EXPECT_EQ(actual, expected) << fixtureName << ", first difference at " << firstDifference(expected, actual);
  }

  // Members are destroyed in reverse order, so drain's destructor runs after page, master and loop
  // are gone and their purged events can be taken out.
  Tqueue_drain drain;  // first member: runs last
  Tevent_loop_virtual loop;
  Tlog_capture log;
  Tsetup setup;
  Tmaster master;
  Tdav_page page;
  // Tests that build a fresh page point this at it and restore it before the fresh page is
  // destroyed.
  Tdav_page* current = &page;  // the page the helpers work on
};

// ---------------------------------------------------------------------------
// Controls, defaults and modes
// ---------------------------------------------------------------------------

TEST_F(DavPageTest, EveryControlHasItsNameCaptionAndDefault) {
  EXPECT_EQ(page.objectName(), "tb_dav");
  struct Case {
    const char* name;
    const char* caption;
  };
  const Case buttons[] = {
      {"bt_dav_read_config", "Konfiguration lesen"}, {"bt_dav_write_config", "Konfiguration schreiben"},
      {"bt_dav_get_deveui", "Get DevEUI"},           {"bt_dav_uhr", "Uhrzeit setzen"},
      {"bt_dav_messen", "Messen"},                   {"bt_dav_uebermitteln", "Übermitteln"},
      {"cb_dav_otaa", "OTAA"},                       {"cb_dav_abp", "ABP"},
  };
  for (const Case& c : buttons) {
    QAbstractButton* b = child<QAbstractButton>(c.name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), QString::fromUtf8(c.caption)) << c.name;
  }
  const Case groups[] = {
      {"gb_dav_mbus", "M-BUS"}, {"gb_dav_filter", "M-Bus Filter"}, {"gb_dav_activation", "LoRaWAN Activation mode"},
      {"gb_dav_otaa", "OTAA"},  {"gb_dav_abp", "ABP"},
  };
  for (const Case& c : groups) {
    QGroupBox* g = child<QGroupBox>(c.name);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->title(), QString::fromUtf8(c.caption)) << c.name;
  }
  const Case labels[] = {
      {"lb_dav_interval", "M-Bus Ausleseintervall"},
      {"lb_dav_filter_position", "Position"},
      {"lb_dav_filter_length", "Length"},
      {"lb_dav_filter_1", "Filter 1"},
      {"lb_dav_filter_5", "Filter 5"},
      {"lb_dav_appeui", "AppEUI"},
      {"lb_dav_appkey", "AppKey"},
      {"lb_dav_netid", "netID"},
      {"lb_dav_devaddr", "DevAddr"},
      {"lb_dav_nwkskey", "NwkSKey"},
      {"lb_dav_appskey", "AppSKey"},
      {"lb_dav_appeui_hex", "HEX"},
      {"lb_dav_appskey_hex", "HEX"},
  };
  for (const Case& c : labels) {
    QLabel* l = child<QLabel>(c.name);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->text(), QString::fromUtf8(c.caption)) << c.name;
  }

  QComboBox* interval = child<QComboBox>("cb_dav_otaa_interval");
  ASSERT_NE(interval, nullptr);
  // Item order matters: dav_show_interval and dav_interval_seconds map by index.
  const QStringList items{"1 Tag", "12 Stunden", "1 Stunde", "15 minutes"};
  ASSERT_EQ(interval->count(), items.size());
  for (int i = 0; i < items.size(); ++i) EXPECT_EQ(interval->itemText(i), items[i]);
  // The constructor selects item 0, "1 Tag".
  EXPECT_EQ(interval->currentIndex(), 0);
  EXPECT_EQ(page.selected_interval_item(), 0);
  for (int row = 1; row <= 5; ++row) {
    EXPECT_EQ(text(("ed_dav_filter_pos_" + std::to_string(row)).c_str()), "0");
    EXPECT_EQ(text(("ed_dav_filter_len_" + std::to_string(row)).c_str()), "0");
  }
  EXPECT_TRUE(child<QRadioButton>("cb_dav_otaa")->isChecked());
  EXPECT_FALSE(child<QRadioButton>("cb_dav_abp")->isChecked());
  for (const char* key : {"ed_dav_appeui", "ed_dav_appkey", "ed_dav_netid", "ed_dav_devaddr", "ed_dav_nwkskey",
                          "ed_dav_appskey"}) {
    EXPECT_EQ(text(key), "") << key;
  }
}

TEST_F(DavPageTest, EachModeEnablesItsOwnKeysAndKeepsEveryText) {
  const QColor window = QApplication::palette().color(QPalette::Base);
  const QColor buttonFace = QApplication::palette().color(QPalette::Button);
  // If the two colours were equal, the background checks below could not tell the modes apart.
  ASSERT_NE(window, buttonFace);
  const char* const otaaWidgets[] = {"lb_dav_appeui", "lb_dav_appkey", "lb_dav_appeui_hex", "lb_dav_appkey_hex"};
  const char* const abpWidgets[] = {"lb_dav_netid",     "lb_dav_devaddr",     "lb_dav_nwkskey",    "lb_dav_appskey",
                                    "lb_dav_netid_hex", "lb_dav_devaddr_hex", "lb_dav_nwkskey_hex", "lb_dav_appskey_hex"};
  const char* const otaaEdits[] = {"ed_dav_appeui", "ed_dav_appkey"};
  const char* const abpEdits[] = {"ed_dav_netid", "ed_dav_devaddr", "ed_dav_nwkskey", "ed_dav_appskey"};
  const auto expectMode = [&](bool otaa) {
    for (const char* name : otaaWidgets) EXPECT_EQ(child<QWidget>(name)->isEnabled(), otaa) << name;
    for (const char* name : abpWidgets) EXPECT_EQ(child<QWidget>(name)->isEnabled(), !otaa) << name;
    for (const char* name : otaaEdits) {
      EXPECT_EQ(edit(name)->isEnabled(), otaa) << name;
      EXPECT_EQ(edit(name)->palette().color(QPalette::Base), otaa ? window : buttonFace) << name;
    }
    for (const char* name : abpEdits) {
      EXPECT_EQ(edit(name)->isEnabled(), !otaa) << name;
      EXPECT_EQ(edit(name)->palette().color(QPalette::Base), otaa ? buttonFace : window) << name;
    }
  };
  expectMode(true);
  // The keys are filled before switching, so the texts can be checked after a round trip through
  // both modes.
  fillAllKeys();
  click("cb_dav_abp");
  EXPECT_TRUE(child<QRadioButton>("cb_dav_abp")->isChecked());
  EXPECT_FALSE(child<QRadioButton>("cb_dav_otaa")->isChecked());
  expectMode(false);
  click("cb_dav_otaa");
  expectMode(true);
  EXPECT_EQ(text("ed_dav_appeui"), kAppEui16);
  EXPECT_EQ(text("ed_dav_appkey"), kAppKey32);
  EXPECT_EQ(text("ed_dav_netid"), kNetId6);
  EXPECT_EQ(text("ed_dav_devaddr"), kDevAddr8);
  EXPECT_EQ(text("ed_dav_nwkskey"), kNwkSKey32);
  EXPECT_EQ(text("ed_dav_appskey"), kAppSKey32);
}

// ---------------------------------------------------------------------------
// The document
// ---------------------------------------------------------------------------

TEST_F(DavPageTest, DocumentsAreWrittenLineByLineAsExpected) {
  struct Case {
    const char* what;
    std::function<void(DavPageTest&)> fill;
    const char* expected;
  };
  // Each case lists the name of the expected file in ui/testdata; several cases share a file
  // because their inputs must give the same document.
  const Case cases[] = {
      {"defaults", [](DavPageTest&) {}, "dav_defaults.xml"},
      {"filter 1 at 10 for 4, filter 3 at 20 for 2",
       [](DavPageTest& t) {
         t.setFilter(1, "10", "4");
         t.setFilter(3, "20", "2");
       },
       "dav_two_filters.xml"},
      {"filter numbers with blanks, tabs, '+' and trailing text; rows of length 0 or no number left out",
       [](DavPageTest& t) {
         // Traced through dav_filter_number: " 1\t0" reads 10 and "+4" reads 4. Row 2's "abc"
         // reads as length 0, and rows 4 and 5 have length 0, so those three rows are dropped. Row
         // 3 "20abc" / "2 " reads 20/2, which leaves the two filters of dav_two_filters.xml.
         t.setFilter(1, " 1\t0", "+4");
         t.setFilter(2, "7", "abc");
         t.setFilter(3, "20abc", "2 ");
         t.setFilter(4, "9", "0");
         t.setFilter(5, "", "");
       },
       "dav_two_filters.xml"},
      {"15 minutes", [](DavPageTest& t) { t.selectInterval(3); }, "dav_15_minutes.xml"},
      {"1 Stunde", [](DavPageTest& t) { t.selectInterval(2); }, "dav_1_hour.xml"},
      {"a typed interval that is no item counts as one hour",
       [](DavPageTest& t) { t.child<QComboBox>("cb_dav_otaa_interval")->setEditText("2 Tage"); }, "dav_1_hour.xml"},
      {"a typed interval that is an item's text is that item",
       [](DavPageTest& t) {
         t.selectInterval(0);
         // The index stays 0 but the text is item 3's, so findText returns 3.
         t.child<QComboBox>("cb_dav_otaa_interval")->setEditText("15 minutes");
       },
       "dav_15_minutes.xml"},
      {"AppEUI of 16 and AppKey of 32 characters are written",
       [](DavPageTest& t) {
         t.type("ed_dav_appeui", kAppEui16);
         t.type("ed_dav_appkey", kAppKey32);
       },
       "dav_otaa_keys.xml"},
      {"AppEUI of 17 and AppKey of 33 characters are written empty",
       [](DavPageTest& t) {
         // One character over the limit: each key is then written as an empty attribute, as in the
         // defaults.
         t.type("ed_dav_appeui", kAppEui16 + "5");
         t.type("ed_dav_appkey", kAppKey32 + "A");
       },
       "dav_defaults.xml"},
      {"ABP with a netID of 6 and a DevAddr of 8 characters",
       [](DavPageTest& t) {
         t.fillAllKeys();
         t.click("cb_dav_abp");
       },
       "dav_abp.xml"},
      {"ABP keys over their limits are written empty",
       [](DavPageTest& t) {
         t.type("ed_dav_netid", "123456789");
         t.type("ed_dav_devaddr", "123456789");
         t.type("ed_dav_nwkskey", kNwkSKey32 + "0");
         t.type("ed_dav_appskey", kAppSKey32 + "0");
         t.click("cb_dav_abp");
       },
       "dav_abp_empty.xml"},
      {"ABP and back to OTAA writes the OTAA keys again",
       [](DavPageTest& t) {
         t.fillAllKeys();
         t.click("cb_dav_abp");
         t.click("cb_dav_otaa");
       },
       "dav_otaa_keys.xml"},
      {"ABP set by the master's setter",
       [](DavPageTest& t) {
         t.fillAllKeys();
         // The master's setter with 0 must give the same document as clicking ABP.
         t.current->dav_show_activation(0);
       },
       "dav_abp.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new page with its defaults.
    Tdav_page fresh(master);
    current = &fresh;
    c.fill(*this);
    expectDocument(c.expected);
    // Restored before fresh goes out of scope at the end of the iteration, so current never points
    // at a destroyed page.
    current = &page;
  }
}

TEST(DavDocumentTest, FilterNumbersAreReadAsUnsignedDecimals) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // Read from the cases: blanks, tabs and '+' are skipped even between digits, and reading stops
  // at the first other character. "-5" and "0x10" give 0, "5-" gives 5, "3.5" gives 3, and
  // 4294967295 still fits.
  const Case cases[] = {
      {"", 0},          {"0", 0},     {"10", 10},     {" 10", 10},       {"\t10", 10},       {"+10", 10},
      {"1 0", 10},      {"1+0", 10},  {"10abc", 10},  {"abc", 0},        {"-5", 0},          {"5-", 5},
      {"3.5", 3},       {"0x10", 0},  {"007", 7},     {"4294967295", 4294967295u},
  };
  for (const Case& c : cases) EXPECT_EQ(dav_filter_number(c.text), c.value) << "[" << c.text << "]";
}

TEST(DavDocumentTest, IntervalItemsGiveTheirSeconds) {
  // Indexes 0 to 3 give their own seconds; -1, 4 and 99 all give 3600.
  const int32_t expected[][2] = {{0, 86400}, {1, 43200}, {2, 3600}, {3, 900}, {-1, 3600}, {4, 3600}, {99, 3600}};
  for (const auto& e : expected) EXPECT_EQ(Tdav_page::dav_interval_seconds(e[0]), e[1]) << e[0];
}

TEST(DavDocumentTest, KeyTextsThatXmlWouldMisreadStayValuesOfTheirAttribute) {
  // Characters with a meaning in XML must not end the attribute or the
  // document: each key reaches the encoder as typed.
  Tdav_page_texts otaa;
  // Texts containing quotes, angle brackets, ampersands and a tab; each must come back from the
  // parsed attribute unchanged.
  otaa.appEui = "7\"/><X a=\"&";
  otaa.appKey = "<!-- & -->";
  Tdav_page_texts abp;
  abp.otaa = false;
  abp.netId = "a<b";
  abp.devAddr = "\"\"";
  abp.nwkSKey = "x\ty";
  abp.appSKey = "&amp;";
  struct Case {
    const Tdav_page_texts* texts;
    const char* path;
    const char* attribute;
    std::string expected;
  };
  const Case cases[] = {
      {&otaa, "/STATIONS/STATION", "id", "499"},
      {&otaa, "/STATIONS/STATION/CONFIGURATION/RADIO_CONFIG", "AppEUI_hex", otaa.appEui},
      {&otaa, "/STATIONS/STATION/CONFIGURATION/APPKEY", "value_hex", otaa.appKey},
      {&abp, "/STATIONS/STATION/CONFIGURATION/RADIO_CONFIG", "netID_hex", abp.netId},
      {&abp, "/STATIONS/STATION/CONFIGURATION/RADIO_CONFIG", "devAddr_hex", abp.devAddr},
      {&abp, "/STATIONS/STATION/CONFIGURATION/RADIO_CONFIG", "nwkSkey_hex", abp.nwkSKey},
      {&abp, "/STATIONS/STATION/CONFIGURATION/RADIO_CONFIG", "appSkey_hex", abp.appSKey},
  };
  for (const Case& c : cases) {
    const std::string document = dav_build_setup_document(*c.texts);
    myXMLdocument parsed;
    // A false result from parseText is taken as a successful parse; on failure the document is
    // printed.
    ASSERT_FALSE(parsed.parseText(document.c_str())) << document;
    // The keys are in block 6, the last CONFIGURATION.
    TxmlNode* element = parsed.findAbsolutePath("/STATIONS/STATION");
    ASSERT_NE(element, nullptr);
    std::string path = c.path;
    if (path != "/STATIONS/STATION") {
      TxmlNode* block = nullptr;
      // Takes the last child of STATION whose "value" attribute is "6", since later matches
      // overwrite earlier ones.
      for (TxmlNode* b = myXMLdocument::firstChildElement(element); b; b = myXMLdocument::nextSiblingElement(b)) {
        if (std::string(myXMLdocument::attributeOrEmpty(b, "value")) == "6") block = b;
      }
      ASSERT_NE(block, nullptr);
      // Only the last path segment, such as "RADIO_CONFIG", is searched under that block.
      element = myXMLdocument::findPath(block, path.substr(path.rfind('/') + 1).c_str());
    }
    ASSERT_NE(element, nullptr) << c.path;
    EXPECT_EQ(myXMLdocument::attributeOrEmpty(element, c.attribute), c.expected) << c.attribute;
  }
}

TEST(DavDocumentTest, KeyLimitsCountCharactersNotBytes) {
  Tdav_page_texts t;
  // Sixteen characters that take 32 bytes in UTF-8. The limit counts characters, so the key is
  // written as typed.
  t.appEui = "ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ";  // 16 characters, 32 bytes
  EXPECT_NE(dav_build_setup_document(t).find("AppEUI_hex=\"" + t.appEui + "\""), std::string::npos);
  // A 17th character makes it too long, so the attribute is written empty.
  t.appEui += "Ä";
  EXPECT_NE(dav_build_setup_document(t).find("AppEUI_hex=\"\""), std::string::npos);
}

// The documents the page writes are read by the setup loader and encoded
// by the configurer without a complaint.
TEST_F(DavPageTest, DocumentsReadAsASetupAndEncodeForStation499) {
  struct Case {
    const char* what;
    std::function<void(DavPageTest&)> fill;
    // Pages of the loaded configuration that must hold at least one byte.
    std::vector<unsigned> pages;  // pages with a configuration
  };
  const Case cases[] = {
      {"defaults", [](DavPageTest&) {}, {0, 1, 2, 6}},
      {"OTAA, filters, 15 minutes",
       [](DavPageTest& t) {
         t.fillAllKeys();
         t.setFilter(1, "10", "4");
         t.setFilter(3, "20", "2");
         t.selectInterval(3);
       },
       {0, 1, 2, 5, 6}},
      {"ABP",
       [](DavPageTest& t) {
         t.fillAllKeys();
         t.setFilter(2, "1", "1");
         t.click("cb_dav_abp");
       },
       {0, 1, 2, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tdav_page fresh(master);
    current = &fresh;
    c.fill(*this);
    Tsetup loaded;
    // Cleared so only this load's lines are checked for ERROR and WARNING.
    log.clear();
    // A return of 0 is taken as success for read_setup_text.
    EXPECT_EQ(loaded.read_setup_text(fresh.dav_build_setup_document().c_str()), 0);
    EXPECT_FALSE(log.hasPrefix("ERROR")) << log.lines().back();
    EXPECT_FALSE(log.hasPrefix("WARNING"));
    Tstation* station = loaded.first_station();
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->id, 499);
    EXPECT_TRUE(station->version32);
    // Every listed page must have bytes; pages not listed are not checked.
    for (unsigned p : c.pages) EXPECT_GT(station->configuration.page_byte_count(p), 0u) << "page " << p;
    current = &page;
  }
}

// ---------------------------------------------------------------------------
// Key checks
// ---------------------------------------------------------------------------

TEST_F(DavPageTest, KeyEditsWithTextLoRaWanDoesNotExpectTurnPaleRedAndSayWhy) {
  const QColor window = QApplication::palette().color(QPalette::Base);
  struct Case {
    const char* edit;
    std::string text;
    // An empty tooltip here means the text is accepted, and the edit's tooltip must then be its
    // hint.
    const char* tooltip;  // "" when the text is fine: the tooltip then says what is expected
  };
  // 32 zeros: the right length, but all zeros is rejected for AppKey and NwkSKey. DevAddr
  // "00000000" is accepted.
  const std::string zeros32(32, '0');
  const Case cases[] = {
      {"ed_dav_appeui", "", ""},
      {"ed_dav_appeui", kAppEui16, ""},
      {"ed_dav_appeui", "70b3d57ed0001234", ""},
      {"ed_dav_appeui", "0000000000000000", ""},
      {"ed_dav_appeui", "70B3D57ED000123", "AppEUI must be 16 hexadecimal digits: it has 15 characters."},
      {"ed_dav_appeui", kAppEui16 + "5",
       "AppEUI must be 16 hexadecimal digits: it has 17 characters, so it is written empty."},
      {"ed_dav_appeui", "70B3D57ED000123G",
       "AppEUI must be 16 hexadecimal digits: \"G\" at position 16 is not a hexadecimal digit."},
      {"ed_dav_appeui", "70 B3",
       "AppEUI must be 16 hexadecimal digits: a blank at position 3 is not a hexadecimal digit; it has 5 characters."},
      {"ed_dav_appeui", "Ä", "AppEUI must be 16 hexadecimal digits: \"Ä\" at position 1 is not a hexadecimal digit; "
                             "it has 1 character."},
      {"ed_dav_appkey", kAppKey32, ""},
      {"ed_dav_appkey", zeros32, "AppKey must be 32 hexadecimal digits, not all zeros: it is all zeros."},
      {"ed_dav_appkey", kAppKey32 + "A",
       "AppKey must be 32 hexadecimal digits, not all zeros: it has 33 characters, so it is written empty."},
      {"ed_dav_appkey", kAppKey32.substr(0, 31),
       "AppKey must be 32 hexadecimal digits, not all zeros: it has 31 characters."},
      {"ed_dav_netid", "1", ""},
      {"ed_dav_netid", kNetId6, ""},
      {"ed_dav_netid", "FFFFFFFF", ""},
      {"ed_dav_netid", "123456789",
       "netID must be 1 to 8 hexadecimal digits: it has 9 characters, so it is written empty."},
      {"ed_dav_netid", "x", "netID must be 1 to 8 hexadecimal digits: \"x\" at position 1 is not a hexadecimal digit."},
      {"ed_dav_devaddr", kDevAddr8, ""},
      {"ed_dav_devaddr", "00000000", ""},
      {"ed_dav_devaddr", "1BDA", "DevAddr must be 8 hexadecimal digits: it has 4 characters."},
      {"ed_dav_nwkskey", kNwkSKey32, ""},
      {"ed_dav_nwkskey", zeros32, "NwkSKey must be 32 hexadecimal digits, not all zeros: it is all zeros."},
      {"ed_dav_appskey", kAppSKey32, ""},
      {"ed_dav_appskey", kAppSKey32.substr(0, 30) + "-1",
       "AppSKey must be 32 hexadecimal digits, not all zeros: \"-\" at position 31 is not a hexadecimal digit."},
  };
  const std::pair<const char*, const char*> hints[] = {
      {"ed_dav_appeui", "AppEUI: 16 hexadecimal digits"},
      {"ed_dav_appkey", "AppKey: 32 hexadecimal digits, not all zeros"},
      {"ed_dav_netid", "netID: 1 to 8 hexadecimal digits"},
      {"ed_dav_devaddr", "DevAddr: 8 hexadecimal digits"},
      {"ed_dav_nwkskey", "NwkSKey: 32 hexadecimal digits, not all zeros"},
      {"ed_dav_appskey", "AppSKey: 32 hexadecimal digits, not all zeros"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.edit) + " [" + c.text + "]");
    const bool abpKey = std::string(c.edit) != "ed_dav_appeui" && std::string(c.edit) != "ed_dav_appkey";
    // Selects the edit's own mode so it is enabled and its background is pale red or the window
    // colour, not the button face.
    page.dav_show_activation(abpKey ? 0 : 1);  // the edit is enabled
    type(c.edit, c.text);
    // Every case with a reason expects pale red; every accepted text expects the window colour.
    const bool flagged = c.tooltip[0] != '\0';
    std::string hint;
    // Finds the hint belonging to this edit.
    for (const auto& h : hints) {
      if (std::string(h.first) == c.edit) hint = h.second;
    }
    EXPECT_EQ(edit(c.edit)->toolTip().toStdString(), flagged ? std::string(c.tooltip) : hint);
    EXPECT_EQ(edit(c.edit)->palette().color(QPalette::Base), flagged ? Tdav_page::kColourKeyProblem : window);
  }

  // A flagged edit of the other mode keeps its reason but shows the button
  // face; back in its mode it is pale red again. Nothing is blocked.
  type("ed_dav_appeui", "12");
  // In the ABP display the AppEUI edit is disabled: the button face wins over the problem, while
  // the reason stays in the tooltip.
  page.dav_show_activation(0);
  EXPECT_EQ(edit("ed_dav_appeui")->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Button));
  EXPECT_EQ(edit("ed_dav_appeui")->toolTip(), "AppEUI must be 16 hexadecimal digits: it has 2 characters.");
  page.dav_show_activation(1);
  EXPECT_EQ(edit("ed_dav_appeui")->palette().color(QPalette::Base), Tdav_page::kColourKeyProblem);
  // Two characters are short but not over the limit, so they are written as typed; only over-long
  // keys are written empty.
  EXPECT_NE(page.dav_build_setup_document().find("AppEUI_hex=\"12\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------

TEST_F(DavPageTest, ShowIntervalSelectsItsItemAndOneHourForAnythingElse) {
  const int32_t cases[][2] = {{86400, 0}, {43200, 1}, {900, 3}, {3600, 2}, {0, 2}, {-1, 2}, {7200, 2}, {86401, 2}};
  QComboBox* interval = child<QComboBox>("cb_dav_otaa_interval");
  for (const auto& c : cases) {
    // A typed text first, so each call must replace it as well as set the index.
    interval->setEditText("typed");
    page.dav_show_interval(c[0]);
    // 86401 and 7200 match no listed value and fall to item 2 like 0 and -1.
    EXPECT_EQ(interval->currentIndex(), c[1]) << c[0];
    EXPECT_EQ(interval->currentText(), interval->itemText(c[1])) << c[0];
    EXPECT_EQ(page.selected_interval_item(), c[1]) << c[0];
  }
}

TEST_F(DavPageTest, ShowFilterSetsItsRowAndIgnoresOtherIndexes) {
  page.dav_show_filter(0, "10", "4");
  page.dav_show_filter(4, " 7x", "");
  page.dav_show_filter(2, nullptr, nullptr);
  page.dav_show_filter(-1, "1", "1");
  page.dav_show_filter(5, "1", "1");
  // Index 0 fills row 1 and index 4 fills row 5 with " 7x" unparsed. Index 2 with nulls empties
  // row 3. Indexes -1 and 5 are ignored, so rows 2 and 4 keep "0".
  const char* expected[][2] = {{"10", "4"}, {"0", "0"}, {"", ""}, {"0", "0"}, {" 7x", ""}};
  for (int row = 1; row <= 5; ++row) {
    EXPECT_EQ(text(("ed_dav_filter_pos_" + std::to_string(row)).c_str()), expected[row - 1][0]) << row;
    EXPECT_EQ(text(("ed_dav_filter_len_" + std::to_string(row)).c_str()), expected[row - 1][1]) << row;
  }
}

TEST_F(DavPageTest, ShowKeyFillsTheNamedEditWithItsLeadingCharacters) {
  // 40 characters, longer than every limit, so each case shows the cut.
  const std::string long40 = "0123456789ABCDEF0123456789ABCDEF01234567";
  struct Case {
    const char* name;
    const char* hex;
    const char* edit;
    std::string shown;
  };
  // Names in mixed case must find the same edits as upper case.
  const Case cases[] = {
      {"APPEUI", long40.c_str(), "ed_dav_appeui", long40.substr(0, 16)},
      {"appeui", "1122", "ed_dav_appeui", "1122"},
      {"NetId", long40.c_str(), "ed_dav_netid", long40.substr(0, 8)},
      {"DEVADDR", long40.c_str(), "ed_dav_devaddr", long40.substr(0, 8)},
      {"nwkskey", long40.c_str(), "ed_dav_nwkskey", long40.substr(0, 32)},
      {"APPSKEY", long40.c_str(), "ed_dav_appskey", long40.substr(0, 32)},
      {"AppKey", long40.c_str(), "ed_dav_appkey", long40.substr(0, 32)},
  };
  for (const Case& c : cases) {
    page.dav_show_key(c.name, c.hex);
    EXPECT_EQ(text(c.edit), c.shown) << c.name;
  }
  // Nothing changes for an empty or absent text or an unknown name.
  fillAllKeys();
  page.dav_show_key("APPEUI", "");
  page.dav_show_key("APPKEY", nullptr);
  page.dav_show_key("DEVEUI", "FFFF");
  page.dav_show_key(nullptr, "FFFF");
  // Only whole names match, so a name that merely begins with "APPEUI" changes nothing.
  page.dav_show_key("APPEUI_HEX", "FFFF");
  EXPECT_EQ(text("ed_dav_appeui"), kAppEui16);
  EXPECT_EQ(text("ed_dav_appkey"), kAppKey32);
  EXPECT_EQ(text("ed_dav_netid"), kNetId6);
  EXPECT_EQ(text("ed_dav_devaddr"), kDevAddr8);
  EXPECT_EQ(text("ed_dav_nwkskey"), kNwkSKey32);
  EXPECT_EQ(text("ed_dav_appskey"), kAppSKey32);
}

TEST_F(DavPageTest, ShowActivationChecksOtaaOnlyForOne) {
  // 257 is not 1, so it selects ABP; the value is not cut to a byte.
  const int32_t cases[][2] = {{1, 1}, {0, 0}, {2, 0}, {-1, 0}, {1, 1}, {256 + 1, 0}};
  for (const auto& c : cases) {
    page.dav_show_activation(c[0]);
    const bool otaa = c[1] == 1;
    EXPECT_EQ(child<QRadioButton>("cb_dav_otaa")->isChecked(), otaa) << c[0];
    EXPECT_EQ(child<QRadioButton>("cb_dav_abp")->isChecked(), !otaa) << c[0];
    EXPECT_EQ(edit("ed_dav_appeui")->isEnabled(), otaa) << c[0];
    EXPECT_EQ(edit("ed_dav_netid")->isEnabled(), !otaa) << c[0];
  }
}

// ---------------------------------------------------------------------------
// Commands without a link
// ---------------------------------------------------------------------------

TEST_F(DavPageTest, WithoutALinkOnlyTheStartLinesAreLoggedAndReadResetsThePage) {
  // With no link, only the log lines are checked. get_deveui writes none, and "Quick sync" comes
  // from the master.
  selectInterval(3);
  setFilter(1, "10", "4");
  fillAllKeys();
  log.clear();
  click("bt_dav_write_config");
  click("bt_dav_messen");
  click("bt_dav_uebermitteln");
  click("bt_dav_get_deveui");
  click("bt_dav_uhr");
  // Gives any delayed work time to run, proving the master stays idle.
  loop.advance(5000);
  const std::vector<std::string> expected = {"START   : EEPROM change & upload (DAV)", "START   : ACQnow start",
                                             "START   : GSMnow start", "START   : Quick sync"};
  EXPECT_EQ(log.lines(), expected);
  EXPECT_FALSE(master.busy());
  // The setup stays empty because the master never read the document.
  EXPECT_EQ(setup.first_station(), nullptr);  // the document was not read: the master refused

  // Read: the page is reset, the keys keep their texts.
  click("bt_dav_read_config");
  // The read's reset selects item 2 even though item 3 was chosen before.
  EXPECT_EQ(child<QComboBox>("cb_dav_otaa_interval")->currentIndex(), 2);
  for (int row = 1; row <= 5; ++row) {
    EXPECT_EQ(text(("ed_dav_filter_pos_" + std::to_string(row)).c_str()), "");
    EXPECT_EQ(text(("ed_dav_filter_len_" + std::to_string(row)).c_str()), "");
  }
  // The reset selects ABP, and with no link nothing arrives to change it.
  EXPECT_TRUE(child<QRadioButton>("cb_dav_abp")->isChecked());
  EXPECT_TRUE(edit("ed_dav_netid")->isEnabled());
  EXPECT_EQ(text("ed_dav_appeui"), kAppEui16);
  EXPECT_EQ(text("ed_dav_nwkskey"), kNwkSKey32);
  EXPECT_FALSE(master.busy());
}

// ---------------------------------------------------------------------------
// End to end against the substitute probe
// ---------------------------------------------------------------------------

// The master's user interface for these tests: records every call (as the
// headless one does) and hands the DAV values to the page.
class Tpage_ui : public Tmaster_ui_headless {
 public:
  void attach(Tdav_page* page) { page_ = page; }
  // Each override records the call through the headless base, which ui.called checks later, and
  // then forwards it to the attached page, if any.
  void dav_show_interval(int32_t seconds) override {
    Tmaster_ui_headless::dav_show_interval(seconds);
    if (page_ != nullptr) page_->dav_show_interval(seconds);
  }
  void dav_show_filter(int index, const char* position, const char* length) override {
    Tmaster_ui_headless::dav_show_filter(index, position, length);
    if (page_ != nullptr) page_->dav_show_filter(index, position, length);
  }
  void dav_show_key(const char* name, const char* hex) override {
    Tmaster_ui_headless::dav_show_key(name, hex);
    if (page_ != nullptr) page_->dav_show_key(name, hex);
  }
  void dav_show_activation(int32_t otaa) override {
    Tmaster_ui_headless::dav_show_activation(otaa);
    if (page_ != nullptr) page_->dav_show_activation(otaa);
  }

 private:
  Tdav_page* page_ = nullptr;  // the page shown to; not owned
};

// A probe on a simulated cable registered as "COM7", the real master and
// the page built on its own with it.
class DavProbeTest : public DavPageTest {
 protected:
  // The simulated probe is registered under "COM7", which connect opens by number 7.
  DavProbeTest() : probe("COM7", false, 0, Tcli_simulated_probe::defaultConfig()) {
    // The page is attached before the master gets this user interface, so no forwarded call is
    // lost.
    ui.attach(&page);
    master.set_ui(&ui);
    master.link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
    master.start_clock();
  }
  // ui is destroyed before the base class's master, so the master must stop pointing at it first.
  ~DavProbeTest() override { master.set_ui(nullptr); }

  // Runs the virtual loop until the master is idle, failing after kLongWaitMs.
  bool waitIdle() { return loop.runUntil([&] { return !master.busy(); }, kLongWaitMs); }
  void connect() {
    ASSERT_TRUE(probe.ready());
    // A false result from start_connect_com is taken as a successful start.
    ASSERT_FALSE(master.start_connect_com(7));
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
  }
  // Presses a button and lets the operation run to its end.
  void press(const char* button) {
    // Log and recorded calls are cleared so the checks see only this operation.
    log.clear();
    ui.clear_calls();
    click(button);
    // Busy right after the click shows the button started an operation; otherwise waitIdle would
    // pass on nothing.
    ASSERT_TRUE(master.busy()) << button << " started nothing";
    ASSERT_TRUE(waitIdle()) << button;
  }
  // The most recent "terminated" line, or "" when the operation logged none.
  std::string lastEnding() const {
    const std::vector<std::string> lines = log.lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (it->find("Tmaster : terminated") != std::string::npos) return *it;
    }
    return "";
  }
  // Puts other texts in every edit, so that a read shows what comes back.
  void scramble() {
    // "1 Tag", filter texts "99" and keys "scrambled": any value a read does not set stays visibly
    // wrong.
    page.dav_show_interval(86400);
    for (int row = 1; row <= 5; ++row) setFilter(row, "99", "99");
    for (const char* key : {"ed_dav_appeui", "ed_dav_appkey", "ed_dav_netid", "ed_dav_devaddr", "ed_dav_nwkskey",
                            "ed_dav_appskey"}) {
      type(key, "scrambled");
    }
  }
  // Writes raw elements as page `number` of the probe, ended by 0xFF.
  void writeProbePage(unsigned number, std::vector<uint8_t> bytes) {
    // 0xFF is appended after the elements to end the page.
    bytes.push_back(0xFF);
    // The page's first byte is at number * EEPROM_PAGE_SIZE. A false result is taken as success.
    ASSERT_FALSE(probe.probe().writeEeprom(number * EEPROM_PAGE_SIZE, bytes));
  }

  Tcli_simulated_probe probe;
  Tpage_ui ui;
};

TEST_F(DavProbeTest, WrittenConfigurationReadsBackIntoThePage) {
  connect();
  selectInterval(3);
  setFilter(1, "10", "4");
  setFilter(3, "20", "2");
  fillAllKeys();
  const std::string written = page.dav_build_setup_document();
  press("bt_dav_write_config");
  EXPECT_TRUE(log.has("START   : EEPROM change & upload (DAV)"));
  ASSERT_EQ(lastEnding(), kSuccessLine);
  ASSERT_NE(master.get_current_station(), nullptr);
  EXPECT_EQ(master.get_current_station()->id, 499);
  // "15 minutes" reaches the probe as 900 seconds in both interval variables.
  EXPECT_EQ(probe.probe().variable(VAR_ACQ_INTERVAL0), 900u);
  EXPECT_EQ(probe.probe().variable(VAR_GSM_INTERVAL), 900u);

  scramble();
  press("bt_dav_read_config");
  ASSERT_EQ(lastEnding(), kSuccessLine);
  EXPECT_EQ(child<QComboBox>("cb_dav_otaa_interval")->currentIndex(), 3);
  // Filters written in rows 1 and 3 come back in rows 1 and 2, because the empty row 2 was never
  // written. Rows 3 to 5 keep the read's empty reset.
  const char* filters[][2] = {{"10", "4"}, {"20", "2"}, {"", ""}, {"", ""}, {"", ""}};
  for (int row = 1; row <= 5; ++row) {
    EXPECT_EQ(text(("ed_dav_filter_pos_" + std::to_string(row)).c_str()), filters[row - 1][0]) << row;
    EXPECT_EQ(text(("ed_dav_filter_len_" + std::to_string(row)).c_str()), filters[row - 1][1]) << row;
  }
  EXPECT_TRUE(child<QRadioButton>("cb_dav_otaa")->isChecked());
  EXPECT_TRUE(edit("ed_dav_appeui")->isEnabled());
  EXPECT_EQ(text("ed_dav_appeui"), kAppEui16);
  EXPECT_EQ(text("ed_dav_appkey"), kAppKey32);
  // The device holds no session keys in OTAA: those edits keep their texts.
  EXPECT_EQ(text("ed_dav_nwkskey"), "scrambled");
  EXPECT_EQ(text("ed_dav_appskey"), "scrambled");
  // Written again, the page gives the same document.
  EXPECT_EQ(page.dav_build_setup_document(), written);
}

TEST_F(DavProbeTest, AbpConfigurationReadsBackWithItsSessionKeys) {
  connect();
  fillAllKeys();
  click("cb_dav_abp");
  press("bt_dav_write_config");
  ASSERT_EQ(lastEnding(), kSuccessLine);
  scramble();
  // OTAA is selected before the read, so ABP being checked afterwards can only come from the read.
  click("cb_dav_otaa");
  press("bt_dav_read_config");
  ASSERT_EQ(lastEnding(), kSuccessLine);
  EXPECT_TRUE(ui.called("dav_activation 0"));
  EXPECT_TRUE(child<QRadioButton>("cb_dav_abp")->isChecked());
  // The read first resets to item 2, so index 0 here comes from the device's "1 Tag".
  EXPECT_EQ(child<QComboBox>("cb_dav_otaa_interval")->currentIndex(), 0);
  // The device keeps the network id as a 32-bit number: 8 digits come back.
  EXPECT_EQ(text("ed_dav_netid"), "00" + kNetId6);
  EXPECT_EQ(text("ed_dav_devaddr"), kDevAddr8);
  EXPECT_EQ(text("ed_dav_nwkskey"), kNwkSKey32);
  EXPECT_EQ(text("ed_dav_appskey"), kAppSKey32);
  // The OTAA key was not written in ABP mode, so the read leaves its text alone.
  EXPECT_EQ(text("ed_dav_appeui"), "scrambled");
}

TEST_F(DavProbeTest, ADeviceWithOnlyAnAppEuiShowsItAndLeavesTheRestAsReset) {
  // No block 0 or 5; block 6 holds a RADIO_CONFIG of the AppEUI form and no
  // COM_CONFIG.
  writeProbePage(0, {});
  writeProbePage(5, {});
  // The element tag and its length, nine zero bytes, then eight bytes that must read back as
  // kAppEui16.
  std::vector<uint8_t> radio = {EE_RADIO_CONFIG, RADIO_LENGTH_APPEUI, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0x70, 0xB3, 0xD5, 0x7E, 0xD0, 0x00, 0x12, 0x34};
  writeProbePage(6, radio);
  connect();
  scramble();
  // OTAA is selected first, so ABP afterwards shows the read's reset: the device reports no
  // activation, as the next checks confirm.
  page.dav_show_activation(1);
  press("bt_dav_read_config");
  ASSERT_EQ(lastEnding(), kSuccessLine);
  EXPECT_EQ(text("ed_dav_appeui"), kAppEui16);
  // The element's fixed part carries a network id and device address of 0.
  EXPECT_EQ(text("ed_dav_netid"), "00000000");
  EXPECT_EQ(text("ed_dav_devaddr"), "00000000");
  for (const char* key : {"ed_dav_appkey", "ed_dav_nwkskey", "ed_dav_appskey"}) EXPECT_EQ(text(key), "scrambled") << key;
  EXPECT_FALSE(ui.called("dav_activation 0"));
  EXPECT_FALSE(ui.called("dav_activation 1"));
  EXPECT_TRUE(child<QRadioButton>("cb_dav_abp")->isChecked());
  // With no interval on the device, the reset's item 2 remains.
  EXPECT_EQ(child<QComboBox>("cb_dav_otaa_interval")->currentIndex(), 2);
  for (int row = 1; row <= 5; ++row) EXPECT_EQ(text(("ed_dav_filter_len_" + std::to_string(row)).c_str()), "");
}

TEST_F(DavProbeTest, ASixthFilterBlockOfTheDeviceIsNotShown) {
  connect();
  for (int row = 1; row <= 5; ++row) setFilter(row, std::to_string(10 * row), std::to_string(row));
  std::string document = page.dav_build_setup_document();
  // The text the page writes for filter row 5; the sixth block is inserted right after it.
  const std::string fifth = "position=\"50\" length=\"5\"/>  \n";
  const size_t at = document.find(fifth);
  ASSERT_NE(at, std::string::npos);
  document.insert(at + fifth.size(), "\t\t\t\t\t<FILTER_BLOCK header=\"200\" position=\"60\" length=\"6\"/>  \n");
  log.clear();
  // Uploaded through the master directly, because the page has only five filter rows. A false
  // result is taken as a successful start.
  ASSERT_FALSE(master.start_eeprom_upload_file(document.c_str()));
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(lastEnding(), kSuccessLine);

  scramble();
  press("bt_dav_read_config");
  ASSERT_EQ(lastEnding(), kSuccessLine);
  // The master reports the sixth block with index 5, which dav_show_filter ignores, so rows 1 to 5
  // keep the device's first five filters.
  EXPECT_TRUE(ui.called("dav_filter 5 60 6"));
  for (int row = 1; row <= 5; ++row) {
    EXPECT_EQ(text(("ed_dav_filter_pos_" + std::to_string(row)).c_str()), std::to_string(10 * row)) << row;
    EXPECT_EQ(text(("ed_dav_filter_len_" + std::to_string(row)).c_str()), std::to_string(row)) << row;
  }
}

TEST_F(DavProbeTest, GetDevEuiLogsTheMacAndTheEui) {
  connect();
  press("bt_dav_get_deveui");
  EXPECT_EQ(lastEnding(), kSuccessLine);
  EXPECT_TRUE(log.has("MAC ADDR  : 70-B3-D5-E7-50-01"));
  EXPECT_TRUE(log.has("DEV EUI   : 70-B3-D5-FF-FE-E7-50-01"));
}

TEST_F(DavProbeTest, ClockIsSetWithTheSelectedInterval) {
  connect();
  selectInterval(3);
  press("bt_dav_uhr");
  EXPECT_TRUE(log.has("START   : Quick sync"));
  ASSERT_EQ(lastEnding(), kSuccessLine);
  // 15 minutes: the next acquisition is the next quarter hour.
  const uint32_t acqNext = master.module().synced_acq_next();
  const uint32_t deviceTime = probe.probe().variable(VAR_TIME);
  EXPECT_EQ(acqNext % 900, 0u);
  EXPECT_GT(acqNext + 60, deviceTime);
  EXPECT_LE(acqNext, deviceTime + 900);
  EXPECT_EQ(probe.probe().variable(VAR_ACQ_NEXT), acqNext);
}

TEST_F(DavProbeTest, MeasureAndTransmitSendTheirControls) {
  connect();
  press("bt_dav_messen");
  EXPECT_TRUE(log.has("START   : ACQnow start"));
  EXPECT_EQ(lastEnding(), kSuccessLine);
  press("bt_dav_uebermitteln");
  EXPECT_TRUE(log.has("START   : GSMnow start"));
  EXPECT_EQ(lastEnding(), kSuccessLine);
  // Controls the probe received, in order; the last two must be 3 and then 4.
  const std::vector<uint8_t>& controls = probe.probe().stats().controls;
  ASSERT_GE(controls.size(), 2u);
  EXPECT_EQ(controls[controls.size() - 2], 3);
  EXPECT_EQ(controls.back(), 4);
}

// ---------------------------------------------------------------------------
// Screenshot for review
// ---------------------------------------------------------------------------

TEST_F(DavPageTest, ScreenshotOfTheFilledPage) {
  selectInterval(3);
  setFilter(1, "10", "4");
  setFilter(3, "20", "2");
  fillAllKeys();
  // Thirty characters, short of AppKey's 32, so this edit shows pale red.
  type("ed_dav_appkey", kAppKey32.substr(0, 30));  // one key the checks flag
  // At least 560 by 330 pixels, larger when the layout asks for more.
  page.resize(page.sizeHint().expandedTo(QSize(560, 330)));
  page.show();
  // Lets pending layout and paint events run before grab().
  QCoreApplication::processEvents();
  const QString folder = QStringLiteral(LUMEDA_BUILD_DIR "/screenshots");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = folder + QStringLiteral("/dav_page.png");
  EXPECT_TRUE(page.grab().save(file));
  EXPECT_TRUE(QFile::exists(file));
  page.hide();
}

}  // namespace
