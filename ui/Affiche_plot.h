// The result display's plot: one numeric column of the table against time,
// as a line chart drawn with QPainter.
//
// The points are the column's cells in time order; a cell that shows "-"
// (a slot that is not valid) breaks the line, so a gap in the data is a gap
// in the curve. A run of valid points is a segment (plotSegments); a segment
// of one point is drawn as a dot. Where more points fall on the plot than it
// has pixel columns, each pixel column draws the first, lowest, highest and
// last value of its points, so a month of one-minute records keeps its peaks
// without drawing 45 000 line pieces.
//
// Use: drag with the left button to zoom on a time range; the right button
// or "Reset zoom" shows the whole range again. Moving the mouse over the
// plot shows the value nearest in time under the cursor (valueText()). The
// plot can be saved as a PNG picture.
//
// The parts above the widget are free of Qt and are what the tests of the
// segments use. User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QWidget>

// One point of a series: a time and, when the cell is not "-", a value.
struct Tplot_point {
  uint32_t time = 0;  // Unix time
  double value = 0;   // the cell's number (meaningful when valid)
  bool valid = false; // the cell holds a number
};

// A column to plot.
struct Tplot_series {
  std::string name;                // the column's header
  std::vector<Tplot_point> points; // in time order (setSeries sorts them)
};

// A run of consecutive valid points: indexes first .. last (inclusive).
struct Tplot_segment {
  size_t first = 0;
  size_t last = 0;
  bool operator==(const Tplot_segment& other) const { return first == other.first && last == other.last; }
};

// The segments of the points whose time lies in [t0, t1]: every invalid
// point ends a segment. Points must be in time order.
std::vector<Tplot_segment> plotSegments(const std::vector<Tplot_point>& points, double t0, double t1);

// The lowest and highest valid value with time in [t0, t1]; false when
// there is none.
bool plotValueRange(const std::vector<Tplot_point>& points, double t0, double t1, double& low, double& high);

// Round tick values (1, 2 or 5 times a power of ten) covering [low, high],
// at most about maxTicks of them.
std::vector<double> plotValueTicks(double low, double high, int maxTicks);

// Tick times for [t0, t1] on whole seconds, minutes, hours or days of the
// zone (seconds east of UTC), at most about maxTicks of them; the step
// chosen is returned in step.
std::vector<double> plotTimeTicks(double t0, double t1, int32_t zoneOffset, int maxTicks, double& step);

// The index of the valid point nearest in time to t (points in time order);
// SIZE_MAX when no point is valid.
size_t plotNearestPoint(const std::vector<Tplot_point>& points, double t);

class Taffiche_plot : public QWidget {
  Q_OBJECT

 public:
  explicit Taffiche_plot(QWidget* parent = nullptr);  // objectName "pb_plot"

  // A new series (sorted by time here); the zoom shows its whole range.
  void setSeries(Tplot_series series, int32_t zoneOffset);
  const Tplot_series& series() const { return series_; }
  // The zone of the time axis and of the value readout; keeps the zoom.
  void setZoneOffset(int32_t zoneOffset);

  // The time range shown, and changes of it. zoomTo orders its ends and
  // keeps at least one second; nothing happens without points.
  double viewStart() const { return t0_; }
  double viewEnd() const { return t1_; }
  void zoomTo(double t0, double t1);
  void resetZoom();

  // The area inside the axes, in widget coordinates.
  QRectF plotArea() const;
  // The lines drawn for the present size and zoom, in widget coordinates:
  // one polyline per segment (a single point for a one-point segment).
  std::vector<QPolygonF> polylines() const;
  // The widget position of a point, and the time at a widget x.
  QPointF toPixel(double time, double value) const;
  double timeAt(double x) const;

  // The readout of the point nearest in time to widget x ("" when there is
  // none): "<column> = <value>  <long time text>". Also what the cursor
  // shows.
  QString readoutAt(double x) const;
  QString valueText() const { return readout_; }

  // Saves the plot as a PNG picture of its present size. False when the
  // file cannot be written.
  bool savePng(const QString& path);

 signals:
  // The readout under the cursor changed ("" when the cursor left).
  void readoutChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // The value range of the zoom, padded so the curve does not touch the
  // frame.
  void updateValueRange();
  void setReadout(const QString& text);
  // The readout at the cursor again (after a zoom or a zone change).
  void refreshReadout();

  Tplot_series series_;        // the column shown
  int32_t zone_ = 0;           // zone of the time axis
  double fullStart_ = 0;       // time of the first point
  double fullEnd_ = 1;         // time of the last point
  double t0_ = 0;              // zoom: first time shown
  double t1_ = 1;              // zoom: last time shown
  double low_ = 0;             // lowest value shown
  double high_ = 1;            // highest value shown
  bool dragging_ = false;      // a zoom range is being dragged
  double dragStart_ = 0;       // widget x where the drag began
  double dragNow_ = 0;         // widget x where the drag is now
  double cursorX_ = -1;        // widget x of the cursor, -1 when outside the plot area
  QString readout_;            // readout under the cursor
};
