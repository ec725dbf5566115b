// TFppb: the ppb conversion window ("ppb conversion"), which converts the
// fluorometer readings of the result display's data sets into
// concentrations with a probe's calibration file (data/Chyn_fluo.h).
//
// Controls (objectName, caption):
//   bt_load_calibration  "Load calibration file ... "
//   lb_ca, lb_c0, lb_c1, lb_c2   fluorometer: the standard concentration C
//                        and the channels' responses to their own standard
//                        m[0][0], m[1][1], m[2][2] (captions "b0 (ca)",
//                        "c0", "c1", "c2" until a file is loaded)
//   lb_cond_b0, lb_cond_c0, lb_cond_c1, lb_cond_c2   conductivity: the cell
//                        constant K and the curve E[0..2]
//   pl_result            lime (#00FF00) after a good calibration, red
//                        (#FF0000) after a bad one; says which
//   ed_turbsens          "Turbidity Sensitivity", "1" at first
//   bt_convert           "CONVERT !"
//   sg_ppb               the table, with the pop-up "copy to clipboard" and
//                        "Save tabular...." (the result display's formats)
// The captions and colours are in the table of Ppb_window.cpp. Escape in
// the table hides the window.
//
// The table has as many rows as the result display's table, header row
// included, and 8 columns: "Timestamp", "Timestamp", "T [°C]",
// "LED1 [ppb]", "LED2 [ppb]", "LED3 [ppb]", "TURB []", "Cond. [uS]"; every
// data cell shows "-" until "CONVERT !" fills the rows of the data sets
// whose time is valid.
//
// User-interface thread only. The result display's model must outlive the
// window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/Chyn_fluo.h"
#include "ui/Affiche_model.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTableView;

// The converted row of one data set.
struct Tppb_row {
  bool converted = false;  // the row holds a data set's conversion (else every cell "-")
  uint32_t time = 0;       // the set's time
  bool hasT = false;       // the value record 144 is valid
  double T = 0;            // its value
  Tfluo_record record;     // inputs and results of the conversion
};

// The ppb table: a grid of 8 columns, row 0 the headers.
class Tppb_model : public QAbstractTableModel, public Tcell_grid {
  Q_OBJECT

 public:
  static constexpr size_t kColumns = 8;

  explicit Tppb_model(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // rows - 1 data rows, every cell "-".
  void prepare(size_t gridRowCount);
  // Data row `row` (grid row row + 1) becomes a conversion.
  void setRow(size_t row, const Tppb_row& converted);
  void setZoneOffset(int32_t seconds) { zone_ = seconds; }
  void refresh();
  // The cell of data row `row` (grid row row + 1).
  std::string cell(size_t row, size_t column) const;

  static int columnWidth(size_t column) { return column == 0 ? 140 : column == 1 ? 80 : 70; }

  // Tcell_grid
  size_t gridRows() const override { return rows_.size() + 1; }
  size_t gridColumns() const override { return kColumns; }
  std::string gridCell(size_t row, size_t column) const override;

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<Tppb_row> rows_;  // the data rows
  int32_t zone_ = 0;            // zone of the time texts (the result display's)
};

// The conversion inputs of a data set (d0..d3 from the pairs a17..a20 or
// the value records 145..148, T from a22 or 144, k from a22), with the
// row's time and temperature column.
Tppb_row ppbInputs(const Tflash_parser_data& set);

class TFppb : public QWidget {
  Q_OBJECT

 public:
  // The window converts the data sets of `results`.
  explicit TFppb(const Taffiche_model& results, QWidget* parent = nullptr);

  // "Load calibration file ... " once a file is chosen: the calibration is
  // reset and read; the labels and pl_result show the outcome. True when
  // the calibration was read without a problem.
  bool load_calibration(const QString& path);
  // Shows the window with the table prepared from the result display.
  void ppb_open();
  // Prepares the table: as many rows as the result display's, "-" each.
  void prepare();
  // "CONVERT !": false, with an error line and the table unchanged, when
  // the turbidity sensitivity is not a number.
  bool convert();

  bool save_tabular(const QString& path);
  void copy_to_clipboard();

  Tppb_model& model() { return model_; }
  const Tchyn_fluo& calibration() const { return fluo_; }
  QTableView* table() const { return table_; }

 public slots:
  void cmd_load_calibration();
  void cmd_convert();
  void cmd_copy();
  void cmd_save_tabular();

 private:
  // The labels and the panel for a calibration read with result `result`.
  void showCalibration(int result);
  // The table's column widths for its contents.
  void fitColumns();

  const Taffiche_model& results_;   // the result display's data sets
  Tchyn_fluo fluo_;                  // the calibration, reset until a file is loaded
  Tppb_model model_;                 // the table
  QTableView* table_ = nullptr;      // sg_ppb
  QLabel* plResult_ = nullptr;       // pl_result
  QLineEdit* turbsens_ = nullptr;    // ed_turbsens
  std::array<QLabel*, 4> fluoLabels_{};  // lb_ca, lb_c0, lb_c1, lb_c2
  std::array<QLabel*, 4> condLabels_{};  // lb_cond_b0 .. lb_cond_c2
};
