/*
 * Draws a fixed-size trigger box and drives the list of a DropdownOverlayManager that several
 * triggers can share. A click arrives in activated(), which measures the trigger and calls
 * toggleDropdown(); that hands the manager this trigger's id, options, value, frame and callback.
 * Whether the list is open is derived from the manager, whose two signals come back through
 * openStateMaybeChanged() to turn the chevron. Hovering runs an animation of its own, and
 * paintEvent() combines both states.
 */
#include "workspace/StyledDropdown.h"

#include <QPainter>
#include <QVariantAnimation>

#include "services/SettingsManager.h"
#include "workspace/DropdownOverlayManager.h"
#include "workspace/DropdownPainting.h"

namespace {
constexpr int kPaddingH = 12;
constexpr int kChevronWidth = 10;
constexpr int kValueToChevron = 6;
}  // namespace

StyledDropdown::StyledDropdown(QString id, QString selectedValue, QStringList options,
                               std::function<void(const QString&)> onSelect,
                               DropdownOverlayManager* manager, QWidget* parent)
    : DropdownControl(parent),
      m_id(std::move(id)),
      m_selectedValue(std::move(selectedValue)),
      m_options(std::move(options)),
      m_onSelect(std::move(onSelect)),
      m_manager(manager ? manager : &DropdownOverlayManager::shared()),
      m_chevronAnimation(new QVariantAnimation(this)),
      m_highlightAnimation(new QVariantAnimation(this)) {
  setFixedSize(kWidth, kHeight);
  setFont(dropdownpainting::textFont(font()));
  m_chevronAnimation->setDuration(150);
  m_chevronAnimation->setEasingCurve(QEasingCurve::InOutQuad);
  connect(m_chevronAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_chevronDegrees = v.toReal();
    update();
  });
  m_highlightAnimation->setDuration(150);
  m_highlightAnimation->setEasingCurve(QEasingCurve::InOutQuad);
  connect(m_highlightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_highlight = v.toReal();
    update();
  });
  connect(m_manager, &DropdownOverlayManager::isShowingChanged, this,
          &StyledDropdown::openStateMaybeChanged);
  connect(m_manager, &DropdownOverlayManager::activeDropdownIdChanged, this,
          &StyledDropdown::openStateMaybeChanged);
}

// Changes the trigger's text only: m_onSelect is not called, and a list that is already open keeps
// the value handed over when it opened.
void StyledDropdown::setSelectedValue(const QString& value) {
  if (m_selectedValue == value) return;
  m_selectedValue = value;
  update();
}

// Triggers on one manager are told apart by id alone, so two with the same id would both count as
// open.
bool StyledDropdown::isOpen() const {
  return m_manager && m_manager->isShowing() && m_manager->activeDropdownId() == m_id;
}

QRectF StyledDropdown::frameInWindow() const {
  const QWidget* top = window();
  return QRectF(QPointF(mapTo(top, QPoint(0, 0))), QSizeF(size()));
}

void StyledDropdown::toggleDropdown(const QRectF& frame) {
  if (!m_manager) return;
  if (isOpen()) {
    m_manager->hide();
    return;
  }
  // Read before the manager is changed, since it decides at the end whether show() is still
  // needed.
  const bool wasShowing = m_manager->isShowing();
  m_manager->setActiveDropdownId(m_id);
  m_manager->setOptions(m_options);
  m_manager->setSelectedValue(m_selectedValue);
  m_manager->setTriggerFrame(frame);
  QPointer<StyledDropdown> self(this);
  // The manager can outlive this trigger, so a pick made after its destruction finds a null
  // QPointer and does nothing. A pick does not change m_selectedValue here; the owner's callback
  // has to call setSelectedValue().
  m_manager->setOnSelect([self](const QString& option) {
    if (self && self->m_onSelect) self->m_onSelect(option);
  });
  // Another list was open: it is simply replaced.
  if (!wasShowing) m_manager->show();
}

void StyledDropdown::openStateMaybeChanged() {
  const bool open = isOpen();
  // Both manager signals land here, and also for changes that concern other triggers. Without this
  // check each of them would restart the chevron's turn.
  if (open == m_wasOpen) return;
  m_wasOpen = open;
  m_chevronAnimation->stop();
  // Starting from the current angle lets a list closed halfway turn back from, say, 90 degrees
  // without a jump.
  m_chevronAnimation->setStartValue(m_chevronDegrees);
  m_chevronAnimation->setEndValue(open ? 180.0 : 0.0);
  m_chevronAnimation->start();
  update();
}

void StyledDropdown::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor rest = SettingsManager::hairlineBorder().resolved(this);
  const QColor lit = SettingsManager::highlightFill().resolved(this);
  // An open list gives the full highlight at once, whatever the hover animation has reached. Each
  // channel is then blended linearly: 0.2 at rest and 0.8 lit give 0.5 at t = 0.5.
  const qreal t = isOpen() ? 1.0 : m_highlight;
  const QColor border = QColor::fromRgbF(rest.redF() + (lit.redF() - rest.redF()) * t,
                                         rest.greenF() + (lit.greenF() - rest.greenF()) * t,
                                         rest.blueF() + (lit.blueF() - rest.blueF()) * t,
                                         rest.alphaF() + (lit.alphaF() - rest.alphaF()) * t);
  dropdownpainting::drawBox(painter, QRectF(rect()), dropdownpainting::controlBackground(this),
                            border);
  const QRect chevron(width() - kPaddingH - kChevronWidth, 0, kChevronWidth, height());
  // At the fixed width of 120 the chevron starts at 120 - 12 - 10 = 98, which leaves the text 98 -
  // 6 - 12 = 80 from x = 12; longer values are elided.
  const QRect value(kPaddingH, 0, chevron.left() - kValueToChevron - kPaddingH, height());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(value, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(m_selectedValue, Qt::ElideRight, value.width()));
  dropdownpainting::drawChevron(painter, QRectF(chevron),
                                palette().color(QPalette::PlaceholderText), m_chevronDegrees);
}

void StyledDropdown::hoverChanged() {
  m_highlightAnimation->stop();
  m_highlightAnimation->setStartValue(m_highlight);
  m_highlightAnimation->setEndValue(isHovered() ? 1.0 : 0.0);
  m_highlightAnimation->start();
}

void StyledDropdown::activated() { toggleDropdown(frameInWindow()); }
