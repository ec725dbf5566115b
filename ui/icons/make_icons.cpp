// Draws the indicator pictures and the window icon into PNG files, once,
// for ui/icons.qrc (see ui/Indicator_icons.h). Not part of the build: run
//
//   g++ -std=c++20 -fPIC -DLUMEDA_ICON_TOOL -I. $(pkg-config --cflags Qt6Gui) \
//       ui/icons/make_icons.cpp ui/Indicator_icons.cpp $(pkg-config --libs Qt6Gui) -o /tmp/make_icons
//   QT_QPA_PLATFORM=offscreen /tmp/make_icons ui/icons
//
// from the source folder, then commit the PNG files it wrote.
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <cstdio>

#include "ui/Indicator_icons.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  int failed = 0;
  auto write = [&](const QString& name, int size) {
    const QString path = folder + "/" + name + ".png";
    if (!drawIndicatorIcon(name, size).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
      ++failed;
    }
  };
  for (const QString& name : indicatorIconNames()) write(name, kIndicatorIconSize);
  write(kWindowIconName, kWindowIconSize);
  return failed == 0 ? 0 : 1;
}
