/*
 * Builds the permissions page and keeps its two cards and primary button in line with the
 * permission state. The screen state lives in the page's own ScreenCaptureService, while the
 * accessibility state is a plain flag. Checks on first show and on return to the application, as
 * well as the user's requests, update these, and refresh() then copies them to the widgets. The
 * primary button walks through whatever is still missing and calls the completion callback once
 * both are held.
 */
#include "views/onboarding/OnboardingPermissionsView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/ScreenCapturePermission.h"
#include "platform/Symbols.h"
#include "services/PlansService.h"
#include "services/ScreenCaptureService.h"
#include "views/common/PaintedButton.h"
#include "views/onboarding/PermissionCard.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"

namespace permission = platform::ScreenCapturePermission;

namespace {
QString screenRecordingDescription() {
  QString text =
      QStringLiteral("Capture your screen to transform screenshots into AI-generated images.");
  // The note depends on the kind of permission reported; an empty one adds nothing, not even the
  // joining space.
  const QString note = permission::note(permission::kind());
  if (!note.isEmpty()) text += QLatin1Char(' ') + note;
  return text;
}
}  // namespace

OnboardingPermissionsView::OnboardingPermissionsView(PlansService& plansService,
                                                     std::function<void()> onComplete,
                                                     QWidget* parent)
    : QWidget(parent),
      m_screenCaptureService(std::make_unique<ScreenCaptureService>()),
      m_plansService(plansService),
      m_onComplete(std::move(onComplete)) {
  auto* halves = new QHBoxLayout(this);
  halves->setContentsMargins(0, 0, 0, 0);
  halves->setSpacing(0);

  auto* left = new QWidget;
  auto* column = new QVBoxLayout(left);
  column->setSpacing(0);
  column->addStretch(1);
  column->addWidget(new StyledLabel(QStringLiteral("Let's get you set up"), 30, QFont::Medium), 0,
                    Qt::AlignHCenter);
  column->addSpacing(32);
  auto* cards = new QWidget;
  cards->setFixedWidth(380);
  auto* cardColumn = new QVBoxLayout(cards);
  cardColumn->setContentsMargins(0, 0, 0, 0);
  cardColumn->setSpacing(12);
  // Each card calls the same request method that primaryAction() uses, so the card and the primary
  // button share one path and one busy flag.
  m_screenCard = new PermissionCard(
      QStringLiteral("rectangle.dashed.badge.record"), QStringLiteral("Screen Recording"),
      screenRecordingDescription(), [this] { requestScreenRecording(); });
  m_keyboardCard = new PermissionCard(
      QStringLiteral("keyboard"), QStringLiteral("Accessibility"),
      QStringLiteral("Use global keyboard shortcut (Ctrl+Shift+X) to open floating panel from "
                     "anywhere."),
      [this] { requestAccessibility(); });
  cardColumn->addWidget(m_screenCard);
  cardColumn->addWidget(m_keyboardCard);
  column->addWidget(cards, 0, Qt::AlignHCenter);
  column->addSpacing(40);
  // Created without a title; the refresh() at the end of the constructor sets it from the current
  // state.
  m_primary = new PaintedButton(QString());
  m_primary->setTitleFont(viewstyle::systemFont(15, QFont::Medium));
  m_primary->setFill(Qt::black);
  m_primary->setTextColor(Qt::white);
  m_primary->setCornerRadius(10);
  m_primary->setFixedSize(380, 48);
  m_primary->setBusyKeepsTitle(true);
  connect(m_primary, &QAbstractButton::clicked, this, &OnboardingPermissionsView::primaryAction);
  column->addWidget(m_primary, 0, Qt::AlignHCenter);
  column->addStretch(1);
  halves->addWidget(left, 1);

  auto* right = new QWidget;
  right->setObjectName(QStringLiteral("tutorialPanel"));
  auto* panel = new QVBoxLayout(right);
  panel->setSpacing(16);
  panel->addStretch();
  auto* play = new QLabel;
  play->setPixmap(Symbols::pixmap(QStringLiteral("play.circle.fill"), QSize(72, 72),
                                  viewstyle::withAlpha(viewstyle::secondaryText(this), 0.3),
                                  devicePixelRatioF()));
  panel->addWidget(play, 0, Qt::AlignHCenter);
  panel->addWidget(new StyledLabel(QStringLiteral("Tutorial Video"), 17, QFont::Medium,
                                   StyledLabel::Tone::secondary),
                   0, Qt::AlignHCenter);
  auto* how = new StyledLabel(QStringLiteral("How to enable permissions"), 14, QFont::Normal,
                              StyledLabel::Tone::secondary);
  how->setToneAlpha(0.7);
  panel->addWidget(how, 0, Qt::AlignHCenter);
  panel->addStretch();
  halves->addWidget(right, 1);

  // Because of this connection, code that calls setHasPermission() need not refresh the page
  // itself when the value changes.
  connect(m_screenCaptureService.get(), &ScreenCaptureService::hasPermissionChanged, this,
          &OnboardingPermissionsView::refresh);
  // The permission may have been changed outside the application, so it is read again each time
  // the application becomes active.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refreshPermissions();
          });
  refresh();
}

// Defined here, where ScreenCaptureService is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
OnboardingPermissionsView::~OnboardingPermissionsView() = default;

// Tests the permissions in the same order as primaryAction(). The two must change together, or the
// button would name one step and perform another.
QString OnboardingPermissionsView::primaryButtonTitle() const {
  if (!m_screenCaptureService->hasPermission()) return QStringLiteral("Allow Screen Recording");
  if (!m_hasAccessibilityPermission) return QStringLiteral("Allow Accessibility");
  return QStringLiteral("Continue");
}

// Queued, so the work runs from the event loop after the caller has returned, for instance once
// showEvent() is over. With the page as context object, Qt drops the call if the page is destroyed
// first.
void OnboardingPermissionsView::checkPermissions() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_screenCaptureService->setHasPermission(permission::preflight());
        m_hasAccessibilityPermission = isProcessTrusted();
        // Needed even though the service signals its changes: the accessibility flag has no signal
        // of its own.
        refresh();
        m_plansService.fetchPlans();
      },
      Qt::QueuedConnection);
}

// The screen check is queued and reaches the widgets through hasPermissionChanged, while the
// accessibility flag is read at once and needs the direct refresh() below.
void OnboardingPermissionsView::refreshPermissions() {
  QMetaObject::invokeMethod(
      this, [this] { m_screenCaptureService->setHasPermission(permission::preflight()); },
      Qt::QueuedConnection);
  m_hasAccessibilityPermission = isProcessTrusted();
  refresh();
}

void OnboardingPermissionsView::requestScreenRecording() {
  if (m_isRequestingPermission) return;
  // Set before the request starts, so that even a callback run at once clears the flag after it
  // was set and the button does not stay busy.
  m_isRequestingPermission = true;
  refresh();
  // The callback's own result is ignored; the permission is read again through preflight(), the
  // same source the other checks use.
  m_screenCaptureService->requestPermission([this](bool) {
    // The service is the page's own, so this runs only while the page lives.
    m_screenCaptureService->setHasPermission(permission::preflight());
    m_isRequestingPermission = false;
    refresh();
  });
}

void OnboardingPermissionsView::requestAccessibility() {
  // Nothing to ask the desktop for; look again in case that changed.
  m_hasAccessibilityPermission = isProcessTrusted();
  refresh();
}

// Handles one missing permission per press. With both missing, the first press requests screen
// recording; accessibility is reached only on a later press, once the screen permission is held.
// An empty completion callback is allowed and does nothing.
void OnboardingPermissionsView::primaryAction() {
  if (!m_screenCaptureService->hasPermission()) {
    requestScreenRecording();
  } else if (!m_hasAccessibilityPermission) {
    requestAccessibility();
  } else if (m_onComplete) {
    m_onComplete();
  }
}

// The single place where state reaches the widgets. It changes no state, so it can be called after
// any update, however often.
void OnboardingPermissionsView::refresh() {
  m_screenCard->setEnabledState(m_screenCaptureService->hasPermission());
  m_keyboardCard->setEnabledState(m_hasAccessibilityPermission);
  m_primary->setText(primaryButtonTitle());
  m_primary->setBusy(m_isRequestingPermission);
  m_primary->update();
}

void OnboardingPermissionsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget can be shown many times; the full check, with its plans fetch, runs for the first
  // show only.
  if (m_checked) return;
  m_checked = true;
  checkPermissions();
}

void OnboardingPermissionsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Splits the page as the two equal layout stretches do. An odd pixel goes to the right half: a
  // width of 801 gives 400 and 401.
  const int half = width() / 2;
  p.fillRect(QRect(0, 0, half, height()), palette().color(QPalette::Window));
  // The separator colour (about a tenth of the text colour), at 0.1.
  const QColor separator = viewstyle::withAlpha(viewstyle::primaryText(this), 0.1);
  p.fillRect(QRect(half, 0, width() - half, height()), viewstyle::withAlpha(separator, 0.1));
}
