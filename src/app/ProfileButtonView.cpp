/*
 * Shows the signed-in user's avatar as a toolbar button and fills its menu from the account, the
 * plan and the theme setting. Changes in the sign-in state or the user lead to a refresh, which
 * sets the button's visibility and has a worker draw the avatar; a request number decides whether
 * the result is still wanted. The menu takes another path: it is built again each time it is about
 * to show, so the plan and the theme need no signals of their own. Settings, Sign Out and the
 * check mark style are made once, before the first build, because the build uses them.
 */
#include "app/ProfileButtonView.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "platform/BackgroundWork.h"
#include "platform/Symbols.h"
#include "services/AuthManager.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "views/common/ThemeLabels.h"
#include "views/common/ViewStyle.h"

namespace {

// Lower-cases the whole text, then raises each letter that follows the start or a character that
// is neither letter nor digit. "PRO_plus 2x" becomes "Pro_Plus 2x": the underscore starts a new
// word, while the digit 2 uses up the word start, so the x stays small.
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

constexpr int kCheckmarkSize = 12;
// Width added to a checkable item's row for the mark; drawControl centres the mark in it, so the
// two overrides must keep using the same value.
constexpr int kCheckmarkRoom = 28;

// Menus whose chosen item carries a trailing "checkmark" instead of the style's leading
// indicator, so the item's own symbol keeps its place. Colours come from the item's palette as
// it paints.
class TrailingCheckStyle : public QProxyStyle {
 public:
  // Lets the base style draw a checkable item as if it were an ordinary one, then paints the mark
  // over the right end of the row. Other elements, and items that cannot be checked, go to the
  // base style unchanged.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item || item->checkType == QStyleOptionMenuItem::NotCheckable) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    // The option is const and belongs to the caller, so the check state is removed from a copy;
    // the original still tells below whether a mark is due.
    QStyleOptionMenuItem plain(*item);
    plain.checkType = QStyleOptionMenuItem::NotCheckable;
    plain.checked = false;
    QProxyStyle::drawControl(element, &plain, painter, widget);
    if (!item->checked) return;
    const bool enabled = item->state & State_Enabled;
    // A disabled row never takes the highlighted text colour, even while the selection is on it.
    const bool selected = enabled && (item->state & State_Selected);
    const QColor ink = selected  ? item->palette.color(QPalette::HighlightedText)
                       : enabled ? item->palette.color(QPalette::Active, QPalette::Text)
                                 : item->palette.color(QPalette::Disabled, QPalette::Text);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRect r = item->rect;
    // The mark sits in the middle of the reserved room: with r.right() at 199 it starts at 199 -
    // 14 - 6 = 179, and is 12 wide. Vertically it is centred, then moved down one pixel.
    painter->drawPixmap(QPoint(r.right() - kCheckmarkRoom / 2 - kCheckmarkSize / 2,
                               r.center().y() - kCheckmarkSize / 2 + 1),
                        Symbols::pixmap(QStringLiteral("checkmark"),
                                        QSize(kCheckmarkSize, kCheckmarkSize), ink, dpr));
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // Every checkable item gets the extra width, checked or not, so a long title does not run
    // under the mark and the menu's width does not depend on the choice.
    if (type == CT_MenuItem && item && item->checkType != QStyleOptionMenuItem::NotCheckable)
      result.rwidth() += kCheckmarkRoom;
    return result;
  }
};

// A line of the account header. The header is an item without an action, so it is disabled;
// its text still reads in the active primary or secondary colour, taken as it paints.
class HeaderLine : public QLabel {
 public:
  HeaderLine(const QString& text, qreal points, QFont::Weight weight, bool secondary,
             QWidget* parent)
      : QLabel(text, parent), m_secondary(secondary) {
    setTextFormat(Qt::PlainText);
    setFont(viewstyle::systemFont(points, weight));
  }

  // Asks for the Active group explicitly; the plain palette colour would follow the label's
  // disabled state and come out greyed.
  QColor textColor() const {
    const QColor primary = palette().color(QPalette::Active, QPalette::WindowText);
    return m_secondary ? viewstyle::withAlpha(primary, 0.55) : primary;
  }

 protected:
  // Replaces QLabel's own painting, which would draw the text of a disabled label in the disabled
  // look. Nothing else of QLabel's drawing is kept, so word wrap, pixmaps or rich text would not
  // appear here.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(textColor());
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()), text());
  }

 private:
  bool m_secondary;
};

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
  // Installed once and kept for the button's life; the hover handlers just change its opacity.
  m_opacity = new QGraphicsOpacityEffect(this);
  m_opacity->setOpacity(1.0);
  setGraphicsEffect(m_opacity);

  // Kept across menu rebuilds. The shortcut is shown here; the application menu's Settings
  // item carries it window-wide, so that one press opens one window.
  m_settingsAction = new QAction(QStringLiteral("Settings"), this);
  m_settingsAction->setObjectName(QStringLiteral("settingsAction"));
  m_settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  // With this context the key acts only while a widget that holds the action has the focus, which
  // leaves the window-wide shortcut to the other action.
  m_settingsAction->setShortcutContext(Qt::WidgetShortcut);
  connect(m_settingsAction, &QAction::triggered, this, [this] {
    if (m_openSettings) m_openSettings();
  });
  m_signOutAction = new QAction(QStringLiteral("Sign Out"), this);
  m_signOutAction->setObjectName(QStringLiteral("signOutAction"));
  connect(m_signOutAction, &QAction::triggered, this, [this] { m_authManager.logout(); });

  m_checkStyle = new TrailingCheckStyle;
  // QWidget::setStyle does not take ownership of a style, so the button owns it.
  m_checkStyle->setParent(this);
  m_menu = new QMenu(this);
  m_menu->setObjectName(QStringLiteral("profileMenu"));
  setMenu(m_menu);
  // The menu is emptied and filled again just before it appears, so what it shows was read at that
  // moment.
  connect(m_menu, &QMenu::aboutToShow, this, &ProfileButtonView::rebuildMenu);
  connect(&m_authManager, &AuthManager::isAuthenticatedChanged, this, &ProfileButtonView::refresh);
  connect(&m_authManager, &AuthManager::userChanged, this, &ProfileButtonView::refresh);
  rebuildMenu();
  refresh();
}

// The text comes from subscriptionPlan, while info only decides whether it may be shown. "pro"
// with status "active" and a plan in info gives "Pro"; the same "pro" with any other status gives
// "Free". The status is compared exactly, case included.
QString ProfileButtonView::planLabel(const std::optional<QString>& subscriptionPlan,
                                     const SubscriptionInfo& info) {
  if (!subscriptionPlan) return QStringLiteral("Free");
  if (info.status != QStringLiteral("active") || !info.plan) return QStringLiteral("Free");
  return capitalizedWords(*subscriptionPlan);
}

QString ProfileButtonView::initial(const QString& name) {
  return name.isEmpty() ? QString() : name.left(1).toUpper();
}

// Works on a QImage, because it runs on a worker thread and QPixmap belongs to the GUI thread.
QImage ProfileButtonView::avatarImage(const QString& name, qreal devicePixelRatio) {
  const qreal edge = 24;
  // The image has physical pixels: 36 x 36 at a ratio of 1.5. Once the ratio is set on it, the
  // painter works in logical units, so all coordinates below stay within 24 x 24.
  QImage pixmap(qRound(edge * devicePixelRatio), qRound(edge * devicePixelRatio),
                QImage::Format_ARGB32_Premultiplied);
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
  // Set in pixels rather than points, so that the letter keeps its proportion to the circle
  // whatever the screen's font resolution.
  font.setPixelSize(11);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(0, 0, edge, edge), Qt::AlignCenter, initial(name));
  painter.end();
  return pixmap;
}

// Brings visibility and avatar in line with the authentication state. Runs at construction and
// whenever the sign-in state or the user changes.
void ProfileButtonView::refresh() {
  const auto& user = m_authManager.user();
  // Signed out, or signed in without a record: nothing drawn, no room taken.
  const bool shown = m_authManager.isAuthenticated() && user.has_value();
  // A button not yet in its place (the toolbar hosts it after making it) is not shown: it would
  // open as a window of its own for a moment. Its host shows it with itself.
  if (!shown || parentWidget()) setVisible(shown);
  // Raised before the signed-out return, so signing out also cancels an avatar still being drawn:
  // if request 4 is under way and sign-out makes the number 5, the result of 4 is dropped when it
  // arrives.
  const quint64 request = ++m_avatarRequest;
  if (!shown) return;
  // Drawn on a worker: Qt splits even this small antialiased gradient over its global pool, and
  // the window's first frame would wait there. The button shows it once it is in.
  const QString name = user->name();
  // Name and ratio are copied before the work starts, so the worker touches neither the widget nor
  // the user record.
  const qreal dpr = devicePixelRatioF();
  pictavo::runInBackground(
      platform::WorkPools::shownPool(), this, [name, dpr] { return avatarImage(name, dpr); },
      [this, request](QImage image) {
        if (request != m_avatarRequest) return;
        setIcon(QIcon(QPixmap::fromImage(std::move(image), Qt::NoFormatConversion)));
      },
      platform::WorkPools::Load::shown);
}

// Empties the menu and builds it from the current user, plan and theme. Safe to call repeatedly,
// since what an earlier build made is removed first.
void ProfileButtonView::rebuildMenu() {
  // clear() deletes the actions that the menu itself owns, the header among them. Settings and
  // Sign Out belong to the button, so they are merely taken out and can be added again below.
  m_menu->clear();
  // The submenu object outlives clear(); the new one replaces it.
  delete m_appearanceMenu;
  // May hold no user; the name and e-mail lines are then empty, and the header keeps its three
  // lines.
  const auto& user = m_authManager.user();

  // The account header: plain text, no action.
  auto* header = new QWidget(m_menu);
  header->setObjectName(QStringLiteral("profileHeader"));
  auto* lines = new QVBoxLayout(header);
  lines->setContentsMargins(12, 6, 12, 6);
  lines->setSpacing(6);
  auto addLine = [&](const QString& objectName, const QString& value, qreal points,
                     QFont::Weight weight, bool secondary) {
    auto* label = new HeaderLine(value, points, weight, secondary, header);
    label->setObjectName(objectName);
    lines->addWidget(label);
  };
  addLine(QStringLiteral("profileName"), user ? user->name() : QString(), 14, QFont::DemiBold,
          false);
  addLine(QStringLiteral("profileEmail"), user ? user->email : QString(), 13, QFont::Normal, true);
  addLine(QStringLiteral("profilePlan"),
          QStringLiteral("Plan: ") +
              planLabel(m_userService.subscriptionPlan(), m_userService.subscriptionInfo()),
          13, QFont::Normal, true);
  auto* headerAction = new QWidgetAction(m_menu);
  // The action takes ownership of the header widget, so the next clear() removes both together.
  headerAction->setDefaultWidget(header);
  headerAction->setEnabled(false);
  m_menu->addAction(headerAction);
  m_menu->addSeparator();

  QMenu* appearance = m_appearanceMenu = m_menu->addMenu(
      Symbols::paletteIcon(m_settings.isDarkMode() ? QStringLiteral("moon.fill")
                                                   : QStringLiteral("sun.max.fill")),
      QStringLiteral("Appearance"));
  appearance->setObjectName(QStringLiteral("appearanceMenu"));
  appearance->setStyle(m_checkStyle);
  for (AppTheme theme : allAppThemes()) {
    QAction* item =
        appearance->addAction(Symbols::paletteIcon(themeSymbol(theme)), themeTitle(theme));
    item->setObjectName(QStringLiteral("theme_") + rawValue(theme));
    item->setCheckable(true);
    // The items are in no exclusive group. A click does not uncheck the previous theme's item; the
    // next build sets the marks afresh from the stored choice.
    item->setChecked(theme == m_settings.appTheme());
    connect(item, &QAction::triggered, this, [this, theme] { m_settings.setAppTheme(theme); });
  }

  m_settingsAction->setIcon(Symbols::paletteIcon(QStringLiteral("gear")));
  m_menu->addAction(m_settingsAction);
  m_menu->addSeparator();
  m_signOutAction->setIcon(
      Symbols::paletteIcon(QStringLiteral("rectangle.portrait.and.arrow.right")));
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
