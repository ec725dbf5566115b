// The result display: column groups and display settings, the cells of the
// standard table, custom column descriptions, the tab-separated text, the
// window's menus, a month of one-minute records, and its place in the main
// window.
// The fixture first: the substitute probe's header has a member that Qt
// names as a macro.
#include "ui/Main_window_fixture.h"

#include "core/Lib_time.h"
#include "core/Log_capture.h"
#include "ui/Affiche_model.h"
#include "ui/Affiche_plot.h"
#include "ui/Affiche_window.h"
#include "ui/Ppb_window.h"
#include "ui/Test_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTableView>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Joins the source folder given by LUMEDA_SOURCE_DIR with ui/testdata/. It does not check that the
// file exists; a missing fixture shows up later as a failed load or an empty read.
std::string fixturePath(const char* name) { return std::string(LUMEDA_SOURCE_DIR) + "/ui/testdata/" + name; }

// Reads the whole file in binary mode, so "\r\n" line ends reach the comparison unchanged. A file
// that cannot be opened yields "", which is why callers assert the text is not empty.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The headers after the two time columns.
std::vector<std::string> groupHeaders(const Tresult_flags& flags, bool threeDigits = false) {
  // Takes the headers from standardColumns and drops indices 0 and 1 (the ISO and UNIX time
  // columns), so each case lists only what the flags add.
  std::vector<std::string> headers;
  const std::vector<Taffiche_column> columns = standardColumns(flags, threeDigits);
  for (size_t i = 2; i < columns.size(); ++i) headers.push_back(columns[i].header);
  return headers;
}

// A folder of the test's own, removed at the end.
class Ttemp_folder {
 public:
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable char array. When it
  // fails, path_ stays empty and ok() is false; every user asserts ok() before writing.
  Ttemp_folder() {
    char pattern[] = "/tmp/lumeda_affiche_XXXXXX";
    if (const char* made = mkdtemp(pattern)) path_ = made;
  }
  // The error_code overload of remove_all reports a failure instead of throwing, so the destructor
  // cannot throw. Nothing is removed when the folder was never made.
  ~Ttemp_folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Only builds the path; the file itself is created by whoever writes to it.
  std::string file(const char* name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// ---------------------------------------------------------------------------
// Column groups and display settings
// ---------------------------------------------------------------------------

struct Tsettings_case {
  // Printed after a failed expectation to name the case.
  const char* what;
  std::vector<std::pair<const char*, const char*>> settings;  // applied in order
  std::vector<std::string> headers;                            // after the two time columns
  bool ppb;                                                    // "Convert to ppb" enabled
};

TEST(AfficheColumns, SettingsChooseTheColumnGroups) {
  // The headers the Elster extension keeps when the rest is switched off; two cases share it.
  const std::vector<std::string> elsterOnly = {"VbD", "VmD", "VbT", "VmT", "VbA", "VmA", "Qb", "Qm", "C", "T", "p"};
  const Tsettings_case cases[] = {
      {"nothing set: the time columns alone", {}, {}, false},
      {"GRV-485 P+T", {{"display_type", "grv-485_P_T"}}, {"T [°C]", "P"}, false},
      {"QDLG-1 enables the ppb conversion",
       {{"display_type", "qdlg-1f"}},
       {"T [°C]", "Vbat [V]", "I161[mA]", "I162[mA]", "V169[V]", "V170[V]", "P168[#]", "P171[#]", "P173[#]", "P175[#]",
        "In", "I178[mA]", "I180[mA]", "V176[mA]"},
       true},
      {"QDLG-12", {{"display_type", "qdlg-12"}}, {"T [°C]", "Vbat [V]", "P168[#]", "P171[#]", "P173[#]", "P175[#]", "In"},
       false},
      {"KSN-14", {{"display_type", "ksn-14"}}, {"T [°C]", "RH [%]", "Tdew [°C]"}, false},
      {"KSN-16", {{"display_type", "ksn-16"}}, {"T [°C]", "P168[#]", "P171[#]", "P173[#]", "P175[#]", "RH [%]"}, false},
      {"QDLG-12 then the GPS extension",
       {{"display_type", "qdlg-12"}, {"display_extension", "extension_gps"}},
       {"T [°C]", "Vbat [V]", "P168[#]", "P171[#]", "P173[#]", "P175[#]", "In", "latitude", "longitude", "heading",
        "speed"},
       false},
      {"the coder extension",
       {{"display_extension", "extension_coder4"}},
       {"C166[#]", "C17[#]", "C172[#]", "C174[#]", "CNT0 v", "CNT0 SN", "CNT1 v", "CNT1 SN", "CNT2 v", "CNT2 SN",
        "CNT3 v", "CNT3 SN"},
       false},
      {"the fluorimeter extension",
       {{"display_extension", "extension_fluorimeter"}},
       {"F1 [mV]", "F2 [mV]", "F3 [mV]", "F4 [mV]", "F5Off [mV]", "F5On  [mV]", "F6Off [mV]", "F6On  [mV]",
        "F7Off [mV]", "F7On  [mV]", "F8Off [mV]", "F8On  [mV]", "F9m1/m0", "F9T [°C]"},
       false},
      {"the ZUZUV extension", {{"display_extension", "extension_zuzuv"}}, {"CO2", "Radon"}, false},
      {"the Elster groups stay after all off",
       {{"display_extension", "extension_elster"}, {"default_affiche", "all_off"}},
       elsterOnly,
       false},
      {"the Elster groups stay after a display type",
       {{"display_extension", "extension_elster"}, {"display_type", "all_off"}},
       elsterOnly,
       false},
      {"names and values without regard to case",
       {{"DISPLAY_TYPE", "KSN-14"}, {"Ppb_Conversion", "ENABLED"}},
       {"T [°C]", "RH [%]", "Tdew [°C]"},
       true},
      {"an unknown display type changes no flag",
       {{"display_type", "ksn-14"}, {"display_type", "custom"}},
       {"T [°C]", "RH [%]", "Tdew [°C]"},
       false},
      {"the ppb conversion switched off again",
       {{"display_type", "qdlg-1f"}, {"ppb_conversion", "disabled"}, {"default_affiche", "all_off"}},
       {},
       false},
  };
  // Each case starts from a fresh Taffiche_settings, so no flag leaks from one case into the next.
  // Inside a case the settings are applied in order, so a later one sees the flags of the earlier
  // ones.
  for (const Tsettings_case& c : cases) {
    Taffiche_settings settings;
    for (const auto& [name, value] : c.settings) settings.apply(name, value);
    EXPECT_EQ(groupHeaders(settings.flags), c.headers) << c.what;
    EXPECT_EQ(settings.ppb_conversion, c.ppb) << c.what;
  }
}

// The all_on setting with groupHeaders: every Elster header must be absent and each chosen header
// present exactly once, which also catches a group drawn twice.
TEST(AfficheColumns, AllOnShowsEveryGroupButTheElsterOnes) {
  Taffiche_settings settings;
  ASSERT_TRUE(settings.apply("default_affiche", "all_on"));
  const std::vector<std::string> headers = groupHeaders(settings.flags);
  // 49 used flags; 45 .. 48 stay off.
  for (const char* elster : {"VbD", "VmD", "VbT", "VmT", "VbA", "VmA", "Qb", "Qm", "C", "p"}) {
    EXPECT_EQ(std::count(headers.begin(), headers.end(), elster), 0) << elster;
  }
  for (const char* shown : {"T [°C]", "T154[°C]", "SN", "Vb [m3]", "Vm [m3]", "CNT3 SN", "speed", "F9T [°C]"}) {
    EXPECT_EQ(std::count(headers.begin(), headers.end(), shown), 1) << shown;
  }
  EXPECT_EQ(headers.front(), "T [°C]");
  // The last header being "speed" checks the order of the groups, not just their presence.
  EXPECT_EQ(headers.back(), "speed");  // the GPS groups come after the Elster ones
  // 55 group headers after the two time columns; the download case in the main window expects the
  // same 2 + 55.
  EXPECT_EQ(headers.size(), 55u);
}

// display_type keeps any text as given (here "dav") and returns true. An unknown extension, an
// unknown default_affiche value or an unknown setting name returns false.
TEST(AfficheColumns, TheDisplayTypeTextIsKept) {
  Taffiche_settings settings;
  EXPECT_TRUE(settings.apply("display_type", "dav"));
  EXPECT_EQ(settings.display_type, "dav");
  EXPECT_FALSE(settings.apply("display_extension", "extension_unknown"));
  EXPECT_FALSE(settings.apply("default_affiche", "some"));
  EXPECT_FALSE(settings.apply("colour", "blue"));
}

// ---------------------------------------------------------------------------
// Cells of the standard table
// ---------------------------------------------------------------------------

struct Tcell_case {
  const char* what;
  const char* children;  // the time element's children
  const char* header;    // the column
  const char* cell;      // what it shows
};

// Worked numbers of the formats: "12.75" in a raw column is cut to "12", not rounded. "415.6" with
// no decimals rounds to "416". The pre/post pair 12 and 5 reads "12.0005", the post part filling
// four digits. 3 and 4567 read "3.4567". A pre with no post, or a GPS element of another mode_id,
// shows "-".
TEST(AfficheCells, CellsShowTheirSlotsAndADashWhenNotValid) {
  const Tcell_case cases[] = {
      {"real value", "<a160 v=\"3.6\"/>", "Vbat [V]", "3.60"},
      {"no slot 160", "<a144 v=\"20\"/>", "Vbat [V]", "-"},
      {"integer column shows the raw value", "<a166 v=\"4294967295\"/>", "C166[#]", "4294967295"},
      {"raw value stops at the point", "<a168 v=\"12.75\"/>", "P168[#]", "12"},
      {"five decimals", "<a164 v=\"1.0132\"/>", "P", "1.01320"},
      {"no decimals", "<a152 v=\"415.6\"/>", "CO2", "416"},
      {"named pair off", "<a17 off=\"1.5\" on=\"2.25\"/>", "F5Off [mV]", "1.50"},
      {"named pair on", "<a17 off=\"1.5\" on=\"2.25\"/>", "F5On  [mV]", "2.25"},
      {"conductivity ratio", "<a22 k=\"0.5\" T=\"12.3456\"/>", "F9m1/m0", "0.500"},
      {"conductivity temperature", "<a22 k=\"0.5\" T=\"12.3456\"/>", "F9T [°C]", "12.35"},
      {"counter value is signed", "<a32 v=\"-25\" sn=\"12345678\"/>", "CNT0 v", "-25"},
      {"counter serial number", "<a32 v=\"-25\" sn=\"12345678\"/>", "CNT0 SN", "12345678"},
      {"pre and post", "<a48 v1_pre=\"12\" v1_post=\"5\" v2_pre=\"3\" v2_post=\"4567\"/>", "Vb [m3]", "12.0005"},
      {"second pre and post", "<a48 v1_pre=\"12\" v1_post=\"5\" v2_pre=\"3\" v2_post=\"4567\"/>", "Vm [m3]", "3.4567"},
      {"pre without post", "<a48 v1_pre=\"12\"/>", "Vb [m3]", "-"},
      {"Elster p", "<a58 qb=\"1\" qm=\"2\" z=\"3\" t=\"4\" p=\"1.23456\"/>", "p", "1.235"},
      {"GPS latitude", "<a195 mode_id=\"10\" latitude=\"46.5197\" longitude=\"6.6323\" heading=\"271.6\" speed=\"3.14\"/>",
       "latitude", "46.5197000"},
      {"GPS heading", "<a195 mode_id=\"10\" latitude=\"46.5197\" longitude=\"6.6323\" heading=\"271.6\" speed=\"3.14\"/>",
       "heading", "272"},
      {"GPS speed", "<a195 mode_id=\"10\" latitude=\"46.5197\" longitude=\"6.6323\" heading=\"271.6\" speed=\"3.14\"/>",
       "speed", "3.1"},
      {"GPS of another mode", "<a195 mode_id=\"11\" latitude=\"46.5\"/>", "latitude", "-"},
  };
  Taffiche_settings settings;
  // setAll(true) leaves flags 45 to 48 off, so they are set one by one. Otherwise the Elster
  // columns such as "p" would have no column to look up.
  settings.setAll(true);
  for (int flag = 45; flag <= 48; ++flag) settings.flags[static_cast<size_t>(flag)] = 1;
  // Built once with threeDigits false, so every temperature case expects two decimals.
  const std::vector<Taffiche_column> columns = standardColumns(settings.flags, false);
  for (const Tcell_case& c : cases) {
    // A fresh parser per case holds a single time element at 1551441600, so set_at(0) is the only
    // data set.
    Txml_parser parser;
    const std::string text =
        std::string("<FLASH_CONTENT><DATA><time v=\"1551441600\">") + c.children + "</time></DATA></FLASH_CONTENT>";
    ASSERT_EQ(parser.load_measures_text(text.c_str()), 0) << c.what;
    ASSERT_EQ(parser.set_count(), 1u);
    // The lookup is by exact header text, spaces included: "F5On  [mV]" has two.
    const auto column = std::find_if(columns.begin(), columns.end(),
                                     [&](const Taffiche_column& col) { return col.header == c.header; });
    ASSERT_NE(column, columns.end()) << c.header;
    // Zone 0, because no time cell is checked here.
    EXPECT_EQ(standardCell(*parser.set_at(0), *column, 0), c.cell) << c.what;
  }
}

// Flags 0 and 26 give five columns: the two time columns, the temperature, and the two
// conductivity columns (ratio and temperature).
TEST(AfficheCells, TimeColumnsAndThreeDigitTemperatures) {
  Txml_parser parser;
  ASSERT_EQ(parser.load_measures_text("<F><DATA><time v=\"1551441600\"><a144 v=\"21.5374\"/>"
                                      "<a22 k=\"0.5\" T=\"7.25\"/></time></DATA></F>"),
            0);
  Tresult_flags flags{};
  flags[0] = flags[26] = 1;
  const Tflash_parser_data& set = *parser.set_at(0);
  const std::vector<Taffiche_column> two = standardColumns(flags, false);
  ASSERT_EQ(two.size(), 5u);
  EXPECT_EQ(standardCell(set, two[0], 0), "Fri 2019-03-01 12:00:00 GMT+00:00");
  // A zone of 3600 moves the ISO text to 13:00 and its suffix to GMT+01:00. The UNIX column on the
  // next line stays the raw seconds.
  EXPECT_EQ(standardCell(set, two[0], 3600), "Fri 2019-03-01 13:00:00 GMT+01:00");
  EXPECT_EQ(standardCell(set, two[1], 3600), "1551441600");
  EXPECT_EQ(standardCell(set, two[2], 0), "21.54");
  EXPECT_EQ(standardCell(set, two[4], 0), "7.25");
  // With three digits, both temperatures gain a decimal (21.5374 to "21.537", 7.25 to "7.250").
  // The ratio column keeps its three decimals, so "0.500" does not change.
  const std::vector<Taffiche_column> three = standardColumns(flags, true);
  EXPECT_EQ(standardCell(set, three[2], 0), "21.537");
  EXPECT_EQ(standardCell(set, three[3], 0), "0.500");
  EXPECT_EQ(standardCell(set, three[4], 0), "7.250");
}

// ---------------------------------------------------------------------------
// Custom column descriptions
// ---------------------------------------------------------------------------

TEST(AfficheCustom, SpreadsheetDayNumbers) {
  // The day number is 25569 plus (seconds + zone) / 86400, printed with six decimals. 3600 s is
  // 0.041667 of a day. 1551441600 / 86400 = 17956.5, and plus 25569 that gives 43525.5. (86400 -
  // 7200) / 86400 = 0.916667.
  EXPECT_EQ(spreadsheetDay(0, 0), "25569.000000");
  EXPECT_EQ(spreadsheetDay(0, 3600), "25569.041667");
  EXPECT_EQ(spreadsheetDay(1551441600, 0), "43525.500000");  // 2019-03-01 12:00
  EXPECT_EQ(spreadsheetDay(86400, -7200), "25569.916667");
}

// Three records, one day apart. The first has two a193 elements (channel 64 then 65) around an
// a144. The second has a non-numeric a144. The third has an element a999 that no description
// names.
constexpr const char* kCustomRecords =
    "<FLASH_CONTENT><DOWNLOAD station_id=\"9\"/><DATA>"
    "<time v=\"0\"><a193 s=\"10\" channel_id=\"64\"/><a144 v=\"215\"/><a193 s=\"20\" channel_id=\"65\"/></time>"
    "<time v=\"86400\"><a144 v=\"abc\"/><a160 v=\"3.6\"/></time>"
    "<time v=\"172800\"><a144 v=\"1\"/><a999 v=\"2\"/><a160 v=\"3.6\"/></time>"
    "</DATA></FLASH_CONTENT>";

struct Tcustom_case {
  const char* what;
  const char* description;
  std::vector<std::vector<std::string>> rows;  // the description's cells of each record
};

// Traced for matching mode: T with c1 0.1 gives 215 * 0.1 = "21.500000". "abc" cannot be
// converted, so it shows "-". The Day column with zone 3600 adds 0.041667 to 25569, 25570 and
// 25571. CH65 takes s of the a193 whose channel_id is 65, that is "20". An a160 with no factor
// keeps its text "3.6". The absent a150 shows "-". With c0 -273.15 and c1 2, the value is c0 + c1
// * v: 430 - 273.15 = 156.85.
TEST(AfficheCustom, MatchingAndSequentialModes) {
  // Traced for sequential mode, first description: the children and the columns advance together.
  // In record 2, a193 does not match the child a144, so it shows "-"; b then takes "abc" and the
  // walk moves on to a160. In record 3, a999 meets c and then d, so d shows "-" even though an
  // a160 follows.
  const Tcustom_case cases[] = {
      {"matching: conversion, day number, filters, missing elements",
       "<COLUMNS type=\"match\">"
       "<COLUMN name=\"T\" unit=\"C\" element=\"a144\" attribute=\"v\" c1=\"0.1\"/>"
       "<COLUMN name=\"Day\" unit=\"d\" element=\"timestamp\" time_zone=\"3600\"/>"
       "<COLUMN name=\"CH65\" unit=\"#\" element=\"a193\" attribute=\"s\">"
       "<FIELD_FILTER field=\"channel_id\" value=\"65\"/></COLUMN>"
       "<COLUMN name=\"Vbat\" unit=\"V\" element=\"a160\" attribute=\"v\"/>"
       "<COLUMN name=\"None\" unit=\"-\" element=\"a150\" attribute=\"v\"/>"
       "</COLUMNS>",
       {{"21.500000", "25569.041667", "20", "-", "-"},
        {"-", "25570.041667", "-", "3.6", "-"},
        {"0.100000", "25571.041667", "-", "3.6", "-"}}},
      {"matching: offset and factor",
       "<C type=\"match\"><COLUMN name=\"T\" element=\"a144\" attribute=\"v\" c0=\"-273.15\" c1=\"2\"/></C>",
       {{"156.850000"}, {"-"}, {"-271.150000"}}},
      {"matching: the first element that passes the filter",
       "<C type=\"match\"><COLUMN name=\"s\" element=\"a193\" attribute=\"s\"/>"
       "<COLUMN name=\"ch\" element=\"a193\" attribute=\"channel_id\">"
       "<FIELD_FILTER field=\"s\" value=\"20\"/></COLUMN></C>",
       {{"10", "65"}, {"-", "-"}, {"-", "-"}}},
      {"sequential: children and columns walked together",
       "<COLUMNS>"
       "<COLUMN name=\"a\" element=\"a193\" attribute=\"s\"/>"
       "<COLUMN name=\"b\" element=\"a144\" attribute=\"v\"/>"
       "<COLUMN name=\"c\" element=\"a193\" attribute=\"s\"/>"
       "<COLUMN name=\"d\" element=\"a160\" attribute=\"v\"/>"
       "</COLUMNS>",
       {{"10", "215", "20", "-"}, {"-", "abc", "-", "3.6"}, {"-", "1", "-", "-"}}},
      {"sequential: a column passed over stays passed",
       "<COLUMNS type=\"sequence\">"
       "<COLUMN name=\"b\" element=\"a144\" attribute=\"v\"/>"
       "<COLUMN name=\"a\" element=\"a193\" attribute=\"s\"/>"
       "<COLUMN name=\"day\" element=\"timestamp\"/>"
       "<COLUMN name=\"d\" element=\"a160\" attribute=\"v\"/>"
       "</COLUMNS>",
       {{"-", "10", "25569.000000", "-"}, {"abc", "-", "25570.000000", "3.6"}, {"1", "-", "25571.000000", "-"}}},
  };
  // The children of the DATA node in document order, one per record; each case is checked against
  // all three.
  Txml_parser parser;
  ASSERT_EQ(parser.load_measures_text(kCustomRecords), 0);
  std::vector<TxmlNode*> times;
  for (TxmlNode* t = myXMLdocument::firstChildElement(parser.data_node()); t != nullptr;
       t = myXMLdocument::nextSiblingElement(t)) {
    times.push_back(t);
  }
  ASSERT_EQ(times.size(), 3u);
  for (const Tcustom_case& c : cases) {
    Tcustom_description description;
    // An empty message means the description was read with no problem.
    EXPECT_EQ(readCustomDescriptionText(c.description, description), "") << c.what;
    for (size_t r = 0; r < times.size(); ++r) {
      EXPECT_EQ(customCells(times[r], description), c.rows[r]) << c.what << ", record " << r;
    }
  }
}

TEST(AfficheCustom, DescriptionProblemsAreReported) {
  Tcustom_description description;
  // Text that is not XML leaves the description with no columns.
  EXPECT_EQ(readCustomDescriptionText("not xml", description), "not an XML document");
  EXPECT_TRUE(description.columns.empty());
  // Problems are counted by column from 1 and joined with "; ". The columns are still kept: c1
  // falls back to 1 while converted stays true, and time_zone falls back to 0.
  EXPECT_EQ(readCustomDescriptionText("<C><COLUMN name=\"x\" element=\"a1\" attribute=\"v\" c1=\"ten\"/>"
                                      "<COLUMN name=\"t\" element=\"timestamp\" time_zone=\"+1h\"/></C>",
                                      description),
            "COLUMN 1: c1 \"ten\" is not a number; COLUMN 2: time_zone \"+1h\" is not a number");
  ASSERT_EQ(description.columns.size(), 2u);
  EXPECT_TRUE(description.columns[0].converted);
  EXPECT_EQ(description.columns[0].c1, 1);
  EXPECT_EQ(description.columns[1].time_zone, 0);
  // No type="match" on the root, so the description is sequential.
  EXPECT_FALSE(description.matching);
}

TEST(AfficheCustom, TheCustomTableHasTwoHeaderRows) {
  testApp();
  Taffiche_model model;
  ASSERT_EQ(model.loadText(kCustomRecords), 0);
  Tcustom_description description;
  ASSERT_EQ(readCustomDescriptionText("<C type=\"match\"><COLUMN name=\"T\" unit=\"°C\" element=\"a144\" "
                                      "attribute=\"v\"/></C>",
                                      description),
            "");
  // The custom grid has two header rows (name, then unit), the three records and an empty last
  // row: 2 + 3 + 1 = 6 rows. It has the two timestamp columns plus one per description column.
  model.showCustom(description);
  EXPECT_EQ(model.gridRows(), 2u + 3u + 1u);
  ASSERT_EQ(model.gridColumns(), 3u);
  EXPECT_EQ(model.gridCell(0, 0), "Timestamp");
  EXPECT_EQ(model.gridCell(1, 0), "ISO");
  EXPECT_EQ(model.gridCell(0, 1), "Timestamp");
  EXPECT_EQ(model.gridCell(1, 1), "UNIX");
  EXPECT_EQ(model.gridCell(0, 2), "T");
  EXPECT_EQ(model.gridCell(1, 2), "°C");
  EXPECT_EQ(model.gridCell(2, 0), "Thu 1970-01-01 00:00:00 GMT+00:00");
  EXPECT_EQ(model.gridCell(3, 1), "86400");
  // No c0 or c1, so the a144 text "215" is shown without conversion.
  EXPECT_EQ(model.gridCell(2, 2), "215");
  EXPECT_EQ(model.gridCell(5, 2), "");  // the empty last row
  // rowCount counts only the records, not the header rows or the empty last row.
  EXPECT_EQ(model.rowCount(), 3);
  // The view's header joins the name and the unit with a line break.
  EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString().toStdString(), "T\n°C");
  // The ISO column of the custom table is designed at 180, the standard one at 210.
  EXPECT_EQ(model.columnWidth(0), 180);
  EXPECT_EQ(model.columnWidth(1), 80);
  EXPECT_EQ(model.columnWidth(2), 40);
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

class AfficheWindowTest : public ::testing::Test {
 protected:
  AfficheWindowTest() {
    testApp();
    window = std::make_unique<TFaffiche>();
    // Switches the time column to GMT before any case runs, so the expected "GMT+00:00" texts hold
    // whatever zone the PC is in.
    window->menu_item("GMTTime1")->trigger();
  }
  // The window goes before the log capture and the folder, so anything logged while it closes is
  // still captured.
  ~AfficheWindowTest() override { window.reset(); }

  std::string cell(int row, int column) const {
    // Reads the display text through the model's index, so row 0 is the first record, not a header
    // row.
    return window->model().index(row, column).data().toString().toStdString();
  }
  std::vector<std::string> headers() const {
    std::vector<std::string> h;
    // Grid row 0 is the header row of the standard table.
    for (size_t c = 0; c < window->model().gridColumns(); ++c) h.push_back(window->model().gridCell(0, c));
    return h;
  }

  // Declared before the window, so the capture is already running when the constructor body makes
  // the window.
  Tlog_capture log;
  Ttemp_folder folder;
  std::unique_ptr<TFaffiche> window;
};

TEST_F(AfficheWindowTest, CaptionAndStartState) {
  // The build identifier follows "Affiche XML / ", and the caption ends with a space.
  EXPECT_EQ(window->windowTitle().toStdString(), "Affiche XML / 267872_f20 ");
  // "Convert to ppb" starts disabled, because the ppb setting is off.
  EXPECT_FALSE(window->menu_item("Converttoppb1")->isEnabled());
  // With every flag off, only the two time columns are drawn.
  EXPECT_EQ(window->model().gridColumns(), 2u);
  EXPECT_EQ(window->settings().flags, Tresult_flags{});
  for (const char* name : {"LoadXMLresult1", "Copytoclipboard1", "Savetabular1", "QDLG11", "QDLG121", "KSN141",
                           "KSN161", "GRV485PT1", "ExtensionCoder1", "ExtensionFluorimeter1", "ExtensionElster1",
                           "ExtensionZUZUV1", "ExtensionGPS1", "Pressurelogger1", "CustomFilter1",
                           "N3digitfortemperature1", "LocalTime1", "GMTTime1", "Converttoppb1", "copytoclipboard2",
                           "Savetabular2"}) {
    EXPECT_NE(window->menu_item(name), nullptr) << name;
  }
  EXPECT_EQ(window->menu_item("GRV485PT1")->text().toStdString(), "GRV-485 P+T°");
}

TEST_F(AfficheWindowTest, ShowResultDrawsTheStandardTable) {
  window->affiche_set("display_type", "qdlg-12");
  window->affiche_show_result(fixturePath("affiche_measures.xml").c_str());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->model().rowCount(), 3);
  // Five grid rows: the header, the three records and the empty last row.
  EXPECT_EQ(window->model().gridRows(), 5u);
  EXPECT_EQ(headers(), (std::vector<std::string>{"Timestamp", "Timestamp", "T [°C]", "Vbat [V]", "P168[#]",
                                                 "P171[#]", "P173[#]", "P175[#]", "In"}));
  EXPECT_EQ(cell(0, 0), "Fri 2019-03-01 12:00:00 GMT+00:00");
  EXPECT_EQ(cell(0, 2), "21.54");
  EXPECT_EQ(cell(1, 3), "-");
  EXPECT_EQ(cell(2, 2), "-");
  // The designed widths (210, 80, then 40), widened where a text would be
  // cut short.
  QTableView* table = window->table();
  const QFontMetrics metrics(table->font());
  // Each column is at least its designed width and wider than the text of every cell, so
  // afficheFitColumns widened it wherever a value would be cut.
  for (int c = 0; c < window->model().columnCount(); ++c) {
    EXPECT_GE(table->columnWidth(c), window->model().columnWidth(static_cast<size_t>(c))) << c;
    for (int r = 0; r < window->model().rowCount(); ++r) {
      EXPECT_GT(table->columnWidth(c), metrics.horizontalAdvance(QString::fromStdString(cell(r, c)))) << r << "," << c;
    }
  }
  EXPECT_EQ(table->columnWidth(8), 40);  // "In": everything fits
}

TEST_F(AfficheWindowTest, TheTabSeparatedTextIsExact) {
  ASSERT_TRUE(folder.ok());
  window->affiche_set("display_type", "qdlg-12");
  window->affiche_set("display_extension", "extension_elster");
  ASSERT_TRUE(window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml"))));
  const std::string expected = readFile(fixturePath("affiche_export.txt"));
  // Guards against a missing fixture: readFile returns "", and "" would otherwise be compared as
  // the expected text.
  ASSERT_FALSE(expected.empty());
  // The same text has to come out of tabular_text, the saved file and the clipboard.
  EXPECT_EQ(window->tabular_text(), expected);

  const std::string saved = folder.file("export.txt");
  ASSERT_TRUE(window->save_tabular(QString::fromStdString(saved)));
  EXPECT_EQ(readFile(saved), expected);

  window->copy_to_clipboard();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
}

TEST_F(AfficheWindowTest, SavingWhereNoFileCanBeMadeIsAnError) {
  window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml")));
  EXPECT_FALSE(window->save_tabular("/nonexistent-folder/export.txt"));
  // Checked by prefix, because the error line may go on after the path.
  EXPECT_TRUE(log.hasPrefix("ERROR : cannot write the table to /nonexistent-folder/export.txt"));
}

TEST_F(AfficheWindowTest, AFileThatCannotBeReadLeavesAnEmptyTable) {
  // all_on so that the first load draws a full table, which the failed load must then clear.
  window->affiche_set("default_affiche", "all_on");
  ASSERT_TRUE(window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml"))));
  ASSERT_EQ(window->model().rowCount(), 3);
  EXPECT_FALSE(window->load_result("/nonexistent-folder/measures.xml"));
  // A failed load does not keep the previous rows: only the header row and the empty row remain.
  EXPECT_EQ(window->model().rowCount(), 0);
  EXPECT_EQ(window->model().gridRows(), 2u);  // header and the empty row
  EXPECT_TRUE(log.has("ERROR : measures file /nonexistent-folder/measures.xml cannot be read"));
}

TEST_F(AfficheWindowTest, ViewTypeItemsCheckOneAndRedraw) {
  window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml")));
  window->menu_item("ExtensionCoder1")->trigger();
  window->menu_item("ExtensionGPS1")->trigger();
  EXPECT_TRUE(window->menu_item("ExtensionCoder1")->isChecked());
  window->menu_item("KSN141")->trigger();
  EXPECT_TRUE(window->menu_item("KSN141")->isChecked());
  // Checking QDLG-12 unchecks KSN-14, so only one type item is checked at a time.
  window->menu_item("QDLG121")->trigger();
  EXPECT_TRUE(window->menu_item("QDLG121")->isChecked());
  EXPECT_FALSE(window->menu_item("KSN141")->isChecked());
  // The type items uncheck Coder, Fluorimeter and Elster, not GPS.
  EXPECT_FALSE(window->menu_item("ExtensionCoder1")->isChecked());
  EXPECT_TRUE(window->menu_item("ExtensionGPS1")->isChecked());
  EXPECT_EQ(window->settings().display_type, "qdlg-12");
  EXPECT_EQ(headers().back(), "In");
  // Nine columns: the two time columns and the seven QDLG-12 headers, ending with "In".
  EXPECT_EQ(window->model().gridColumns(), 9u);
}

TEST_F(AfficheWindowTest, ASecondClickOnAnExtensionDoesNothing) {
  window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml")));
  window->menu_item("QDLG121")->trigger();
  window->menu_item("ExtensionGPS1")->trigger();
  // 13 = 9 QDLG-12 columns + latitude, longitude, heading and speed.
  EXPECT_EQ(window->model().gridColumns(), 13u);
  EXPECT_TRUE(window->menu_item("ExtensionGPS1")->isChecked());
  // Flags changed behind the item's back: a second click must not add GPS
  // again nor redraw.
  window->affiche_set("display_type", "ksn-14");
  // The item is already checked, so this trigger leaves it checked, leaves flag 34 at 0 and does
  // not redraw. The table keeps its 13 columns.
  window->menu_item("ExtensionGPS1")->trigger();
  EXPECT_TRUE(window->menu_item("ExtensionGPS1")->isChecked());
  EXPECT_EQ(window->settings().flags[34], 0);
  EXPECT_EQ(window->model().gridColumns(), 13u);
}

TEST_F(AfficheWindowTest, ThreeDigitTemperatureShowsAtTheNextRedraw) {
  window->affiche_set("display_type", "ksn-14");
  window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml")));
  EXPECT_EQ(cell(0, 2), "21.54");
  window->menu_item("N3digitfortemperature1")->trigger();
  EXPECT_TRUE(window->menu_item("N3digitfortemperature1")->isChecked());
  // Checking the item does not redraw, so the cell still shows two decimals.
  EXPECT_EQ(cell(0, 2), "21.54");
  // Never unchecked again.
  window->menu_item("N3digitfortemperature1")->trigger();
  EXPECT_TRUE(window->menu_item("N3digitfortemperature1")->isChecked());
  // The time item redraws, and only then does the temperature show three decimals.
  window->menu_item("GMTTime1")->trigger();
  EXPECT_EQ(cell(0, 2), "21.537");
}

TEST_F(AfficheWindowTest, LocalAndGmtTime) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved != nullptr ? saved : "";
  // Central European time; on 2019-03-01 it is standard time, one hour east of UTC. tzset makes
  // the C library read the new TZ.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml")));
  window->menu_item("LocalTime1")->trigger();
  // LocalTime1 takes the zone offset of the PC's standard time: 3600 for this TZ.
  EXPECT_EQ(window->zone_offset(), 3600);
  EXPECT_EQ(cell(0, 0), "Fri 2019-03-01 13:00:00 GMT+01:00");
  window->menu_item("GMTTime1")->trigger();
  EXPECT_EQ(window->zone_offset(), 0);
  EXPECT_EQ(cell(0, 0), "Fri 2019-03-01 12:00:00 GMT+00:00");
  EXPECT_TRUE(window->menu_item("GMTTime1")->isChecked());
  EXPECT_FALSE(window->menu_item("LocalTime1")->isChecked());
  // The previous TZ is put back, or removed when there was none, and tzset runs again so later
  // cases see the PC's own zone.
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(AfficheWindowTest, CustomFilterDrawsFromTheDescription) {
  ASSERT_TRUE(folder.ok());
  const std::string description = folder.file("columns.xml");
  // The opened stream is a temporary, so it is flushed and closed at the end of the statement,
  // before the description is read.
  std::ofstream(description) << "<COLUMNS type=\"match\">"
                                "<COLUMN name=\"Temp\" unit=\"dC\" element=\"a144\" attribute=\"v\" c1=\"10\"/>"
                                "<COLUMN name=\"Day\" unit=\"d\" element=\"timestamp\"/></COLUMNS>";
  window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml")));
  // Items checked beforehand so that the custom description can be seen unchecking some of them
  // and keeping others.
  window->menu_item("QDLG11")->trigger();
  window->menu_item("GRV485PT1")->trigger();
  window->menu_item("ExtensionFluorimeter1")->trigger();
  window->menu_item("ExtensionGPS1")->trigger();
  ASSERT_TRUE(window->apply_custom_description(QString::fromStdString(description)));
  EXPECT_TRUE(window->custom_active());
  EXPECT_TRUE(window->menu_item("CustomFilter1")->isChecked());
  EXPECT_EQ(window->settings().display_type, "custom");
  // Unchecked: QDLG-1 .. KSN-16 and Coder, Fluorimeter, Elster; GRV-485 and
  // GPS keep their checks.
  EXPECT_FALSE(window->menu_item("ExtensionFluorimeter1")->isChecked());
  EXPECT_TRUE(window->menu_item("GRV485PT1")->isChecked());
  EXPECT_TRUE(window->menu_item("ExtensionGPS1")->isChecked());
  EXPECT_EQ(window->model().mode(), Taffiche_model::Tmode::kCustom);
  // c1 10 on the first record's 21.537 gives 215.370000. The Day column with no zone gives
  // 43525.500000, as in the spreadsheet day numbers.
  EXPECT_EQ(cell(0, 2), "215.370000");
  EXPECT_EQ(cell(0, 3), "43525.500000");
  EXPECT_EQ(cell(2, 2), "-");
  // Loading a file keeps the custom table; GMT/Local redraws it.
  window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml")));
  window->menu_item("GMTTime1")->trigger();
  EXPECT_EQ(window->model().mode(), Taffiche_model::Tmode::kCustom);
  // A result the master shows is drawn as the standard table.
  window->affiche_show_result(fixturePath("affiche_measures.xml").c_str());
  EXPECT_EQ(window->model().mode(), Taffiche_model::Tmode::kStandard);
  EXPECT_FALSE(window->menu_item("CustomFilter1")->isChecked());
  window->menu_item("GMTTime1")->trigger();
  EXPECT_EQ(window->model().mode(), Taffiche_model::Tmode::kStandard);
  // A type item leaves the custom table.
  ASSERT_TRUE(window->apply_custom_description(QString::fromStdString(description)));
  // A type item also leaves the custom table and unchecks "Custom Filter...".
  window->menu_item("KSN161")->trigger();
  EXPECT_FALSE(window->menu_item("CustomFilter1")->isChecked());
  EXPECT_EQ(window->model().mode(), Taffiche_model::Tmode::kStandard);
}

TEST_F(AfficheWindowTest, AnUnreadableDescriptionChangesNothing) {
  window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml")));
  window->menu_item("KSN141")->trigger();
  // The description cannot be read, so the check, the type item, the display type and the mode all
  // stay as they were.
  EXPECT_FALSE(window->apply_custom_description("/nonexistent-folder/columns.xml"));
  EXPECT_TRUE(log.hasPrefix("ERROR : column description /nonexistent-folder/columns.xml: cannot read"));
  EXPECT_FALSE(window->menu_item("CustomFilter1")->isChecked());
  EXPECT_TRUE(window->menu_item("KSN141")->isChecked());
  EXPECT_EQ(window->settings().display_type, "ksn-14");
  EXPECT_EQ(window->model().mode(), Taffiche_model::Tmode::kStandard);
}

TEST_F(AfficheWindowTest, ConvertToPpbFollowsTheSettings) {
  QAction* convert = window->menu_item("Converttoppb1");
  // The ppb item follows the display type: QDLG-12 leaves it disabled, and the QDLG-1 item enables
  // it.
  window->affiche_set("display_type", "qdlg-12");
  EXPECT_FALSE(convert->isEnabled());
  window->menu_item("QDLG11")->trigger();
  EXPECT_TRUE(convert->isEnabled());
  // The ppb_conversion setting alone switches the item off and on again.
  window->affiche_set("ppb_conversion", "disabled");
  EXPECT_FALSE(convert->isEnabled());
  window->affiche_set("ppb_conversion", "enabled");
  window->load_result(QString::fromStdString(fixturePath("affiche_measures.xml")));
  convert->trigger();
  EXPECT_TRUE(window->ppb().isVisible());
  // The ppb window is prepared from this window's rows, so its grid has the same number of rows.
  EXPECT_EQ(window->ppb().model().gridRows(), window->model().gridRows());
  // Hidden so that it does not stay shown once the case ends.
  window->ppb().hide();
}

TEST_F(AfficheWindowTest, UnknownSettingsAreLogged) {
  window->affiche_set("colour", "blue");
  // The unknown name is logged with its value; the settings keep no trace of it.
  EXPECT_TRUE(log.has("WARNING : result display: unknown setting colour = blue"));
}

// A month of one-minute records: the table opens, its last row reads, and
// the view scrolls to it.
TEST_F(AfficheWindowTest, AMonthOfMinuteRecordsOpensAndScrolls) {
  ASSERT_TRUE(folder.ok());
  // 45000 one-minute records, 31.25 days. Every record has a168 = i, and the temperature cycles as
  // (i % 400) / 10.
  constexpr uint32_t kRows = 45000;
  constexpr uint32_t kStart = 1551441600;
  const std::string path = folder.file("month.xml");
  {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version='1.0' encoding='utf-8' ?>\r\n<FLASH_CONTENT>\r\n<DATA>\r\n";
    for (uint32_t i = 0; i < kRows; ++i) {
      out << "<time v=\"" << kStart + 60 * i << "\">\r\n    <a144 v=\"" << (i % 400) / 10.0 << "\" />\r\n";
      // a160 is left out whenever i is a multiple of 7, to leave gaps in the Vbat column.
      if (i % 7 != 0) out << "    <a160 v=\"3.60\" />\r\n";
      out << "    <a168 v=\"" << i << "\" />\r\n</time>\r\n";
    }
    out << "</DATA>\r\n</FLASH_CONTENT>\r\n";
  }
  window->affiche_set("display_type", "qdlg-12");
  // A fixed size gives the viewport a known height for the scrolling checks.
  window->resize(900, 640);
  window->affiche_show_result(path.c_str());
  QCoreApplication::processEvents();
  ASSERT_EQ(window->model().rowCount(), static_cast<int>(kRows));
  const int last = static_cast<int>(kRows) - 1;
  EXPECT_EQ(cell(last, 0), isoText(kStart + 60 * (kRows - 1), 0, true));
  // The last row has i = 44999, and 44999 - 400 * 112 = 199, so the temperature is 19.9, shown as
  // "19.90".
  EXPECT_EQ(cell(last, 2), "19.90");  // 44 999 % 400 = 199
  EXPECT_EQ(cell(last, 3), "3.60");
  // 44996 = 7 * 6428, so that record has no a160 and shows "-".
  EXPECT_EQ(cell(last - 3, 3), "-");  // 44 996 is a multiple of 7
  EXPECT_EQ(cell(last, 4), std::to_string(kRows - 1));

  QTableView* table = window->table();
  table->scrollToBottom();
  QCoreApplication::processEvents();
  EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
  // Two pixels above the viewport's bottom edge lies the last row, so the scroll reached the end
  // of the table.
  EXPECT_EQ(table->rowAt(table->viewport()->height() - 2), last);
  // The plot holds every record, with the gaps of the missing slots.
  window->plot_column(3);
  EXPECT_EQ(window->plot()->series().points.size(), kRows);
}

// ---------------------------------------------------------------------------
// In the main window
// ---------------------------------------------------------------------------

class AfficheInMainWindowTest : public Tmain_window_fixture {};

TEST_F(AfficheInMainWindowTest, StartUpSwitchesFlagsOnAndTheStationSetsTheType) {
  TFmain& w = openWindow(7);
  TFaffiche& affiche = w.affiche();
  // At start-up, the flags below kResultFlagsSwitched are on and the rest stay off.
  for (size_t flag = 0; flag < kResultFlagCount; ++flag) {
    EXPECT_EQ(affiche.settings().flags[flag], flag < kResultFlagsSwitched ? 1 : 0) << flag;
  }
  // The main window passes the station's display type on to the result display's settings.
  w.main_apply_display_type("ksn-16");
  EXPECT_EQ(affiche.settings().display_type, "ksn-16");
  EXPECT_EQ(groupHeaders(affiche.settings().flags),
            (std::vector<std::string>{"T [°C]", "P168[#]", "P171[#]", "P173[#]", "P175[#]", "RH [%]"}));
}

TEST_F(AfficheInMainWindowTest, EveryVariantOffersOpenMeasuresFile) {
  // For each variant listed, the File menu is visible and holds "Open measures file...". The
  // result display stays hidden until something is shown.
  for (int variant : {1, 3, 4, 5, 6, 7, 8, 9}) {
    TFmain& w = openWindow(variant);
    QAction* open = find<QAction>("Openmeasuresfile1");
    ASSERT_NE(open, nullptr) << variant;
    EXPECT_EQ(open->text().toStdString(), "Open measures file...");
    QMenu* file = find<QMenu>("File1");
    EXPECT_TRUE(file->menuAction()->isVisible()) << variant;
    EXPECT_TRUE(file->actions().contains(open)) << variant;
    EXPECT_FALSE(w.affiche().isVisible());
  }
}

TEST_F(AfficheInMainWindowTest, ADownloadShowsItsMeasuresInTheResultDisplay) {
  TFmain& w = openWindow(1);
  addProbe();
  connectProbe();
  // The answer is queued before the trigger; it clicks bt_all in the dialog that the download
  // opens.
  answerNextDialog([](QWidget* dialog) { dialog->findChild<QPushButton*>("bt_all")->click(); });
  find<QAction>("Downloadall1")->trigger();
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(master.operation_result(), Tmaster::kSuccess);
  TFaffiche& affiche = w.affiche();
  EXPECT_TRUE(affiche.isVisible());
  // The table shows the measures file the master decoded.
  Txml_parser reference;
  const std::string folderXml = folder + "/xml";
  std::string measures;
  // Keeps the last entry of the xml folder; the row count is then compared with that file as a
  // reference parser reads it.
  for (const auto& entry : std::filesystem::directory_iterator(folderXml)) measures = entry.path().string();
  ASSERT_FALSE(measures.empty());
  ASSERT_EQ(reference.load_measures(measures.c_str()), 0);
  EXPECT_GT(reference.set_count(), 0u);
  EXPECT_EQ(affiche.model().rowCount(), static_cast<int>(reference.set_count()));
  // The start-up flags give the same 55 group headers as all_on, after the two time columns.
  EXPECT_EQ(affiche.model().gridColumns(), 2u + 55u);
  // Hidden so that the window does not stay shown once the case ends.
  affiche.hide();
}

}  // namespace
