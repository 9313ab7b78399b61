/*
 * Builds the sign-in page as one centred column of logo, name, tagline, two buttons and a message
 * line, all driven by the account manager. Both buttons call openAuthPage and differ only in the
 * flag they pass. Nothing is returned to the click handlers: a failure arrives later through
 * signInErrorChanged and ends in showMessage. The manager is held by reference, so it must outlive
 * the page.
 */
#include "views/onboarding/OnboardingSignInView.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "services/AuthManager.h"
#include "views/common/PaintedButton.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"

namespace {
// Allocates the pixmap in device pixels and then tags it with the ratio, so all drawing stays in
// 0..100 coordinates. At a ratio of 2 the pixmap holds 200 × 200 pixels but still covers 100 × 100
// on the page.
QPixmap roundedLogo(qreal dpr) {
  const QSize size(100, 100);
  QPixmap logo = QIcon(QStringLiteral(":/icons/pictavo.svg")).pixmap(size, dpr);
  QPixmap out(size * dpr);
  out.setDevicePixelRatio(dpr);
  // A new QPixmap has undefined contents, and the corners outside the clip are not painted again,
  // so they must be cleared first.
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, 100, 100), 22, 22);
  p.setClipPath(clip);
  p.drawPixmap(QRect(QPoint(0, 0), size), logo);
  return out;
}
}  // namespace

OnboardingSignInView::OnboardingSignInView(AuthManager& authManager, QWidget* parent)
    : QWidget(parent), m_authManager(authManager) {
  auto* outer = new QHBoxLayout(this);
  auto* columnBox = new QWidget;
  columnBox->setMaximumWidth(400);
  outer->addWidget(columnBox);
  auto* column = new QVBoxLayout(columnBox);
  column->setSpacing(0);
  // This stretch and the one at the end share the spare height, which keeps the column vertically
  // centred.
  column->addStretch();

  auto* logo = new QLabel;
  logo->setPixmap(roundedLogo(devicePixelRatioF()));
  logo->setFixedSize(100, 100);
  column->addWidget(logo, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* name = new StyledLabel(QStringLiteral("Pictavo"), 32, QFont::DemiBold);
  column->addWidget(name, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* tagline = new StyledLabel(QStringLiteral("AI-powered image generation from your screen"),
                                  16, QFont::Normal, StyledLabel::Tone::secondary);
  tagline->setAlignment(Qt::AlignCenter);
  tagline->setWordWrap(true);
  column->addWidget(tagline);
  column->addSpacing(48);

  m_signIn = new PaintedButton(QStringLiteral("Sign in with Browser"));
  m_signIn->setTitleFont(viewstyle::systemFont(16, QFont::Medium));
  m_signIn->setFill(Qt::black);
  m_signIn->setTextColor(Qt::white);
  m_signIn->setCornerRadius(12);
  m_signIn->setHoverArrow(true);
  m_signIn->setHoverDuration(200);
  m_signIn->setFixedSize(280, 50);
  connect(m_signIn, &QAbstractButton::clicked, this, [this] { m_authManager.openAuthPage(false); });
  column->addWidget(m_signIn, 0, Qt::AlignHCenter);
  column->addSpacing(16);

  auto* createRow = new QHBoxLayout;
  createRow->setSpacing(4);
  createRow->addStretch();
  createRow->addWidget(new StyledLabel(QStringLiteral("Don't have an account?"), 14, QFont::Normal,
                                       StyledLabel::Tone::secondary));
  m_create = new PaintedButton(QStringLiteral("Create one"));
  m_create->setTitleFont(viewstyle::systemFont(14, QFont::Medium));
  m_create->setUnderlineOnHover(true);
  m_create->setPadding(0, 0);
  connect(m_create, &QAbstractButton::clicked, this, [this] { m_authManager.openAuthPage(true); });
  createRow->addWidget(m_create);
  createRow->addStretch();
  column->addLayout(createRow);

  // Why the last sign-in could not go on (a refused link, a browser that would not open).
  m_message = new StyledLabel(QString(), 13, QFont::Medium);
  m_message->setObjectName(QStringLiteral("signInMessage"));
  m_message->setAlignment(Qt::AlignCenter);
  m_message->setWordWrap(true);
  column->addSpacing(20);
  column->addWidget(m_message);
  // The signal reports only later changes, so an error that the manager already holds has to be
  // read once here.
  showMessage(m_authManager.signInError());
  connect(&m_authManager, &AuthManager::signInErrorChanged, this,
          &OnboardingSignInView::showMessage);
  column->addStretch();
}

// Asks isHidden rather than isVisible: a label on a page that is not shown yet is not visible
// either, but its text still counts.
QString OnboardingSignInView::messageText() const {
  return m_message->isHidden() ? QString() : m_message->text();
}

void OnboardingSignInView::showMessage(const QString& message) {
  m_message->setText(message);
  // Hidden rather than empty keeps the column centred as before when there is nothing to say.
  m_message->setHidden(message.isEmpty());
}
