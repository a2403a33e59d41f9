/*
 * Shows captured frames in a table, with filters and an export menu above it and the decoded
 * fields of the current row below. Build creates the widgets, then connects them, and the steps
 * depend on that order: the table must exist before its scroll bar and selection model can be
 * listened to. From then on the model's signals refresh the count, the name list and the details,
 * while the combo boxes send a new filter back to the model. Two flags, following_ and adjusting_,
 * tie the scroll bar, the check box and the model's watch mode together. An export takes a
 * snapshot from the model and reports its result through a callback.
 */
#include "console/qt/traffic_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "simulation/station.h"
#include "console/qt/traffic_table.h"

namespace vak {

namespace {

const char* const kTitle = "Análise de Tráfego";
const char* const kAll = "Todos";
const char* const kNoModuleItem = "Sem VAK";
constexpr QSize kInitialSize{1180, 720};
constexpr int kRowPadding = 6;  // pixels of a row beyond the font's line

// The size is passed along, so a zero byte inside the text does not cut it short.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The range is inclusive: offset 4 with length 3 gives "4–6", while a single byte shows just its
// offset. Zero length has no position and gives a dash, which also keeps the subtraction below
// from going under the offset.
QString PositionText(size_t offset, size_t length) {
  if (length == 0) return QStringLiteral("—");
  if (length == 1) return QString::number(offset);
  return QStringLiteral("%1–%2").arg(offset).arg(offset + length - 1);
}

// Whatever is not pcap is named csv here, and AskExportFile splits its captions the same way; a
// further format needs its own branch in both.
const char* Suffix(TrafficExportFormat format) { return format == TrafficExportFormat::Pcap ? "pcap" : "csv"; }

}  // namespace

// Each arg call fills the lowest-numbered marker left, so the calls must stay in the order of the
// markers, and a stem must not hold a '%' followed by a digit. Fields are padded to two digits:
// year 2031 gives "31" and month 4 gives "04", so within a century names of one stem sort by time.
QString ExportFileName(const QString& stem, const LocalTime& t, TrafficExportFormat format) {
  return QStringLiteral("%1_%2%3%4_%5%6%7.%8")
      .arg(stem)
      .arg(t.Year % 100, 2, 10, QChar('0'))
      .arg(t.Month, 2, 10, QChar('0'))
      .arg(t.Day, 2, 10, QChar('0'))
      .arg(t.Hour, 2, 10, QChar('0'))
      .arg(t.Minute, 2, 10, QChar('0'))
      .arg(t.Second, 2, 10, QChar('0'))
      .arg(QString::fromLatin1(Suffix(format)));
}

// Returns the chosen path, or an empty string when the operator cancels. exec runs its own event
// loop, so the window goes on handling events, and its table may change, before this returns.
QString AskExportFile(QWidget* parent, TrafficExportFormat format, const QString& suggested) {
  QFileDialog dialog(parent, format == TrafficExportFormat::Pcap ? QStringLiteral("Salvar Captura")
                                                                 : QStringLiteral("Exportar CSV"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Added by the dialog when the name typed has no suffix.
  dialog.setDefaultSuffix(QString::fromLatin1(Suffix(format)));
  dialog.setNameFilters({format == TrafficExportFormat::Pcap ? QStringLiteral("Captura pcap (*.pcap)")
                                                             : QStringLiteral("Planilha CSV (*.csv)"),
                         QStringLiteral("Todos os arquivos (*)")});
  dialog.selectFile(suggested);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

TrafficWindow::TrafficWindow(TrafficModel& model, QWidget* parent) : TrafficWindow(&model, nullptr, parent) {}

// This window makes its own model and keeps it; the constructor above borrows one that lives
// elsewhere.
TrafficWindow::TrafficWindow(Station& station, size_t capacity, QWidget* parent)
    : TrafficWindow(nullptr, std::make_unique<TrafficModel>(&station, capacity), parent) {}

// Exactly one of `model` and `owned` is given. model_ reads ownedModel_ in the initialiser list,
// so ownedModel_ must be declared before model_ in the class. Qt::Window makes this a separate
// window even when it has a parent.
TrafficWindow::TrafficWindow(TrafficModel* model, std::unique_ptr<TrafficModel> owned, QWidget* parent)
    : QWidget(parent, Qt::Window), ownedModel_(std::move(owned)), model_(model ? model : ownedModel_.get()) {
  setObjectName("FrmAnaliseTrafego");
  setWindowTitle(QString::fromUtf8(kTitle));
  Build();
  resize(kInitialSize);
}

TrafficWindow::~TrafficWindow() {
  // A model that lives elsewhere may be gone already (the main window's
  // goes before its windows); one that stays hears no more from here.
  if (model_) disconnect(model_, nullptr, this, nullptr);
  // The view goes before a model of the window's own.
  delete table_;
  // Left to the QWidget destructor, the table would go after the members, and so after an owned
  // model it still refers to. Deleted here, it also leaves its parent's list of children, so it is
  // not deleted twice.
  table_ = nullptr;
  // A borrowed model lives on and must learn that this window no longer watches it; an owned one
  // is about to go anyway.
  if (model_ && !ownedModel_) model_->SetWatch(TrafficModel::Watch::None);
}

// Undoes the pause set by hideEvent. The mode comes from following_, which SetFollowing keeps up
// to date even while the window is hidden.
void TrafficWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (model_) model_->SetWatch(following_ ? TrafficModel::Watch::Live : TrafficModel::Watch::Behind);
}

void TrafficWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Closed or minimised: the rows wait, and catch up when it shows again.
  if (model_) model_->SetWatch(TrafficModel::Watch::Paused);
}

void TrafficWindow::Build() {
  auto* layout = new QVBoxLayout(this);

  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  BuildFilters(bar, row);
  row->addStretch(1);
  BuildCount(bar, row);
  BuildExport(bar, row);
  layout->addWidget(bar);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName("DivisorTrafego");
  layout->addWidget(splitter, 1);
  BuildTable(splitter);
  QWidget* detailPane = BuildDetails(splitter);
  // The order of these two calls fixes the indices that the stretch factors below refer to: 0 for
  // the table, 1 for the details. Spare height goes mostly to the table, by 3 to 1.
  splitter->addWidget(table_);
  splitter->addWidget(detailPane);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);

  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName("LblEstado");
  layout->addWidget(statusLabel_);

  FollowLiveTraffic();
  ListenToModel();
  // Built, even before it shows: its filters list every name from now on.
  model_->SetWatch(TrafficModel::Watch::Live);
  // NamesChanged is heard only from ListenToModel on, so names the model already has are fetched
  // here once, and the count likewise.
  AddNewNames();
  UpdateCount();
  ShowDetails({});
}

void TrafficWindow::BuildTable(QWidget* splitter) {
  table_ = new TrafficTable(*model_, kRowPadding, splitter);
  table_->setObjectName("TblTrafego");
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // With scrolling per item, the scroll bar's value counts rows, not pixels. FollowLiveTraffic
  // relies on this when it subtracts a number of removed rows from the value.
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setWordWrap(false);
  table_->setAlternatingRowColors(true);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->horizontalHeader()->setHighlightSections(false);
  {
    // Widths come from sample texts measured in the font that the column is meant for: the time in
    // the system's fixed font, the rest in the window's. A sample 112 pixels wide gives a column
    // of 130. The last column is not sized by this list alone, as it stretches over what is left.
    const QFontMetrics text = fontMetrics();
    const QFontMetrics fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const int pad = 18;
    const struct {
      int column;
      int width;
    } widths[] = {
        {TrafficModel::ColumnTime, fixed.horizontalAdvance("00:00:00.000000") + pad},
        {TrafficModel::ColumnDirection, text.horizontalAdvance(QString::fromUtf8(DirectionText(false))) + pad},
        {TrafficModel::ColumnModule, text.horizontalAdvance("VAK") + pad},
        {TrafficModel::ColumnName, text.horizontalAdvance("Bloqueia/desbloqueia bomba") + pad},
        {TrafficModel::ColumnPump, text.horizontalAdvance("Bomba") + pad},
        {TrafficModel::ColumnNozzle, text.horizontalAdvance("Bico") + pad},
        {TrafficModel::ColumnValues, text.horizontalAdvance(QString(36, 'x')) + pad},
        {TrafficModel::ColumnReplyTime, text.horizontalAdvance("Tempo de resposta") + pad},
    };
    for (const auto& w : widths) table_->horizontalHeader()->resizeSection(w.column, w.width);
  }

}

QWidget* TrafficWindow::BuildDetails(QWidget* splitter) {
  auto* detailPane = new QWidget(splitter);
  auto* detailLayout = new QVBoxLayout(detailPane);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  frameLabel_ = new QLabel(detailPane);
  frameLabel_->setObjectName("LblQuadro");
  frameLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detailLayout->addWidget(frameLabel_);
  details_ = new QTreeWidget(detailPane);
  details_->setObjectName("ArvDetalhes");
  details_->setRootIsDecorated(false);
  // Lets the tree measure one row and use its height for all, which holds as long as each field
  // stays a single line of text.
  details_->setUniformRowHeights(true);
  details_->setHeaderLabels({"Campo", "Valor", "Posição", "Bytes"});
  details_->header()->resizeSection(0, fontMetrics().horizontalAdvance("Totalizador inicial") + 24);
  details_->header()->resizeSection(1, fontMetrics().horizontalAdvance(QString(40, 'x')));
  details_->header()->resizeSection(2, fontMetrics().horizontalAdvance("Posição") + 24);
  detailLayout->addWidget(details_);
  return detailPane;
}

void TrafficWindow::FollowLiveTraffic() {
  // Following the live traffic: the scroll bar at its end keeps following;
  // the operator moving it away stops it, moving it back resumes it.
  QScrollBar* scroll = table_->verticalScrollBar();
  // adjusting_ tells moves made by the code from those made by the operator; without it the two
  // handlers below would switch following on or off themselves. With a maximum of 500, moving to
  // 499 stops following and returning to 500 resumes it.
  connect(scroll, &QAbstractSlider::valueChanged, this, [this, scroll](int value) {
    if (!adjusting_) SetFollowing(value >= scroll->maximum());
  });
  connect(scroll, &QAbstractSlider::rangeChanged, this, [this, scroll](int, int maximum) {
    // When not following, the value stays as it is while rows are added at the end, so the rows in
    // view do not move.
    if (!following_) return;
    adjusting_ = true;
    scroll->setValue(maximum);
    adjusting_ = false;
  });
  // Rows leaving the top of a full ring: the rows in view stay in view.
  connect(model_, &QAbstractItemModel::rowsRemoved, this, [this, scroll](const QModelIndex&, int first, int last) {
    // Following needs no correction, since the range handler keeps the bar at its end. Removals
    // that do not start at row 0 are not a full ring dropping its oldest rows and are left alone.
    if (following_ || first != 0) return;
    adjusting_ = true;
    // Rows 0 to 9 leaving are 10 rows, so a value of 120 becomes 110 and shows the same rows. At 0
    // it stops: the rows in view have then started to leave themselves.
    scroll->setValue(std::max(0, scroll->value() - (last - first + 1)));
    adjusting_ = false;
  });

}

// Must run after BuildTable: the selection model is the one the table got with its model, and
// giving the table another model would replace it and lose the connection below.
void TrafficWindow::ListenToModel() {
  connect(model_, &TrafficModel::NamesChanged, this, &TrafficWindow::AddNewNames);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &TrafficWindow::UpdateCount);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &TrafficWindow::UpdateCount);
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    UpdateCount();
    // A reset clears the selection model without its signals, so currentRowChanged does not come
    // and the pane has to be emptied here.
    ShowDetails({});
    if (following_) table_->scrollToBottom();
  });
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { ShowDetails(current); });
  // A reply coming later fills the reply time of a request shown in the pane.
  connect(model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
    const QModelIndex current = table_->currentIndex();
    // Only rows are compared, as the pane describes the whole row whichever of its columns
    // changed.
    if (current.isValid() && current.row() >= from.row() && current.row() <= to.row()) ShowDetails(current);
  });
}

void TrafficWindow::BuildFilters(QWidget* bar, QHBoxLayout* row) {
  const auto addLabelled = [this, bar, row](const char* caption, const char* name) {
    auto* label = new QLabel(QString::fromUtf8(caption), bar);
    auto* combo = new QComboBox(bar);
    combo->setObjectName(name);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    label->setBuddy(combo);
    row->addWidget(label);
    row->addWidget(combo);
    row->addSpacing(12);
    // Connected while the combo is still empty, so the code that fills it has to block its
    // signals.
    connect(combo, &QComboBox::currentIndexChanged, this, &TrafficWindow::ApplyFilter);
    return combo;
  };
  moduleFilter_ = addLabelled("VAK:", "CmbFiltroVAK");
  directionFilter_ = addLabelled("Sentido:", "CmbFiltroSentido");
  nameFilter_ = addLabelled("Comando:", "CmbFiltroComando");
  {
    // The first item added to an empty combo moves its index from -1 to 0 and would call
    // ApplyFilter. The combos not yet filled would then give 0 as their data, which for the name
    // means the first name and not all of them.
    const QSignalBlocker quiet(moduleFilter_);
    moduleFilter_->addItem(kAll, TrafficModel::kAnyModule);
    // The caption counts from 1 and the data from 0: "VAK 1" carries 0.
    for (int m = 0; m < kModuleCount; ++m) moduleFilter_->addItem(QStringLiteral("VAK %1").arg(m + 1), m);
    moduleFilter_->addItem(kNoModuleItem, TrafficModel::kNoModule);
  }
  {
    const QSignalBlocker quiet(directionFilter_);
    directionFilter_->addItem(kAll, static_cast<int>(TrafficModel::Direction::Any));
    directionFilter_->addItem(QString::fromUtf8(DirectionText(true)), static_cast<int>(TrafficModel::Direction::Received));
    directionFilter_->addItem(QString::fromUtf8(DirectionText(false)), static_cast<int>(TrafficModel::Direction::Sent));
  }
  {
    const QSignalBlocker quiet(nameFilter_);
    // The entry for all names takes index 0 with data -1, so name k stands at index k + 1;
    // AddNewNames counts on this.
    nameFilter_->addItem(kAll, -1);
    nameFilter_->setMinimumContentsLength(24);
  }
}

void TrafficWindow::BuildCount(QWidget* bar, QHBoxLayout* row) {
  countLabel_ = new QLabel(bar);
  countLabel_->setObjectName("LblContagem");
  // As wide as the longest count: a new count repaints the label, never the
  // bar's layout.
  {
    // A capacity of 20000 has five digits, so the text measured is "88888 de 88888 quadros"; one
    // arg call fills both markers.
    const QString digits(QString::number(model_->Capacity()).size(), QChar('8'));
    const QString widest = QStringLiteral("%1 de %1 quadros").arg(digits);
    countLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    countLabel_->setTextFormat(Qt::PlainText);
    countLabel_->setFixedSize(countLabel_->fontMetrics().horizontalAdvance(widest) + 6,
                              countLabel_->sizeHint().height());
  }
  row->addWidget(countLabel_);
  row->addSpacing(12);

  follow_ = new QCheckBox(QStringLiteral("Acompanhar"), bar);
  follow_->setObjectName("ChkAcompanhar");
  follow_->setToolTip(QStringLiteral("Mostrar sempre o quadro mais recente"));
  follow_->setChecked(true);
  // clicked comes from the operator and not from setChecked, so SetFollowing can set the box
  // without coming back here. SetFollowing is called explicitly because scrolling a bar already at
  // its end changes no value and would report nothing.
  connect(follow_, &QCheckBox::clicked, this, [this](bool on) {
    SetFollowing(on);
    if (on) table_->scrollToBottom();
  });
  row->addWidget(follow_);

}

void TrafficWindow::BuildExport(QWidget* bar, QHBoxLayout* row) {
  exportButton_ = new QToolButton(bar);
  exportButton_->setObjectName("BtnExportar");
  exportButton_->setText(QStringLiteral("Exportar..."));
  exportButton_->setPopupMode(QToolButton::InstantPopup);
  exportButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* menu = new QMenu(exportButton_);
  const struct {
    const char* name;
    const char* caption;
    TrafficExportFormat format;
    bool selection;
  } actions[] = {
      {"AcaoExportarSelecaoPcap", "Seleção como pcap...", TrafficExportFormat::Pcap, true},
      {"AcaoExportarSelecaoCsv", "Seleção como CSV...", TrafficExportFormat::Csv, true},
      {"AcaoExportarTudoPcap", "Tudo como pcap...", TrafficExportFormat::Pcap, false},
      {"AcaoExportarTudoCsv", "Tudo como CSV...", TrafficExportFormat::Csv, false},
  };
  for (const auto& a : actions) {
    // True for one entry, the first that exports everything, so the line falls between the two
    // groups. It depends on the order of the array above.
    if (!a.selection && a.format == TrafficExportFormat::Pcap) menu->addSeparator();
    QAction* action = menu->addAction(QString::fromUtf8(a.caption));
    action->setObjectName(a.name);
    // Format and selection are copied into the lambda because the array is gone once this method
    // returns.
    connect(action, &QAction::triggered, this,
            [this, format = a.format, selection = a.selection] { ChooseAndExport(format, selection); });
  }
  exportButton_->setMenu(menu);
  row->addWidget(exportButton_);
}

void TrafficWindow::AddNewNames() {
  const QSignalBlocker quiet(nameFilter_);
  const std::vector<QString>& names = model_->Names();
  // One item is the entry for all names, so count - 1 names are listed already. With 4 items and 5
  // names, k runs over 3 and 4. This needs the model's list to grow only at its end, since a
  // name's index is also its filter value.
  for (size_t k = static_cast<size_t>(nameFilter_->count() - 1); k < names.size(); ++k) {
    nameFilter_->addItem(names[k], static_cast<int>(k));
  }
}

// Rebuilds the whole filter from the three combos whichever one changed, so no filter state is
// kept in the window.
void TrafficWindow::ApplyFilter() {
  TrafficModel::Filter filter;
  filter.Module = moduleFilter_->currentData().toInt();
  filter.Way = static_cast<TrafficModel::Direction>(directionFilter_->currentData().toInt());
  filter.Name = nameFilter_->currentData().toInt();
  model_->SetFilter(filter);
}

void TrafficWindow::SetFollowing(bool following) {
  // The model is told only of a real change, and only while the window shows; hidden, it stays
  // paused and showEvent picks the mode later. following_ must therefore be assigned after this
  // test.
  if (following != following_ && isVisible() && model_) {
    // Scrolled away, the operator reads rows that stay put: new rows can
    // come in quiet batches, which relay the table out far less often.
    model_->SetWatch(following ? TrafficModel::Watch::Live : TrafficModel::Watch::Behind);
  }
  following_ = following;
  const QSignalBlocker quiet(follow_);
  follow_->setChecked(following);
}

void TrafficWindow::UpdateCount() {
  const auto shown = static_cast<qulonglong>(model_->rowCount());
  const auto kept = static_cast<qulonglong>(model_->FrameCount());
  // 120 rows shown of 500 kept reads "120 de 500 quadros"; when both are equal, one number is
  // enough, even with a filter set.
  countLabel_->setText(shown == kept ? QStringLiteral("%1 quadros").arg(kept)
                                     : QStringLiteral("%1 de %2 quadros").arg(shown).arg(kept));
}

void TrafficWindow::ShowDetails(const QModelIndex& current) {
  details_->clear();
  // An invalid index is how callers empty the pane. The row is also checked against the model, as
  // an index may be older than the rows it points into.
  if (!current.isValid() || current.row() >= model_->rowCount()) {
    frameLabel_->setText(QStringLiteral("Nenhum quadro selecionado."));
    return;
  }
  const int row = current.row();
  const TrafficEntry& entry = model_->EntryAt(row);
  const DecodedFrame frame = model_->DecodedAt(row);
  QString heading = QStringLiteral("%1 · %2 · %3 · %4 bytes")
                        .arg(QString::fromLatin1(FormatTrafficTime(entry.Time)),
                             QString::fromUtf8(DirectionText(entry.Received)), Utf8(PrintableText(frame.Name)))
                        .arg(entry.Bytes.size());
  // A negative value stands for no reply time, and the heading then ends with the size.
  if (const int64_t reply = model_->ReplyMicrosecondsAt(row); reply >= 0) {
    heading += QStringLiteral(" · resposta em %1 µs").arg(reply);
  }
  frameLabel_->setText(heading);
  // The items have no parent until addTopLevelItems hands them to the tree, which then inserts
  // them all at once and not one by one.
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(frame.Fields.size()));
  for (const DecodedField& field : frame.Fields) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, Utf8(field.Label));
    item->setText(1, Utf8(PrintableText(field.Display)));
    item->setText(2, PositionText(field.Offset, field.Length));
    // substr throws when the offset lies past the end, hence the test. A length reaching too far
    // is just cut: offset 8 with length 4 in a frame of 10 bytes shows 2 bytes, though the
    // position still reads "8–11".
    if (field.Length > 0 && field.Offset < entry.Bytes.size()) {
      item->setText(3, QString::fromLatin1(HexBytes(std::string_view(entry.Bytes).substr(field.Offset, field.Length))));
    }
    item->setToolTip(0, Utf8("vak." + field.Key));
    item->setToolTip(1, Utf8("vak." + field.Key + " = " + PrintableText(field.Value)));
    items.append(item);
  }
  details_->addTopLevelItems(items);
}

void TrafficWindow::ExportTo(const QString& path, TrafficExportFormat format, bool selectionOnly) {
  // Comes before any row is read, so that the selected row numbers and the snapshot refer to the
  // same state of the model.
  model_->Flush();
  TrafficSnapshot snapshot;
  if (selectionOnly) {
    std::vector<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.push_back(index.row());
    // The selection model gives its rows in no promised order; sorted, they are exported in the
    // order of the table.
    std::sort(rows.begin(), rows.end());
    snapshot = model_->SnapshotRows(rows);
  } else {
    snapshot = model_->SnapshotAll();
  }
  if (snapshot.Entries.empty()) {
    const QString reason = selectionOnly ? QStringLiteral("Nenhum quadro selecionado.")
                                         : QStringLiteral("Nenhum quadro para exportar.");
    statusLabel_->setText(reason);
    // Emitted here too, with the reason as its error, so a listener gets an answer even when
    // nothing was exported.
    emit ExportFinished(path, reason);
    return;
  }
  // Taken before the snapshot is moved away; the callback needs it as well.
  const size_t count = snapshot.Entries.size();
  // The path is filled in last, so a '%' in it is not taken for a marker.
  statusLabel_->setText(QStringLiteral("Exportando %1 quadros para %2...").arg(count).arg(path));
  // The button stays disabled until the callback, which enables it on success and on failure
  // alike; an empty error means success.
  exportButton_->setEnabled(false);
  model_->Export(std::move(snapshot), path, format, this, [this, path, count](const QString& error) {
    exportButton_->setEnabled(true);
    statusLabel_->setText(error.isEmpty()
                              ? QStringLiteral("%1 quadros exportados para %2.").arg(count).arg(path)
                              : QStringLiteral("Não foi possível exportar: %1").arg(error));
    emit ExportFinished(path, error);
  });
}

void TrafficWindow::ChooseAndExport(TrafficExportFormat format, bool selectionOnly) {
  // Checked first so the operator is not asked for a file name in vain. ExportTo reads the
  // selection again after the dialog closes, and handles one that has become empty meanwhile.
  if (selectionOnly && !table_->selectionModel()->hasSelection()) {
    statusLabel_->setText(QStringLiteral("Nenhum quadro selecionado."));
    return;
  }
  const LocalTime now = SystemLocalTime();
  const QString path = AskExportFile(this, format, ExportFileName(QStringLiteral("Trafego"), now, format));
  if (!path.isEmpty()) ExportTo(path, format, selectionOnly);
}

}  // namespace vak
