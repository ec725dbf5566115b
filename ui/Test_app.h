// The one QApplication of a window test program.
//
// GoogleTest's main makes no application object, and Qt widgets need one.
// testApp() creates it on first use (with a fixed program name as its only
// argument) and keeps it until the program ends; every test that builds a
// widget calls it first. The platform is whatever QT_QPA_PLATFORM says
// (the test programs run with "offscreen"). The application is never
// destroyed: at exit Qt's own globals may already be gone, and destroying it
// then crashes. Under the address sanitizer the font library's caches, held
// to the end, are not reported as leaks.
#pragma once

#include <QApplication>

#if defined(__SANITIZE_ADDRESS__)
// The font configuration library keeps caches for the life of the process
// that the leak checker reports at exit; they are not ours.
extern "C" inline __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

inline QApplication& testApp() {
  static int argc = 1;
  static char name[] = "lumeda_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}
