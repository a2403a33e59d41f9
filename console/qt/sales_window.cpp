/*
 * Shows a sales model in a table under a bar with two filters, a count and an export button. Build
 * makes the widgets once, then connects the model's signals so that the count is rewritten after a
 * refresh or a reset. A changed filter goes to the model as a whole and brings the table back to
 * its end. following_ and adjusting_, shared by the scroll bar handlers and ApplyFilter, decide
 * whether the view stays at the newest rows. An export copies the shown rows first, then reports
 * its end through a callback that updates the status line and emits ExportFinished.
 */
#include "console/qt/sales_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include "console/qt/traffic_window.h"
#include "simulation/station.h"

namespace vak {

namespace {

const char* const kTitle = "Vendas";
const char* const kAll = "Todos";
constexpr QSize kInitialSize{1180, 560};
constexpr int kColumnPadding = 18;
// Figures as wide as a fill makes them: 99 999,999 L at 99,999 a litre.
constexpr uint64_t kWidestVolumeMl = 99'999'999;
constexpr uint64_t kWidestPrice = 99'999;
// Thousandths of a litre times thousandths of a price give millionths: 99 999 999 × 99 999 = 9 999
// 899 900 001, thirteen digits, which this row of thirteen nines covers.
constexpr uint64_t kWidestAmount = 9'999'999'999'999;

// "1 registro", "12 registros".
QString Records(size_t count) {
  return count == 1 ? QStringLiteral("1 registro") : QStringLiteral("%1 registros").arg(count);
}

// The widest text a column's values take; empty where the header is wider.
QString WidestText(int column, char separator) {
  if (IsSaleTimeColumn(column)) return QStringLiteral("00:00:00.000");
  switch (column) {
    case SaleColumnVolume:
    case SaleColumnPreset: return QString::fromLatin1(ThousandthsText(kWidestVolumeMl, separator));
    case SaleColumnAmount: return QString::fromLatin1(MillionthsText(kWidestAmount, separator));
    case SaleColumnPrice: return QString::fromLatin1(ThousandthsText(kWidestPrice, separator));
    case SaleColumnMode:
    case SaleColumnState: return QStringLiteral("interrupted");
    // An empty text measures 0, so in SizeColumns only the padding competes with the header's own
    // width.
    default: return {};
  }
}

}  // namespace

SalesWindow::SalesWindow(Station& station, QWidget* parent)
    : QWidget(parent, Qt::Window), station_(station), model_(std::make_unique<SalesModel>(station)) {
  setObjectName("FrmVendas");
  setWindowTitle(QString::fromUtf8(kTitle));
  // Build hands the model to the table and reads its row count, so model_ has to exist by now; the
  // initializer list has made it.
  Build();
  resize(kInitialSize);
  // Until it shows, the ledger's changes only wait.
  model_->SetActive(false);
}

// Members are destroyed before the QWidget base deletes its children, so without the explicit
// delete the table would outlive model_ and still point to it.
SalesWindow::~SalesWindow() {
  // The view goes before its model.
  delete table_;
  table_ = nullptr;
}

void SalesWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->SetActive(true);
}

void SalesWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->SetActive(false);
}

void SalesWindow::Build() {
  auto* layout = new QVBoxLayout(this);

  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  BuildFilters(bar, row);
  row->addStretch(1);
  countLabel_ = new QLabel(bar);
  countLabel_->setObjectName("LblContagem");
  row->addWidget(countLabel_);
  row->addSpacing(12);
  exportButton_ = new QPushButton(QStringLiteral("Exportar CSV..."), bar);
  exportButton_->setObjectName("BtnExportarCsv");
  connect(exportButton_, &QPushButton::clicked, this, &SalesWindow::ChooseAndExport);
  row->addWidget(exportButton_);
  layout->addWidget(bar);

  BuildTable();
  layout->addWidget(table_, 1);

  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName("LblEstado");
  layout->addWidget(statusLabel_);

  // Needs the table's scroll bar, so it comes after BuildTable.
  FollowNewestRows();
  connect(model_.get(), &SalesModel::Refreshed, this, &SalesWindow::UpdateCount);
  connect(model_.get(), &QAbstractItemModel::modelReset, this, &SalesWindow::UpdateCount);
  // Fills the label at once; otherwise it would stay blank until the model's first signal.
  UpdateCount();
}

void SalesWindow::BuildFilters(QWidget* bar, QHBoxLayout* row) {
  const auto addLabelled = [this, bar, row](const char* caption, const char* name, int count) {
    auto* label = new QLabel(QString::fromUtf8(caption), bar);
    auto* combo = new QComboBox(bar);
    combo->setObjectName(name);
    combo->addItem(kAll, SalesModel::kAny);
    // The text counts from 1 and the item's data from 0: choosing "3" puts 2 into the filter.
    for (int k = 0; k < count; ++k) combo->addItem(QString::number(k + 1), k);
    label->setBuddy(combo);
    row->addWidget(label);
    row->addWidget(combo);
    row->addSpacing(12);
    // Connected after the items are in: the first item added moves the current index from -1 to 0,
    // and ApplyFilter would then run before both combos and the table exist.
    connect(combo, &QComboBox::currentIndexChanged, this, &SalesWindow::ApplyFilter);
    return combo;
  };
  moduleFilter_ = addLabelled("VAK:", "CmbFiltroVAK", kModuleCount);
  pumpFilter_ = addLabelled("Bomba:", "CmbFiltroBomba", kPumpsPerModule);
}

void SalesWindow::BuildTable() {
  table_ = new QTableView(this);
  table_->setObjectName("TblVendas");
  table_->setModel(model_.get());
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setWordWrap(false);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->hide();
  // Fixed row heights spare the view from measuring contents as rows come in; the height is set
  // once from the window's font.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  QHeaderView* header = table_->horizontalHeader();
  header->setHighlightSections(false);
  header->setStretchLastSection(true);
  // The header has sections only once the model is set, so the widths come last. The last column
  // also stretches over whatever width is left.
  SizeColumns();
}

// Each column wide enough for its header and for the widest value it takes.
void SalesWindow::SizeColumns() {
  const QFontMetrics text = fontMetrics();
  int widestDigit = 0;
  // Digits may differ in width in a proportional font, so a tag is reckoned as kTagLength times
  // the widest hexadecimal digit, which no tag of such digits can exceed.
  for (const QChar digit : QStringLiteral("0123456789abcdef")) {
    widestDigit = std::max(widestDigit, text.horizontalAdvance(digit));
  }
  QHeaderView* header = table_->horizontalHeader();
  for (int column = 0; column < kSaleColumnCount; ++column) {
    const int contents = column == SaleColumnAttendant || column == SaleColumnCustomer
                             ? kTagLength * widestDigit
                             : text.horizontalAdvance(WidestText(column, model_->DecimalSeparator()));
    // The padding is added to the contents alone: contents of 90 pixels ask for 108, and a header
    // hint of 120 still wins.
    header->resizeSection(column, std::max(header->sectionSizeHint(column), contents + kColumnPadding));
  }
}

void SalesWindow::FollowNewestRows() {
  // The scroll bar at its end keeps the newest rows in view; the operator
  // moving it away stops that, moving it back resumes it.
  QScrollBar* scroll = table_->verticalScrollBar();
  connect(scroll, &QAbstractSlider::valueChanged, this, [this, scroll](int value) {
    if (!adjusting_) following_ = value >= scroll->maximum();
  });
  // New rows raise the maximum. If it goes from 200 to 230 while following, the bar is moved to
  // 230. setValue emits valueChanged before it returns, so adjusting_ keeps the handler above from
  // taking this move for the operator's.
  connect(scroll, &QAbstractSlider::rangeChanged, this, [this, scroll](int, int maximum) {
    if (!following_) return;
    adjusting_ = true;
    scroll->setValue(maximum);
    adjusting_ = false;
  });
}

// Reads both combos whichever one changed, so the model gets a complete filter each time.
// following_ is set after SetFilter because the model's change may move the scroll bar and clear
// it.
void SalesWindow::ApplyFilter() {
  SalesModel::Filter filter;
  filter.Module = moduleFilter_->currentData().toInt();
  filter.Pump = pumpFilter_->currentData().toInt();
  model_->SetFilter(filter);
  following_ = true;
  table_->scrollToBottom();
}

void SalesWindow::UpdateCount() {
  const size_t shown = static_cast<size_t>(model_->rowCount());
  const size_t held = model_->RecordCount();
  // With 40 rows shown of 120 held the text is "40 de 120 registros"; with all of them shown, just
  // "120 registros".
  QString text = shown == held ? Records(held) : QStringLiteral("%1 de %2").arg(shown).arg(Records(held));
  if (const size_t open = model_->OpenShownCount(); open > 0) {
    text += QStringLiteral(" · %1 em andamento").arg(open);
  }
  if (const uint64_t dropped = model_->Dropped(); dropped > 0) {
    text += QStringLiteral(" · %1 mais antigos descartados").arg(dropped);
  }
  countLabel_->setText(text);
}

void SalesWindow::ExportTo(const QString& path) {
  model_->Refresh();
  std::vector<SaleRow> rows = model_->ShownRows();
  // With nothing to write no file is made, but ExportFinished still comes, with the reason as its
  // error, so that a caller waiting for it is answered.
  if (rows.empty()) {
    const QString reason = QStringLiteral("Nenhuma venda para exportar.");
    statusLabel_->setText(reason);
    emit ExportFinished(path, reason);
    return;
  }
  // Taken now because the rows are moved into the export below, and the callback still needs their
  // number.
  const size_t count = rows.size();
  // The arg call with two strings fills both places in one pass, so a "%1" inside the path is left
  // as it is.
  statusLabel_->setText(QStringLiteral("Exportando %1 para %2...").arg(Records(count), path));
  exportButton_->setEnabled(false);
  model_->Export(std::move(rows), path, this, [this, path, count](const QString& error) {
    exportButton_->setEnabled(true);
    const QString written = count == 1 ? QStringLiteral("1 registro exportado para %1.").arg(path)
                                       : QStringLiteral("%1 registros exportados para %2.").arg(count).arg(path);
    statusLabel_->setText(error.isEmpty() ? written : QStringLiteral("Não foi possível exportar: %1").arg(error));
    emit ExportFinished(path, error);
  });
}

void SalesWindow::ChooseAndExport() {
  const QString path = AskExportFile(this, TrafficExportFormat::Csv,
                                     ExportFileName(QStringLiteral("Vendas"), station_.Now(), TrafficExportFormat::Csv));
  // An empty path ends it here, with no status text and no signal.
  if (!path.isEmpty()) ExportTo(path);
}

}  // namespace vak
