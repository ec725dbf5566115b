// Tcom_port_page: the "Com port" page (ts_COM_port) of the main window, where
// the operator picks the serial port of the device and connects.
//
// Controls: the list lb_comports, one item "COM<n>" per port the serial port
// enumeration found (transport/Serial_enum.h), by ascending number, each
// item carrying its number (Qt::UserRole) and a tooltip saying what the port
// is (its device path and, for a USB adapter, its product, serial number and
// maker); Button4 "Connect"; Button5 "disconnect"; the panel pl_com, whose
// background the main window sets every half second to the colour of the
// connection state (palette role QPalette::Window; the panel fills its
// background and holds no other widget).
//
// Rescans. While the page is visible the ports are enumerated again every
// kRescanMs (a timer started when the page is shown and stopped when it is
// hidden), so an adapter plugged in or out appears or disappears. The list
// is rebuilt only when something changed, and the selected port number stays
// selected when it is still there.
//
// The substitute probe of --simulate is one more item, added with
// add_simulated_port, which every rescan keeps (in number order; it takes
// the place of a real port of the same number, whose "COM<n>" name the
// simulated line answers first).
//
// Commands: "Connect" logs "Selected COM port %d" with the number of the
// selected item (0 when none) and, when not 0, calls start_connect_com;
// "disconnect" calls start_disconnect.
//
// User-interface thread only. The master must outlive the page.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QFrame;
class QListWidget;
class QPushButton;
class QTimer;
class Tmaster;
class Tserial_enum;

class Tcom_port_page : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRescanMs = 2000;  // rescan period while visible

  // Builds the page (objectName "ts_COM_port") with an empty list; the
  // ports are read by fill_port_list (the main window's start-up does it).
  // The ports come from the process-wide enumerator serialEnum(), the one
  // that also resolves "COM<n>" when a port is opened, so that the numbers
  // shown are the numbers connected to.
  explicit Tcom_port_page(Tmaster& master, QWidget* parent = nullptr);

  // The panel whose background the main window sets.
  QWidget* pl_com();

  // An extra item for the substitute probe: text "COM<comNumber>", tooltip
  // `description`; kept across rescans. A number outside 1..255 is ignored;
  // a second call for the same number replaces the description.
  void add_simulated_port(int comNumber, const std::string& description);

  // Another enumerator (not owned; it must outlive its use), for tests with
  // a fake sysfs tree; null returns to serialEnum(). Reads nothing by
  // itself.
  void use_enumerator(Tserial_enum* enumerator);

  // The port number of the selected item (the last selected one when
  // several are), 0 when none.
  int selected_port() const;

 public Q_SLOTS:
  // Enumerates the ports and shows them (see the top of this file). Also the
  // timer's rescan.
  void fill_port_list();
  // "Connect" and "disconnect".
  void connect_selected();
  void disconnect_port();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // One list entry.
  struct Tentry {
    int number;           // COM number
    std::string tooltip;  // what the port is
    bool operator==(const Tentry& other) const { return number == other.number && tooltip == other.tooltip; }
  };

  // The tooltip of an enumerated port.
  static std::string describe(const Tserial_enum& ports, int number);
  // Shows `entries` unless they are what is shown; keeps the selection.
  void showEntries(const std::vector<Tentry>& entries);

  Tmaster& master_;                     // runs connect and disconnect; not owned
  Tserial_enum* enumerator_ = nullptr;  // where the ports come from; null: serialEnum()
  QListWidget* list_ = nullptr;         // lb_comports
  QFrame* panel_ = nullptr;             // pl_com
  QTimer* rescan_ = nullptr;            // rescans while the page is visible
  std::vector<Tentry> shown_;           // what the list shows, in order
  std::vector<Tentry> simulated_;       // substitute probes, kept across rescans
};
