// TFaffiche: the result display, a non-modal window that shows a measures
// file as a table (one row per data set) and plots any numeric column of it
// against time.
//
// The master shows every measures file it decodes (affiche_show_result,
// after a download and a health read); the operator can load any result
// file ("File" / "Load XML result...", or "Open measures file..." in the
// main window's File menu), choose the column groups in the "View" menu,
// apply a custom column description ("Custom Filter..."), show times in the
// PC's standard zone or in GMT, copy the table or save it as tab-separated
// text, and convert fluorometer readings to concentrations ("Tools" /
// "Convert to ppb", the ppb window TFppb owned by this window).
//
// Layout, top to bottom: the menus; the table sg_result; the plot panel
// pl_plot (the column list cb_plot_column, bt_plot_reset "Reset zoom",
// bt_plot_save "Save plot as PNG...", the readout lb_plot_value and the
// plot pb_plot); the status bar. Captions, component names and the display
// settings of the menu items are in the tables of Affiche_window.cpp.
// Escape in the table hides the window.
//
// The menu commands that ask for a file open a file dialog and then call the
// public operation of the same work (load_result, apply_custom_description,
// save_tabular, TFppb::load_calibration); a cancelled dialog changes
// nothing. Redrawing shows the table the window is in: the custom table
// while "Custom Filter..." is checked and a description is loaded, the
// standard table with the current flags otherwise; the file is not read
// again.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/Affiche_model.h"

#include <QMainWindow>
#include <QString>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class Taffiche_plot;
class TFppb;

// A file dialog of the result display and the ppb window: the chosen path,
// or "" when it was cancelled. filter in Qt's form ("XML files (*.xml);;All
// files (*.*)"); defaultSuffix without the dot, added to a name typed
// without one.
QString afficheChooseFile(QWidget* parent, bool save, const QString& caption, const QString& filter,
                          const QString& defaultSuffix, const QString& defaultName = QString());

// Sets the column widths of a table view: each column's designed width
// (designed(column)), widened where its header or a cell of the first rows
// would not fit, so that no number is cut short.
void afficheFitColumns(QTableView* view, const std::function<int(int)>& designed);

class TFaffiche : public QMainWindow {
  Q_OBJECT

 public:
  // The type items of the "View" menu, in menu order.
  enum Ttype_item : uint8_t { kQdlg1, kQdlg12, kKsn14, kKsn16, kGrv485, kTypeItemCount };
  // The extension items, in menu order.
  enum Textension_item : uint8_t { kCoder, kFluorimeter, kElster, kZuzuv, kGps, kExtensionItemCount };

  // The window with every flag off, the zone offset of the PC's standard
  // time, the caption "Affiche XML / <build identifier> ".
  explicit TFaffiche(QWidget* parent = nullptr);
  ~TFaffiche() override;

  TFaffiche(const TFaffiche&) = delete;
  TFaffiche& operator=(const TFaffiche&) = delete;

  // ---- Operations of the master and the main window -------------------------

  // One display setting (Taffiche_settings::apply); the "Convert to ppb"
  // item follows the ppb setting. An unknown setting is logged and ignored.
  void affiche_set(const char* name, const char* value);
  // Shows the window, loads the measures file and draws the standard table
  // ("Custom Filter..." is unchecked, so the checks say what is shown).
  void affiche_show_result(const char* measuresPath);
  // "Open measures file...": shows the window and asks for a file to load.
  void open_measures_file();
  // Shows the ppb window prepared from this window's rows.
  void ppb_open();

  // ---- The work of the menu commands, without their dialogs ------------------

  // "Load XML result...": loads the file and draws it (custom table when
  // "Custom Filter..." is checked). False, with an error line and an empty
  // table, when the file cannot be read.
  bool load_result(const QString& path);
  // "Custom Filter..." once a description is chosen: the display type
  // becomes "custom", the item checks are set, the table is drawn from the
  // description. False, with an error line and nothing changed, when the
  // description cannot be read.
  bool apply_custom_description(const QString& path);
  // "Save tabular....": false, with an error line, when the file cannot be
  // created or written.
  bool save_tabular(const QString& path);
  // "Copy to clipboard".
  void copy_to_clipboard();
  // The tab-separated text of the table.
  std::string tabular_text() const { return tabularText(*model_); }
  // Draws the table again from the loaded file.
  void redraw();
  // The plot of the column `column` of the table (2 or more); false when
  // there is no such numeric column.
  bool plot_column(int column);
  // "Save plot as PNG...".
  bool save_plot(const QString& path);

  // ---- Parts and state ---------------------------------------------------------

  Taffiche_model& model() { return *model_; }
  QTableView* table() const { return table_; }
  Taffiche_plot* plot() const { return plot_; }
  QComboBox* plot_columns() const { return plotColumn_; }
  TFppb& ppb() { return *ppb_; }
  const Taffiche_settings& settings() const { return settings_; }
  int32_t zone_offset() const { return zone_; }
  bool three_digit_temperature() const { return threeDigits_; }
  bool custom_active() const { return customActive_; }
  // A menu item by its component name (null when there is none).
  QAction* menu_item(const char* name) const;

 public slots:
  void cmd_load_result();
  void cmd_copy();
  void cmd_save_tabular();
  void cmd_custom_filter();
  void cmd_three_digits();
  void cmd_local_time();
  void cmd_gmt_time();
  void cmd_convert_ppb();
  void cmd_reset_zoom();
  void cmd_save_plot();

 private:
  void createActions();
  void createMenus();
  QWidget* createPlotPanel(QWidget* parent);
  // A new action named `name` with its caption.
  QAction* newAction(const char* name, bool checkable);
  // "View" type item `item` / extension item `item` chosen.
  void chooseType(int item, bool checked);
  void chooseExtension(int item, bool checked);
  // The column widths, the plot's column list and the status bar after a
  // redraw.
  void afterRedraw();
  // The plot's column list from the table's columns, keeping the column
  // shown when it is still there.
  void fillPlotColumns();
  void showStatus();

  std::unique_ptr<Taffiche_model> model_;  // the loaded file and the table (owned before the view)
  Taffiche_settings settings_;             // flags, display type, ppb item
  Tcustom_description description_;        // the custom description last applied
  bool customActive_ = false;              // "Custom Filter..." checked with a description loaded
  bool threeDigits_ = false;               // "3 digit for temperature" checked
  int32_t zone_ = 0;                       // zone of the time column, seconds east of UTC
  std::string loadedPath_;                 // the file shown ("" when none)

  QTableView* table_ = nullptr;            // sg_result
  Taffiche_plot* plot_ = nullptr;          // pb_plot
  QComboBox* plotColumn_ = nullptr;        // cb_plot_column
  QLabel* plotValue_ = nullptr;            // lb_plot_value
  QLabel* statusText_ = nullptr;           // the status bar's field
  QAction* typeItems_[kTypeItemCount] = {};
  QAction* extensionItems_[kExtensionItemCount] = {};
  QAction* customFilter_ = nullptr;        // CustomFilter1
  QAction* threeDigitItem_ = nullptr;      // N3digitfortemperature1
  QAction* localTime_ = nullptr;           // LocalTime1
  QAction* gmtTime_ = nullptr;             // GMTTime1
  QAction* convertPpb_ = nullptr;          // Converttoppb1
  std::unique_ptr<TFppb> ppb_;             // the ppb conversion window
};
