/*
 * Builds one tile for each usable result in the constructor, and the set of tiles stays fixed
 * after that. cellRects works out the places purely from a count and a size, and layoutTiles
 * applies them at construction and again on every resize. The widget filters the events of its
 * tile views: Enter and Leave go to setHovered, which switches the download button's mouse
 * handling and starts its fade. Clicks on a tile or its button carry the tile's position to the
 * tap callback or to downloadImage.
 */
#include "views/floating/MultiOutputView.h"

#include <QDateTime>
#include <QEvent>

#include "views/common/CircleIconButton.h"
#include "views/common/HoverFade.h"
#include "views/common/ResultImageFiles.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingDraggableImageView.h"

namespace {
constexpr qreal kSpacing = 2;
// Used for two and three tiles; a single tile fills the whole area, and the grid of four centres
// itself.
constexpr qreal kInset = 2;
constexpr qreal kTileCorner = 6;
constexpr qreal kSymbolPoints = 18;
}  // namespace

MultiOutputView::MultiOutputView(const QList<GeneratedImageItem>& results,
                                 std::function<void(const QString&)> onDownload,
                                 std::function<void(int)> onImageTap, QWidget* parent)
    : QWidget(parent), m_onDownload(std::move(onDownload)), m_onImageTap(std::move(onImageTap)) {
  for (const GeneratedImageItem& result : results) {
    // Skipped results use up no position: with an image, a null and another image, the last one
    // becomes tile 1.
    if (!result.image || result.image->isNull()) continue;
    if (m_tiles.size() == kMaxShown) break;
    // Captured by value in the click handlers below; it stays right because tiles are only ever
    // appended here, never removed or reordered.
    const int index = int(m_tiles.size());
    Tile tile;
    tile.result = result;
    tile.view = new FloatingDraggableImageView(this);
    tile.view->setImage(*result.image, result.imageData.value_or(QByteArray()));
    tile.view->setCornerRadius(kTileCorner);
    tile.view->installEventFilter(this);
    connect(tile.view, &FloatingDraggableImageView::clicked, this, [this, index] {
      if (m_onImageTap) m_onImageTap(index);
    });

    // The button is a child of its tile, so resting on it still counts as resting on the tile.
    tile.button = new CircleIconButton(QStringLiteral("arrow.down.circle.fill"), kButtonFrame,
                                       kSymbolPoints, tile.view);
    tile.button->setToolTip(QStringLiteral("Download"));
    tile.button->setAccessibleName(QStringLiteral("Download"));
    tile.fade = std::make_shared<HoverFade>(tile.button, kHoverFadeMs, QEasingCurve::InOutQuad);
    // The colour functions keep this raw pointer. It outlives the local tile because the copy
    // appended to m_tiles shares the same HoverFade.
    const HoverFade* fade = tile.fade.get();
    // Every colour of the button carries the fade, so it eases in and out as a whole.
    tile.button->setSymbolColor([fade](const QWidget* w) {
      return viewstyle::withAlpha(w->palette().color(QPalette::BrightText), fade->progress());
    });
    // A thin dark glass under the white symbol, readable on light and dark pictures alike.
    const auto glass = [fade](const QWidget* w) {
      // The fade scales the glass's own 0.3, so halfway through the alpha is 0.15.
      return viewstyle::withAlpha(w->palette().color(QPalette::Shadow), 0.3 * fade->progress());
    };
    tile.button->setFill(glass, glass);
    tile.button->setShadow(
        [fade](const QWidget* w) {
          return viewstyle::withAlpha(w->palette().color(QPalette::Shadow), 0.2 * fade->progress());
        },
        4, QPointF(0, 2));
    tile.button->resize(tile.button->sizeHint());
    // Away from its tile the button takes no clicks; they reach the tile instead.
    tile.button->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(tile.button, &QAbstractButton::clicked, this, [this, index] { downloadImage(index); });
    m_tiles.append(tile);
  }
  // Gives the tiles a first place at the current size; resizeEvent repeats it whenever the size
  // changes.
  layoutTiles();
}

QList<QRectF> MultiOutputView::cellRects(int count, const QSizeF& size) {
  const qreal w = size.width();
  const qreal h = size.height();
  QList<QRectF> cells;
  if (count <= 0) return cells;
  if (count == 1) {
    cells.append(QRectF(0, 0, w, h));
  } else if (count == 2) {
    // At a width of 200 each cell is (200 - 4 - 2) / 2 = 97 wide: the first spans 2 to 99, the
    // second 101 to 198.
    const qreal cell = (w - 2 * kInset - kSpacing) / 2;
    cells.append(QRectF(kInset, kInset, cell, h - 2 * kInset));
    cells.append(QRectF(kInset + cell + kSpacing, kInset, cell, h - 2 * kInset));
  } else if (count == 3) {
    const qreal row = (h - 4) * 0.5;
    const qreal lower = (w - 2 * kInset - kSpacing) / 2;
    cells.append(QRectF(kInset, kInset, w - 2 * kInset, row));
    const qreal top = kInset + row + kSpacing;
    cells.append(QRectF(kInset, top, lower, row));
    cells.append(QRectF(kInset + lower + kSpacing, top, lower, row));
  } else {
    // Squares, the block centred in the whole area.
    const qreal side = std::min(w * 0.5, h * 0.5) - 2;
    const qreal block = 2 * side + kSpacing;
    const qreal left = (w - block) / 2;
    const qreal top = (h - block) / 2;
    // Fills row by row, k % 2 being the column and k / 2 the row. Any count above three gets
    // exactly four cells.
    for (int k = 0; k < kMaxShown; ++k)
      cells.append(QRectF(left + (k % 2) * (side + kSpacing), top + (k / 2) * (side + kSpacing),
                          side, side));
  }
  return cells;
}

// Defined here because the conversion to QAbstractButton needs the full CircleIconButton type,
// which the header only declares.
QAbstractButton* MultiOutputView::downloadButton(int index) const { return m_tiles[index].button; }

void MultiOutputView::resizeEvent(QResizeEvent*) { layoutTiles(); }

void MultiOutputView::layoutTiles() {
  const QList<QRectF> cells = cellRects(int(m_tiles.size()), QSizeF(size()));
  for (int k = 0; k < m_tiles.size(); ++k) {
    const Tile& tile = m_tiles[k];
    // Must come before the button is moved, since its place is taken from the tile's new width.
    tile.view->setGeometry(cells[k].toRect());
    const int margin = tile.button->margin();
    // Subtracting the margin puts the button's frame, not its widget, at the inset: in a tile 100
    // wide with a margin of 4, x is 60 and the frame spans 64 to 92.
    tile.button->move(tile.view->width() - kButtonInset - kButtonFrame - margin,
                      kButtonInset - margin);
  }
}

bool MultiOutputView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    for (int k = 0; k < m_tiles.size(); ++k) {
      if (m_tiles[k].view == watched) setHovered(k, event->type() == QEvent::Enter);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MultiOutputView::setHovered(int index, bool hovered) {
  Tile& tile = m_tiles[index];
  // A repeated Enter or Leave changes nothing, so the fade is not started again.
  if (tile.hovered == hovered) return;
  tile.hovered = hovered;
  tile.button->setAttribute(Qt::WA_TransparentForMouseEvents, !hovered);
  tile.fade->set(hovered);
}

qreal MultiOutputView::downloadButtonOpacity(int index) const {
  return m_tiles[index].fade->progress();
}

void MultiOutputView::downloadImage(int index) {
  // A position out of range is ignored here, whereas the other accessors index the list unchecked.
  if (index < 0 || index >= m_tiles.size()) return;
  ResultImageFiles::saveToDownloads(
      m_tiles[index].result, QDateTime::currentDateTime(), this,
      [this](const platform::FileWriteResult& saved) {
        if (saved.ok() && m_onDownload) m_onDownload(saved.path);
      },
      QStringLiteral("✅ Floating output image downloaded: "));
}
