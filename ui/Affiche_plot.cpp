/*
 * Plots one series of timed values with a time axis shown in a zone offset. Dragging with the left
 * button zooms to a time range, a right click shows the whole series again, and a readout follows
 * the mouse. setSeries sorts the points by time, which plotSegments and plotNearestPoint depend
 * on, and then resetZoom sets the window t0_..t1_ and the padded value range low_..high_.
 * paintEvent draws the ticks from plotValueTicks and plotTimeTicks, then the curve from polylines,
 * which splits it into valid runs and thins dense runs per pixel column. The mouse handlers keep
 * cursorX_ and the drag state, and refreshReadout emits readoutChanged only when the text changes.
 */
#include "ui/Affiche_plot.h"

#include "core/Lib_time.h"

#include <QColor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Colours of the plot.
const QColor kBackground(0xFF, 0xFF, 0xFF);
const QColor kFrame(0x80, 0x80, 0x80);
const QColor kGrid(0xE4, 0xE4, 0xE4);
const QColor kAxisText(0x30, 0x30, 0x30);
const QColor kCurve(0x1F, 0x5F, 0xBF);
const QColor kSelection(0x1F, 0x5F, 0xBF, 0x40);
const QColor kCursor(0xC0, 0x30, 0x30);
const QColor kReadoutBox(0xFF, 0xFF, 0xE0, 0xE8);

// Room around the plot area for the title and the axis labels.
constexpr double kMarginLeft = 70;
constexpr double kMarginTop = 22;
constexpr double kMarginRight = 30;
constexpr double kMarginBottom = 40;

// A drag narrower than this is a click, not a zoom.
constexpr double kMinDragPixels = 4;
// Points are marked with a dot while there is this much room per point.
constexpr double kMarkerSpacing = 6;
// Half the time range shown around a single point.
constexpr double kSinglePointHalfRange = 60;

// Candidate time steps (seconds) of the time axis.
constexpr double kTimeSteps[] = {1,     2,     5,     10,     15,     30,      60,      120,     300,
                                 600,   900,   1800,  3600,   7200,   10800,   21600,   43200,   86400,
                                 172800, 604800, 1209600, 2592000, 7776000, 15552000, 31536000};

// The zone is added before the calendar split in UTC mode, so the fields read as local time. A
// step of a day or more gives a date ("2024-03-05"), a span over a day gives "MM-DD HH:MM", a step
// under a minute gives seconds, and any other case gives "HH:MM". For example, step 3600 with span
// 7200 gives "14:00".
QString timeLabel(double t, int32_t zone, double step, double span) {
  const int64_t shifted = static_cast<int64_t>(std::llround(t)) + zone;
  // The shifted time is clamped into the uint32_t range that unixToCalendar takes, so times before
  // 1970 label as the epoch.
  const uint32_t at = static_cast<uint32_t>(std::clamp<int64_t>(shifted, 0, UINT32_MAX));
  const Tcalendar c = unixToCalendar(at, Tcalendar_mode::kUtc);
  char text[32];
  if (step >= 86400) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day);
  } else if (span > 86400) {
    std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", c.month, c.day, c.hour, c.minute);
  } else if (step < 60) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", c.hour, c.minute, c.second);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", c.hour, c.minute);
  }
  return QString::fromLatin1(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Series geometry
// ---------------------------------------------------------------------------

std::vector<Tplot_segment> plotSegments(const std::vector<Tplot_point>& points, double t0, double t1) {
  // Returns the runs of consecutive valid points inside [t0, t1] as inclusive index pairs. For
  // example, times 1..5 with the point at time 3 invalid and a window of 0..10 give {0,1} and
  // {3,4}. Points before t0 leave the state unchanged, and they cannot break a run because the
  // points are sorted.
  std::vector<Tplot_segment> segments;
  bool open = false;
  for (size_t i = 0; i < points.size(); ++i) {
    const Tplot_point& p = points[i];
    const bool inside = p.time >= t0 && p.time <= t1;
    if (inside && p.valid) {
      if (open) {
        segments.back().last = i;
      } else {
        segments.push_back({i, i});
        open = true;
      }
    } else if (inside || p.time > t1) {
      open = false;  // an invalid point breaks the line; points beyond t1 end it
    }
  }
  return segments;
}

// Only valid, finite values inside the window count. low and high are left untouched when it
// returns false.
bool plotValueRange(const std::vector<Tplot_point>& points, double t0, double t1, double& low, double& high) {
  bool any = false;
  for (const Tplot_point& p : points) {
    if (!p.valid || p.time < t0 || p.time > t1 || !std::isfinite(p.value)) continue;
    if (!any) {
      low = high = p.value;
      any = true;
    } else {
      low = std::min(low, p.value);
      high = std::max(high, p.value);
    }
  }
  return any;
}

// Picks a 1-2-5 step times a power of ten. For example, 0..7 with 4 ticks gives raw 1.75,
// magnitude 1 and step 2, so the ticks are 0, 2, 4 and 6. Returns no ticks for an empty or
// non-finite range.
std::vector<double> plotValueTicks(double low, double high, int maxTicks) {
  std::vector<double> ticks;
  if (!(high > low) || maxTicks < 1 || !std::isfinite(low) || !std::isfinite(high)) return ticks;
  const double raw = (high - low) / maxTicks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / magnitude;
  const double step = (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * magnitude;
  // The 1e-9 tolerance keeps a tick lying exactly on high despite rounding. A value within that
  // tolerance of zero is stored as exactly 0 so that no "1e-17" label appears.
  for (double v = std::ceil(low / step) * step; v <= high + step * 1e-9; v += step) {
    ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    // Caps the tick count so a step that is too small for the range cannot run away.
    if (ticks.size() > static_cast<size_t>(maxTicks) * 2 + 2) break;
  }
  return ticks;
}

// Takes the smallest step from kTimeSteps that gives at most maxTicks ticks, or the largest step
// if none does. Ticks fall on multiples of step in zone-shifted time, so daily ticks land on local
// midnight. For example, 1000..8000 with 4 ticks and zone 3600 picks step 1800 (7000/1800 ≈ 3.9)
// and gives ticks 1800, 3600, 5400 and 7200.
std::vector<double> plotTimeTicks(double t0, double t1, int32_t zoneOffset, int maxTicks, double& step) {
  std::vector<double> ticks;
  step = 0;
  if (!(t1 > t0) || maxTicks < 1) return ticks;
  step = kTimeSteps[std::size(kTimeSteps) - 1];
  for (double s : kTimeSteps) {
    if ((t1 - t0) / s <= maxTicks) {
      step = s;
      break;
    }
  }
  for (double t = std::ceil((t0 + zoneOffset) / step) * step - zoneOffset; t <= t1; t += step) {
    ticks.push_back(t);
    if (ticks.size() > static_cast<size_t>(maxTicks) * 2 + 2) break;
  }
  return ticks;
}

// Needs points sorted by time. Returns SIZE_MAX when no point is valid, and on a tie returns the
// earlier point. For example, valid times 10 and 20 with t = 15 give the index of time 10.
size_t plotNearestPoint(const std::vector<Tplot_point>& points, double t) {
  // The first point at or after t, then the nearest valid one on each side.
  const auto at = std::lower_bound(points.begin(), points.end(), t,
                                   [](const Tplot_point& p, double time) { return p.time < time; });
  size_t after = static_cast<size_t>(at - points.begin());
  while (after < points.size() && !points[after].valid) ++after;
  // before is one past the candidate, so before - 1 is the point returned.
  size_t before = static_cast<size_t>(at - points.begin());
  while (before > 0 && !points[before - 1].valid) --before;
  const bool hasAfter = after < points.size();
  const bool hasBefore = before > 0;
  if (!hasAfter && !hasBefore) return SIZE_MAX;
  if (!hasBefore) return after;
  if (!hasAfter) return before - 1;
  return t - points[before - 1].time <= points[after].time - t ? before - 1 : after;
}

// ---------------------------------------------------------------------------
// The widget
// ---------------------------------------------------------------------------

Taffiche_plot::Taffiche_plot(QWidget* parent) : QWidget(parent) {
  setObjectName("pb_plot");
  // Mouse tracking delivers move events without a pressed button, which the readout needs.
  setMouseTracking(true);
  setMinimumHeight(160);
  // paintEvent fills the whole rectangle itself, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The stable sort keeps points with equal times in their given order. resetZoom then recomputes
// the window, the value range and the readout.
void Taffiche_plot::setSeries(Tplot_series series, int32_t zoneOffset) {
  series_ = std::move(series);
  std::stable_sort(series_.points.begin(), series_.points.end(),
                   [](const Tplot_point& a, const Tplot_point& b) { return a.time < b.time; });
  zone_ = zoneOffset;
  resetZoom();
}

void Taffiche_plot::setZoneOffset(int32_t zoneOffset) {
  zone_ = zoneOffset;
  refreshReadout();
  update();
}

void Taffiche_plot::refreshReadout() {
  const QRectF area = plotArea();
  // A cursorX_ of -1 or any other position outside the area clears the readout.
  setReadout(cursorX_ >= area.left() && cursorX_ <= area.right() ? readoutAt(cursorX_) : QString());
}

void Taffiche_plot::resetZoom() {
  const std::vector<Tplot_point>& p = series_.points;
  // With no points the window is 0..1, so toPixel and timeAt never divide by zero.
  if (p.empty()) {
    fullStart_ = 0;
    fullEnd_ = 1;
  } else {
    fullStart_ = p.front().time;
    fullEnd_ = p.back().time;
    // A single time, or several points sharing one time, is shown 60 s either side.
    if (fullEnd_ - fullStart_ < 1) {
      fullStart_ -= kSinglePointHalfRange;
      fullEnd_ += kSinglePointHalfRange;
    }
  }
  t0_ = fullStart_;
  t1_ = fullEnd_;
  updateValueRange();
  refreshReadout();
  update();
}

// Ignored while there are no points. The bounds may come in either order.
void Taffiche_plot::zoomTo(double t0, double t1) {
  if (series_.points.empty()) return;
  if (t1 < t0) std::swap(t0, t1);
  // A window under 1 s widens to 1 s around its middle, which keeps t1_ - t0_ nonzero.
  if (t1 - t0 < 1) {
    const double middle = (t0 + t1) / 2;
    t0 = middle - 0.5;
    t1 = middle + 0.5;
  }
  t0_ = t0;
  t1_ = t1;
  updateValueRange();
  refreshReadout();
  update();
}

// The range is widened by 5% of its span at each end. A flat series is padded by 5% of |value|, or
// by 1 at zero: all values 20 give 19..21. With no values the range is 0..1.
void Taffiche_plot::updateValueRange() {
  double low = 0;
  double high = 0;
  if (!plotValueRange(series_.points, t0_, t1_, low, high)) {
    low_ = 0;
    high_ = 1;
    return;
  }
  const double pad = high > low ? (high - low) * 0.05 : (low != 0 ? std::fabs(low) * 0.05 : 1.0);
  low_ = low - pad;
  high_ = high + pad;
}

QRectF Taffiche_plot::plotArea() const {
  // The area is at least 1 pixel each way, so toPixel and timeAt stay defined on a tiny widget.
  return QRectF(kMarginLeft, kMarginTop, std::max(1.0, width() - kMarginLeft - kMarginRight),
                std::max(1.0, height() - kMarginTop - kMarginBottom));
}

QPointF Taffiche_plot::toPixel(double time, double value) const {
  const QRectF a = plotArea();
  const double x = a.left() + (time - t0_) / (t1_ - t0_) * a.width();
  // Pixel y grows downward, so larger values are measured up from the bottom.
  const double y = a.bottom() - (value - low_) / (high_ - low_) * a.height();
  return QPointF(x, y);
}

double Taffiche_plot::timeAt(double x) const {
  const QRectF a = plotArea();
  return t0_ + (x - a.left()) / a.width() * (t1_ - t0_);
}

// Returns one polyline per valid run. A run with more than two points per pixel column keeps at
// most four points per column: the first, the lowest and highest in time order, and the last. For
// example, 1000 points over 101 columns exceed 202 and are thinned, but spikes stay visible.
std::vector<QPolygonF> Taffiche_plot::polylines() const {
  std::vector<QPolygonF> lines;
  const std::vector<Tplot_point>& p = series_.points;
  for (const Tplot_segment& s : plotSegments(p, t0_, t1_)) {
    QPolygonF line;
    const size_t count = s.last - s.first + 1;
    // Up to two points per pixel column the segment spans are drawn as
    // they are.
    const double span = toPixel(p[s.last].time, 0).x() - toPixel(p[s.first].time, 0).x() + 1;
    if (static_cast<double>(count) <= span * 2) {
      line.reserve(static_cast<int>(count));
      for (size_t i = s.first; i <= s.last; ++i) line << toPixel(p[i].time, p[i].value);
    } else {
      // Per pixel column: first, lowest, highest (in time order) and last.
      size_t i = s.first;
      while (i <= s.last) {
        const QPointF first = toPixel(p[i].time, p[i].value);
        const long column = std::lround(std::floor(first.x()));
        size_t lowest = i;
        size_t highest = i;
        size_t j = i + 1;
        while (j <= s.last && std::lround(std::floor(toPixel(p[j].time, 0).x())) == column) {
          if (p[j].value < p[lowest].value) lowest = j;
          if (p[j].value > p[highest].value) highest = j;
          ++j;
        }
        line << first;
        const size_t a = std::min(lowest, highest);
        const size_t b = std::max(lowest, highest);
        // These checks skip indices that were already added, so no point appears twice in a
        // column.
        if (a != i) line << toPixel(p[a].time, p[a].value);
        if (b != a && b != i) line << toPixel(p[b].time, p[b].value);
        if (j - 1 != b && j - 1 != i) line << toPixel(p[j - 1].time, p[j - 1].value);
        i = j;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

QString Taffiche_plot::readoutAt(double x) const {
  // The time is clamped to the window. The nearest valid point may still lie outside the window,
  // and then the readout is empty.
  const size_t i = plotNearestPoint(series_.points, std::clamp(timeAt(x), t0_, t1_));
  if (i == SIZE_MAX) return QString();
  const Tplot_point& p = series_.points[i];
  if (p.time < t0_ || p.time > t1_) return QString();
  return QString::fromStdString(series_.name) + " = " + QString::number(p.value, 'g', 10) + "  " +
         QString::fromStdString(isoText(p.time, zone_, true));
}

void Taffiche_plot::setReadout(const QString& text) {
  // Emits only when the text changes, so moving the mouse over the same point does not signal
  // again.
  if (text == readout_) return;
  readout_ = text;
  emit readoutChanged(readout_);
}

bool Taffiche_plot::savePng(const QString& path) { return grab().save(path, "PNG"); }

void Taffiche_plot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackground);
  const QRectF area = plotArea();
  const QFontMetrics metrics(font());

  // Title.
  painter.setPen(kAxisText);
  painter.drawText(QRectF(area.left(), 0, area.width(), kMarginTop), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(series_.name));

  double low = 0;
  double high = 0;
  // Draws the frame and a message when no value lies in the window, naming whether the series or
  // only its values are missing.
  if (!plotValueRange(series_.points, t0_, t1_, low, high)) {
    painter.setPen(kFrame);
    painter.drawRect(area);
    painter.drawText(area, Qt::AlignCenter, series_.name.empty() ? "No column to plot" : "No values to plot");
    return;
  }

  // Value axis.
  const int valueTickCount = std::max(2, static_cast<int>(area.height() / 32));
  for (double v : plotValueTicks(low_, high_, valueTickCount)) {
    const double y = toPixel(t0_, v).y();
    painter.setPen(kGrid);
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    painter.setPen(kAxisText);
    painter.drawText(QRectF(0, y - metrics.height() / 2.0, kMarginLeft - 6, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'g', 8));
  }
  // Time axis.
  double step = 0;
  const int timeTickCount = std::max(2, static_cast<int>(area.width() / 100));
  for (double t : plotTimeTicks(t0_, t1_, zone_, timeTickCount, step)) {
    const double x = toPixel(t, low_).x();
    painter.setPen(kGrid);
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    painter.setPen(kAxisText);
    painter.drawText(QRectF(x - 60, area.bottom() + 4, 120, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     timeLabel(t, zone_, step, t1_ - t0_));
  }
  painter.setPen(kFrame);
  painter.drawRect(area);

  // The curve.
  painter.save();
  // The clip is 3 pixels larger than the area so that markers on the edge are not cut off.
  painter.setClipRect(area.adjusted(-3, -3, 3, 3));
  painter.setRenderHint(QPainter::Antialiasing, true);
  const std::vector<QPolygonF> lines = polylines();
  size_t shown = 0;
  for (const QPolygonF& line : lines) shown += static_cast<size_t>(line.size());
  // Dots are drawn on the points only while each drawn point has at least kMarkerSpacing pixels of
  // width.
  const bool markers = shown > 0 && area.width() / static_cast<double>(shown) >= kMarkerSpacing;
  painter.setPen(QPen(kCurve, 1.5));
  painter.setBrush(kCurve);
  for (const QPolygonF& line : lines) {
    // A run with a single point is drawn as a dot so that an isolated valid point still shows.
    if (line.size() == 1) {
      painter.drawEllipse(line.front(), 2.5, 2.5);
      continue;
    }
    painter.drawPolyline(line);
    if (markers) {
      for (const QPointF& point : line) painter.drawEllipse(point, 2.0, 2.0);
    }
  }
  painter.restore();

  // The zoom range being dragged.
  if (dragging_) {
    const double left = std::clamp(std::min(dragStart_, dragNow_), area.left(), area.right());
    const double right = std::clamp(std::max(dragStart_, dragNow_), area.left(), area.right());
    painter.fillRect(QRectF(left, area.top(), right - left, area.height()), kSelection);
  }

  // The point under the cursor and its readout.
  if (cursorX_ >= area.left() && cursorX_ <= area.right() && !readout_.isEmpty()) {
    const size_t i = plotNearestPoint(series_.points, std::clamp(timeAt(cursorX_), t0_, t1_));
    if (i != SIZE_MAX) {
      const QPointF at = toPixel(series_.points[i].time, series_.points[i].value);
      painter.setPen(QPen(kCursor, 1, Qt::DotLine));
      painter.drawLine(QPointF(at.x(), area.top()), QPointF(at.x(), area.bottom()));
      painter.setPen(QPen(kCursor, 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(at, 4, 4);
      // The box stands on the side away from the cursor.
      const double boxWidth = metrics.horizontalAdvance(readout_) + 12;
      // A point right of centre puts the box at the left, and otherwise at the right, so the box
      // does not cover the point.
      const double boxLeft = at.x() > area.center().x() ? area.left() + 4 : area.right() - boxWidth - 4;
      const QRectF box(boxLeft, area.top() + 4, boxWidth, metrics.height() + 6);
      painter.setPen(kFrame);
      painter.setBrush(kReadoutBox);
      painter.drawRect(box);
      painter.setPen(kAxisText);
      painter.drawText(box, Qt::AlignCenter, readout_);
    }
  }
}

void Taffiche_plot::mousePressEvent(QMouseEvent* event) {
  // A right click anywhere resets the zoom. A left press starts a drag only inside the plot area.
  if (event->button() == Qt::RightButton) {
    resetZoom();
  } else if (event->button() == Qt::LeftButton && plotArea().contains(event->position())) {
    dragging_ = true;
    dragStart_ = dragNow_ = event->position().x();
  }
  QWidget::mousePressEvent(event);
}

void Taffiche_plot::mouseMoveEvent(QMouseEvent* event) {
  // -1 marks the cursor as outside the area.
  cursorX_ = plotArea().contains(event->position()) ? event->position().x() : -1;
  if (dragging_) dragNow_ = event->position().x();
  refreshReadout();
  update();
  QWidget::mouseMoveEvent(event);
}

void Taffiche_plot::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && dragging_) {
    dragging_ = false;
    dragNow_ = event->position().x();
    // A movement of under kMinDragPixels is a click and changes no zoom. The ends are clamped to
    // the area before they become times.
    if (std::fabs(dragNow_ - dragStart_) >= kMinDragPixels) {
      const QRectF area = plotArea();
      const double a = std::clamp(std::min(dragStart_, dragNow_), area.left(), area.right());
      const double b = std::clamp(std::max(dragStart_, dragNow_), area.left(), area.right());
      zoomTo(timeAt(a), timeAt(b));
    }
    update();
  }
  QWidget::mouseReleaseEvent(event);
}

void Taffiche_plot::leaveEvent(QEvent* event) {
  // Leaving the widget clears the cursor and the readout, emitting readoutChanged with an empty
  // text.
  cursorX_ = -1;
  setReadout(QString());
  update();
  QWidget::leaveEvent(event);
}
