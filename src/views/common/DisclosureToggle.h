#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

// The header of a collapsible section: a chevron that turns a quarter down while open, and the
// title, both in the secondary text colour; no button chrome. Its sizes are the section's.
class DisclosureToggle : public QAbstractButton {
  Q_OBJECT
 public:
  struct Metrics {
    qreal textPoints = 13;
    int chevronSize = 11;
    int spacing = 6;
    int paddingV = 8;
    int animationMs = 200;
  };

  DisclosureToggle(const QString& title, const Metrics& metrics, QWidget* parent = nullptr);

  // Open turns the chevron down, over the animation's time or at once.
  void turn(bool open, bool animated);
  qreal chevronDegrees() const { return m_degrees; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Metrics m_metrics;
  QVariantAnimation m_turn;
  qreal m_degrees = 0;
};
