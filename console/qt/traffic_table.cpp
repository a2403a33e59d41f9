#include "console/qt/traffic_table.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTransform>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "console/qt/traffic_model.h"

namespace vak {

namespace {

// Pixels around a text's line that its glyphs may reach (accents, overhangs).
constexpr int kInkSpill = 2;
// The tallest fill painted at once. The raster engine shares out a fill
// much taller than this among the threads of its pool, whose wake-ups cost
// far more than a table's background takes to fill.
constexpr int kFillBand = 64;
// The time's last pieces: twice three digits of the microseconds.
constexpr qsizetype kTimePiece = 3;

QStaticText Prepared(const QString& text, const QFont& font) {
  QStaticText laid(text);
  laid.setTextFormat(Qt::PlainText);  // a '<' in a frame's bytes is no markup
  laid.prepare(QTransform(), font);
  return laid;
}

// True when text made of `characters` lays out as the sum of its characters:
// no pair of them is kerned, so pieces laid out apart line up as the whole.
bool LaysOutPiecewise(const QFont& font, const QString& characters) {
  const QFontMetricsF metrics(font);
  for (const QChar a : characters) {
    for (const QChar b : characters) {
      const qreal pair = metrics.horizontalAdvance(QString(a) + b);
      if (qAbs(pair - metrics.horizontalAdvance(a) - metrics.horizontalAdvance(b)) > 1e-6) return false;
    }
  }
  return true;
}

void FillInBands(QPainter& painter, const QRect& area, const QBrush& brush) {
  for (int top = area.top(); top <= area.bottom(); top += kFillBand) {
    painter.fillRect(QRect(area.left(), top, area.width(), std::min(kFillBand, area.bottom() - top + 1)), brush);
  }
}

}  // namespace

// The row panel as the common style fills it; the application's style leaves
// it to the common style, after working out the colours of its frames.
void TrafficTableStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
  const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
  if (element != PE_PanelItemViewRow || item == nullptr) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  const bool enabled = widget != nullptr ? widget->isEnabled() : (item->state & State_Enabled);
  QPalette::ColorGroup group = enabled ? QPalette::Normal : QPalette::Disabled;
  if (group == QPalette::Normal && !(item->state & State_Active)) group = QPalette::Inactive;
  if ((item->state & State_Selected) && styleHint(SH_ItemView_ShowDecorationSelected, option, widget)) {
    painter->fillRect(item->rect, item->palette.brush(group, QPalette::Highlight));
  } else if (item->features & QStyleOptionViewItem::Alternate) {
    painter->fillRect(item->rect, item->palette.brush(group, QPalette::AlternateBase));
  }
}

TrafficCellDelegate::TrafficCellDelegate(const TrafficModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

void TrafficCellDelegate::UseFonts(const QFont& viewFont) const {
  if (viewFont_ && viewFont == *viewFont_) return;
  viewFont_ = viewFont;
  fixedFont_ = model_.FixedFont().resolve(viewFont);
  timeInPieces_ = LaysOutPiecewise(fixedFont_, QStringLiteral("0123456789:."));
  for (int k = 0; k < 2; ++k) {
    texts_[k].clear();
    olderTexts_[k].clear();
  }
  ink_.clear();
  olderInk_.clear();
  inkBytes_ = 0;
}

void TrafficCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver)) {
    // Everything but the text, as the style draws it for the default delegate.
    QStyleOptionViewItem cell(option);
    cell.index = index;
    cell.features &= ~QStyleOptionViewItem::HasDisplay;
    cell.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
  }

  const QString text = model_.CellText(index.row(), index.column());
  if (text.isEmpty()) return;
  UseFonts(option.font);
  const int column = index.column();
  const bool fixed = TrafficModel::UsesFixedFont(column);
  // The same margins as the style's text.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect box = option.rect.adjusted(margin, 0, -margin, 0);
  if (box.width() <= 0) return;

  QPalette::ColorGroup group = QPalette::Disabled;
  if (option.state & QStyle::State_Enabled) {
    group = (option.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
  }
  QColor colour;
  if (option.state & QStyle::State_Selected) {
    colour = option.palette.color(group, QPalette::HighlightedText);
  } else if (model_.IsFaultyAt(index.row())) {
    colour = TrafficModel::FaultColour();
  } else {
    colour = option.palette.color(group, QPalette::Text);
  }

  if (column == TrafficModel::ColumnTime && timeInPieces_ && DrawTimeInPieces(painter, text, colour, box, option)) {
    return;
  }
  const Fitted laid = LaidOut(text, fixed, box.width());
  // Placed as the style places a line: across by the text's own width,
  // down on whole pixels.
  const QSizeF size = laid.Text.size();
  const Qt::Alignment alignment = TrafficModel::ColumnAlignment(column);
  qreal x = box.left();
  if (alignment & Qt::AlignHCenter) {
    x += (box.width() - size.width()) / 2;
  } else if (alignment & Qt::AlignRight) {
    x += box.width() - size.width();
  }
  Draw(painter, laid, QPointF(x, LineTop(size, box, option)), colour, fixed, option.rect);
}

int TrafficCellDelegate::LineTop(const QSizeF& line, const QRect& box, const QStyleOptionViewItem& option) {
  return QStyle::alignedRect(option.direction, Qt::AlignVCenter, QSize(box.width(), qRound(line.height())), box)
      .top();
}

// Every row's time is a new text, but its pieces are not; in a font that
// kerns none of its characters they line up as the whole would.
bool TrafficCellDelegate::DrawTimeInPieces(QPainter* painter, const QString& text, const QColor& colour,
                                           const QRect& box, const QStyleOptionViewItem& option) const {
  if (text.size() <= 2 * kTimePiece) return false;
  const qsizetype seconds = text.size() - 2 * kTimePiece;
  const Fitted pieces[] = {
      LaidOut(text.left(seconds), true, std::numeric_limits<int>::max()),
      LaidOut(text.mid(seconds, kTimePiece), true, std::numeric_limits<int>::max()),
      LaidOut(text.right(kTimePiece), true, std::numeric_limits<int>::max()),
  };
  qreal width = 0;
  for (const Fitted& piece : pieces) width += piece.Text.size().width();
  if (width > box.width()) return false;  // elided whole instead
  const int top = LineTop(pieces[0].Text.size(), box, option);
  qreal x = box.left();
  for (const Fitted& piece : pieces) {
    Draw(painter, piece, QPointF(x, top), colour, true, option.rect);
    x += piece.Text.size().width();
  }
  return true;
}

TrafficCellDelegate::Fitted TrafficCellDelegate::LaidOut(const QString& text, bool fixed, int width) const {
  const QFont& font = fixed ? fixedFont_ : *viewFont_;
  QHash<QString, Laid>& current = texts_[fixed ? 1 : 0];
  QHash<QString, Laid>& older = olderTexts_[fixed ? 1 : 0];
  auto it = current.find(text);
  if (it == current.end()) {
    Laid laid;
    if (const auto kept = older.constFind(text); kept != older.cend()) {
      laid = *kept;  // shared, not laid out again
    } else {
      laid.Whole = Prepared(text, font);
      ++laidOut_;
    }
    if (current.size() >= kTextsPerGeneration) {
      older = std::move(current);
      current = QHash<QString, Laid>();
    }
    it = current.insert(text, std::move(laid));
  }
  Laid& laid = *it;
  const bool familiar = ++laid.Draws >= kDrawsBeforeInk;
  if (laid.Whole.size().width() <= width) return {laid.Whole, familiar};
  if (laid.ElidedWidth != width) {
    laid.Elided = Prepared(QFontMetrics(font).elidedText(text, Qt::ElideRight, width), font);
    laid.ElidedWidth = width;
    ++laidOut_;
  }
  return {laid.Elided, familiar};
}

void TrafficCellDelegate::Draw(QPainter* painter, const Fitted& text, const QPointF& at, const QColor& colour,
                               bool fixed, const QRect& cell) const {
  const QStaticText& laid = text.Text;
  const QSizeF size = laid.size();
  const qreal left = std::floor(at.x());
  const QRect inked(static_cast<int>(left) - kInkSpill, static_cast<int>(at.y()) - kInkSpill,
                    static_cast<int>(std::ceil(at.x() + size.width()) - left) + 2 * kInkSpill,
                    static_cast<int>(std::ceil(size.height())) + 2 * kInkSpill);
  const bool within = cell.contains(inked);
  if (within && text.Familiar) {
    painter->drawImage(inked.topLeft(), Ink(laid, colour, fixed, at.x() - left, inked.size()));
    return;
  }
  // A text that may reach out of its cell is drawn clipped to it, as the
  // style would.
  if (!within) {
    painter->save();
    painter->setClipRect(cell, Qt::IntersectClip);
  }
  painter->setFont(fixed ? fixedFont_ : *viewFont_);
  painter->setPen(colour);
  painter->drawStaticText(at, laid);
  if (!within) painter->restore();
}

const QImage& TrafficCellDelegate::Ink(const QStaticText& laid, const QColor& colour, bool fixed, qreal fraction,
                                       const QSize& size) const {
  InkKey key{laid.text(), colour.rgba(), fraction, fixed};
  if (const auto it = ink_.constFind(key); it != ink_.cend()) return *it;
  QImage image;
  if (const auto kept = olderInk_.constFind(key); kept != olderInk_.cend()) {
    image = *kept;
  } else {
    image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(fixed ? fixedFont_ : *viewFont_);
    painter.setPen(colour);
    painter.drawStaticText(QPointF(kInkSpill + fraction, kInkSpill), laid);
    ++rendered_;
  }
  if (inkBytes_ + image.sizeInBytes() > kInkBytesPerGeneration) {
    olderInk_ = std::move(ink_);
    ink_ = QHash<InkKey, QImage>();
    inkBytes_ = 0;
  }
  inkBytes_ += image.sizeInBytes();
  return *ink_.insert(std::move(key), std::move(image));
}

void QuietScrollBar::sliderChange(SliderChange change) {
  if (change == SliderOrientationChange) {
    QScrollBar::sliderChange(change);
    return;
  }
  // The view sets the steps at every relayout, and the range as rows come,
  // the value following the range a moment later: the look is compared
  // once all of it is done.
  if (lookQueued_) return;
  lookQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        lookQueued_ = false;
        if (!painted_ || CurrentLook() != *painted_) update();
      },
      Qt::QueuedConnection);
}

void QuietScrollBar::paintEvent(QPaintEvent* event) {
  painted_ = CurrentLook();
  QScrollBar::paintEvent(event);
}

QuietScrollBar::Look QuietScrollBar::CurrentLook() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
          value() == minimum(), value() == maximum()};
}

TrafficTable::TrafficTable(TrafficModel& model, int rowPadding, QWidget* parent) : QTableView(parent) {
  setModel(&model);
  delegate_ = new TrafficCellDelegate(model, this);
  setItemDelegate(delegate_);
  // Over the application's style by name (nullptr leaves the choice to the proxy).
  auto* style = new TrafficTableStyle(QStyleFactory::create(QApplication::style()->name()));
  style->setParent(this);
  setStyle(style);
  // The view's pen draws no grid: PaintGrid does, on the same pixels.
  setGridStyle(Qt::NoPen);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + rowPadding);
  // The background is filled in paintEvent, in bands; filled by the widget
  // it would be one fill of the whole viewport. Opaque, the viewport is
  // not painted over its parent's background first.
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // A new scroll bar takes over the old one's settings but not the view's
  // own connections to it. Of those, the one to verticalScrollbarValueChanged
  // is left out: it asks the display server where the mouse is at every
  // move of the bar (for hover effects this style does not draw in tables),
  // and would fetch more rows from a model that has none to fetch.
  auto* bar = new QuietScrollBar(Qt::Vertical, this);
  setVerticalScrollBar(bar);
  connect(bar, &QScrollBar::actionTriggered, this, &TrafficTable::verticalScrollbarAction);
}

void TrafficTable::paintEvent(QPaintEvent* event) {
  {
    // The viewport's background, as the widget would fill it (see the constructor).
    QPainter painter(viewport());
    const QBrush background = viewport()->palette().brush(viewport()->backgroundRole());
    for (const QRect& area : event->region()) FillInBands(painter, area, background);
  }
  QTableView::paintEvent(event);
  if (showGrid()) PaintGrid(event->region());
}

// Where the view draws its lines: the last pixel row of each row and the
// last pixel column of each column, within the painted region and the
// rows and columns there are.
void TrafficTable::PaintGrid(const QRegion& region) {
  const QHeaderView* rows = verticalHeader();
  const QHeaderView* columns = horizontalHeader();
  if (rows->count() == 0 || columns->count() == 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QColor colour =
      QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
  const bool rightToLeft = isRightToLeft();
  const int contentRight = columns->length() - columns->offset() - (rightToLeft ? 0 : 1);
  const int contentBottom = rows->length() - rows->offset() - 1;

  QPainter painter(viewport());
  for (QRect dirty : region) {
    dirty.setBottom(std::min(dirty.bottom(), contentBottom));
    if (rightToLeft) {
      dirty.setLeft(std::max(dirty.left(), viewport()->width() - contentRight));
    } else {
      dirty.setRight(std::min(dirty.right(), contentRight));
    }
    if (!dirty.isValid()) continue;
    int left = columns->visualIndexAt(dirty.left());
    int right = columns->visualIndexAt(dirty.right());
    if (rightToLeft) std::swap(left, right);
    if (left == -1) left = 0;
    if (right == -1) right = columns->count() - 1;
    const int top = rows->visualIndexAt(dirty.top());
    int bottom = rows->visualIndexAt(dirty.bottom());
    if (bottom == -1) bottom = rows->count() - 1;
    if (top == -1 || top > bottom) continue;

    for (int visual = top; visual <= bottom; ++visual) {
      const int row = rows->logicalIndex(visual);
      if (rows->isSectionHidden(row)) continue;
      const int y = rowViewportPosition(row) + rowHeight(row) - 1;
      painter.fillRect(QRect(dirty.left(), y, dirty.width(), 1), colour);
    }
    for (int visual = left; visual <= right; ++visual) {
      const int column = columns->logicalIndex(visual);
      if (columns->isSectionHidden(column)) continue;
      int x = columnViewportPosition(column);
      if (!rightToLeft) x += columnWidth(column) - 1;
      FillInBands(painter, QRect(x, dirty.top(), 1, dirty.height()), colour);
    }
  }
}

}  // namespace vak
