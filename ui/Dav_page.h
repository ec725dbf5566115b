// Tdav_page: the "DAV LoRa" page (tb_dav) of the main window, where the
// operator configures a LoRaWAN radio probe that reads an M-Bus meter.
//
// Controls (objectName, German captions as designed):
//   group "M-BUS":       "M-Bus Ausleseintervall" cb_dav_otaa_interval, an
//                        editable list "1 Tag", "12 Stunden", "1 Stunde",
//                        "15 minutes"
//   group "M-Bus Filter": rows "Filter 1".."Filter 5", columns "Position"
//                        ed_dav_filter_pos_1..5 and "Length"
//                        ed_dav_filter_len_1..5, "0" each
//   group "LoRaWAN Activation mode": cb_dav_otaa "OTAA", cb_dav_abp "ABP"
//   group "OTAA":        ed_dav_appeui "AppEUI", ed_dav_appkey "AppKey"
//   group "ABP":         ed_dav_netid "netID", ed_dav_devaddr "DevAddr",
//                        ed_dav_nwkskey "NwkSKey", ed_dav_appskey "AppSKey"
//                        (each key with its "HEX" label)
//   buttons:             bt_dav_read_config "Konfiguration lesen",
//                        bt_dav_write_config "Konfiguration schreiben",
//                        bt_dav_get_deveui "Get DevEUI", bt_dav_uhr
//                        "Uhrzeit setzen", bt_dav_messen "Messen",
//                        bt_dav_uebermitteln "Übermitteln"
// The captions, component names and colours are in the tables at the top of
// Dav_page.cpp; the captions stay German in every language.
//
// Modes. The OTAA display enables the OTAA captions and edits (edits on the
// window background) and disables the ABP ones (edits on the button face);
// the ABP display is the opposite. The edits keep their texts in both.
//
// Key checks. While a key edit holds text that is not what LoRaWAN expects
// (Dav_document.h, dav_key_problem) its background is pale red, while it is
// enabled, and its tooltip says why; otherwise the tooltip says what is
// expected. Nothing is blocked: the document is built from the texts as
// they are.
//
// Commands go to the master, which refuses silently when busy or when the
// link is not open; the log lines are written before the call:
//   write    "START   : EEPROM change & upload (DAV)", then the document to
//            start_eeprom_upload_file
//   read     the page is reset (interval "1 Stunde", filter edits empty,
//            ABP), then start_eeprom_download(127, kExportDav); the master
//            fills the page back through the dav_show_* setters
//   DevEUI   start_read_parameter(162) (the master logs the MAC and EUI)
//   clock    start_quick_sync(seconds of the selected interval)
//   measure  "START   : ACQnow start", start_control(3)
//   transmit "START   : GSMnow start", start_control(4)
//
// User-interface thread only. The master must outlive the page.
#pragma once

#include <QColor>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

#include "ui/Dav_document.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class Tmaster;

class Tdav_page : public QWidget {
  Q_OBJECT

 public:
  // Pale red of a key edit whose text is not what LoRaWAN expects.
  static const QColor kColourKeyProblem;

  // Builds the page (objectName "tb_dav") with its defaults: interval
  // "1 Tag", filters "0", OTAA checked with the OTAA display.
  explicit Tdav_page(Tmaster& master, QWidget* parent = nullptr);

  // ---- Setters (the master's DAV decoding, through the main window) -------

  // Selects "1 Tag" for 86400, "12 Stunden" for 43200, "15 minutes" for 900
  // and "1 Stunde" for anything else.
  void dav_show_interval(int32_t seconds);
  // Sets the position and length edits of filter row index + 1 to the texts
  // as they are (null: empty); an index outside 0..4 is ignored.
  void dav_show_filter(int index, const char* position, const char* length);
  // name (case ignored) "APPEUI", "NETID", "DEVADDR", "NWKSKEY", "APPSKEY"
  // or "APPKEY": the edit gets the first 16, 8, 8, 32, 32 or 32 characters
  // of hex. A null or empty text, or another name, changes nothing.
  void dav_show_key(const char* name, const char* hex);
  // 1 checks OTAA with the OTAA display; any other value ABP.
  void dav_show_activation(int32_t otaa);

  // ---- The document ------------------------------------------------------------

  // The page's texts as they are now.
  Tdav_page_texts texts() const;
  // The setup document of the page (Dav_document.h).
  std::string dav_build_setup_document() const;
  // Seconds of an interval item (86400, 43200, 3600, 900; 3600 otherwise).
  static int32_t dav_interval_seconds(int itemIndex);
  // The selected interval item; -1 when the list's text (typed) is no item.
  int selected_interval_item() const;

 public Q_SLOTS:
  // The commands (see the top of this file).
  void write_config();
  void read_config();
  void get_deveui();
  void set_clock();
  void measure();
  void transmit();

 private:
  // One key edit with its caption and "HEX" label.
  struct Tkey_row {
    Tdav_key key;                  // which key
    QLabel* caption = nullptr;     // "AppEUI"
    QLineEdit* edit = nullptr;     // ed_dav_appeui
    QLabel* hex = nullptr;         // "HEX"
    bool otaa = false;             // part of the OTAA group (else ABP)
  };

  void buildControls();
  // OTAA display (otaa true) or ABP display.
  void applyModeDisplay(bool otaa);
  // Background and tooltip of a key edit from its state and text.
  void refreshKeyLook(Tkey_row& row);
  Tkey_row& keyRow(Tdav_key key);
  const Tkey_row& keyRow(Tdav_key key) const;

  Tmaster& master_;                                   // runs the commands; not owned
  QComboBox* interval_ = nullptr;                     // cb_dav_otaa_interval
  std::array<QLineEdit*, Tdav_page_texts::kFilterRows> filterPos_{};  // ed_dav_filter_pos_1..5
  std::array<QLineEdit*, Tdav_page_texts::kFilterRows> filterLen_{};  // ed_dav_filter_len_1..5
  QRadioButton* otaa_ = nullptr;                      // cb_dav_otaa
  QRadioButton* abp_ = nullptr;                       // cb_dav_abp
  QButtonGroup* mode_ = nullptr;                      // the two radio buttons
  std::array<Tkey_row, 6> keys_{};                    // in kDavKeys order
};
