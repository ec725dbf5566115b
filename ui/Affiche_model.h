// The result display's data: the column groups and display settings, the
// cells of the standard table and of a custom column description, the
// tab-separated text of a table, and the table model behind the view.
//
// A measures file (data/Xml_parser.h) is shown as a grid, the table as
// designed:
//   standard table  1 header row, one row per data set, 1 empty row;
//                   columns "Timestamp" (long time text in the window's
//                   zone), "Timestamp" (the raw Unix time), then the column
//                   groups of every flag that is on, in the order of
//                   kStandardColumns (Affiche_model.cpp);
//   custom table    2 header rows (names, units), one row per time element
//                   of the file's DATA element, 1 empty row; columns
//                   "Timestamp"/"ISO", "Timestamp"/"UNIX", then the
//                   description's columns.
// The grid is what "Copy to clipboard" and "Save tabular...." write and what
// the ppb window counts its rows from. The view shows the header rows as its
// horizontal header and the data rows below; the empty last row exists in
// the grid only.
//
// Cells are computed when they are asked for (data()), so a month of
// one-minute records costs no more than the rows in sight. A cell whose
// slot is not valid shows "-".
//
// The parts above the model are free of Qt and are what the tests of the
// column logic use. User-interface thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/Xml_parser.h"

#include <QAbstractTableModel>

// ---------------------------------------------------------------------------
// Column groups and display settings
// ---------------------------------------------------------------------------

constexpr size_t kResultFlagCount = 52;     // result_column_flags, of which 0 .. 48 are used
constexpr size_t kResultFlagsSwitched = 45; // flags 0 .. 44: the ones "all on" and "all off" touch

using Tresult_flags = std::array<uint8_t, kResultFlagCount>;

// The display settings of the result display: which column groups show,
// the display type text last set, and whether "Convert to ppb" is offered.
struct Taffiche_settings {
  Tresult_flags flags{};      // flag on (1) = its column group shows; all off at creation
  std::string display_type;   // display type text last set ("" at first)
  bool ppb_conversion = false;  // the "Convert to ppb" menu item is enabled

  // Applies one setting (name and value compared without regard to case):
  //   "ppb_conversion"    "enabled" / "disabled"
  //   "default_affiche"   "all_on" / "all_off"          (flags 0 .. 44)
  //   "display_type"      "grv-485_P_T", "qdlg-1f", "qdlg-12", "ksn-14",
  //                       "ksn-16", "all_off": flags 0 .. 44 off, then the
  //                       type's groups on ("qdlg-1f" also enables the ppb
  //                       conversion); any other text changes no flag. The
  //                       text becomes the display type in every case.
  //   "display_extension" "extension_coder4", "extension_fluorimeter",
  //                       "extension_elster", "extension_zuzuv",
  //                       "extension_gps": the extension's groups on (the
  //                       Elster groups 45 .. 48 are switched off by nothing)
  // Returns false, changing nothing, for a name or value it does not know
  // (except display types, which are all accepted).
  bool apply(const char* name, const char* value);
  // Flags 0 .. 44 on or off.
  void setAll(bool on);
};

// What a column of the standard table shows.
enum class Tcolumn_kind : uint8_t {
  kTimeText,      // the set's time (value slot of code 128) as long time text; "" when not valid
  kTimeRaw,       // the same slot's raw value, "%u"
  kValueReal,     // value-record slot `slot` (a code 128 .. 191): its value with `format`
  kValueInteger,  // value-record slot `slot`: its raw value, "%u"
  kNamedReal,     // named slot `slot`: its value with `format`
  kNamedInteger,  // named slot `slot`: its raw value, "%u"
  kNamedSigned,   // named slot `slot`: its raw value, "%d" (counter values, which meters report signed)
  kPrePost,       // named slots `slot` and `slot` + 1 (pre and post): "%u.%04u"; "-" unless both are valid
};

// One column of the standard table.
struct Taffiche_column {
  std::string header;  // header text (row 0)
  Tcolumn_kind kind;   // what the cells show
  uint8_t slot;        // value-record code or named slot index (see the kind)
  const char* format;  // printf format of kValueReal and kNamedReal cells
};

// The columns of the standard table for the flags: the two time columns,
// then every group whose flag is on, in the designed order. With
// threeDigitTemperature, "T [°C]", "F9m1/m0" and "F9T [°C]" use "%.3f".
std::vector<Taffiche_column> standardColumns(const Tresult_flags& flags, bool threeDigitTemperature);

// A cell of a data set in a column; zoneOffset (seconds east of UTC) for
// the long time text.
std::string standardCell(const Tflash_parser_data& set, const Taffiche_column& column, int32_t zoneOffset);

// The number a cell shows, for the plot: false when the cell shows "-" or
// is a time column.
bool standardNumber(const Tflash_parser_data& set, const Taffiche_column& column, double& value);

// ---------------------------------------------------------------------------
// Custom column descriptions
// ---------------------------------------------------------------------------

// A FIELD_FILTER of a column: the element's attribute `field` must equal
// `value`.
struct Tfield_filter {
  std::string field;
  std::string value;
};

// A COLUMN of a description.
struct Tcustom_column {
  std::string name;       // header, row 0
  std::string unit;       // header, row 1
  std::string element;    // element name in the measures file, or "timestamp"
  std::string attribute;  // the element's attribute shown
  bool converted = false; // c0 or c1 given: the cell shows c1 x + c0 with "%f"
  double c0 = 0;          // offset of the conversion
  double c1 = 1;          // factor of the conversion
  int32_t time_zone = 0;  // seconds added to a "timestamp" column's day number
  std::vector<Tfield_filter> filters;  // all must hold (matching mode)

  bool isTimestamp() const { return element == "timestamp"; }
};

// A parsed column description.
struct Tcustom_description {
  bool matching = false;                // root attribute type="match"; otherwise sequential
  std::vector<Tcustom_column> columns;  // in document order
};

// Reads a column description from a file or a text. Returns "" on success,
// otherwise what was wrong (the description is then empty). A c0, c1 or
// time_zone that is not a number is reported and its default used.
std::string readCustomDescription(const char* path, Tcustom_description& out);
std::string readCustomDescriptionText(const char* text, Tcustom_description& out);

// The spreadsheet day number of Unix time v with a zone of timeZone seconds:
// v / 86400 + 25569 + timeZone / 86400, "%f".
std::string spreadsheetDay(uint32_t v, int32_t timeZone);

// The description's cells of one time element, one per column (matching or
// sequential mode as the description says). A missing attribute, or a
// converted one that is not a number, shows "-".
std::vector<std::string> customCells(TxmlNode* time, const Tcustom_description& description);

// ---------------------------------------------------------------------------
// Tables as text
// ---------------------------------------------------------------------------

// A table seen as a grid of texts, header rows included.
class Tcell_grid {
 public:
  virtual ~Tcell_grid() = default;
  virtual size_t gridRows() const = 0;
  virtual size_t gridColumns() const = 0;
  virtual std::string gridCell(size_t row, size_t column) const = 0;
};

// Every cell of every row, each followed by a tab, each row followed by
// CR LF (UTF-8).
std::string tabularText(const Tcell_grid& grid);

// Writes tabularText to the file at path in binary mode. False when the file
// cannot be created or written.
bool writeTabular(const Tcell_grid& grid, const char* path);

// ---------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------

class Taffiche_model : public QAbstractTableModel, public Tcell_grid {
  Q_OBJECT

 public:
  enum class Tmode : uint8_t { kStandard, kCustom };

  explicit Taffiche_model(QObject* parent = nullptr);
  ~Taffiche_model() override;

  // Drops the rows, then reads the measures file (or text). Returns 0, or 1
  // when it cannot be read or parsed (no rows then). The columns stay as
  // they were until showStandard or showCustom.
  int load(const char* path);
  int loadText(const char* text);

  // Shows the loaded file as the standard table with these columns
  // (standardColumns), or through a custom description.
  void showStandard(std::vector<Taffiche_column> columns);
  void showCustom(Tcustom_description description);

  // The zone of the long time texts (seconds east of UTC).
  void setZoneOffset(int32_t seconds);
  int32_t zoneOffset() const { return zone_; }

  Tmode mode() const { return mode_; }
  const Txml_parser& parser() const { return parser_; }
  size_t setCount() const { return parser_.set_count(); }
  // Header rows of the grid: 1 standard, 2 custom.
  size_t headerRows() const { return mode_ == Tmode::kCustom ? 2 : 1; }
  // The designed width of a column in pixels (210/80/40 standard, 180/80/40
  // custom).
  int columnWidth(size_t column) const;
  // The header text of a column, rows joined by a line break.
  std::string headerText(size_t column) const;
  const std::vector<Taffiche_column>& standard() const { return columns_; }
  const Tcustom_description& custom() const { return description_; }

  // For the plot: the time of data row `row` (false when it has none) and
  // the number its cell in `column` shows (false for "-", text and the two
  // time columns).
  bool rowTime(size_t row, uint32_t& time) const;
  bool rowNumber(size_t row, size_t column, double& value) const;
  // The cell text of data row `row` (0 = first data set).
  std::string cell(size_t row, size_t column) const;

  // Tcell_grid
  size_t gridRows() const override;
  size_t gridColumns() const override;
  std::string gridCell(size_t row, size_t column) const override;

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  // The cells of a custom row (cached: a row's cells come from one walk).
  const std::vector<std::string>& customRow(size_t row) const;
  // Collects the time elements of the loaded document.
  void collectTimeNodes();

  Txml_parser parser_;                      // the loaded measures file and its data sets
  std::vector<TxmlNode*> timeNodes_;        // time elements under DATA, in file order
  Tmode mode_ = Tmode::kStandard;           // the table shown
  std::vector<Taffiche_column> columns_;    // standard table columns
  Tcustom_description description_;         // custom table description
  int32_t zone_ = 0;                        // zone of the long time texts
  mutable size_t cachedRow_ = SIZE_MAX;     // row whose custom cells are cached
  mutable std::vector<std::string> cachedCells_;  // those cells
};
