/*
 * Draws the credit balance as a rounded pill beside a Subscribe button, in one right-aligned row.
 * The user and auth services signal a change, refresh() reads their current values again, and the
 * result sets what is visible and the number on the pill. A click on either button only posts a
 * notification through the context, so this widget never opens the subscription screen itself.
 */
#include "app/CreditsView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "context/AppContext.h"
#include "platform/Log.h"
#include "services/AuthManager.h"
#include "services/UserService.h"
#include "views/common/ViewNotifications.h"
#include "views/common/ViewStyle.h"

namespace {

// The balance on a capsule: the number semibold in the primary colour, then the word in the
// secondary one, every colour read from the palette as it paints; dimmed while hovered.
class CreditsPill : public QPushButton {
 public:
  explicit CreditsPill(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    // Makes Qt repaint when the pointer enters or leaves; without it the dimming in paintEvent()
    // could lag behind the pointer.
    setAttribute(Qt::WA_Hover);
  }

  void setCredits(const QString& number) {
    m_number = number;
    // The width follows the number, so the layout must ask for sizeHint() again; update() still
    // covers a change that leaves the width as it was.
    updateGeometry();
    update();
  }

  // Must use the same fonts and gap as paintEvent(), or the text outgrows the capsule. A number 30
  // wide and a word 45 wide give 10 + 30 + 4 + 45 + 10 = 99; a text height of 16 gives 16 + 2 * 6
  // = 28.
  QSize sizeHint() const override {
    const QFontMetrics number(numberFont());
    const QFontMetrics word(wordFont());
    const int width =
        kPadX + number.horizontalAdvance(m_number) + kGap + word.horizontalAdvance(kWord()) + kPadX;
    return {width, qMax(number.height(), word.height()) + 2 * kPadY};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) painter.setOpacity(0.8);
    const QRectF box = rect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Button));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const QFontMetricsF numberMetrics(numberFont());
    const qreal numberWidth = numberMetrics.horizontalAdvance(m_number);
    const qreal wordWidth = QFontMetricsF(wordFont()).horizontalAdvance(kWord());
    // Centres both texts as one group, so width beyond the hint is split evenly: in a box 119
    // wide, texts of 30 and 45 plus the gap take 79, and x starts at 59.5 - 39.5 = 20.
    qreal x = box.center().x() - (numberWidth + kGap + wordWidth) / 2;
    painter.setFont(numberFont());
    painter.setPen(viewstyle::primaryText(this));
    painter.drawText(QRectF(x, 0, numberWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     m_number);
    x += numberWidth + kGap;
    painter.setFont(wordFont());
    painter.setPen(viewstyle::secondaryText(this));
    painter.drawText(QRectF(x, 0, wordWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     kWord());
  }

 private:
  static constexpr int kPadX = 10;
  static constexpr int kPadY = 6;
  static constexpr int kGap = 4;
  static QString kWord() { return QStringLiteral("credits"); }
  static QFont numberFont() { return viewstyle::systemFont(13, QFont::DemiBold); }
  static QFont wordFont() { return viewstyle::systemFont(13); }

  QString m_number;
};

}  // namespace

CreditsView::CreditsView(AppContext& ctx, WorkspaceStore&, UserService& userService,
                         AuthManager& authManager, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_userService(userService), m_authManager(authManager) {
  setObjectName(QStringLiteral("creditsView"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_row = new QWidget(this);
  auto* row = new QHBoxLayout(m_row);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  outer->addStretch(1);
  outer->addWidget(m_row, 0, Qt::AlignVCenter);

  m_subscribeButton = new QPushButton(QStringLiteral("Subscribe"), m_row);
  m_subscribeButton->setObjectName(QStringLiteral("subscribeButton"));
  m_subscribeButton->setCursor(Qt::PointingHandCursor);
  m_subscribeButton->setFlat(true);
  m_creditsButton = new CreditsPill(m_row);
  m_creditsButton->setObjectName(QStringLiteral("creditsButton"));
  m_creditsButton->setCursor(Qt::PointingHandCursor);
  row->addWidget(m_subscribeButton);
  row->addWidget(m_creditsButton);

  connect(m_subscribeButton, &QPushButton::clicked, this, [this] {
    pictavo::logLine(QStringLiteral("🔔 Subscribe button clicked - posting notification"));
    m_ctx.notifications().post(Notifications::openSubscriptionView);
  });
  connect(m_creditsButton, &QPushButton::clicked, this, [this] {
    pictavo::logLine(QStringLiteral("🔔 Credits button clicked - posting notification"));
    m_ctx.notifications().post(Notifications::openSubscriptionView);
  });

  // Whatever arguments these signals carry are dropped: refresh() reads everything anew, so the
  // order in which they arrive does not matter.
  connect(&m_userService, &UserService::userCreditsChanged, this, &CreditsView::refresh);
  connect(&m_userService, &UserService::isSubscriptionLoadedChanged, this, &CreditsView::refresh);
  connect(&m_userService, &UserService::subscriptionInfoChanged, this, &CreditsView::refresh);
  connect(&m_authManager, &AuthManager::isAuthenticatedChanged, this, &CreditsView::refresh);
  applyStyle();
  refresh();
}

bool CreditsView::showsSubscribe(bool isSubscriptionLoaded, const SubscriptionInfo& info) {
  return isSubscriptionLoaded && !UserService::hasActiveSubscription(info);
}

// A hidden row adds no width, so the minimum is what holds the place while signed out. A pill of
// 99 alone also gives 120; with a button of 80 and the spacing of 8 the content's 187 wins.
QSize CreditsView::sizeHint() const {
  const QSize content = QWidget::sizeHint();
  return {std::max(kMinimumWidth, content.width()), content.height()};
}

QString CreditsView::creditsText() const {
  return QString::number(m_userService.userCredits()) + QStringLiteral(" credits");
}

void CreditsView::refresh() {
  // Signed out: nothing is drawn, but the item keeps its place in the toolbar.
  m_row->setVisible(m_authManager.isAuthenticated());
  // This sets only the button's own flag; while the row is hidden the button stays unseen whatever
  // the flag says.
  m_subscribeButton->setVisible(
      showsSubscribe(m_userService.isSubscriptionLoaded(), m_userService.subscriptionInfo()));
  // The cast holds because the constructor stores a CreditsPill in this QPushButton pointer;
  // putting another button class there would break it.
  static_cast<CreditsPill*>(m_creditsButton)
      ->setCredits(QString::number(m_userService.userCredits()));
}

void CreditsView::applyStyle() {
  // Fixed colours: the system blue with white text, in either appearance.
  m_subscribeButton->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; background: #0a84ff; border: none; border-radius: 12px;"
      " padding: 5px 12px; font-size: 12px; }"
      "QPushButton:hover { background: rgba(10, 132, 255, 0.85); }"));
}
