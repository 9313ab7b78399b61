/*
 * Paints one tab and turns mouse input into callbacks for its owner. appearance() derives the
 * background kind, divider and close button from the active and hovered flags, and both painting
 * and press handling consult it. A press records whether it landed on the close button, moves with
 * the left button held go to onMove, and the release decides between closing, selecting and ending
 * a drag.
 */
#include "app/ChromeStyleTab.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/Symbols.h"
#include "workspace/ModelSession.h"

namespace {
constexpr qreal kLeadingInset = 18;
constexpr qreal kTrailingInset = 12;
constexpr qreal kCloseEdge = 18;
constexpr qreal kTitleGap = 8;
}  // namespace

// The session is held by QPointer and reads as null once destroyed, while the copied id stays
// available.
ChromeStyleTab::ChromeStyleTab(ModelSession& session, QWidget* parent)
    : QWidget(parent), m_session(&session), m_sessionId(session.id()) {
  setObjectName(QStringLiteral("chromeStyleTab"));
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setFixedHeight(44);
  setTabWidth(m_width);
  connect(&session, &ModelSession::modelChanged, this, [this] {
    setToolTip(m_session ? title(*m_session) : QString());
    update();
  });
  setToolTip(title(session));
}

// Active is tested first, so hovering over the active tab changes nothing but the close button.
ChromeStyleTab::Appearance ChromeStyleTab::appearance(bool isActive, bool isHovered) {
  if (isActive) return {Background::appBackground, false, isHovered};
  if (isHovered) return {Background::subtleFill, false, true};
  return {Background::none, true, false};
}

QString ChromeStyleTab::title(const ModelSession& session) {
  switch (session.sessionType()) {
    case SessionType::history:
      return QStringLiteral("History");
    case SessionType::subscription:
      return QStringLiteral("Subscription");
    case SessionType::playground:
    case SessionType::floating:
      break;
  }
  return session.model().name;
}

void ChromeStyleTab::setActive(bool active) {
  if (m_isActive == active) return;
  m_isActive = active;
  update();
}

// The exact width is kept for tabWidth() while the widget gets whole pixels, at least 1: 133.4 is
// stored as given and shown as 133.
void ChromeStyleTab::setTabWidth(qreal width) {
  m_width = width;
  setFixedWidth(qMax(1, qRound(width)));
}

QRectF ChromeStyleTab::closeButtonRect() const {
  // In a tab of 180 by 44 px the square spans x 150 to 168 and y 13 to 31.
  return QRectF(width() - kTrailingInset - kCloseEdge, (height() - kCloseEdge) / 2, kCloseEdge,
                kCloseEdge);
}

void ChromeStyleTab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Appearance look = appearance(m_isActive, m_isHovered);
  const QColor primary = palette().color(QPalette::WindowText);
  const QColor secondary = palette().color(QPalette::PlaceholderText);
  QColor separator = palette().color(QPalette::Mid);

  // Title: one line, cut with an ellipsis, leading-aligned.
  QFont font = this->font();
  font.setPixelSize(14);
  font.setWeight(m_isActive ? QFont::Medium : QFont::Normal);
  painter.setFont(font);
  const QRectF close = closeButtonRect();
  // At 180 px the title gets 124 px, from 18 to 142. The close button's room is reserved even
  // while it is hidden, so the text is not cut differently on hover. A very narrow tab gets width
  // 0 rather than a negative one.
  const QRectF titleRect(kLeadingInset, 0, qMax(0.0, close.left() - kTitleGap - kLeadingInset),
                         height());
  const QString text = m_session ? title(*m_session) : QString();
  painter.setPen(m_isActive ? primary : secondary);
  painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font).elidedText(text, Qt::ElideRight, int(titleRect.width())));

  if (look.showsCloseButton) {
    if (m_isCloseHovered) {
      separator.setAlphaF(0.3f);
      painter.setPen(Qt::NoPen);
      painter.setBrush(separator);
      painter.drawEllipse(close);
    }
    const QPixmap x =
        Symbols::pixmap(QStringLiteral("xmark"), QSize(11, 11), secondary, devicePixelRatioF());
    painter.drawPixmap(QRectF(close.center().x() - 5.5, close.center().y() - 5.5, 11, 11), x,
                       QRectF(x.rect()));
  }
  if (look.showsDivider) {
    QColor divider = palette().color(QPalette::Mid);
    divider.setAlphaF(0.5f);
    painter.fillRect(QRectF(width() - 1, (height() - 18) / 2, 1, 18), divider);
  }
}

void ChromeStyleTab::setHovered(bool hovered) {
  if (m_isHovered == hovered) return;
  m_isHovered = hovered;
  // No move event follows once the pointer has left, so the close highlight must be cleared here.
  if (!hovered) m_isCloseHovered = false;
  update();
  Q_EMIT hoverChanged();
}

void ChromeStyleTab::enterEvent(QEnterEvent* event) {
  setHovered(true);
  // The pointer can enter directly onto the close button, before any move event reports it.
  m_isCloseHovered = closeButtonRect().contains(event->position());
  QWidget::enterEvent(event);
}

void ChromeStyleTab::leaveEvent(QEvent* event) {
  setHovered(false);
  QWidget::leaveEvent(event);
}

void ChromeStyleTab::mouseMoveEvent(QMouseEvent* event) {
  const bool onClose = closeButtonRect().contains(event->position());
  if (onClose != m_isCloseHovered) {
    m_isCloseHovered = onClose;
    update();
  }
  // Mouse tracking delivers moves with no button held, so the left button is checked before
  // reporting a drag.
  if ((event->buttons() & Qt::LeftButton) && onMove) {
    m_moved = true;
    onMove(event->scenePosition());
  }
  QWidget::mouseMoveEvent(event);
}

void ChromeStyleTab::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // The close square counts only while its button is shown; otherwise the press is an ordinary one
  // that may select or drag.
  m_pressOnClose = closeButtonRect().contains(event->position()) &&
                   appearance(m_isActive, m_isHovered).showsCloseButton;
  m_moved = false;
  m_pressPos = event->position();
  if (!m_pressOnClose && onPress) onPress(event->scenePosition());
  event->accept();
}

void ChromeStyleTab::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const bool releasedOnClose = closeButtonRect().contains(event->position());
  // Small jitter still counts as a click: a release 4 px across and 5 px down from the press sums
  // to 9 and selects, while 5 and 5 reach 10 and make a drag.
  const bool dragged = m_moved && (event->position() - m_pressPos).manhattanLength() >= 10;
  // Mirrors onPress, which a press on the close button skips as well, and runs before onSelect.
  if (!m_pressOnClose && onRelease) onRelease();
  // Both press and release must hit the close button, so sliding off it before letting go cancels
  // the close.
  if (m_pressOnClose && releasedOnClose) {
    if (onClose) onClose();
  } else if (!m_pressOnClose && !dragged && rect().contains(event->position().toPoint())) {
    if (onSelect) onSelect();
  }
  m_pressOnClose = false;
  m_moved = false;
  event->accept();
}
