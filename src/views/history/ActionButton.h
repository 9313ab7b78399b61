#pragma once

#include <QColor>
#include <optional>

#include "views/common/CircleIconButton.h"

// A round icon button of the detail dialog's action row: the symbol at 17 pt on a 28 pt frame,
// in the given colour or the primary label colour at 0.7 opacity, over a circle that fades in
// (primary at 0.08) while the pointer is on it.
class ActionButton : public CircleIconButton {
  Q_OBJECT
 public:
  ActionButton(const QString& icon, std::optional<QColor> color, QWidget* parent = nullptr);
};
