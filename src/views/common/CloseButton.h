#pragma once

#include "views/common/CircleIconButton.h"

// The round close button of the history detail and the result modal: "xmark" at 14 pt on a
// 36 pt circle (the soft control background in light, the subtle fill in dark), with a faint
// shadow in the light appearance only, grown to 1.05 while the pointer is on it (isHovered()).
class CloseButton : public CircleIconButton {
  Q_OBJECT
 public:
  explicit CloseButton(QWidget* parent = nullptr);
};
