/*
 * Draws the indicator pictures and the window icon with a QPainter in a fixed 24 x 24 coordinate
 * space that is scaled to whatever pixel size is asked for. drawIndicatorIcon picks one of the
 * drawing routines in the anonymous namespace by the picture's name; several names share a routine
 * and differ only in colour, text or flags. indicatorIconNames gives the names in panel order.
 * indicatorIcon does not draw anything: it loads the matching PNG from the compiled-in Qt
 * resources and registers those resources on its first call.
 */
#include "ui/Indicator_icons.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>

namespace {

// Colours of the pictures.
const QColor kGreen(0x1E, 0xA0, 0x3C);
const QColor kDarkGreen(0x0B, 0x6B, 0x22);
const QColor kGrey(0x8C, 0x8C, 0x8C);
const QColor kLightGrey(0xD6, 0xD6, 0xD6);
const QColor kRed(0xD0, 0x20, 0x20);
const QColor kOrange(0xE8, 0x8A, 0x10);
const QColor kYellow(0xF0, 0xC0, 0x10);
const QColor kBlue(0x24, 0x5E, 0xC8);
const QColor kPurple(0x7A, 0x3C, 0xB8);
const QColor kTeal(0x10, 0x8C, 0x96);

// Every drawing works in a 24 x 24 coordinate space scaled to the image.
constexpr double kUnit = 24.0;

// The pixel size is truncated to an int (7.5 becomes 7). The box is in the 24-unit space, so the
// text scales with the picture. The pen colour is the text colour.
void centredText(QPainter& p, const QRectF& box, const QString& text, double pixelSize, const QColor& colour) {
  QFont font("DejaVu Sans");
  font.setPixelSize(static_cast<int>(pixelSize));
  font.setBold(true);
  p.setFont(font);
  p.setPen(colour);
  p.drawText(box, Qt::AlignCenter, text);
}

// A power symbol on a round button.
void drawPower(QPainter& p, const QColor& face) {
  // The outline is a darker shade of the face, so one colour argument gives both.
  p.setPen(QPen(face.darker(140), 1.2));
  p.setBrush(face);
  p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
  QPen pen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The ring open at the top, then the bar through the opening.
  p.drawArc(QRectF(6.5, 6.5, 11, 11), 120 * 16, 300 * 16);
  // The bar runs from above the ring (which starts at y 6.5) down to its centre region, through
  // the gap.
  p.drawLine(QPointF(12, 4.8), QPointF(12, 11.5));
}

// A SIM card with a cut corner, a text or a tick on it.
void drawSim(QPainter& p, const QColor& face, const QString& text, bool tick) {
  // The card's top-right corner is cut diagonally from (15, 1.5) to (20, 6.5).
  QPainterPath card;
  card.moveTo(4, 1.5);
  card.lineTo(15, 1.5);
  card.lineTo(20, 6.5);
  card.lineTo(20, 22.5);
  card.lineTo(4, 22.5);
  card.closeSubpath();
  p.setPen(QPen(face.darker(150), 1.2));
  p.setBrush(face);
  p.drawPath(card);
  // The contact pad.
  p.setPen(QPen(QColor(0x80, 0x60, 0x10), 0.8));
  p.setBrush(QColor(0xF4, 0xD8, 0x70));
  p.drawRoundedRect(QRectF(7, 5, 7, 5.5), 1, 1);
  if (tick) {
    QPen pen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath mark;
    mark.moveTo(7.5, 16);
    mark.lineTo(10.8, 19.2);
    mark.lineTo(16.8, 12.8);
    p.drawPath(mark);
  } else {
    // The text sits in the lower part of the card, below the contact pad that ends at y 10.5.
    centredText(p, QRectF(3, 11.5, 18, 10), text, 7.5, Qt::white);
  }
}

// Five bars of rising height; `filled` of them coloured.
void drawBars(QPainter& p, int filled, const QColor& colour) {
  for (int i = 0; i < 5; ++i) {
    // The heights are 4, 8.2, 12.4, 16.6 and 20.8, all ending at y 22.5. With a step of 4.4 the
    // last bar spans x 19.1 to 22.5.
    const double height = 4 + i * 4.2;
    const QRectF bar(1.5 + i * 4.4, 22.5 - height, 3.4, height);
    // A filled value of 0 or less leaves every bar grey, and 5 or more colours them all.
    if (i < filled) {
      p.setPen(QPen(colour.darker(140), 0.8));
      p.setBrush(colour);
    } else {
      p.setPen(QPen(kGrey, 0.8));
      p.setBrush(kLightGrey);
    }
    p.drawRect(bar);
  }
}

// A rounded badge with a short text (access technologies).
void drawBadge(QPainter& p, const QColor& face, const QString& text) {
  p.setPen(QPen(face.darker(150), 1.2));
  p.setBrush(face);
  p.drawRoundedRect(QRectF(1.5, 3.5, 21, 17), 4, 4);
  centredText(p, QRectF(1.5, 3.5, 21, 17), text, 10.5, Qt::white);
}

// A computer on the left, a server on the right and the link between them.
void drawExchange(QPainter& p, const QColor& link, bool dashed, bool done) {
  // Computer screen and foot.
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  p.setBrush(QColor(0xA8, 0xC8, 0xF0));
  p.drawRect(QRectF(1.5, 5.5, 8, 6.5));
  p.setBrush(QColor(0x40, 0x40, 0x40));
  p.drawRect(QRectF(4, 12.5, 3, 1.5));
  // Server: three stacked units.
  for (int i = 0; i < 3; ++i) {
    p.setBrush(QColor(0x60, 0x68, 0x70));
    // Each unit resets the pen after its light, because the light is drawn with NoPen; without the
    // reset the next unit's outline would be missing.
    p.drawRect(QRectF(15, 3.5 + i * 5, 7.5, 4.2));
    p.setPen(Qt::NoPen);
    // Lit lights are darker green when the exchange is done and pale green otherwise.
    p.setBrush(done ? kGreen : QColor(0x9C, 0xF0, 0x9C));
    p.drawEllipse(QRectF(16.2, 5 + i * 5, 1.4, 1.4));
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  }
  // The link.
  QPen pen(link, 2.2, dashed ? Qt::DotLine : Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.drawLine(QPointF(10, 9), QPointF(14.5, 9));
  // There are three variants: done draws a tick, dashed (under way) draws two opposite arrows, and
  // otherwise a solid dot in the link colour is drawn.
  if (done) {
    QPen tick(kBlue, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    p.setBrush(Qt::NoBrush);
    QPainterPath mark;
    mark.moveTo(6, 18.5);
    mark.lineTo(9.5, 21.8);
    mark.lineTo(17, 15.5);
    p.drawPath(mark);
  } else if (dashed) {
    // Two arrows: an exchange under way.
    p.setPen(QPen(link.darker(130), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(6, 18), QPointF(18, 18));
    p.drawLine(QPointF(15, 15.5), QPointF(18, 18));
    p.drawLine(QPointF(6, 21.5), QPointF(18, 21.5));
    // The second arrow's head is at its left end, pointing back toward the computer; it reaches y
    // 24, the edge of the space.
    p.drawLine(QPointF(6, 21.5), QPointF(9, 24));
  } else {
    p.setPen(QPen(link.darker(120), 1));
    p.setBrush(link);
    p.drawEllipse(QRectF(8.5, 16, 7, 7));
  }
}

// The program's window icon: a probe with radio waves.
void drawWindowIcon(QPainter& p) {
  p.setPen(QPen(QColor(0x10, 0x40, 0x80), 1.2));
  p.setBrush(kBlue);
  p.drawRoundedRect(QRectF(6, 9, 9, 14), 2, 2);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(8, 12, 5, 4));
  QPen wave(kGreen, 1.8, Qt::SolidLine, Qt::RoundCap);
  p.setPen(wave);
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    const double r = 3 + i * 3;
    // Three arcs with radii 3, 6 and 9, all centred at (10.5, 9), each spanning 20° to 80°, fan
    // out to the upper right of the probe.
    p.drawArc(QRectF(10.5 - r, 9 - r, 2 * r, 2 * r), 20 * 16, 60 * 16);
  }
}

void drawUnknown(QPainter& p) {
  p.setPen(QPen(kGrey, 1));
  p.setBrush(kLightGrey);
  p.drawRect(QRectF(1.5, 1.5, 21, 21));
  // An unknown name gives a bordered grey square with a darker "?", so a missing drawing still
  // shows up.
  centredText(p, QRectF(1.5, 1.5, 21, 21), "?", 14, kGrey.darker(150));
}

}  // namespace

// Built once on first use. Its order is the panel order that img_<name> components follow.
const QStringList& indicatorIconNames() {
  static const QStringList names = {"on",   "off",  "pin",  "puk",  "pin_ok", "csq_qm", "csq0",
                                    "csq1", "csq2", "csq3", "csq4", "csq5",   "gprs",   "3g",
                                    "4g",   "connected", "connecting", "done"};
  return names;
}

QImage drawIndicatorIcon(const QString& name, int size) {
  // The image is filled with transparent first, so anything the routines do not paint stays
  // see-through.
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Scaling by size / 24 maps the drawing space onto the image. For example, at 64 pixels the
  // factor is about 2.67, so the point (12, 12) lands at (32, 32).
  p.scale(size / kUnit, size / kUnit);

  if (name == "on") {
    drawPower(p, kGreen);
  } else if (name == "off") {
    drawPower(p, kGrey);
  } else if (name == "pin") {
    drawSim(p, kOrange, "PIN", false);
  } else if (name == "puk") {
    drawSim(p, kRed, "PUK", false);
  } else if (name == "pin_ok") {
    drawSim(p, kGreen, QString(), true);
  } else if (name == "csq_qm") {
    drawBars(p, 0, kGrey);
    // With no signal known, every bar is empty and a red "?" is drawn in the top-left 14 x 14
    // area.
    centredText(p, QRectF(0, 0, 14, 14), "?", 13, kRed);
  } else if (name.startsWith("csq") && name.size() == 4 && name[3] >= '0' && name[3] <= '5') {
    const int level = name[3].digitValue();
    // Levels 0 and 1 are red, 2 is orange, 3 is yellow, and 4 and 5 are green. For example, csq3
    // fills three yellow bars.
    const QColor colour = level <= 1 ? kRed : level == 2 ? kOrange : level == 3 ? kYellow : kGreen;
    // csq0 (no usable signal) shows every bar empty.
    drawBars(p, level, colour);
  } else if (name == "gprs") {
    // The "gprs" name is shown with a "2G" badge.
    drawBadge(p, kTeal, "2G");
  } else if (name == "3g") {
    drawBadge(p, kBlue, "3G");
  } else if (name == "4g") {
    drawBadge(p, kPurple, "4G");
  } else if (name == "connected") {
    drawExchange(p, kGreen, false, false);
  } else if (name == "connecting") {
    drawExchange(p, kOrange, true, false);
  } else if (name == "done") {
    drawExchange(p, kDarkGreen, false, true);
  } else if (name == kWindowIconName) {
    drawWindowIcon(p);
  } else {
    drawUnknown(p);
  }
  // The painter is ended before returning so that all painting is finished on the image before it
  // is handed out.
  p.end();
  return image;
}

#ifndef LUMEDA_ICON_TOOL
// The resources of a static library are registered by hand (outside any
// namespace, as Q_INIT_RESOURCE requires).
static void registerIconResources() { Q_INIT_RESOURCE(icons); }

QPixmap indicatorIcon(const QString& name) {
  // The static local's initializer runs registerIconResources once, on the first call; the void
  // cast only marks the value as used.
  static const bool registered = (registerIconResources(), true);
  (void)registered;
  // The resource path is ":/icons/<name>.png".
  return QPixmap(":/icons/" + name + ".png");
}
#endif
