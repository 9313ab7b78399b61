#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>
#include <functional>

#include "models/AIModel.h"
#include "services/AdaptiveColor.h"

// One card of the model picker's grid, painted by this delegate: the thumbnail, the name (at
// most two lines), a badge per type entry and the provider line, on the control background
// with a hairline border (blue and 2 wide when it is the active tab's model). Hovered, it is
// scaled to 1.02 about its centre. Each grid cell is the card plus 14 to its neighbours; the
// card sits kInset into the cell so that the hover scale never leaves the cell.
class GlassmorphicModelCard : public QStyledItemDelegate {
  Q_OBJECT
 public:
  struct State {
    const AIModel* model = nullptr;
    bool isSelected = false;
    qreal hover = 0;    // 0 resting, 1 hovered
    QPixmap thumbnail;  // rounded, or null for the fallback
  };
  using StateSource = std::function<State(const QModelIndex&)>;

  static constexpr int kWidth = 170;
  static constexpr int kInset = 4;
  static constexpr int kPadding = 14;
  static constexpr int kThumbnailSize = 100;
  static constexpr int kThumbnailRadius = 14;

  explicit GlassmorphicModelCard(StateSource source, QObject* parent = nullptr);

  static QString badgeTitle(const QString& typeEntry);
  static AdaptiveColor badgeColor(const QString& typeEntry);

  // Every card has the same height: the name keeps a two-line box, the badge row its line.
  static int cardHeight();
  // The cell of the grid: the card with the spacing after it.
  static QSize cellSize();
  // Where a cell's card lies.
  static QRectF cardRect(const QRectF& cell);
  static QRectF thumbnailRect(const QRectF& card);

  // Where each badge goes in a row starting at `origin` no wider than `width`; a badge that
  // does not fit is elided, and those after it left out.
  struct PlacedBadge {
    QString text;
    QRectF rect;
    AdaptiveColor color;
  };
  static QList<PlacedBadge> layoutBadges(const QStringList& types, const QPointF& origin,
                                         qreal width);

  static void paintCard(QPainter& painter, const QRectF& card, const State& state,
                        const QWidget* drawnIn);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  StateSource m_source;
};
