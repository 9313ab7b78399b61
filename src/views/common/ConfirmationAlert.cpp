#include "views/common/ConfirmationAlert.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/Symbols.h"
#include "services/SettingsManager.h"
#include "views/common/PaintedButton.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"

namespace {

constexpr int kPadding = 20;
constexpr int kBadge = 36;
constexpr int kBadgeGap = 14;  // between the badge and the text
constexpr int kMessageWidth = 300;

QColor red(const QWidget* drawnIn) {
  return generatecolors::systemColor(generatecolors::SystemColor::red).resolved(drawnIn);
}

PaintedButton* makeButton(const QString& title, QWidget* parent) {
  auto* button = new PaintedButton(title, parent);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setShowsFocusRing(true);
  button->setCornerRadius(7);
  button->setPadding(16, 6);
  button->setHoverDuration(120);
  button->setMinimumWidth(84);
  return button;
}

}  // namespace

ConfirmationAlert::ConfirmationAlert(const QString& title, const QString& message,
                                     const QString& actionTitle, QWidget* parent)
    : QDialog(parent),
      m_title(new QLabel(title, this)),
      m_message(new QLabel(message, this)),
      m_cancel(makeButton(QStringLiteral("Cancel"), this)),
      m_action(makeButton(actionTitle, this)) {
  setWindowTitle(title);
  setWindowModality(Qt::WindowModal);
  // A sheet of the window it asks for, as desktop alerts are: its heading is in its content,
  // not in a title bar of the window manager's.
  setWindowFlag(Qt::FramelessWindowHint);
  for (QLabel* label : {m_title, m_message}) {
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  m_message->setFixedWidth(kMessageWidth);
  m_title->setFixedWidth(kMessageWidth);
  m_title->setObjectName(QStringLiteral("alertTitle"));
  m_message->setObjectName(QStringLiteral("alertMessage"));
  m_cancel->setObjectName(QStringLiteral("cancelButton"));
  m_action->setObjectName(QStringLiteral("actionButton"));

  m_cancel->setFill([](const QWidget* b, bool hovered) {
    return viewstyle::withAlpha(viewstyle::primaryText(b), hovered ? 0.14 : 0.08);
  });
  m_cancel->setTextColor([](const QWidget* b) { return viewstyle::primaryText(b); });
  m_action->setFill([](const QWidget* b, bool hovered) {
    const QColor base = red(b);
    return hovered ? base.darker(112) : base;
  });
  m_action->setTextColor([](const QWidget*) { return QColor(Qt::white); });
  connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(m_action, &QAbstractButton::clicked, this, &QDialog::accept);

  auto* text = new QVBoxLayout;
  text->setSpacing(6);
  text->addWidget(m_title);
  text->addWidget(m_message);
  auto* top = new QHBoxLayout;
  // The badge is painted into a spacer, and a layout puts no spacing next to a spacer: the gap
  // is part of it.
  top->setSpacing(0);
  top->addSpacing(kBadge + kBadgeGap);
  top->addLayout(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_action);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding - 4);
  column->setSpacing(18);
  column->addLayout(top);
  column->addLayout(buttons);
  column->setSizeConstraint(QLayout::SetFixedSize);
  applyFonts();
  // The safe choice holds the focus first, so Return and Space cancel until the user moves on.
  m_cancel->setFocus();
}

QString ConfirmationAlert::title() const { return m_title->text(); }

QString ConfirmationAlert::message() const { return m_message->text(); }

void ConfirmationAlert::applyFonts() {
  m_title->setFont(viewstyle::systemFont(13, QFont::Bold));
  m_message->setFont(viewstyle::systemFont(11));
  for (PaintedButton* b : {m_cancel, m_action})
    b->setTitleFont(viewstyle::systemFont(12, QFont::Medium));
  QPalette secondary = m_message->palette();
  secondary.setColor(QPalette::WindowText, viewstyle::secondaryText(this));
  m_message->setPalette(secondary);
}

void ConfirmationAlert::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (event->modifiers() & ~Qt::KeypadModifier) break;
      (m_action->hasFocus() ? m_action : m_cancel)->click();
      return;
    case Qt::Key_Escape:
      reject();
      return;
    default:
      break;
  }
  QDialog::keyPressEvent(event);
}

void ConfirmationAlert::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The message's colour follows a live switch of the theme.
  if (event->type() == QEvent::PaletteChange) {
    QPalette secondary = m_message->palette();
    const QColor wanted = viewstyle::secondaryText(this);
    if (secondary.color(QPalette::WindowText) != wanted) {
      secondary.setColor(QPalette::WindowText, wanted);
      m_message->setPalette(secondary);
    }
  }
}

void ConfirmationAlert::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), SettingsManager::controlBackground().resolved(this));
  // Without a frame of the window manager's, a hairline sets it off from the window below.
  p.setPen(QPen(viewstyle::withAlpha(viewstyle::primaryText(this), 0.18), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  // The trash in a soft red badge beside the title.
  const QColor tint = red(this);
  const QRectF badge(kPadding, kPadding, kBadge, kBadge);
  p.setPen(Qt::NoPen);
  p.setBrush(viewstyle::withAlpha(tint, 0.14));
  p.drawEllipse(badge);
  const int s = 18;
  p.drawPixmap(QPointF(badge.center().x() - s / 2.0, badge.center().y() - s / 2.0),
               Symbols::pixmap(QStringLiteral("trash"), QSize(s, s), tint, devicePixelRatioF()));
}
