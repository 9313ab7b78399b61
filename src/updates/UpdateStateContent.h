#pragma once

#include <QPointer>
#include <QWidget>

class StyledLabel;
class UpdateProgressDisplay;
class UpdaterController;

// What both update views show of the controller's state: their own idle content while no
// update runs, the progress while one does, and the last failure as one line below the idle
// content. Refreshed whenever the state, the progress or the failure changes.
class UpdateStateContent : public QWidget {
  Q_OBJECT
 public:
  // barWidth 0 spans the whole width; the failure line wraps when wrapError is set.
  UpdateStateContent(UpdaterController* updater, QWidget* idle, int barWidth, int spacing,
                     bool wrapError, QWidget* parent = nullptr);

  bool isBusy() const;
  UpdateProgressDisplay* progressDisplay() const { return m_progress; }
  StyledLabel* errorLabel() const { return m_error; }
  void refresh();

 Q_SIGNALS:
  void refreshed();

 private:
  QPointer<UpdaterController> m_updater;
  QWidget* m_idle = nullptr;
  UpdateProgressDisplay* m_progress = nullptr;
  StyledLabel* m_error = nullptr;
};
