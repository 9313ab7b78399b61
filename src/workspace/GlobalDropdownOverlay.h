#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class DropdownOverlayManager;
class QFrame;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QScrollArea;
class QVBoxLayout;

// The one open dropdown list, laid over the whole generate screen while the manager shows one:
// an invisible backdrop that closes the list on a click, and the list below its trigger with
// its shadow. Escape closes it too.
class GlobalDropdownOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kListWidth = 120;
  static constexpr int kListPadding = 6;

  // Fills parent and follows its size; with no manager the shared one is used.
  explicit GlobalDropdownOverlay(QWidget* parent, DropdownOverlayManager* manager = nullptr);

  // The list's frame inside the overlay, as last laid out.
  QRect listGeometry() const;
  // The list's rows, in order.
  QList<QWidget*> rows() const;

  void selectOption(const QString& option);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void showingChanged();
  void rebuild();
  void layoutList();

  QPointer<DropdownOverlayManager> m_manager;
  QFrame* m_list;
  QScrollArea* m_scroll;
  QWidget* m_content;
  QVBoxLayout* m_rows;
  QGraphicsOpacityEffect* m_fade;
  QPropertyAnimation* m_fadeAnimation;
  QImage m_shadow;
  QSize m_shadowSize;
};
