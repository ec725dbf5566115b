// The ppb conversion window: calibration loading, the prepared table and
// the conversion of a fixture measures file with a fixture calibration.
#include "core/Log_capture.h"
#include "ui/Affiche_model.h"
#include "ui/Affiche_window.h"
#include "ui/Ppb_window.h"
#include "ui/Test_app.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace {

// Joins LUMEDA_SOURCE_DIR, "/ui/testdata/" and the file name; the same path string is reused when
// checking the log line written by getcalib.
std::string fixturePath(const char* name) { return std::string(LUMEDA_SOURCE_DIR) + "/ui/testdata/" + name; }

class PpbWindowTest : public ::testing::Test {
 protected:
  // Each test builds a fresh TFaffiche, so no result or calibration carries over between tests.
  // The GMTTime1 menu item and the "qdlg-1f" display type are set first; the expected strings
  // below assume them, for example the "GMT+00:00" timestamps.
  PpbWindowTest() {
    testApp();
    affiche = std::make_unique<TFaffiche>();
    affiche->menu_item("GMTTime1")->trigger();
    affiche->affiche_set("display_type", "qdlg-1f");
  }
  // The ppb window is reached through affiche, so it is hidden while affiche still exists; after
  // reset() ppb() would dereference a null pointer.
  ~PpbWindowTest() override {
    affiche->ppb().hide();
    affiche.reset();
  }

  TFppb& ppb() { return affiche->ppb(); }
  QLabel* label(const char* name) { return ppb().findChild<QLabel*>(name); }
  // cell() counts data rows only while gridCell() includes the header, so row(0) is gridCell row
  // 1. With the fixture's 7 grid rows (header, 5 data, 1 empty), row(5) is the trailing empty row.
  std::vector<std::string> row(size_t r) {
    std::vector<std::string> cells;
    for (size_t c = 0; c < Tppb_model::kColumns; ++c) cells.push_back(ppb().model().cell(r, c));
    return cells;
  }

  // Declared before affiche, so it is constructed first and destroyed last; it captures messages
  // for the whole life of the window.
  Tlog_capture log;
  std::unique_ptr<TFaffiche> affiche;
};

TEST_F(PpbWindowTest, ControlsAndCaptions) {
  EXPECT_EQ(ppb().windowTitle().toStdString(), "ppb conversion");
  EXPECT_EQ(ppb().findChild<QPushButton*>("bt_load_calibration")->text().toStdString(), "Load calibration file ... ");
  EXPECT_EQ(ppb().findChild<QPushButton*>("bt_convert")->text().toStdString(), "CONVERT !");
  EXPECT_EQ(ppb().findChild<QLineEdit*>("ed_turbsens")->text().toStdString(), "1");
  EXPECT_EQ(label("lb_ca")->text().toStdString(), "b0 (ca)");
  EXPECT_EQ(label("lb_c2")->text().toStdString(), "c2");
  EXPECT_NE(label("lb_cond_b0"), nullptr);
  EXPECT_NE(label("pl_result"), nullptr);
}

// The ppb table copies the result display's row count, which includes its header and trailing
// empty row: 1 + 5 + 1 = 7. Every data cell reads "-" until convert() runs.
TEST_F(PpbWindowTest, OpenPreparesAsManyRowsAsTheResultDisplay) {
  ASSERT_TRUE(affiche->load_result(QString::fromStdString(fixturePath("ppb_measures.xml"))));
  affiche->menu_item("Converttoppb1")->trigger();
  EXPECT_TRUE(ppb().isVisible());
  const Tppb_model& model = ppb().model();
  EXPECT_EQ(model.gridRows(), affiche->model().gridRows());
  EXPECT_EQ(model.gridRows(), 1u + 5u + 1u);
  EXPECT_EQ(model.gridCell(0, 3), "LED1 [ppb]");
  EXPECT_EQ(model.gridCell(0, 7), "Cond. [uS]");
  for (size_t r = 1; r < model.gridRows(); ++r) {
    for (size_t c = 0; c < Tppb_model::kColumns; ++c) EXPECT_EQ(model.gridCell(r, c), "-") << r << "," << c;
  }
  EXPECT_EQ(Tppb_model::columnWidth(0), 140);
  EXPECT_EQ(Tppb_model::columnWidth(1), 80);
  EXPECT_EQ(Tppb_model::columnWidth(7), 70);
}

TEST_F(PpbWindowTest, LoadingACalibrationShowsItsCoefficients) {
  ASSERT_TRUE(ppb().load_calibration(QString::fromStdString(fixturePath("ppb_calibrat.dat"))));
  // A Window colour of pure green marks a readable calibration; the failure case below expects
  // pure red.
  EXPECT_EQ(label("pl_result")->palette().color(QPalette::Window), QColor(0x00, 0xFF, 0x00));
  EXPECT_EQ(label("pl_result")->text().toStdString(), "FLUO-3 SN-0042");
  EXPECT_EQ(label("lb_ca")->text().toStdString(), "10.000000");
  EXPECT_EQ(label("lb_c0")->text().toStdString(), "200.000000");
  EXPECT_EQ(label("lb_c1")->text().toStdString(), "200.000000");
  EXPECT_EQ(label("lb_c2")->text().toStdString(), "100.000000");
  EXPECT_EQ(label("lb_cond_b0")->text().toStdString(), "2.000000");
  EXPECT_EQ(label("lb_cond_c1")->text().toStdString(), "1.000000");
  EXPECT_TRUE(log.has("Tchyn_fluo::getcalib(" + fixturePath("ppb_calibrat.dat") + ")"));

  // A file that cannot be read: red, "---", and the calibration is reset.
  EXPECT_FALSE(ppb().load_calibration("/nonexistent-folder/calibrat.dat"));
  EXPECT_EQ(label("pl_result")->palette().color(QPalette::Window), QColor(0xFF, 0x00, 0x00));
  for (const char* name : {"lb_ca", "lb_c0", "lb_c1", "lb_c2", "lb_cond_b0", "lb_cond_c0", "lb_cond_c1", "lb_cond_c2"}) {
    EXPECT_EQ(label(name)->text().toStdString(), "---") << name;
  }
  // After a failed load the calibration is reset rather than left at the previous file's values,
  // so C reads 0.
  EXPECT_EQ(ppb().calibration().C, 0);
  EXPECT_TRUE(log.has("ERROR : calibration file /nonexistent-folder/calibrat.dat: the file cannot be read (2)"));
}

// convert() needs the result loaded and ppb_open() called so the ppb table has its rows; the
// calibration may come before or after.
TEST_F(PpbWindowTest, ConvertFillsTheRowsOfTheDataSets) {
  ASSERT_TRUE(affiche->load_result(QString::fromStdString(fixturePath("ppb_measures.xml"))));
  ASSERT_TRUE(ppb().load_calibration(QString::fromStdString(fixturePath("ppb_calibrat.dat"))));
  affiche->ppb_open();
  ASSERT_TRUE(ppb().convert());
  using Row = std::vector<std::string>;
  // Channel 2 alone: C d1 / m11 = 10 * 400 / 200.
  EXPECT_EQ(row(0), (Row{"Fri 2019-03-01 12:00:00 GMT+00:00", "1551441600", "21.50", "-", "20.000", "-", "-", "-"}));
  // Three channels from the off/on pairs, conductivity at the reference
  // temperature of a22.
  EXPECT_EQ(row(1),
            (Row{"Fri 2019-03-01 12:10:00 GMT+00:00", "1551442200", "-", "10.000", "20.000", "30.000", "-", "1000.000"}));
  // Turbidity 100 above its blank.
  EXPECT_EQ(row(2), (Row{"Fri 2019-03-01 12:20:00 GMT+00:00", "1551442800", "-", "-", "-", "-", "10.000", "-"}));
  // a17 without "on": the value record 145 instead, through the first channel's curve.
  EXPECT_EQ(row(3), (Row{"Fri 2019-03-01 12:30:00 GMT+00:00", "1551443400", "-", "500.000", "-", "-", "-", "-"}));
  // Nothing to convert.
  EXPECT_EQ(row(4), (Row{"Fri 2019-03-01 12:40:00 GMT+00:00", "1551444000", "19.25", "-", "-", "-", "-", "-"}));
  // The empty last row of the result display stays "-".
  EXPECT_EQ(row(5), (Row(8, "-")));

  // The table as text, header first.
  const std::string text = tabularText(ppb().model());
  // Each header cell is followed by a tab, including the last one, and lines end in "\r\n"; only
  // the first line is compared.
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "Timestamp\tTimestamp\tT [°C]\tLED1 [ppb]\tLED2 [ppb]\tLED3 [ppb]\tTURB []\tCond. [uS]\t");
  // The clipboard receives exactly tabularText() of the model.
  ppb().copy_to_clipboard();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
}

// The measures are given inline rather than from a fixture, and redraw() is called after
// loadText(), which returns 0 here.
TEST_F(PpbWindowTest, TurbiditySensitivityScalesTheCrossTalk) {
  ASSERT_EQ(affiche->model().loadText("<F><DATA><time v=\"0\"><a18 off=\"0\" on=\"420\"/><a148 v=\"105\"/>"
                                      "</time></DATA></F>"),
            0);
  affiche->redraw();
  ASSERT_TRUE(ppb().load_calibration(QString::fromStdString(fixturePath("ppb_calibrat.dat"))));
  affiche->ppb_open();
  ppb().findChild<QLineEdit*>("ed_turbsens")->setText("2");
  ASSERT_TRUE(ppb().convert());
  // Blank 20 and twice the cross-talk of 1 removed: 10 * 398 / 200.
  EXPECT_EQ(ppb().model().cell(0, 4), "19.900");
  EXPECT_EQ(ppb().model().cell(0, 6), "10.000");
}

TEST_F(PpbWindowTest, ASensitivityThatIsNotANumberIsRefused) {
  ASSERT_TRUE(affiche->load_result(QString::fromStdString(fixturePath("ppb_measures.xml"))));
  ASSERT_TRUE(ppb().load_calibration(QString::fromStdString(fixturePath("ppb_calibrat.dat"))));
  affiche->ppb_open();
  ASSERT_TRUE(ppb().convert());
  // Each text is refused: a word, an empty field, and "1,5" with a decimal comma. The first
  // successful convert() leaves 20.000 in cell (0, 4), and each refusal must leave it unchanged.
  for (const char* text : {"one", "", "1,5"}) {
    ppb().findChild<QLineEdit*>("ed_turbsens")->setText(text);
    EXPECT_FALSE(ppb().convert()) << text;
    EXPECT_EQ(ppb().model().cell(0, 4), "20.000") << text;  // the table is kept
  }
  EXPECT_TRUE(log.has("ERROR : Turbidity Sensitivity \"one\" is not a number"));
}

// No calibration is loaded, so convert() runs on the reset one. Its 0.0105 limit printed with
// three decimals gives "0.011".
TEST_F(PpbWindowTest, WithoutACalibrationTheResetOneConverts) {
  ASSERT_TRUE(affiche->load_result(QString::fromStdString(fixturePath("ppb_measures.xml"))));
  affiche->ppb_open();
  ASSERT_TRUE(ppb().convert());
  // Every number 0: the channels cannot be solved and end at their lower
  // limit (0.0105), the turbidity curve is 10^0; absent ones stay "-".
  EXPECT_EQ(ppb().model().cell(0, 3), "-");
  EXPECT_EQ(ppb().model().cell(1, 3), "0.011");
  EXPECT_EQ(ppb().model().cell(1, 4), "0.100");
  EXPECT_EQ(ppb().model().cell(2, 6), "1.000");
}

}  // namespace
