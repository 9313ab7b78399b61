#pragma once

#include <QPoint>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

#include "platform/FittedPicture.h"
#include "workspace/GeneratedImageItem.h"

class BusyIndicator;

// One result tile: the image fitted into the tile with rounded corners (or a spinner while the
// result loads). While the pointer rests on a tile with an image, a download button shows in
// its top-right corner; a click elsewhere reports the tile's index; dragging the image out
// carries a PNG copy as a file and the image itself.
class SingleImageView : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kCornerRadius = 8;
  static constexpr int kButtonSize = 32;
  static constexpr int kButtonInset = 12;
  static constexpr int kDefaultDragCleanupDelayMs = 5000;

  SingleImageView(const GeneratedImageItem& item, int index, std::function<void(int)> onTap,
                  std::function<void(const QString&)> onDownloadComplete,
                  QWidget* parent = nullptr);

  const GeneratedImageItem& item() const { return m_item; }
  int index() const { return m_index; }
  // The same tile shows another result (a tab switch, an image that arrived).
  void setItem(const GeneratedImageItem& item, int index);

  bool isHovered() const { return m_hovered; }
  // How far the button has faded in (0 to 1).
  qreal downloadButtonOpacity() const { return m_buttonOpacity; }
  // Where the download button sits while the tile is hovered: the picture's top-right corner.
  QRect downloadButtonRect() const;
  // The area the image covers, fitted into the tile.
  QRectF imageRect() const;

  // The picture's copy for the tile's size and corners, made on a worker; null until it is in.
  QImage preparedImage() const;

  // Saves the result into Downloads and reports the path; a failure is only logged.
  void downloadImage();

  // How long a drag's file copy stays once the exchange is over (the target done with it);
  // tests shorten it.
  static void setDragCleanupDelayMs(int ms);
  static int dragCleanupDelayMs();

 Q_SIGNALS:
  // A drag of this tile ended; its file copy is still there and goes after the delay.
  void dragFinished(const QString& filePath);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool showsImage() const;
  // The image's size in points, once per image shown.
  void logImageSize();
  void setHovered(bool hovered);
  void startDrag();
  void updateSpinner();

  GeneratedImageItem m_item;
  bool m_hasItem = false;
  bool m_sizeLogged = false;
  int m_index;
  std::function<void(int)> m_onTap;
  std::function<void(const QString&)> m_onDownloadComplete;
  BusyIndicator* m_spinner = nullptr;
  bool m_hovered = false;
  qreal m_buttonOpacity = 0;
  QVariantAnimation m_fade;
  // The fitted image with its corners cut, from copies made on a worker for each size.
  platform::FittedPicture m_picture{this};
  bool m_pressed = false;
  bool m_pressOnButton = false;
  QPoint m_pressPos;
};
