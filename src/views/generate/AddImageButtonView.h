#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <functional>

// The 100 × 100 tile after the input thumbnails: "Add" with a plus, or "Drop" with a down arrow
// in blue while a drag hovers over the input area. A click runs onTap.
class AddImageButtonView : public QAbstractButton {
  Q_OBJECT
 public:
  explicit AddImageButtonView(std::function<void()> onTap, QWidget* parent = nullptr);

  bool isDragging() const { return m_isDragging; }
  void setIsDragging(bool dragging);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_isDragging = false;
  QVariantAnimation m_drag;
};
