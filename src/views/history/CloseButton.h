#pragma once

#include "views/common/CircleIconButton.h"

// The detail dialog's round close button: "xmark" at 14 pt on a 36 pt circle of the soft
// control background, with a faint shadow in the light appearance only, grown to 1.05 while the
// pointer is on it (isHovered()).
class CloseButton : public CircleIconButton {
  Q_OBJECT
 public:
  explicit CloseButton(QWidget* parent = nullptr);
};
