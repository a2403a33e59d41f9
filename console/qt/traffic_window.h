// "Análise de Tráfego": the traffic with the master, one row per datagram
// (time to the microsecond, direction, module, the frame in words, pump,
// nozzle, main values, reply time, bytes), filters by module, direction and
// frame name, the decoded fields of the selected frame, and the export of
// the selection or of the whole ring as pcap or CSV. The table follows the
// live traffic while its newest row is in view; scrolled away from the
// bottom it stays where the operator put it, until the operator comes back
// to the bottom. Hidden (closed or minimised), it costs nothing per frame:
// its rows catch up when it shows again.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "console/qt/traffic_model.h"
#include "console/qt/traffic_table.h"

class QCheckBox;
class QHBoxLayout;
class QComboBox;
class QLabel;
class QToolButton;
class QTreeWidget;

namespace vak {

class Station;

// Asks for the file an export goes to (a save dialog), with `suggested` as
// the name; empty when the operator cancels.
QString AskExportFile(QWidget* parent, TrafficExportFormat format, const QString& suggested);
// "Trafego_<yymmdd>_<hhmmss>.pcap" (or ".csv") for the time given.
QString ExportFileName(const QString& stem, const LocalTime& time, TrafficExportFormat format);

class TrafficWindow : public QWidget {
  Q_OBJECT
 public:
  // Over a model that lives elsewhere (the main window's, filled since
  // start-up); the model must outlive the window.
  explicit TrafficWindow(TrafficModel& model, QWidget* parent = nullptr);
  // With a model of its own listening to `station`, of `capacity` frames.
  TrafficWindow(Station& station, size_t capacity, QWidget* parent = nullptr);
  ~TrafficWindow() override;

  TrafficModel& Model() { return *model_; }
  QTableView* Table() const { return table_; }
  // True while the table keeps its newest row in view.
  bool IsFollowing() const { return following_; }

  // Writes the selected rows, or the whole ring, to `path` (no dialog).
  // ExportFinished tells the end.
  void ExportTo(const QString& path, TrafficExportFormat format, bool selectionOnly);
  // The menu items: a dialog, then ExportTo.
  void ChooseAndExport(TrafficExportFormat format, bool selectionOnly);

 signals:
  // An export ended: `error` is empty when the file was written.
  void ExportFinished(const QString& path, const QString& error);

 protected:
  // The model works for the rows only while the window shows.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  TrafficWindow(TrafficModel* model, std::unique_ptr<TrafficModel> owned, QWidget* parent);
  void Build();
  void BuildFilters(QWidget* bar, QHBoxLayout* row);
  void BuildCount(QWidget* bar, QHBoxLayout* row);
  void BuildExport(QWidget* bar, QHBoxLayout* row);
  void BuildTable(QWidget* splitter);
  QWidget* BuildDetails(QWidget* splitter);
  // Keeps the table at its end while following the live traffic.
  void FollowLiveTraffic();
  void ListenToModel();
  void AddNewNames();
  void ApplyFilter();
  void SetFollowing(bool following);
  void ShowDetails(const QModelIndex& current);
  void UpdateCount();

  std::unique_ptr<TrafficModel> ownedModel_;
  QPointer<TrafficModel> model_;
  TrafficTable* table_ = nullptr;
  QTreeWidget* details_ = nullptr;
  QLabel* frameLabel_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QComboBox* moduleFilter_ = nullptr;
  QComboBox* directionFilter_ = nullptr;
  QComboBox* nameFilter_ = nullptr;
  QCheckBox* follow_ = nullptr;
  QToolButton* exportButton_ = nullptr;
  bool following_ = true;
  bool adjusting_ = false;  // the window moves the scroll bar itself
};

}  // namespace vak
