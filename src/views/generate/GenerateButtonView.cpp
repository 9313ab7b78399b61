/*
 * Keeps a push button's face, cost and enabled state in step with a session and the user's
 * credits. The signals it watches lead to refresh(), the one place that writes m_face and m_cost;
 * sizing, painting and clicks only read them, so what is shown is also what a press acts on. A
 * press comes through clicked(), from the mouse or the bound key, and runs the callback or posts
 * the subscription notification. A timer turns the spinner while a run is on and the button is
 * visible.
 */
#include "views/generate/GenerateButtonView.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QShortcut>
#include <QtMath>

#include "platform/NotificationCenter.h"
#include "services/UserService.h"
#include "views/common/BusyIndicator.h"
#include "views/common/KeyCaps.h"
#include "views/common/ViewNotifications.h"
#include "views/common/ViewStyle.h"
#include "views/generate/CreditEstimate.h"
#include "views/generate/GenerateColors.h"
#include "workspace/ModelSession.h"

namespace {

constexpr qreal kPadY = 12;
constexpr qreal kRadius = 6;
constexpr qreal kSpacing = 8;
constexpr qreal kHintInset = 12;
const keycaps::Look kCaps{13, 6, 3, 4, 4};
// The platform's small indicator (16) at 0.85.
constexpr qreal kSpinner = 16 * 0.85;

}  // namespace

GenerateButtonView::GenerateButtonView(ModelSession* session, std::function<void()> generate,
                                       UserService& userService, NotificationCenter& notifications,
                                       QWidget* parent)
    : HoverButton(parent),
      m_generate(std::move(generate)),
      m_userService(userService),
      m_notifications(notifications) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // One turn takes 12 ticks of 30 degrees, so 600 ms; the modulo keeps the angle below 360.
  m_spin.setInterval(50);
  connect(&m_spin, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 30) % 360;
    update();
  });
  connect(this, &QAbstractButton::clicked, this, &GenerateButtonView::press);
  connect(&m_userService, &UserService::userCreditsChanged, this, &GenerateButtonView::refresh);
  // Goes through the setter so the first connections and the first refresh() are made in one
  // place.
  setSession(session);
}

// Drops every connection from the old session before taking the new one, so a tab no longer shown
// cannot refresh the button. Passing the same session again reconnects it without doubling the
// signals. Null is allowed and leaves the button disabled with a cost of 0.
void GenerateButtonView::setSession(ModelSession* session) {
  if (m_session) disconnect(m_session, nullptr, this, nullptr);
  m_session = session;
  if (session) {
    for (auto signal : {&ModelSession::modelChanged, &ModelSession::inputsChanged,
                        &ModelSession::isGeneratingChanged})
      connect(session, signal, this, &GenerateButtonView::refresh);
    // Queued, so refresh() runs after the session's destructor has finished; by then the QPointer
    // reads null and the button falls back to its state without a session.
    connect(session, &QObject::destroyed, this, &GenerateButtonView::refresh, Qt::QueuedConnection);
  }
  refresh();
}

qint64 GenerateButtonView::estimatedCost(const ModelSession& session) {
  return CreditEstimate::estimatedCost(session);
}

// Only a cost of exactly 1 takes the singular: 1 gives "Generate • 1 credit", 0 and 8 give
// "credits". The generating face ignores the cost.
QString GenerateButtonView::label(Face face, qint64 cost) {
  if (face == Face::generating) return QStringLiteral("Generating...");
  const QString credits = QString::number(cost) + QStringLiteral(" credit") +
                          (cost == 1 ? QString() : QStringLiteral("s"));
  return (face == Face::upgrade ? QStringLiteral("Upgrade • ") : QStringLiteral("Generate • ")) +
         credits;
}

// Recomputes everything from the current state, so it may be called at any time and in any order.
// The comparison is strict: with 5 credits a cost of 5 still generates, while a cost of 6 turns
// the face to upgrade. The upgrade face stays enabled, because its click has work to do.
void GenerateButtonView::refresh() {
  const bool generating = m_session && m_session->isGenerating();
  m_cost = m_session ? estimatedCost(*m_session) : 0;
  if (generating)
    m_face = Face::generating;
  else if (m_userService.userCredits() < m_cost)
    m_face = Face::upgrade;
  else
    m_face = Face::generate;
  // A highlight present when the run starts stays until the pointer leaves (see acceptsHover).
  setEnabled(m_session && !generating);
  setText(label());
  updateSpinner();
  // The label, its weight and the spinner change the size hints, so the layout has to ask for them
  // again.
  updateGeometry();
  update();
}

// Acts on the face last shown rather than computing the cost anew, so the user gets what the label
// promised.
void GenerateButtonView::press() {
  if (!m_session || m_face == Face::generating) return;
  if (m_face == Face::upgrade) {
    postOpenSubscription();
    return;
  }
  if (m_generate) m_generate();
}

void GenerateButtonView::postOpenSubscription() {
  m_notifications.post(Notifications::openSubscriptionView);
}

// The shortcut is a child of scope, so it goes with whichever of scope and button is destroyed
// first.
QShortcut* GenerateButtonView::bindShortcut(QWidget* scope, Qt::ShortcutContext context) {
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), scope);
  shortcut->setContext(context);
  // click() does nothing while the button is disabled, so a run in progress ignores the key.
  connect(shortcut, &QShortcut::activated, this, &QAbstractButton::click);
  // The shortcut is also the connection's context: if scope deletes it first, the connection goes
  // too and nothing is deleted twice.
  connect(this, &QObject::destroyed, shortcut, [shortcut] { delete shortcut; });
  return shortcut;
}

// Leaving is accepted in every state, otherwise a highlight could stay for good; only entering is
// refused during a run.
bool GenerateButtonView::acceptsHover(bool entering) const {
  return !entering || !(m_session && m_session->isGenerating());
}

void GenerateButtonView::showEvent(QShowEvent* event) {
  HoverButton::showEvent(event);
  updateSpinner();
}

void GenerateButtonView::hideEvent(QHideEvent* event) {
  HoverButton::hideEvent(event);
  updateSpinner();
}

// Starting an active QTimer restarts its interval, so a running one is left alone and frequent
// refreshes do not hold the spinner back.
void GenerateButtonView::updateSpinner() {
  const bool spinning = m_face == Face::generating && isVisible();
  if (spinning && !m_spin.isActive()) m_spin.start();
  if (!spinning) m_spin.stop();
}

QFont GenerateButtonView::labelFont() const {
  return viewstyle::systemFont(14, m_face == Face::generate ? QFont::DemiBold : QFont::Medium);
}

qreal GenerateButtonView::keyCapsWidth() const { return keycaps::width(keyCaps(), kCaps); }

qreal GenerateButtonView::contentWidth() const {
  const qreal text = QFontMetricsF(labelFont()).horizontalAdvance(label());
  return m_face == Face::generating ? text + kSpinner + kSpacing : text;
}

// The text is centred, so only half of the free width lies on the hint's side. At width 400 with
// content 180 each side has 110; caps 60 wide need 60 + 12 + 8 = 80 and fit.
bool GenerateButtonView::drawsShortcutHint() const {
  return showsShortcutHint() &&
         (width() - contentWidth()) / 2 >= keyCapsWidth() + kHintInset + kSpacing;
}

QSize GenerateButtonView::sizeHint() const {
  const qreal height = 2 * kPadY + QFontMetricsF(labelFont()).height() + shadowBand;
  // The text stays centred, so the hint's room is kept on both sides.
  const qreal width = contentWidth() + 2 * (keyCapsWidth() + kHintInset + kSpacing);
  // toSize() rounds to the nearest whole number; the extra 1 keeps a width such as 250.4 from
  // ending up below what the content needs.
  return QSizeF(width + 1, height).toSize();
}

QSize GenerateButtonView::minimumSizeHint() const {
  return QSize(qCeil(contentWidth() + 2 * kHintInset), sizeHint().height());
}

void GenerateButtonView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF body = bodyRect();
  paintBody(painter, body, kRadius, generatecolors::accentBlue(isHovered()), QColor(), 0.1);

  const QFont font = labelFont();
  const QFontMetricsF fm(font);
  const QString text = label();
  const qreal textWidth = fm.horizontalAdvance(text);
  const qreal spinner = m_face == Face::generating ? kSpinner + kSpacing : 0;
  // Spinner and text are centred as one row. With the centre at 200 and text 100 wide, the row is
  // 100 + 13.6 + 8 = 121.6, so the spinner starts at 139.2 and the text at 160.8.
  qreal x = body.center().x() - contentWidth() / 2;
  const qreal centreY = body.center().y();
  if (spinner > 0) {
    BusyIndicator::paintArc(painter, QRectF(x, centreY - kSpinner / 2, kSpinner, kSpinner),
                            Qt::white, m_angle);
    x += spinner;
  }
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(x, body.top(), textWidth + 1, body.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
  if (drawsShortcutHint())
    keycaps::paint(painter, keyCaps(), kCaps, body.right() - kHintInset, centreY);
}
