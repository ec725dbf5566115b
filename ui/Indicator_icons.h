// The indicator images of the main window's communication panel (modem
// power and SIM, signal quality, radio access technology, server exchange)
// and the window icon.
//
// The pictures are drawn by drawIndicatorIcon() with a QPainter. The program
// does not draw them at run time: ui/icons/make_icons.cpp draws each one
// once into ui/icons/<name>.png, the files are committed and compiled in as
// the Qt resources of ui/icons.qrc, and indicatorIcon() loads them from
// there. Drawing the same picture again gives the same file, so a change of
// the drawing is a change of the committed PNGs.
//
// Thread use: the user-interface thread (QPixmap).
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

// Side of the square indicator images, in pixels.
constexpr int kIndicatorIconSize = 24;
// Side of the window icon, in pixels.
constexpr int kWindowIconSize = 64;
// Name of the window icon among the pictures.
inline constexpr const char* kWindowIconName = "lumeda";

// The names of the indicator pictures, in panel order: "on", "off", "pin",
// "puk", "pin_ok", "csq_qm", "csq0" .. "csq5", "gprs", "3g", "4g",
// "connected", "connecting", "done". The image component img_<name> of the
// main window shows the picture <name>.
const QStringList& indicatorIconNames();

// Draws the picture `name` (an indicator name or kWindowIconName) on a
// transparent square of `size` pixels. An unknown name gives a grey square
// with a question mark.
QImage drawIndicatorIcon(const QString& name, int size);

// The picture `name` from the program's resources (":/icons/<name>.png");
// a null pixmap when the resource is missing.
QPixmap indicatorIcon(const QString& name);
