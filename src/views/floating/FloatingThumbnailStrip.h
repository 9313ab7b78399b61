#pragma once

#include <QImage>
#include <QList>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;

// A titled strip of 70-pt thumbnails in a row that scrolls sideways under the wheel, without
// scroll bars (the floating detail's Variations and Input strips, the preview's Input strip).
// Select strips report clicks and mark the selected one; hover strips report the thumbnail under
// the pointer and mark it. The row is built again only for other images, so the thumbnail under
// the pointer is never replaced while only the mark moves.
class FloatingThumbnailStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kThumbnailSize = 70;
  enum class Mode { select, hover };

  FloatingThumbnailStrip(Mode mode, const QString& title, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const;
  // marked: the selected (select) or hovered (hover) position, or -1.
  void setImages(const QList<QImage>& images, int marked);
  void setMarked(int marked);
  int count() const { return int(m_images.size()); }
  QWidget* thumbnail(int index) const;

 Q_SIGNALS:
  void clicked(int index);
  // -1 when the pointer left the thumbnails.
  void hovered(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Mode m_mode;
  QLabel* m_title;
  QScrollArea* m_scroll;
  QWidget* m_row = nullptr;
  QList<QImage> m_images;
  int m_marked = -1;
};
