#pragma once

#include "views/common/SmallToggle.h"

// The prompt-expansion switch, on in the system blue of the appearance it is drawn in.
class BlueToggle : public SmallToggle {
  Q_OBJECT
 public:
  using SmallToggle::SmallToggle;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applyColor();
};
