/*
 * Shows an update's progress as a thin painted bar above a small centred status text. display() is
 * the one entry point for changes: it stores the progress, hands it to the bar, asks for a repaint
 * and sets the text that statusLabel() picks for the state. Nothing here listens to an updater, so
 * the owner has to call display() on each change.
 */
#include "updates/UpdateProgressDisplay.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"

// A linear bar at half the usual height of 4.
class UpdateProgressDisplay::Bar : public QWidget {
 public:
  explicit Bar(QWidget* parent) : QWidget(parent) { setFixedHeight(2); }
  // Fraction done, meant as 0 to 1. Setting it repaints nothing, so display() calls update()
  // afterwards.
  double value = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    QPainterPath all;
    all.addRoundedRect(track, 1, 1);
    painter.fillPath(all, viewstyle::withAlpha(palette().color(QPalette::Text), 0.12));
    QRectF done = track;
    // Clamped, so a value of 1.2 fills the track and no more; on a 200 px track, 0.25 gives 50 px.
    done.setWidth(track.width() * qBound(0.0, value, 1.0));
    QPainterPath filled;
    filled.addRoundedRect(done, 1, 1);
    painter.fillPath(filled, palette().color(QPalette::Highlight));
  }
};

UpdateProgressDisplay::UpdateProgressDisplay(int barWidth, int spacing, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("updateProgress"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  m_bar = new Bar(this);
  if (barWidth > 0) m_bar->setFixedWidth(barWidth);
  m_status = new StyledLabel(QString(), 11, QFont::Normal, StyledLabel::Tone::secondary, this);
  m_status->setObjectName(QStringLiteral("updateStatusLabel"));
  m_status->setAlignment(Qt::AlignCenter);
  // With no alignment the layout stretches the bar across the column; a fixed-width bar is centred
  // instead.
  column->addWidget(m_bar, 0, barWidth > 0 ? Qt::AlignHCenter : Qt::Alignment());
  column->addWidget(m_status, 0, Qt::AlignHCenter);
}

QString UpdateProgressDisplay::statusLabel(UpdateState state) {
  switch (state) {
    case UpdateState::checking:
      return QStringLiteral("Checking...");
    case UpdateState::downloading:
      return QStringLiteral("Downloading...");
    case UpdateState::extracting:
      return QStringLiteral("Preparing...");
    case UpdateState::readyToInstall:
    case UpdateState::installing:
      return QStringLiteral("Installing...");
    case UpdateState::idle:
      break;
  }
  return {};
}

void UpdateProgressDisplay::display(UpdateState state, double progress) {
  m_progress = progress;
  m_bar->value = progress;
  m_bar->update();
  m_status->setText(statusLabel(state));
}

QString UpdateProgressDisplay::statusText() const { return m_status->text(); }
