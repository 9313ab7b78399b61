#include "app/ProfileButtonView.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "platform/Symbols.h"
#include "services/AuthManager.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "views/common/ThemeLabels.h"

namespace {

QString capitalizedWords(const QString& text) {
  QString out = text.toLower();
  bool wordStart = true;
  for (QChar& c : out) {
    if (c.isLetterOrNumber()) {
      if (wordStart) c = c.toUpper();
      wordStart = false;
    } else {
      wordStart = true;
    }
  }
  return out;
}

}  // namespace

ProfileButtonView::ProfileButtonView(SettingsManager& settings, UserService& userService,
                                     AuthManager& authManager, std::function<void()> openSettings,
                                     QWidget* parent)
    : QToolButton(parent),
      m_settings(settings),
      m_userService(userService),
      m_authManager(authManager),
      m_openSettings(std::move(openSettings)) {
  setObjectName(QStringLiteral("profileButton"));
  setAutoRaise(true);
  setPopupMode(QToolButton::InstantPopup);
  setIconSize(QSize(24, 24));
  setFixedSize(36, 36);
  setStyleSheet(
      QStringLiteral("QToolButton { border: none; background: transparent; }"
                     "QToolButton::menu-indicator { image: none; width: 0; }"));
  m_opacity = new QGraphicsOpacityEffect(this);
  m_opacity->setOpacity(1.0);
  setGraphicsEffect(m_opacity);

  // Kept across menu rebuilds. The shortcut is shown here; the application menu's Settings
  // item carries it window-wide, so that one press opens one window.
  m_settingsAction = new QAction(QStringLiteral("Settings"), this);
  m_settingsAction->setObjectName(QStringLiteral("settingsAction"));
  m_settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  m_settingsAction->setShortcutContext(Qt::WidgetShortcut);
  connect(m_settingsAction, &QAction::triggered, this, [this] {
    if (m_openSettings) m_openSettings();
  });
  m_signOutAction = new QAction(QStringLiteral("Sign Out"), this);
  m_signOutAction->setObjectName(QStringLiteral("signOutAction"));
  connect(m_signOutAction, &QAction::triggered, this, [this] { m_authManager.logout(); });

  m_menu = new QMenu(this);
  m_menu->setObjectName(QStringLiteral("profileMenu"));
  setMenu(m_menu);
  connect(m_menu, &QMenu::aboutToShow, this, &ProfileButtonView::rebuildMenu);
  connect(&m_authManager, &AuthManager::isAuthenticatedChanged, this, &ProfileButtonView::refresh);
  connect(&m_authManager, &AuthManager::userChanged, this, &ProfileButtonView::refresh);
  rebuildMenu();
  refresh();
}

QString ProfileButtonView::planLabel(const std::optional<QString>& subscriptionPlan,
                                     const SubscriptionInfo& info) {
  if (!subscriptionPlan) return QStringLiteral("Free");
  if (info.status != QStringLiteral("active") || !info.plan) return QStringLiteral("Free");
  return capitalizedWords(*subscriptionPlan);
}

QString ProfileButtonView::initial(const QString& name) {
  return name.isEmpty() ? QString() : name.left(1).toUpper();
}

QPixmap ProfileButtonView::avatarImage(const QString& name, qreal devicePixelRatio) {
  const qreal edge = 24;
  QPixmap pixmap(qRound(edge * devicePixelRatio), qRound(edge * devicePixelRatio));
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // 135 degrees: from the top-left corner to the bottom-right one.
  QLinearGradient gradient(0, 0, edge, edge);
  gradient.setColorAt(0, QColor::fromRgbF(1.0f, 0.45f, 0.85f));
  gradient.setColorAt(1, QColor::fromRgbF(0.69f, 0.32f, 0.87f));
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawEllipse(QRectF(0, 0, edge, edge));
  QFont font = painter.font();
  font.setPixelSize(11);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(0, 0, edge, edge), Qt::AlignCenter, initial(name));
  painter.end();
  return pixmap;
}

void ProfileButtonView::refresh() {
  const auto& user = m_authManager.user();
  // Signed out, or signed in without a record: nothing drawn, no room taken.
  const bool shown = m_authManager.isAuthenticated() && user.has_value();
  setVisible(shown);
  if (shown) setIcon(QIcon(avatarImage(user->name(), devicePixelRatioF())));
}

void ProfileButtonView::rebuildMenu() {
  m_menu->clear();
  // The submenu object outlives clear(); the new one replaces it.
  delete m_appearanceMenu;
  const auto& user = m_authManager.user();
  const QColor text = palette().color(QPalette::WindowText);
  const QColor secondary = palette().color(QPalette::PlaceholderText);

  // The account header: plain text, no action.
  auto* header = new QWidget(m_menu);
  header->setObjectName(QStringLiteral("profileHeader"));
  auto* lines = new QVBoxLayout(header);
  lines->setContentsMargins(12, 6, 12, 6);
  lines->setSpacing(6);
  auto addLine = [&](const QString& objectName, const QString& value, const QString& style) {
    auto* label = new QLabel(value, header);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    lines->addWidget(label);
  };
  const QString secondaryStyle =
      QStringLiteral("font-size: 13px; color: %1;").arg(secondary.name());
  addLine(QStringLiteral("profileName"), user ? user->name() : QString(),
          QStringLiteral("font-size: 14px; font-weight: 600;"));
  addLine(QStringLiteral("profileEmail"), user ? user->email : QString(), secondaryStyle);
  addLine(QStringLiteral("profilePlan"),
          QStringLiteral("Plan: ") +
              planLabel(m_userService.subscriptionPlan(), m_userService.subscriptionInfo()),
          secondaryStyle);
  auto* headerAction = new QWidgetAction(m_menu);
  headerAction->setDefaultWidget(header);
  headerAction->setEnabled(false);
  m_menu->addAction(headerAction);
  m_menu->addSeparator();

  QMenu* appearance = m_appearanceMenu =
      m_menu->addMenu(Symbols::icon(m_settings.isDarkMode() ? QStringLiteral("moon.fill")
                                                            : QStringLiteral("sun.max.fill"),
                                    text),
                      QStringLiteral("Appearance"));
  appearance->setObjectName(QStringLiteral("appearanceMenu"));
  for (AppTheme theme : allAppThemes()) {
    QAction* item =
        appearance->addAction(Symbols::icon(themeSymbol(theme), text), themeTitle(theme));
    item->setObjectName(QStringLiteral("theme_") + rawValue(theme));
    item->setCheckable(true);
    item->setChecked(theme == m_settings.appTheme());
    connect(item, &QAction::triggered, this, [this, theme] { m_settings.setAppTheme(theme); });
  }

  m_settingsAction->setIcon(Symbols::icon(QStringLiteral("gear"), text));
  m_menu->addAction(m_settingsAction);
  m_menu->addSeparator();
  m_signOutAction->setIcon(
      Symbols::icon(QStringLiteral("rectangle.portrait.and.arrow.right"), text));
  m_menu->addAction(m_signOutAction);
}

void ProfileButtonView::enterEvent(QEnterEvent* event) {
  m_isHovered = true;
  m_opacity->setOpacity(0.7);
  QToolButton::enterEvent(event);
}

void ProfileButtonView::leaveEvent(QEvent* event) {
  m_isHovered = false;
  m_opacity->setOpacity(1.0);
  QToolButton::leaveEvent(event);
}
