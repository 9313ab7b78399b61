/*
 * Checks that the permissions page and the screen capture service follow the kind of permission
 * the desktop offers. An override picks the kind, so one machine can play X11, Wayland or a
 * session without capture. It must be set before the page or service makes its check, and results
 * then arrive through the event loop.
 */
#include <QTest>

#include "platform/ScreenCapturePermission.h"
#include "services/PlansService.h"
#include "services/ScreenCaptureService.h"
#include "support/TestEnvironment.h"
#include "views/onboarding/OnboardingPermissionsView.h"
#include "views/onboarding/PermissionCard.h"

namespace permission = platform::ScreenCapturePermission;
// Lets QTest carry the enum in a data column and fetch it again.
Q_DECLARE_METATYPE(permission::Kind)

class TestPermissions : public QObject {
  Q_OBJECT
 private slots:
  // QTest calls this after every row, even a failed one, so the global override never reaches the
  // next test.
  void cleanup() { permission::setKindOverride(std::nullopt); }

  void pageFollowsTheDesktop_data() {
    QTest::addColumn<permission::Kind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("note");
    QTest::newRow("X11") << permission::Kind::notNeeded << "Continue"
                         << "";
    QTest::newRow("Wayland with portal") << permission::Kind::askedAtEachCapture << "Continue"
                                         << "Your desktop asks for permission at each capture.";
    QTest::newRow("no capture") << permission::Kind::unavailable << "Allow Screen Recording"
                                << "This desktop session offers no screen capture.";
  }

  void pageFollowsTheDesktop() {
    QFETCH(permission::Kind, kind);
    QFETCH(QString, title);
    QFETCH(QString, note);
    permission::setKindOverride(kind);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    int completions = 0;
    OnboardingPermissionsView page(env.context().service<PlansService>(), [&] { ++completions; });
    // The fresh service reads as not granted until the first check.
    QCOMPARE(page.primaryButtonTitle(), QStringLiteral("Allow Screen Recording"));
    page.show();
    // This flag turns true for every kind, even where capture is unavailable, so it marks the end
    // of the first check; title and note are compared only after that.
    QVERIFY(waitUntil([&] { return page.hasAccessibilityPermission(); }));
    QCOMPARE(page.primaryButtonTitle(), title);
    QVERIFY(page.screenRecordingCard()->description().startsWith(
        "Capture your screen to transform screenshots into AI-generated images."));
    QVERIFY(page.screenRecordingCard()->description().endsWith(note));

    // A request runs one at a time and ends with the flag down, whatever its outcome.
    page.requestScreenRecording();
    QVERIFY(page.isRequestingPermission());
    page.requestScreenRecording();
    QVERIFY(waitUntil([&] { return !page.isRequestingPermission(); }));
    QCOMPARE(page.screenCaptureService().hasPermission(), kind != permission::Kind::unavailable);
    page.primaryAction();
    // "Continue" completes onboarding within the call; under the other title the same button must
    // not complete it.
    QCOMPARE(completions, title == "Continue" ? 1 : 0);
  }

  void serviceStartsUngranted() {
    permission::setKindOverride(permission::Kind::unavailable);
    ScreenCaptureService service;
    QVERIFY(!service.hasPermission());
    QVERIFY(!service.isCapturing());
    // An optional keeps "not answered yet" apart from an answer of false.
    std::optional<bool> outcome;
    service.requestPermission([&](bool granted) { outcome = granted; });
    QVERIFY(!outcome);  // never inside the call
    QVERIFY(waitUntil([&] { return outcome.has_value(); }));
    QCOMPARE(*outcome, false);
    // The kind changes under a living service, so the second request must check afresh instead of
    // repeating the earlier refusal.
    permission::setKindOverride(permission::Kind::notNeeded);
    outcome.reset();
    service.requestPermission([&](bool granted) { outcome = granted; });
    QVERIFY(waitUntil([&] { return outcome.has_value(); }));
    QVERIFY(*outcome);
    QVERIFY(service.hasPermission());
  }
};

QTEST_MAIN(TestPermissions)
#include "tst_permissions.moc"
