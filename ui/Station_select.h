// TFselstation: the station choice "Station Select" ("Please Choose a
// Station to Call"), where the operator picks the station to call and the
// link to call it by, and loads the setup file that lists them.
//
// Controls (objectName, designed caption):
//   Label1       "Please Choose a Station to Call"
//   lb_stations  the station list: "0 : (no station)", then one item
//                "<n> : ID=<id> \"<description>\"" per station of the setup
//                (n from 1)
//   lb_comports  the COM list: "0 : Offline (no connection)", one item
//                "<letter>: <port>,<rate> \"<description>\"" per COM entry
//                of the setup, the separator "-- Windows com ports --",
//                then one item "<letter>: COM<n>" per serial port present
//                (the enumeration of transport/Serial_enum.h, plus the
//                substitute probe of --simulate), by ascending number.
//                Letters run from "A" at list position 1 across the
//                separator, which takes one without showing it, so the item
//                at position k shows the k-th letter; items past "Z" show
//                none (no key reaches them).
//   Label2 "type : " and lb_mode: the link type of the selected COM item
//                ("direct", "modem", "lan", "tcp"), "---" when it carries no
//                entry (Offline, the separator)
//   Label3 "Setup file :" and lb_file: the setup file last loaded
//   bt_connect   "Connect"
//   bt_load      "Load Setup... [F3]"  (disabled until enabled by name)
//   bt_reload    "Reload setup [F5]"
//   Language     the list "English", "Deutsch", "Francais" (what choosing
//                one does is wired by the main window)
//
// Keys, on the window and on every control: "1" .. "9" select that station
// item (the last one when there are fewer); "0" selects station item 0 and
// COM item 0; a letter, either case, selects the COM item at its position
// ("a" = 1 .. "z" = 26, the last item when there are fewer); after such a
// key the focus is on "Connect". F3 runs "Load Setup...", F5 "Reload
// setup", Enter "Connect", Escape cancels. A click on an item moves the
// focus to "Connect".
//
// The choice. station_select_ask opens the window (modal to the user, but
// without a nested event loop: the master's events keep being delivered)
// and the answer goes to the master when the operator ends it: "Connect"
// gives master.station_chosen(station, entry), Escape or closing the window
// master.station_choice_cancelled(). The station is the one of the selected
// item (none for item 0); the entry is the setup's COM entry of the selected
// item, for a serial port the window's own entry (direct, 38400 baud, port
// name "\\.\COM<n>"), and none for "Offline" and the separator. Items refer
// to the setup by position and are looked up when the choice is confirmed,
// so a setup read again meanwhile never leaves a stale entry.
//
// Setup files. "Load Setup..." asks for a file (default name "setup.xml",
// XML files or all files), shows its path in lb_file and loads it; "Reload
// setup" loads the dialog's current file again without asking and without
// changing lb_file. Loading is app/Reload_setup.h's reload_setup (the setup
// read, its folders made, the master given "path_bin" and "path_xml", the
// lists rebuilt through the main window); then station item 1 and COM item
// 1 are selected and the focus is on "Connect". A file the setup reader
// reports an error for shows the error box "Erreur de lecture du fichier de
// configuration ! Voir log" and leaves both lists with their item 0 only.
//
// Captions are in the table of Station_select.cpp. A top-level window with
// no Qt parent (its component names stay apart from the main window's);
// closing it only hides it. User-interface thread only; the master and the
// setup must outlive the window.
#pragma once

#include "app/Comport.h"

#include <QDialog>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QMessageBox;
class QPushButton;
class Tmaster;
class Tserial_enum;
class Tsetup;

// The designed caption of a component of the station choice; "" for a
// component without one.
QString stationSelectCaption(const char* component);

class TFselstation : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kSetupErrorText = "Erreur de lecture du fichier de configuration ! Voir log";
  static constexpr const char* kDefaultSetupName = "setup.xml";

  // Builds the window with both lists filled from `setup` and the serial
  // ports present. The dialog's current setup file is the one the program
  // loaded at start (setup_path()), or "setup.xml".
  TFselstation(Tmaster& master, Tsetup& setup);
  ~TFselstation() override;

  TFselstation(const TFselstation&) = delete;
  TFselstation& operator=(const TFselstation&) = delete;

  // ---- Operations of the main window and the master ----

  // Rebuilds both lists from the setup and the ports present (enumerated
  // again).
  void station_select_refresh();
  // "disable_reload" disables "Reload setup", "enable_reload" enables it,
  // "enable_load" enables "Load Setup..."; other names do nothing.
  void station_select_enable(const char* name);
  // Selects station item 0 and COM item 0, focuses "Load Setup..." when it
  // is enabled (else "Connect") and opens the window; the answer goes to
  // the master (see the top of this file).
  void station_select_ask();

  // ---- Commands (also called by tests) ----

  // "Connect": ends the choice with the selected items.
  void connect_choice();
  // Escape and closing the window: the choice is cancelled.
  void reject() override;
  // "Load Setup...": asks for a file; a chosen one is loaded (load_setup).
  void choose_setup_file();
  // Loads `path` as "Load Setup..." does with a chosen file: lb_file := path.
  // Returns the setup reader's result (0 = read without error).
  int load_setup(const QString& path);
  // "Reload setup": the dialog's current file, lb_file unchanged.
  int reload_setup_file();

  // ---- Ports ----

  // Another enumerator (not owned; it must outlive its use), for tests with
  // a fake sysfs tree; null returns to serialEnum(). Reads nothing by
  // itself: the next refresh does.
  void use_enumerator(Tserial_enum* enumerator);
  // The substitute probe of --simulate as one more serial port "COM<n>"
  // (tooltip `description`), kept across refreshes. A number outside 1..255
  // is ignored; a second call for the same number replaces the description.
  void add_simulated_port(int comNumber, const std::string& description);

  // ---- Parts (for the main window and tests) ----

  QListWidget* stations() const { return stations_; }
  QListWidget* comports() const { return comports_; }
  QString mode_text() const;
  QString file_text() const;
  // The file "Reload setup" loads.
  const QString& setup_file_name() const { return fileName_; }
  // The error box of an unreadable setup file (hidden when none is shown).
  QMessageBox* error_box() const { return errorBox_; }
  // True while the master waits for this window's answer.
  bool asking() const { return asking_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // What a COM list item refers to.
  enum class Tport_kind : uint8_t {
    kNone,   // Offline, the separator
    kSetup,  // a COM entry of the setup, by position
    kSerial  // a serial port, by COM number
  };
  // A serial port of the list and what it is.
  struct Tport {
    int number;           // COM number 1..255
    std::string tooltip;  // what the port is
  };

  // The key handling shared by the window and its controls; true when the
  // key was one of the window's.
  bool handleKey(const QKeyEvent& key);
  // Selects COM item `row` (clamped to the list) and shows its link type.
  void selectComRow(int row);
  void selectStationRow(int row);
  // lb_mode for the selected COM item.
  void showMode();
  // The setup file `path` loaded as the setup; lb_file set when showFile.
  int loadSetup(const QString& path, bool showFile);
  // Both lists down to their item 0.
  void emptyLists();
  // The serial ports to list: enumerated and simulated, by number.
  std::vector<Tport> ports() const;
  // Gives the answer to the master and hides the window.
  void answer(bool confirmed);
  void focusConnect();

  Tmaster& master_;                     // receives the answer; not owned
  Tsetup& setup_;                       // the lists' source; not owned
  Tserial_enum* enumerator_ = nullptr;  // where the ports come from; null: serialEnum()
  std::vector<Tport> simulated_;        // substitute probes, kept across refreshes
  Tcomport ownEntry_;                   // the entry of a chosen serial port
  QString fileName_;                    // the file dialog's current file
  bool asking_ = false;                 // the master waits for an answer

  QListWidget* stations_ = nullptr;     // lb_stations
  QListWidget* comports_ = nullptr;     // lb_comports
  QLabel* mode_ = nullptr;              // lb_mode
  QLabel* file_ = nullptr;              // lb_file
  QPushButton* connect_ = nullptr;      // bt_connect
  QPushButton* load_ = nullptr;         // bt_load
  QPushButton* reload_ = nullptr;       // bt_reload
  QComboBox* language_ = nullptr;       // Language
  QMessageBox* errorBox_ = nullptr;     // the unreadable-setup box
};
