// "Vendas": the sales ledger as a table, one row per fill from the nozzle's
// lift to the sale the master read, in the order of the lifts with the
// newest at the bottom; filters by module and pump, and the shown rows
// exported as CSV. A fill under way shows as soon as its nozzle is lifted
// and follows each step (its volume and amount in italics while the fuel
// runs, as the nozzle shows them); the table follows the newest rows while
// its end is in view. Hidden, it costs nothing: it catches up when it shows.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "console/qt/sales_model.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableView;

namespace vak {

class Station;

class SalesWindow : public QWidget {
  Q_OBJECT
 public:
  explicit SalesWindow(Station& station, QWidget* parent = nullptr);
  ~SalesWindow() override;

  SalesModel& Model() { return *model_; }
  QTableView* Table() const { return table_; }

  // Writes the shown rows to `path` as CSV (no dialog), off the
  // user-interface thread. ExportFinished tells the end.
  void ExportTo(const QString& path);
  // "Exportar CSV...": a dialog, then ExportTo.
  void ChooseAndExport();

 signals:
  // An export ended: `error` is empty when the file was written.
  void ExportFinished(const QString& path, const QString& error);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Build();
  void BuildFilters(QWidget* bar, QHBoxLayout* row);
  void BuildTable();
  void SizeColumns();
  void FollowNewestRows();
  void ApplyFilter();
  void UpdateCount();

  Station& station_;
  std::unique_ptr<SalesModel> model_;
  QTableView* table_ = nullptr;
  QComboBox* moduleFilter_ = nullptr;
  QComboBox* pumpFilter_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  bool following_ = true;
  bool adjusting_ = false;  // the window moves the scroll bar itself
};

}  // namespace vak
