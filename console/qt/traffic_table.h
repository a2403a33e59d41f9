// The traffic window's table, painted for a table that changes about 20
// times a second. While it follows a master polling hard, every row in view
// is new at each refresh, so the cost of painting a screenful is the cost of
// the window; the table keeps it to copying pixels:
//   - each distinct text is laid out once (QStaticText) and rendered once,
//     in its colour, into a transparent image that is then only blended
//     into place: a master repeats the same few frames, so nearly every
//     cell shows a text seen before. The time, new in every row, is drawn
//     from three pieces (up to the seconds, then twice three digits) that
//     repeat, when the font kerns none of its characters so that the pieces
//     line up exactly. Both caches are bounded;
//   - a cell that is neither selected, current nor under the mouse gets only
//     its text, since the style would draw nothing else there; the other
//     cells get panel, selection and focus frame from the style, as with the
//     default delegate;
//   - the panel the view asks the style for under every cell (alternate
//     rows, selection) is filled directly, without the colours the style
//     works out for its frames on every call;
//   - the grid lines are filled rectangles, on the same pixels as the
//     view's own lines, which a one-pixel pen draws a pixel at a time;
//   - the vertical scroll bar repaints only when its handle moves, not at
//     every change of its range;
//   - large fills (the background, the grid's columns) are made in bands
//     short enough for the raster engine to fill them on this thread rather
//     than waking the threads of its pool.
#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStaticText>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>
#include <optional>

namespace vak {

class TrafficModel;

// The table's style: the application's, but for the row panel.
class TrafficTableStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

// Paints one cell of the traffic model.
class TrafficCellDelegate : public QStyledItemDelegate {
 public:
  // Texts laid out and kept: twice this at most (the current and the
  // previous generation of the cache).
  static constexpr qsizetype kTextsPerGeneration = 4096;
  // Bytes of rendered texts kept: twice this at most.
  static constexpr qsizetype kInkBytesPerGeneration = 6 << 20;
  // A text is rendered into an image once it is drawn this many times;
  // before, its glyphs are drawn (a text seen once or twice, like most
  // reply times, would not repay its image).
  static constexpr int kDrawsBeforeInk = 3;

  explicit TrafficCellDelegate(const TrafficModel& model, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Texts laid out and rendered so far (a text elided to a new width, or
  // rendered in another colour or at another fraction of a pixel, counts
  // again).
  qint64 TextsLaidOut() const { return laidOut_; }
  qint64 TextsRendered() const { return rendered_; }

 private:
  struct Laid {
    QStaticText Whole;
    int ElidedWidth = -1;  // the width Elided fits, -1 for none yet
    QStaticText Elided;
    int Draws = 0;
  };
  // A text ready to draw, and whether it is drawn often enough for its image.
  struct Fitted {
    QStaticText Text;
    bool Familiar = false;
  };
  // A text as rendered: the same text, colour and font, at the same
  // fraction of a pixel across, gives the same pixels.
  struct InkKey {
    QString Text;
    QRgb Colour = 0;
    qreal Fraction = 0;
    bool Fixed = false;
    bool operator==(const InkKey& other) const = default;
    friend size_t qHash(const InkKey& key, size_t seed = 0) {
      return qHashMulti(seed, key.Text, key.Colour, key.Fraction, key.Fixed);
    }
  };

  void UseFonts(const QFont& viewFont) const;
  // The text laid out in its font, elided at the right to `width` when
  // longer; counts a draw.
  Fitted LaidOut(const QString& text, bool fixed, int width) const;
  // Draws `text` with its top left at `at`, within `cell`.
  void Draw(QPainter* painter, const Fitted& text, const QPointF& at, const QColor& colour, bool fixed,
            const QRect& cell) const;
  const QImage& Ink(const QStaticText& laid, const QColor& colour, bool fixed, qreal fraction,
                    const QSize& size) const;
  // Draws the time left-aligned in `box` from its pieces; false (nothing
  // drawn) when it does not fit.
  bool DrawTimeInPieces(QPainter* painter, const QString& text, const QColor& colour, const QRect& box,
                        const QStyleOptionViewItem& option) const;
  // Where a line of text starts down in `box`, as the style centres it.
  static int LineTop(const QSizeF& line, const QRect& box, const QStyleOptionViewItem& option);

  const TrafficModel& model_;
  // The fonts the texts were laid out in; a change of the view's font
  // empties the caches.
  mutable std::optional<QFont> viewFont_;
  mutable QFont fixedFont_;
  mutable bool timeInPieces_ = false;  // the time can be drawn in pieces in this font
  // Per font (0 the view's, 1 the fixed one): the current and the previous
  // generation.
  mutable QHash<QString, Laid> texts_[2];
  mutable QHash<QString, Laid> olderTexts_[2];
  mutable QHash<InkKey, QImage> ink_;
  mutable QHash<InkKey, QImage> olderInk_;
  mutable qsizetype inkBytes_ = 0;
  mutable qint64 laidOut_ = 0;
  mutable qint64 rendered_ = 0;
};

// A vertical scroll bar that repaints only when what it shows changes: the
// handle's place and size, and whether it stands at an end.
class QuietScrollBar : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Look {
    QRect Handle;
    bool AtMinimum = false;
    bool AtMaximum = false;
    bool operator==(const Look& other) const = default;
  };
  Look CurrentLook() const;

  std::optional<Look> painted_;
  bool lookQueued_ = false;
};

class TrafficTable : public QTableView {
 public:
  // Shows `model`, which must outlive the table. Rows are of one fixed
  // height (the font's line and `rowPadding` pixels).
  TrafficTable(TrafficModel& model, int rowPadding, QWidget* parent = nullptr);

  const TrafficCellDelegate& Delegate() const { return *delegate_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintGrid(const QRegion& region);

  TrafficCellDelegate* delegate_ = nullptr;
};

}  // namespace vak
