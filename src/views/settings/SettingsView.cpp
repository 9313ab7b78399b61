/*
 * Builds the settings page and keeps its rows in step with the services and the page's own flags.
 * An action changes a setting or a flag, and the refresh methods then redraw the rows from that
 * state. The switches take the longer way round: they write to the settings manager, whose change
 * signals lead back to refreshSwitches. The portal and cache requests raise a busy flag before
 * they start and lower it in a callback. The services are held by reference and must outlive the
 * page.
 */
#include "views/settings/SettingsView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "context/AppContext.h"
#include "platform/Symbols.h"
#include "services/CacheManager.h"
#include "services/SettingsManager.h"
#include "services/StripeService.h"
#include "services/UserService.h"
#include "views/common/BusyIndicator.h"
#include "views/common/SmallToggle.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/settings/SectionHeader.h"
#include "views/settings/SettingsRow.h"

namespace {
// The translucent mid grey shows on light and dark backgrounds alike, so the line does not depend
// on the theme.
QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
  return line;
}

// A row's trailing arrow, drawn in the palette's secondary ink of the moment (so a live switch
// of the theme reaches it), faint while its row is off.
class TrailingArrow : public QWidget {
 public:
  TrailingArrow() {
    setObjectName(QStringLiteral("rowArrow"));
    setFixedSize(24, 24);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QColor ink =
        isEnabled() ? viewstyle::secondaryText(this) : viewstyle::withAlpha(QColor(Qt::gray), 0.3);
    const QSize size(12, 12);
    QPainter p(this);
    // Centres the arrow: (24 - 12) / 2 = 6, so it covers 6 to 18 each way. The empty source
    // rectangle makes Qt use the whole pixmap, whatever its device pixel size.
    p.drawPixmap(QRectF(QPointF(width() - size.width(), height() - size.height()) / 2, size),
                 Symbols::pixmap(QStringLiteral("arrow.up.right"), size, ink, devicePixelRatioF()),
                 QRectF());
  }
};

// A 24 × 24 slot showing either the arrow (0) or a spinner (1).
QStackedWidget* trailingSlot(QWidget* idle) {
  auto* slot = new QStackedWidget;
  slot->setFixedSize(24, 24);
  slot->addWidget(idle);
  auto* spinner = new BusyIndicator(17);
  // The stack stretches its current page over the whole slot, so this box is what keeps the
  // spinner centred instead of stretched.
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(spinner, 0, Qt::AlignCenter);
  slot->addWidget(box);
  return slot;
}

void addDividerWithInset(QVBoxLayout* column) {
  column->addSpacing(20);
  column->addWidget(divider());
  column->addSpacing(20);
}
}  // namespace

SettingsView::SettingsView(AppContext& ctx, QWidget* parent)
    : QWidget(parent),
      m_settings(ctx.service<SettingsManager>()),
      m_userService(ctx.service<UserService>()),
      m_stripe(ctx.service<StripeService>()),
      m_cache(ctx.service<CacheManager>()) {
  setFixedSize(600, 500);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  auto* header = new StyledLabel(QStringLiteral("Settings"), 20, QFont::DemiBold);
  header->setContentsMargins(20, 20, 20, 0);
  page->addWidget(header);
  page->addSpacing(16);
  page->addWidget(divider());

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->viewport()->setAutoFillBackground(false);
  page->addWidget(scroll, 1);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 12, 20, 12);
  column->setSpacing(0);

  column->addWidget(new SectionHeader(QStringLiteral("General")));
  // Each action flips the stored setting and leaves the switch alone; the manager's change signal
  // then sets the switch from the stored value.
  m_haptic = new SmallToggle(
      [this] { m_settings.setHapticFeedbackEnabled(!m_settings.hapticFeedbackEnabled()); });
  m_examples = new SmallToggle([this] { m_settings.setShowExamples(!m_settings.showExamples()); });
  for (SmallToggle* toggle : {m_haptic, m_examples})
    toggle->setOnColor(QApplication::palette().color(QPalette::Highlight));
  column->addWidget(
      new SettingsRow(QStringLiteral("hand.tap.fill"), QStringLiteral("Enable haptic feedback"),
                      QStringLiteral("Feel clicks when adjusting discrete sliders"), m_haptic));
  column->addSpacing(8);
  column->addWidget(new SettingsRow(
      QStringLiteral("photo.on.rectangle"), QStringLiteral("Show examples"),
      QStringLiteral("Display example prompts and outputs when selecting models"), m_examples));
  addDividerWithInset(column);

  column->addWidget(new SectionHeader(QStringLiteral("Subscription")));
  m_manageTrailing = trailingSlot(new TrailingArrow);
  m_manageRow = new SettingsRow(QStringLiteral("creditcard.fill"),
                                QStringLiteral("Manage Subscription"), QString(), m_manageTrailing);
  m_manageRow->setClickable(true);
  connect(m_manageRow, &SettingsRow::clicked, this, &SettingsView::manageSubscription);
  column->addWidget(m_manageRow);
  addDividerWithInset(column);

  column->addWidget(new SectionHeader(QStringLiteral("App")));
  m_versionRow =
      new SettingsRow(QStringLiteral("info.circle"), QStringLiteral("Version"), versionText());
  column->addWidget(m_versionRow);
  column->addSpacing(8);
  m_updatesRow =
      new SettingsRow(QStringLiteral("arrow.down.circle"), QStringLiteral("Check for Updates"),
                      QStringLiteral("Check if a new version is available"), new TrailingArrow);
  m_updatesRow->setClickable(true);
  m_updatesRow->setSubtitleWraps(true);
  // There is no action yet, so the row starts disabled although m_canCheckForUpdates starts true.
  m_updatesRow->setEnabled(false);
  // The members are read at the time of the press, so an action set or replaced after construction
  // is the one that runs.
  connect(m_updatesRow, &SettingsRow::clicked, this, [this] {
    if (m_checkForUpdates && m_canCheckForUpdates) m_checkForUpdates();
  });
  column->addWidget(m_updatesRow);
  column->addSpacing(8);
  // The idle page is an empty widget, so no arrow shows, but the slot keeps its 24 pixels and the
  // text does not shift when the spinner appears.
  m_cacheTrailing = trailingSlot(new QWidget);
  m_cacheRow = new SettingsRow(QStringLiteral("trash"), QStringLiteral("Clear Image Cache"),
                               QString(), m_cacheTrailing);
  m_cacheRow->setClickable(true);
  connect(m_cacheRow, &SettingsRow::clicked, this, &SettingsView::clearImageCache);
  column->addWidget(m_cacheRow);
  column->addStretch();

  // Escape and Ctrl+W close the settings window, as they close every dialog-like window.
  for (const QKeySequence& keys :
       {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    auto* shortcut = new QShortcut(keys, this);
    // With the window context the keys work wherever the focus is within the page's window.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { window()->close(); });
  }

  m_clearedReset.setSingleShot(true);
  m_clearedReset.setInterval(3000);
  connect(&m_clearedReset, &QTimer::timeout, this, [this] {
    m_isCacheCleared = false;
    refreshCacheRow();
  });

  connect(&m_userService, &UserService::subscriptionInfoChanged, this,
          &SettingsView::refreshManageRow);
  connect(&m_settings, &SettingsManager::hapticFeedbackEnabledChanged, this,
          &SettingsView::refreshSwitches);
  connect(&m_settings, &SettingsManager::showExamplesChanged, this, &SettingsView::refreshSwitches);
  // The signals above report only later changes, so the first state is drawn here, once all the
  // widgets exist. The cache row reads "Calculating..." until showEvent measures the size.
  refreshSwitches();
  refreshManageRow();
  refreshCacheRow();
}

QString SettingsView::versionText() {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}

// Tests only that an identifier is present, not what it contains.
bool SettingsView::hasCustomerIdentifier() const {
  return m_userService.subscriptionInfo().stripeCustomerId.has_value();
}

// This setter and setCheckForUpdatesEnabled recompute the same condition, so they may be called in
// either order. An empty function disables the row again.
void SettingsView::setCheckForUpdatesAction(std::function<void()> action) {
  m_checkForUpdates = std::move(action);
  m_updatesRow->setEnabled(m_checkForUpdates && m_canCheckForUpdates);
}

void SettingsView::setCheckForUpdatesEnabled(bool enabled) {
  m_canCheckForUpdates = enabled;
  m_updatesRow->setEnabled(m_checkForUpdates && m_canCheckForUpdates);
}

void SettingsView::setCheckForUpdatesSubtitle(const QString& subtitle) {
  m_updatesRow->setSubtitle(
      subtitle.isEmpty() ? QStringLiteral("Check if a new version is available") : subtitle);
}

// Starts a portal request and returns at once. The first callback ends the loading state and the
// second only records a failure; each redraws the row, so their order does not matter. For
// example, a press after a failure clears the old message and shows the spinner, and a new failure
// puts its own message in the subtitle until the next press.
void SettingsView::manageSubscription() {
  if (!hasCustomerIdentifier() || m_isManageLoading) return;
  m_isManageLoading = true;
  m_manageError.clear();
  refreshManageRow();
  // The page may be destroyed before the service answers, so the callbacks hold a guarded pointer
  // and do nothing once it is null.
  QPointer<SettingsView> self(this);
  m_stripe.openCustomerPortal(
      [self] {
        if (!self) return;
        self->m_isManageLoading = false;
        self->refreshManageRow();
      },
      [self](const std::optional<QString>& failure) {
        if (!self || !failure) return;
        self->m_manageError = *failure;
        self->refreshManageRow();
      });
}

void SettingsView::clearImageCache() {
  if (m_isCacheClearing) return;
  m_isCacheClearing = true;
  // A press during the 3 s cleared look drops that look at once, so the row shows the new run
  // instead of the old result.
  m_isCacheCleared = false;
  refreshCacheRow();
  // The folders are deleted off the main thread, so the window stays responsive; closed
  // meanwhile, the clearing still finishes and its answer goes nowhere.
  m_cache.clearAllInBackground(this, [this] {
    m_isCacheClearing = false;
    m_isCacheCleared = true;
    // Set directly rather than measured again; the next showEvent replaces it with a measured
    // size.
    m_cacheSize = QStringLiteral("0 KB");
    refreshCacheRow();
    // Starting a running timer restarts it. If a second clear ends 2 s after the first, the
    // cleared look still lasts a full 3 s from then.
    m_clearedReset.start();
  });
}

void SettingsView::centerSettingsWindow() {
  QWidget* target = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isWindow() && w->windowTitle() == QLatin1String("Settings")) {
      target = w;
      break;
    }
  }
  // Without a title match, the enclosing window is used only when this page is embedded in one; a
  // page that is itself the window is left where it is.
  if (!target && window() != this) target = window();
  if (!target) return;
  QScreen* screen = target->screen() ? target->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // frameGeometry includes the window's decorations and move places the frame's corner, so the two
  // fit together. A 600 × 530 frame on a 1920 × 1040 available area at the origin lands at (660,
  // 255).
  QRect frame = target->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  target->move(frame.topLeft());
}

// Measures the cache each time the page is shown, so the size follows what was stored since.
// Centring waits 100 ms because the frame's size is not dependable until the window system has put
// the window up; with this page as the receiver, the call is dropped if the page is destroyed
// first.
void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_cacheSize = m_cache.formattedTotalSize();
  refreshCacheRow();
  QTimer::singleShot(100, this, &SettingsView::centerSettingsWindow);
}

void SettingsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The colour is resolved on every paint, so a repaint after a theme change picks up the new one.
  p.fillRect(rect(), SettingsManager::appBackground().resolved(this));
}

void SettingsView::refreshSwitches() {
  m_haptic->setOn(m_settings.hapticFeedbackEnabled());
  m_examples->setOn(m_settings.showExamples());
}

// Picks the subtitle in order: without a customer the hint to subscribe wins, even over a stored
// error; with one, the error comes before the normal text.
void SettingsView::refreshManageRow() {
  const bool customer = hasCustomerIdentifier();
  // A portal that could not be opened says so until the next press.
  if (customer && !m_manageError.isEmpty())
    m_manageRow->setSubtitle(m_manageError);
  else
    m_manageRow->setSubtitle(customer
                                 ? QStringLiteral("Change plan, update payment method, or cancel")
                                 : QStringLiteral("Subscribe first to manage your plan"));
  // Disabling the row also disables its children, which is what makes the trailing arrow draw
  // faint.
  m_manageRow->setEnabled(customer);
  m_manageTrailing->setCurrentIndex(m_isManageLoading ? 1 : 0);
}

// Draws the row from the two flags and the size text. While clearing it shows the trash symbol,
// the old size and the spinner; once done, the check mark and no spinner; when the timer fires,
// the trash symbol again with "(0 KB)".
void SettingsView::refreshCacheRow() {
  m_cacheRow->setIcon(m_isCacheCleared ? QStringLiteral("checkmark") : QStringLiteral("trash"));
  m_cacheRow->setTitle(m_isCacheCleared ? QStringLiteral("Cache Cleared")
                                        : QStringLiteral("Clear Image Cache"));
  m_cacheRow->setSubtitle(m_isCacheCleared ? QStringLiteral("All cached images removed")
                                           : QStringLiteral("Free up disk space (") + m_cacheSize +
                                                 QStringLiteral(")"));
  m_cacheTrailing->setCurrentIndex(m_isCacheClearing ? 1 : 0);
}
