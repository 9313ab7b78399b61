/*
 * Shows what a generation will cost and passes a click or the shortcut on to the generation
 * object. The estimate, this panel's run, the session's run and the user's credits each signal
 * refresh(), which stores a cost and a face on the wrapper and then has the painted child resize
 * and repaint. The child keeps only its hover and spinner state and reads the rest back through
 * its owner, so the stored values must be set before the child is told to update.
 */
#include "views/floating/FloatingGenerateButton.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QtMath>

#include "platform/Symbols.h"
#include "services/UserService.h"
#include "views/common/BusyIndicator.h"
#include "views/common/KeyCaps.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingGeneration.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/generate/GenerateColors.h"
#include "workspace/ModelSession.h"

namespace {

constexpr qreal kPadY = 8;
constexpr qreal kRadius = 5;
constexpr qreal kSpacing = 5;
constexpr qreal kHintInset = 8;
const keycaps::Look kCaps{11, 5, 2, 3, 3};
// The platform's small indicator (16) at 0.5.
constexpr qreal kSpinner = 8;
constexpr qreal kSymbol = 10;
constexpr int kHoverMs = 150;

// One piece of the face's row: a text in its font, or the spinner or the symbol.
struct Piece {
  enum class Kind { text, spinner, symbol } kind;
  QString text;
  QFont font;
  // Text is measured in the piece's own font; the spinner and the symbol have fixed sides, so
  // their empty font is never used.
  qreal width(const QWidget*) const {
    if (kind == Kind::spinner) return kSpinner;
    if (kind == Kind::symbol) return kSymbol;
    return QFontMetricsF(font).horizontalAdvance(text);
  }
};

// Sizing, painting and the shortcut hint all build the row here, so what is measured is what is
// drawn. The generate case leaves the switch for the four-piece row at the end, which reads like
// label(): a cost of 5 gives "Generate", "-", "5 credits".
QList<Piece> piecesOf(FloatingGenerateButton::Face face, qint64 cost) {
  using Face = FloatingGenerateButton::Face;
  const QFont semibold = viewstyle::systemFont(11, QFont::DemiBold);
  switch (face) {
    case Face::generating:
      return {{Piece::Kind::spinner, {}, {}},
              {Piece::Kind::text, QStringLiteral("Generating..."), semibold}};
    case Face::upgrade:
      return {{Piece::Kind::text, FloatingGenerateButton::label(face, cost), semibold}};
    case Face::generate:
      break;
  }
  return {{Piece::Kind::symbol, {}, {}},
          {Piece::Kind::text, QStringLiteral("Generate"), semibold},
          {Piece::Kind::text, QStringLiteral("-"), viewstyle::systemFont(10)},
          {Piece::Kind::text, FloatingGenerateButton::creditsText(cost),
           viewstyle::systemFont(10, QFont::Medium)}};
}

// Gaps lie between pieces, so four pieces add 3 * 5 = 15. The qMax keeps an empty row at 0 instead
// of minus one gap.
qreal rowWidth(const QList<Piece>& pieces, const QWidget* widget) {
  qreal width = 0;
  for (const Piece& piece : pieces) width += piece.width(widget);
  return width + kSpacing * qMax(0, int(pieces.size()) - 1);
}

qreal keyCapsWidth() { return keycaps::width(FloatingGenerateButton::keyCaps(), kCaps); }

}  // namespace

// The painted face. Its hover eases over 0.15 s; a run that starts under the pointer shows no
// hover until the pointer comes back.
class FloatingGenerateButton::PaintedFace : public QAbstractButton {
 public:
  explicit PaintedFace(FloatingGenerateButton* owner)
      : QAbstractButton(owner), m_owner(owner), m_hover(this, kHoverMs, QEasingCurve::InOutQuad) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With 30 degrees a tick, 12 ticks of 50 ms make a full turn in 0.6 s; the modulo takes 330
    // back to 0.
    m_spin.setInterval(50);
    connect(&m_spin, &QTimer::timeout, this, [this] {
      m_angle = (m_angle + 30) % 360;
      update();
    });
  }

  // Called on each refresh and on show and hide, so the timer ticks only for a visible face in a
  // run. The isActive() check matters because start() on a running timer restarts its interval,
  // and frequent refreshes would hold the arc back.
  void updateSpinner() {
    const bool spinning = m_owner->face() == Face::generating && isVisible();
    if (spinning && !m_spin.isActive()) m_spin.start();
    if (!spinning) m_spin.stop();
  }

  qreal hoverProgress() const { return m_hover.progress(); }

  QSize sizeHint() const override {
    // Measured from one font for all faces, so the button keeps its height when the face changes.
    const qreal height = 2 * kPadY + QFontMetricsF(viewstyle::systemFont(11)).height();
    // The key caps are left out: they are optional and drawn only where the final width has room
    // for them.
    const qreal width = rowWidth(piecesOf(m_owner->face(), m_owner->cost()), this) + 2 * kHintInset;
    // toSize() rounds to the nearest integer, so the extra 1 keeps the result from falling below
    // the row: 120.4 becomes 121, not 120.
    return QSizeF(width + 1, height).toSize();
  }
  QSize minimumSizeHint() const override {
    return QSize(qCeil(sizeHint().width()), sizeHint().height());
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    m_hover.set(true);
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    m_hover.set(false);
  }
  void showEvent(QShowEvent* event) override {
    QAbstractButton::showEvent(event);
    updateSpinner();
  }
  void hideEvent(QHideEvent* event) override {
    QAbstractButton::hideEvent(event);
    updateSpinner();
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Face face = m_owner->face();
    // The opacity set next covers all that is painted after it, text and key caps included: a full
    // hover gives 1 - 0.15 = 0.85.
    const bool generating = face == Face::generating;
    // Dimmed while hovered, never while generating.
    painter.setOpacity(generating ? 1.0 : 1.0 - 0.15 * m_hover.progress());
    const auto fill = generatecolors::systemColor(generating ? generatecolors::SystemColor::gray
                                                             : generatecolors::SystemColor::blue);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill.resolved(this));
    const QRectF body(rect());
    painter.drawRoundedRect(body, kRadius, kRadius);

    const QList<Piece> pieces = piecesOf(face, m_owner->cost());
    // Centres the whole row: on a face 300 wide a row of 120 starts at 150 - 60 = 90.
    qreal x = body.center().x() - rowWidth(pieces, this) / 2;
    const qreal centreY = body.center().y();
    for (const Piece& piece : pieces) {
      const qreal width = piece.width(this);
      if (piece.kind == Piece::Kind::spinner) {
        BusyIndicator::paintArc(painter, QRectF(x, centreY - kSpinner / 2, kSpinner, kSpinner),
                                Qt::white, m_angle);
      } else if (piece.kind == Piece::Kind::symbol) {
        painter.drawPixmap(QPointF(x, centreY - kSymbol / 2),
                           Symbols::pixmap(QStringLiteral("sparkles"), QSize(kSymbol, kSymbol),
                                           Qt::white, devicePixelRatioF()));
      } else {
        painter.setFont(piece.font);
        // The background was filled with no pen, so the text needs one set again.
        painter.setPen(Qt::white);
        // The rectangle is 1 wider than the measured text to absorb rounding, while x still
        // advances by the measured width, so later pieces do not shift.
        painter.drawText(QRectF(x, body.top(), width + 1, body.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, piece.text);
      }
      x += width + kSpacing;
    }
    if (m_owner->drawsShortcutHint())
      keycaps::paint(painter, keyCaps(), kCaps, body.right() - kHintInset, centreY);
  }

 private:
  FloatingGenerateButton* m_owner;
  HoverFade m_hover;
  QTimer m_spin;
  int m_angle = 0;
};

// The generation and the user service are held by reference and must outlive this widget; the
// session is held weakly and may go first. The closing refresh() sets the first face, since the
// signals report later changes only.
FloatingGenerateButton::FloatingGenerateButton(FloatingPanelHost& host,
                                               FloatingGeneration& generation, QWidget* parent)
    : QWidget(parent),
      m_generation(generation),
      m_session(&host.session()),
      m_userService(host.context().service<UserService>()),
      m_button(new PaintedFace(this)),
      m_shortcut(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_button);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The shortcut hangs on this wrapper, which stays enabled, so the key is taken in the whole
  // window (a prompt being typed included) and does nothing while the face is disabled.
  m_shortcut->setContext(Qt::WindowShortcut);
  connect(m_shortcut, &QShortcut::activated, m_button, &QAbstractButton::click);
  // The shortcut works through click(), so mouse and key both arrive here and take the same
  // affordability check.
  connect(m_button, &QAbstractButton::clicked, &m_generation,
          &FloatingGeneration::generateIfAffordable);
  connect(&m_generation, &FloatingGeneration::creditCostChanged, this,
          &FloatingGenerateButton::refresh);
  connect(&m_generation, &FloatingGeneration::runningChanged, this,
          &FloatingGenerateButton::refresh);
  connect(&m_userService, &UserService::userCreditsChanged, this, &FloatingGenerateButton::refresh);
  if (m_session)
    connect(m_session.data(), &ModelSession::isGeneratingChanged, this,
            &FloatingGenerateButton::refresh);
  refresh();
}

// The face reads this widget from its own events: it goes while this part still stands, not in
// ~QWidget, which hides the children once this part is gone.
FloatingGenerateButton::~FloatingGenerateButton() { delete m_button; }

// Only exactly 1 is singular: 0 gives "0 credits", 1 gives "1 credit", 12 gives "12 credits".
QString FloatingGenerateButton::creditsText(qint64 cost) {
  return QString::number(cost) + QStringLiteral(" credit") +
         (cost == 1 ? QString() : QStringLiteral("s"));
}

QString FloatingGenerateButton::label(Face face, qint64 cost) {
  switch (face) {
    case Face::generating:
      return QStringLiteral("Generating...");
    case Face::upgrade:
      return QStringLiteral("Upgrade • ") + creditsText(cost);
    case Face::generate:
      break;
  }
  return QStringLiteral("Generate - ") + creditsText(cost);
}

// Cost and face are settled first, because the spinner, the size hints and the accessible name
// below all read them.
void FloatingGenerateButton::refresh() {
  // Either flag is enough. At the end of a run the generation clears its own flag before the
  // session's, so the face stays gray until the session has its result.
  const bool generating = m_generation.isRunning() || (m_session && m_session->isGenerating());
  m_cost = m_generation.creditCost();
  // A run takes precedence over missing credits. Credits equal to the cost are enough: 12 against
  // 12 shows generate, 11 against 12 shows upgrade.
  if (generating)
    m_face = Face::generating;
  else if (m_userService.userCredits() < m_cost)
    m_face = Face::upgrade;
  else
    m_face = Face::generate;
  m_button->setEnabled(!generating);
  m_button->setAccessibleName(label());
  // The cast holds because the constructor puts nothing but a PaintedFace in m_button.
  static_cast<PaintedFace*>(m_button)->updateSpinner();
  // Both need it: the face's words change its width, and the wrapper's own hints are forwarded
  // from the face.
  m_button->updateGeometry();
  updateGeometry();
  m_button->update();
}

bool FloatingGenerateButton::drawsShortcutHint() const {
  if (m_face != Face::generate) return false;
  // Only where the caps fit beside the centred row, which never clips.
  const qreal row = rowWidth(piecesOf(m_face, m_cost), this);
  // Half of the leftover width is free on each side. At width 300 and a row of 120 that is 90, so
  // the caps may take up to 90 - 8 - 5 = 77.
  return (m_button->width() - row) / 2 >= keyCapsWidth() + kHintInset + kSpacing;
}

QSize FloatingGenerateButton::sizeHint() const { return m_button->sizeHint(); }

QSize FloatingGenerateButton::minimumSizeHint() const { return m_button->minimumSizeHint(); }
