/*
 * Maps the integer positions of a slider onto the zoom range and paints the track, filled part and
 * knob itself. A moved position is converted to a zoom and emitted, while a zoom set from code is
 * converted back with signals off. Painting depends on the position alone, so both routes look the
 * same.
 */
#include "views/common/ZoomSlider.h"

#include <QPainter>

#include "services/AdaptiveColor.h"
#include "services/SettingsManager.h"
#include "views/common/ViewStyle.h"
#include "views/common/ZoomRange.h"
#include "views/generate/GenerateColors.h"

namespace {
// Over a span of 2.0, one position is worth 0.002 of zoom.
constexpr int kSteps = 1000;
constexpr qreal kKnob = 12;
constexpr qreal kTrack = 4;
// White in light, a light grey in dark: against the track, never the track's own grey.
const AdaptiveColor kKnobFill{QColor(0xFF, 0xFF, 0xFF), QColor(0xD8, 0xD8, 0xD8)};
}  // namespace

ZoomSlider::ZoomSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("zoomSlider"));
  setFocusPolicy(Qt::NoFocus);
  setRange(0, kSteps);
  setFixedWidth(60);
  connect(this, &QSlider::valueChanged, this, [this](int value) {
    // Position 500 gives 1.0 + 2.0 * 500 / 1000 = 2.0. The product is floating point before the
    // division, so no fraction is lost.
    Q_EMIT zoomScaleChanged(zoomrange::minimum +
                            (zoomrange::maximum - zoomrange::minimum) * value / kSteps);
  });
}

void ZoomSlider::setZoomScale(qreal zoom) {
  // Silences valueChanged, so the lambda above doesn't echo the value; the repaint still happens,
  // as it doesn't rely on a signal.
  const QSignalBlocker quiet(this);
  const qreal fraction =
      (zoomrange::clamped(zoom) - zoomrange::minimum) / (zoomrange::maximum - zoomrange::minimum);
  // A zoom of 1.5 is a fraction of 0.25, hence position 250.
  setValue(qRound(fraction * kSteps));
}

QSize ZoomSlider::sizeHint() const { return QSize(60, int(kKnob) + 4); }

void ZoomSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal centreY = height() / 2.0;
  // Inset by half a knob at each end, so the knob stays inside the widget: at width 60 its centre
  // runs from 6 to 54.
  const QRectF track(kKnob / 2, centreY - kTrack / 2, width() - kKnob, kTrack);
  // These are the slider's own integer bounds, not the zoom range; an empty range would otherwise
  // divide by zero.
  const qreal fraction =
      maximum() > minimum() ? qreal(value() - minimum()) / qreal(maximum() - minimum()) : 0.0;
  const qreal knobX = track.left() + track.width() * fraction;
  painter.setPen(Qt::NoPen);
  painter.setBrush(SettingsManager::highlightFill().resolved(this));
  painter.drawRoundedRect(track, kTrack / 2, kTrack / 2);
  painter.setBrush(generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this));
  painter.drawRoundedRect(QRectF(track.left(), track.top(), knobX - track.left(), kTrack),
                          kTrack / 2, kTrack / 2);
  const QRectF knob(knobX - kKnob / 2, centreY - kKnob / 2, kKnob, kKnob);
  // A fine outline keeps the white knob apart from a light window.
  painter.setPen(QPen(viewstyle::withAlpha(viewstyle::primaryText(this), 0.2), 0.5));
  painter.setBrush(kKnobFill.resolved(this));
  // Half the pen's width is taken off each side, keeping the outline within the knob's 12 pixels.
  painter.drawEllipse(knob.adjusted(0.25, 0.25, -0.25, -0.25));
}
