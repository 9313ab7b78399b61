/*
 * Switches between the caller's idle widget, the progress display and an error line according to
 * the updater's state. Three signals of the updater lead to the same refresh(), which reads
 * everything anew, so the order in which they arrive does not matter. refreshed() is emitted at
 * the end, when visibility and texts are already up to date.
 */
#include "updates/UpdateStateContent.h"

#include <QVBoxLayout>

#include "updates/UpdateProgressDisplay.h"
#include "updates/UpdaterController.h"
#include "views/common/StyledLabel.h"

UpdateStateContent::UpdateStateContent(UpdaterController* updater, QWidget* idle, int barWidth,
                                       int spacing, bool wrapError, QWidget* parent)
    : QWidget(parent), m_updater(updater), m_idle(idle) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  const Qt::Alignment centred = barWidth > 0 ? Qt::AlignHCenter : Qt::Alignment();
  column->addWidget(idle, 0, centred);
  m_progress = new UpdateProgressDisplay(barWidth, spacing, this);
  column->addWidget(m_progress, 0, centred);
  m_error = new StyledLabel(QString(), 11, QFont::Normal, StyledLabel::Tone::secondary, this);
  m_error->setObjectName(QStringLiteral("updateErrorLabel"));
  m_error->setWordWrap(wrapError);
  column->addWidget(m_error, 0, centred);
  if (m_updater) {
    connect(m_updater, &UpdaterController::updateStateChanged, this, &UpdateStateContent::refresh);
    connect(m_updater, &UpdaterController::downloadProgressChanged, this,
            &UpdateStateContent::refresh);
    connect(m_updater, &UpdaterController::lastErrorChanged, this, &UpdateStateContent::refresh);
  }
  // Sets the first visibility without waiting for a signal; without an updater it is what shows
  // the idle content.
  refresh();
}

bool UpdateStateContent::isBusy() const {
  return m_updater && m_updater->updateState() != UpdateState::idle;
}

void UpdateStateContent::refresh() {
  const bool busy = isBusy();
  m_idle->setVisible(!busy);
  m_progress->setVisible(busy);
  // The updater may be null or already destroyed; isBusy() is then false and the idle content
  // shows.
  if (m_updater) {
    m_progress->display(m_updater->updateState(), m_updater->downloadProgress());
    m_error->setText(m_updater->lastError());
  }
  // An error still held by the updater stays hidden while an update runs.
  m_error->setVisible(!busy && !m_error->text().isEmpty());
  Q_EMIT refreshed();
}
