// The result display's plot: the segments between invalid slots, the lines
// drawn for a small column, zoom, the readout, a month of points, PNG.
#include "core/Lib_time.h"
#include "ui/Affiche_plot.h"
#include "ui/Affiche_window.h"
#include "ui/Test_app.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Segments
// ---------------------------------------------------------------------------

struct Tsegment_case {
  // Streamed into the failure message so that a failing case names itself.
  const char* what;
  std::vector<Tplot_point> points;
  double t0, t1;
  std::vector<Tplot_segment> segments;
};

// The braces follow the field order of Tplot_point (time, value, valid); the value defaults to 1
// because the segment cases only look at validity and time.
Tplot_point valid(uint32_t t, double v = 1) { return {t, v, true}; }
// The value 0 is never read, since an invalid point carries no number.
Tplot_point gap(uint32_t t) { return {t, 0, false}; }

// Each case runs through plotSegments with its own zoom; EXPECT_EQ rather than ASSERT lets every
// failing case be reported. For "the zoom across a gap", [15, 35] leaves out the point at 10,
// keeps the gap at 20, which ends any run, and keeps 30, while 40 lies outside, so the one segment
// is {2, 2}.
TEST(AffichePlotSegments, InvalidSlotsBreakTheLine) {
  const Tsegment_case cases[] = {
      {"all valid", {valid(10), valid(20), valid(30)}, 0, 100, {{0, 2}}},
      {"a gap in the middle", {valid(10), valid(20), gap(30), valid(40), valid(50)}, 0, 100, {{0, 1}, {3, 4}}},
      {"gaps at both ends", {gap(10), valid(20), valid(30), gap(40)}, 0, 100, {{1, 2}}},
      {"single points between gaps",
       {valid(10), gap(20), valid(30), gap(40), valid(50)},
       0,
       100,
       {{0, 0}, {2, 2}, {4, 4}}},
      {"two gaps in a row", {valid(10), gap(20), gap(30), valid(40)}, 0, 100, {{0, 0}, {3, 3}}},
      {"the zoom keeps the points inside", {valid(10), valid(20), valid(30), valid(40), valid(50)}, 20, 40, {{1, 3}}},
      {"a gap outside the zoom does not count", {valid(10), gap(20), valid(30), valid(40)}, 25, 45, {{2, 3}}},
      {"the zoom across a gap", {valid(10), gap(20), valid(30), valid(40)}, 15, 35, {{2, 2}}},
      {"nothing valid", {gap(10), gap(20)}, 0, 100, {}},
      {"no points", {}, 0, 100, {}},
  };
  for (const Tsegment_case& c : cases) {
    // The vectors compare element by element through Tplot_segment::operator==, which compares
    // only first and last.
    EXPECT_EQ(plotSegments(c.points, c.t0, c.t1), c.segments) << c.what;
  }
}

// The gaps at 20 and 30 are nearer to several probes in time but are skipped. At 22 the valid
// neighbours are 10 (12 away) and 40 (18 away), so index 0. At 28 they are 18 and 12 away, so
// index 3. At 46, 50 is 4 away against 6, so index 4.
TEST(AffichePlotSegments, NearestPointSkipsGaps) {
  const std::vector<Tplot_point> points = {valid(10), gap(20), gap(30), valid(40), valid(50)};
  EXPECT_EQ(plotNearestPoint(points, 0), 0u);
  EXPECT_EQ(plotNearestPoint(points, 22), 0u);
  EXPECT_EQ(plotNearestPoint(points, 28), 3u);
  EXPECT_EQ(plotNearestPoint(points, 46), 4u);
  EXPECT_EQ(plotNearestPoint(points, 99), 4u);
  // A series whose only point is a gap has no answer, and SIZE_MAX marks that.
  EXPECT_EQ(plotNearestPoint({gap(1)}, 1), SIZE_MAX);
}

TEST(AffichePlotSegments, TicksAreRoundNumbers) {
  // Over 0.3 .. 2.7 with at most 5 ticks, a step of 0.5 gives the five values 0.5 .. 2.5 inside
  // the range.
  EXPECT_EQ(plotValueTicks(0.3, 2.7, 5), (std::vector<double>{0.5, 1.0, 1.5, 2.0, 2.5}));
  EXPECT_EQ(plotValueTicks(-12, 31, 5), (std::vector<double>{-10, 0, 10, 20, 30}));
  // With 4 allowed, step 10 would give five ticks, so the next round step, 20, is taken; -20 and
  // 40 fall outside [-12, 31], leaving 0 and 20.
  EXPECT_EQ(plotValueTicks(-12, 31, 4), (std::vector<double>{0, 20}));
  // A range of zero width yields no ticks at all.
  EXPECT_TRUE(plotValueTicks(1, 1, 5).empty());
  double step = 0;
  // 12:00 .. 14:30 UTC shown at UTC+1: half-hour ticks on the half hours.
  const std::vector<double> ticks = plotTimeTicks(1551441600 + 600, 1551441600 + 9000, 3600, 6, step);
  // The range is 8400 seconds; a 1800-second step puts ticks at 1800, 3600, 5400, 7200 and 9000
  // past the first record's time, five of them, within the limit of 6.
  EXPECT_EQ(step, 1800);
  ASSERT_FALSE(ticks.empty());
  // t0 lies 600 seconds past the first record's time, so the first half hour inside the range
  // comes 1800 seconds past it.
  EXPECT_EQ(ticks.front(), 1551441600 + 1800);
  // Adding the zone offset gives the tick in shown-zone seconds; a zero remainder by 1800 means
  // the tick falls on a half hour of UTC+1 and not only of UTC.
  EXPECT_EQ(static_cast<int64_t>(ticks.front() + 3600) % 1800, 0);
}

// ---------------------------------------------------------------------------
// The plot of the result display
// ---------------------------------------------------------------------------

// Eight one-minute records of a temperature; the fourth has none.
constexpr const char* kSmallColumn =
    "<FLASH_CONTENT><DATA>"
    "<time v=\"1551441600\"><a144 v=\"20.5\"/><a160 v=\"3.6\"/></time>"
    "<time v=\"1551441660\"><a144 v=\"21.0\"/><a160 v=\"3.6\"/></time>"
    "<time v=\"1551441720\"><a144 v=\"21.3\"/><a160 v=\"3.59\"/></time>"
    "<time v=\"1551441780\"><a160 v=\"3.59\"/></time>"
    "<time v=\"1551441840\"><a144 v=\"22.4\"/><a160 v=\"3.58\"/></time>"
    "<time v=\"1551441900\"><a144 v=\"22.0\"/><a160 v=\"3.58\"/></time>"
    "<time v=\"1551441960\"><a144 v=\"21.6\"/><a160 v=\"3.57\"/></time>"
    "<time v=\"1551442020\"><a144 v=\"23.1\"/><a160 v=\"3.57\"/></time>"
    "</DATA></FLASH_CONTENT>";

// Each test builds a new window, so the zoom, the chosen column and the zone cannot carry over
// from one test to the next.
class AffichePlotTest : public ::testing::Test {
 protected:
  AffichePlotTest() {
    testApp();
    window = std::make_unique<TFaffiche>();
    // GMT makes the window's zone 0, so the expected readouts end in "GMT+00:00" on any machine.
    window->menu_item("GMTTime1")->trigger();
    window->affiche_set("display_type", "qdlg-12");
    // A fixed size gives the plot the same area and pixel positions on every run.
    window->resize(900, 640);
  }

  // Loads a measures text and draws it, as "Load XML result..." does.
  void load(const char* text) {
    // loadText returns 0 when the text was read.
    ASSERT_EQ(window->model().loadText(text), 0);
    window->redraw();
    // Showing the window and then processing events lets the layouts give the plot its real size
    // before plotArea or polylines are read.
    window->show();
    QCoreApplication::processEvents();
  }

  void saveScreenshot(QWidget* widget, const char* name) {
    // The pictures go into a folder under the build directory; mkpath creates it when it is
    // missing and does nothing when it exists.
    const QString shots = QString(LUMEDA_BUILD_DIR) + "/screenshots";
    QDir().mkpath(shots);
    // grab renders the widget into a pixmap; saving fails only when the file cannot be written.
    EXPECT_TRUE(widget->grab().save(shots + "/" + name + ".png"));
  }

  // sendEvent delivers the event at once, so the plot has handled it by the time this returns. The
  // held-buttons state is empty on a release and is the given button otherwise, so a move with
  // LeftButton is a drag and a move with NoButton is a hover.
  static void mouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, double x, double y) {
    const QPointF at(x, y);
    QMouseEvent event(type, at, widget->mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  }

  std::unique_ptr<TFaffiche> window;
};

TEST_F(AffichePlotTest, TheColumnListOffersTheNumericColumns) {
  load(kSmallColumn);
  QComboBox* list = window->plot_columns();
  // Seven items, because the list offers every grid column from column 2 on.
  ASSERT_EQ(list->count(), 7);
  EXPECT_EQ(list->itemText(0).toStdString(), "T [°C]");
  EXPECT_EQ(list->itemText(1).toStdString(), "Vbat [V]");
  EXPECT_EQ(window->plot()->series().name, "T [°C]");
  // Changing the index fires currentIndexChanged, whose handler plots the chosen column before
  // this call returns.
  list->setCurrentIndex(1);
  EXPECT_EQ(window->plot()->series().name, "Vbat [V]");
  // A redraw keeps the column plotted.
  window->menu_item("ExtensionGPS1")->trigger();
  EXPECT_EQ(list->currentText().toStdString(), "Vbat [V]");
  EXPECT_EQ(window->plot()->series().name, "Vbat [V]");
}

// The fourth record has no temperature, so points 0..2 and 4..7 form two segments of 3 and 4
// points.
TEST_F(AffichePlotTest, PointsOfASmallColumnAreDrawnWithAGap) {
  load(kSmallColumn);
  Taffiche_plot* plot = window->plot();
  ASSERT_EQ(plot->series().points.size(), 8u);
  EXPECT_FALSE(plot->series().points[3].valid);
  const std::vector<QPolygonF> lines = plot->polylines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 3);
  EXPECT_EQ(lines[1].size(), 4);
  const QRectF area = plot->plotArea();
  double lastX = -1;
  for (const QPolygonF& line : lines) {
    for (const QPointF& p : line) {
      EXPECT_TRUE(area.contains(p)) << p.x() << "," << p.y();
      // x rises across both lines, so time order holds and the second line begins to the right of
      // where the first ends.
      EXPECT_GT(p.x(), lastX);
      lastX = p.x();
    }
  }
  // First and last points at the ends of the time axis; the highest value
  // (23.1) highest on screen, the lowest (20.5) lowest.
  EXPECT_DOUBLE_EQ(lines[0].front().x(), area.left());
  // With the whole range shown, the time of the last point maps onto the right edge of the area.
  EXPECT_DOUBLE_EQ(lines[1].back().x(), area.right());
  // Each bound starts at the opposite edge so that the first point moves both; screen y grows
  // downwards, so the highest value has the smallest y.
  double top = area.bottom();
  double bottom = area.top();
  for (const QPolygonF& line : lines) {
    for (const QPointF& p : line) {
      top = std::min(top, p.y());
      bottom = std::max(bottom, p.y());
    }
  }
  // The last record, 23.1, is the highest value, so it is the topmost point.
  EXPECT_DOUBLE_EQ(lines[1].back().y(), top);
  EXPECT_DOUBLE_EQ(lines[0].front().y(), bottom);
  // The gap: no line from the third to the fifth minute.
  EXPECT_LT(lines[0].back().x(), plot->toPixel(1551441780, 0).x());
  // The minute without a temperature lies strictly between the end of the first line and the start
  // of the second.
  EXPECT_GT(lines[1].front().x(), plot->toPixel(1551441780, 0).x());

  // The pictures are for looking at; the only check is that each file was written.
  saveScreenshot(window.get(), "affiche_window");
  saveScreenshot(plot, "affiche_plot");
}

TEST_F(AffichePlotTest, ZoomDragAndReset) {
  load(kSmallColumn);
  Taffiche_plot* plot = window->plot();
  // This covers records 1 to 5: 1 and 2 are valid, 3 is the gap, 4 and 5 are valid, so two lines
  // of two points each.
  plot->zoomTo(1551441660, 1551441900);
  std::vector<QPolygonF> lines = plot->polylines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 2);
  EXPECT_EQ(lines[1].size(), 2);
  plot->resetZoom();
  // Resetting returns to the exact times of the first and last points.
  EXPECT_EQ(plot->viewStart(), 1551441600);
  EXPECT_EQ(plot->viewEnd(), 1551442020);

  // Dragging from the second to the sixth minute zooms on it; a right
  // click shows everything again.
  const double y = plot->plotArea().center().y();
  // Both x values come from the full-range scale before the drag; turning them back into times can
  // round, hence the 1-second tolerance below.
  const double from = plot->toPixel(1551441660, 0).x();
  const double to = plot->toPixel(1551441900, 0).x();
  mouse(plot, QEvent::MouseButtonPress, Qt::LeftButton, from, y);
  mouse(plot, QEvent::MouseMove, Qt::LeftButton, to, y);
  mouse(plot, QEvent::MouseButtonRelease, Qt::LeftButton, to, y);
  EXPECT_NEAR(plot->viewStart(), 1551441660, 1);
  EXPECT_NEAR(plot->viewEnd(), 1551441900, 1);
  // The readout follows the new scale under the cursor.
  EXPECT_EQ(plot->valueText(), plot->readoutAt(to));
  EXPECT_EQ(plot->valueText().toStdString(), "T [°C] = 22.4  Fri 2019-03-01 12:04:00 GMT+00:00");
  saveScreenshot(plot, "affiche_plot_zoomed");
  // A right press alone resets the zoom; no release is needed.
  mouse(plot, QEvent::MouseButtonPress, Qt::RightButton, from, y);
  EXPECT_EQ(plot->viewStart(), 1551441600);
  EXPECT_EQ(plot->viewEnd(), 1551442020);
  // A click is not a zoom.
  mouse(plot, QEvent::MouseButtonPress, Qt::LeftButton, from, y);
  // A release only one pixel from the press does not change the view.
  mouse(plot, QEvent::MouseButtonRelease, Qt::LeftButton, from + 1, y);
  EXPECT_EQ(plot->viewEnd(), 1551442020);
}

TEST_F(AffichePlotTest, TheValueUnderTheCursor) {
  load(kSmallColumn);
  Taffiche_plot* plot = window->plot();
  const QPointF third = plot->toPixel(1551441720, 21.3);
  // Two pixels to the right of the third point, that point is still the nearest in time.
  EXPECT_EQ(plot->readoutAt(third.x() + 2).toStdString(), "T [°C] = 21.3  Fri 2019-03-01 12:02:00 GMT+00:00");
  // Over the gap the nearest valid point answers.
  EXPECT_EQ(plot->readoutAt(plot->toPixel(1551441790, 0).x()).toStdString(),
            "T [°C] = 22.4  Fri 2019-03-01 12:04:00 GMT+00:00");
  // A move with no button held updates the readout instead of dragging, and readoutChanged carries
  // the text to the label wired in createPlotPanel.
  mouse(plot, QEvent::MouseMove, Qt::NoButton, third.x(), third.y());
  EXPECT_EQ(plot->valueText().toStdString(), "T [°C] = 21.3  Fri 2019-03-01 12:02:00 GMT+00:00");
  EXPECT_EQ(window->findChild<QLabel*>("lb_plot_value")->text(), plot->valueText());
  saveScreenshot(plot, "affiche_plot_cursor");
}

// The points are one minute apart, and every index with i % 1000 == 999 is a gap, so there are 45
// gaps. The last one is point 44999, the final point, which leaves 45 runs of 999 valid points.
TEST_F(AffichePlotTest, AMonthOfPointsKeepsItsPeak) {
  Tplot_series series;
  series.name = "F1 [mV]";
  constexpr uint32_t kCount = 45000;
  for (uint32_t i = 0; i < kCount; ++i) {
    series.points.push_back({1551441600 + 60 * i, 10 + std::sin(i / 500.0), i % 1000 != 999});
  }
  // Index 22222 leaves remainder 222, so the spike is on a valid point.
  series.points[22222].value = 100;  // one spike
  Taffiche_plot* plot = window->plot();
  window->show();
  // setSeries is called directly, without going through the table.
  plot->setSeries(series, 0);
  const std::vector<QPolygonF> lines = plot->polylines();
  EXPECT_EQ(lines.size(), 45u);  // a gap after every 999 points
  size_t drawn = 0;
  double top = 1e9;
  for (const QPolygonF& line : lines) {
    drawn += static_cast<size_t>(line.size());
    for (const QPointF& p : line) top = std::min(top, p.y());
  }
  // The bound allows four drawn points per pixel column (first, lowest, highest, last) plus four
  // more per segment.
  EXPECT_LE(drawn, static_cast<size_t>(plot->plotArea().width() * 4 + 4 * lines.size()));
  // Only y matters here, so the time is 0; the spike must survive the reduction and be the top of
  // the curve.
  EXPECT_DOUBLE_EQ(top, plot->toPixel(0, 100).y());
  saveScreenshot(plot, "affiche_plot_month");
}

TEST_F(AffichePlotTest, ThePlotSavesAsPng) {
  load(kSmallColumn);
  const QString path = QDir::tempPath() + "/lumeda_affiche_plot_test.png";
  ASSERT_TRUE(window->save_plot(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // A PNG file begins with the byte 0x89 followed by "PNG".
  EXPECT_EQ(file.read(4), QByteArray("\x89PNG", 4));
  file.close();
  QFile::remove(path);
  // A folder that does not exist makes the write fail; save_plot logs the failure and returns
  // false.
  EXPECT_FALSE(window->save_plot("/nonexistent-folder/plot.png"));
}

}  // namespace
