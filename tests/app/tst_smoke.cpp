#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include "AppRunFixture.h"
#include "services/AccountFixture.h"
#include "support/TestEnvironment.h"

// End to end: the real app starts on a display of its own, a new user signs up through the
// loopback pages with a real HTTP client, a second launch hands the callback over, and the
// main window shows the workspace chrome. The screenshot stays in the build folder as an
// artefact (smoke-workspace-light.png, smoke-workspace-dark.png).
class SmokeTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void signUpThroughTheBrowserShowsTheWorkspace_data();
  void signUpThroughTheBrowserShowsTheWorkspace();

 private:
  QProcessEnvironment environmentIn(const QString& root) const;
};

QProcessEnvironment SmokeTest::environmentIn(const QString& root) const {
  QProcessEnvironment env = apprun::environmentIn(root);
  env.insert("PICTAVO_TEST_BROWSER_LOG", root + "/browser.log");
  return env;
}

void SmokeTest::signUpThroughTheBrowserShowsTheWorkspace_data() {
  QTest::addColumn<QString>("theme");
  QTest::addColumn<bool>("onboarded");
  // A new user goes through the plans page and starts with the free credits.
  QTest::newRow("new user") << "light" << false;
  QTest::newRow("returning user, dark") << "dark" << true;
}

void SmokeTest::signUpThroughTheBrowserShowsTheWorkspace() {
  QFETCH(QString, theme);
  QFETCH(bool, onboarded);
  const QString app = apprun::executable();
  if (app.isEmpty()) QSKIP("the pictavo executable is not built");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString root = dir.path();
  QVERIFY(apprun::makeFolders(root));
  {
    QFile conf(root + "/config/Pictavo/Pictavo.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\nhasCompletedOnboarding=" + QByteArray(onboarded ? "true" : "false") +
               "\nappTheme=" + theme.toUtf8() + "\n");
  }
  const QString screenshot = QDir(QCoreApplication::applicationDirPath())
                                 .absoluteFilePath("smoke-workspace-" + theme + ".png");
  QFile::remove(screenshot);

  QProcess first;
  QProcessEnvironment env = environmentIn(root);
  env.insert("PICTAVO_TEST_SIGN_UP", "1");
  env.insert("PICTAVO_SCREENSHOT", screenshot);
  if (!onboarded) env.insert("PICTAVO_TEST_CLICK", "startWithFree");
  first.setProcessEnvironment(env);
  first.setProcessChannelMode(QProcess::MergedChannels);
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) {
    env.insert("QT_QPA_PLATFORM", "offscreen");
    first.setProcessEnvironment(env);
    first.start(app, {});
  } else {
    env.remove("QT_QPA_PLATFORM");
    first.setProcessEnvironment(env);
    first.start(xvfb, {"-a", "-s", "-screen 0 1400x1000x24", app});
  }
  QVERIFY(first.waitForStarted(10000));
  auto killFirst = qScopeGuard([&] {
    if (first.state() != QProcess::NotRunning) {
      first.kill();
      first.waitForFinished(5000);
    }
  });
  QByteArray output;
  auto collect = [&] { output += first.readAll(); };

  // The app opens the sign-up page "in the browser".
  QUrl signUpPage;
  QVERIFY2(waitUntil(
               [&] {
                 collect();
                 QFile log(root + "/browser.log");
                 if (!log.open(QIODevice::ReadOnly)) return false;
                 signUpPage = QUrl(QString::fromUtf8(log.readLine().trimmed()));
                 return signUpPage.isValid();
               },
               30000),
           output.constData());
  QCOMPARE(signUpPage.host(), QStringLiteral("127.0.0.1"));
  QVERIFY(signUpPage.path().contains("signup"));

  // The user fills in the form; the page redirects to the app's callback with the page's state.
  const QString state = accountfixture::stateOf(signUpPage);
  QVERIFY(!state.isEmpty());
  const auto answer = accountfixture::submitOnPage(signUpPage, "smoke@example.com", "Smoke Tester");
  QVERIFY2(answer.location.scheme() == "pictavo", answer.body.constData());
  const QString token = QUrlQuery(answer.location).queryItemValue("token");
  QVERIFY(!token.isEmpty());
  QCOMPARE(accountfixture::stateOf(answer.location), state);

  // The desktop starts a second launch with the link; it hands it over and ends.
  QProcess second;
  QProcessEnvironment secondEnv = environmentIn(root);
  secondEnv.insert("QT_QPA_PLATFORM", "offscreen");
  second.setProcessEnvironment(secondEnv);
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(app, {answer.location.toString(QUrl::FullyEncoded)});
  QVERIFY(second.waitForFinished(20000));
  QCOMPARE(second.exitCode(), 0);

  // The running app signs the user in, shows the workspace with the credits, saves the
  // screenshot and quits.
  QVERIFY2(waitUntil(
               [&] {
                 collect();
                 return first.state() == QProcess::NotRunning;
               },
               40000),
           output.constData());
  collect();
  const QString text = QString::fromUtf8(output);
  QVERIFY2(text.contains("📸 Screenshot saved: " + screenshot + " root=contentView"),
           qPrintable(text));
  QVERIFY2(!text.contains(token), "the sign-in token must never be logged");
  QVERIFY2(!text.contains(state), "the sign-in state must never be logged");
  const QImage image(screenshot);
  QVERIFY(!image.isNull());
  QVERIFY(image.width() >= 900 && image.height() >= 650);
}

QTEST_MAIN(SmokeTest)
#include "tst_smoke.moc"
