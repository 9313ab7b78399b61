#pragma once

#include <QHBoxLayout>
#include <QWidget>

// A row of controls in a capsule outlined 1 unit inside its edge (the hairline border in light,
// the highlight fill in dark), and no fill of its own (the zoom control, the detail dialog's
// actions).
class CapsuleRow : public QWidget {
  Q_OBJECT
 public:
  CapsuleRow(int padX, int padY, int spacing, QWidget* parent = nullptr);
  QHBoxLayout* row() const { return static_cast<QHBoxLayout*>(layout()); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};
