#pragma once

#include <QList>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <memory>

#include "workspace/GeneratedImageItem.h"

class CircleIconButton;
class FloatingDraggableImageView;
class QAbstractButton;
class HoverFade;

// The floating panel's result tiles: one to four images laid out by their number, each one a
// drag source and a click target, with a download button over the tile the pointer rests on.
// It takes the results themselves, so each tile's image, URL and bytes always belong together:
// results without an image get no tile, and the tile positions it reports count only the
// results it shows. Built anew for every new set of results; keeps nothing else.
class MultiOutputView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxShown = 4;
  static constexpr int kButtonFrame = 28;
  static constexpr int kButtonInset = 8;
  static constexpr int kHoverFadeMs = 150;

  // onDownload: the full path of a file a tile's download has just written. onImageTap: the
  // position of a clicked tile; absent, clicks do nothing.
  MultiOutputView(const QList<GeneratedImageItem>& results,
                  std::function<void(const QString& path)> onDownload,
                  std::function<void(int index)> onImageTap = {}, QWidget* parent = nullptr);

  // The tiles' places for count images in an area of the given size (at most kMaxShown).
  static QList<QRectF> cellRects(int count, const QSizeF& size);

  int tileCount() const { return int(m_tiles.size()); }
  const GeneratedImageItem& tileResult(int index) const { return m_tiles[index].result; }
  FloatingDraggableImageView* tileView(int index) const { return m_tiles[index].view; }
  QAbstractButton* downloadButton(int index) const;
  bool isTileHovered(int index) const { return m_tiles[index].hovered; }
  // How far the tile's download button has faded in, 0 to 1.
  qreal downloadButtonOpacity(int index) const;

  // Saves the tile's result into the Downloads folder and reports the path; failures are
  // only logged.
  void downloadImage(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Tile {
    GeneratedImageItem result;
    FloatingDraggableImageView* view = nullptr;
    CircleIconButton* button = nullptr;
    std::shared_ptr<HoverFade> fade;  // the button's colours are scaled by its progress
    bool hovered = false;
  };
  void setHovered(int index, bool hovered);
  void layoutTiles();

  QList<Tile> m_tiles;
  std::function<void(const QString&)> m_onDownload;
  std::function<void(int)> m_onImageTap;
};
