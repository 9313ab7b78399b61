#pragma once

#include <QWidget>

#include "updates/UpdateState.h"

class StyledLabel;

// A busy update view's content: a thin determinate bar over the status label of the state.
class UpdateProgressDisplay : public QWidget {
  Q_OBJECT
 public:
  // barWidth 0 spans the whole width.
  UpdateProgressDisplay(int barWidth, int spacing, QWidget* parent = nullptr);

  void display(UpdateState state, double progress);
  double progress() const { return m_progress; }
  QString statusText() const;

  static QString statusLabel(UpdateState state);

 private:
  class Bar;
  Bar* m_bar = nullptr;
  StyledLabel* m_status = nullptr;
  double m_progress = 0;
};
