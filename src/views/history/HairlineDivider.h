#pragma once

#include <QWidget>

// A one-point rule across its parent in the primary label colour at 10 %, painted from the
// palette at paint time.
class HairlineDivider : public QWidget {
 public:
  explicit HairlineDivider(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
