/*
 * Drives AuthManager through whole sign-ins: a browser hook records the page address, the tests
 * submit that page's form over HTTP, hand the resulting callback URL to handleURL() and wait for
 * the identity service, keychain, settings and listeners to settle. Except for userName(), the
 * tests build a TestEnvironment first and ask for AuthManager after it, because a stored record is
 * restored when the manager is made. The state in the latest opened address ties a callback to the
 * pending sign-in. Captured log lines show which steps ran and in what order.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

#include "AccountFixture.h"
#include "FailingListenersBackend.h"
#include "platform/Browser.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "services/AuthManager.h"
#include "services/HistoryService.h"
#include "services/Notifications.h"
#include "services/UserService.h"

using namespace accountfixture;
using pictavo::LogCapture;

namespace {

// Turns the callback-based read into a blocking one. A wait that runs out also gives an empty
// optional, so callers can't tell that case from a missing item and poll again where the answer
// may still change.
std::optional<QString> keychainToken() {
  bool done = false;
  std::optional<QString> token;
  platform::Keychain::read(
      AuthManager::tokenAccount, nullptr,
      [&](const std::optional<QString>& secret, const platform::Keychain::Result&) {
        token = secret;
        done = true;
      });
  waitUntil([&] { return done; });
  return token;
}

bool setKeychainToken(const std::optional<QString>& token) {
  bool done = false;
  bool ok = false;
  // Removing an item that is not there counts as success, so init() can clear a keychain that is
  // already empty.
  auto finished = [&](const platform::Keychain::Result& r) {
    ok = r.ok || r.notFound;
    done = true;
  };
  if (token)
    platform::Keychain::write(AuthManager::tokenAccount, *token, nullptr, finished);
  else
    platform::Keychain::remove(AuthManager::tokenAccount, nullptr, finished);
  // A callback that doesn't come in time gives false, whatever ok holds; with both a finished wait
  // and a good result the caller gets true.
  return waitUntil([&] { return done; }) && ok;
}

// A missing key comes back as an empty byte array, which the tests read as no stored account.
// Damaged content is returned as it is.
QByteArray storedRecord() { return QSettings().value(AuthManager::userDefaultsKey).toByteArray(); }

// A callback URL as the sign-in page would build it, with a token of the local identity.
QUrl callbackFor(TestEnvironment& env, const QString& uid, const QString& email,
                 const QString& state) {
  // The token is minted for the same uid and email that the link names. The email is
  // percent-encoded; uid and state go in as given, so they must already be fit for a query.
  const QString token = identity(env).mintToken(uid, email);
  return QUrl("pictavo://auth?token=" + token + "&email=" + QUrl::toPercentEncoding(email) +
              "&uid=" + uid + "&state=" + state);
}

// A record as older versions stored it, with the token beside the account; gives the token.
QString storeOlderRecord(TestEnvironment& env, const QString& uid, const QString& email) {
  // Call this before the environment's first AuthManager::shared(): the tests expect the record to
  // be loaded at once when the manager is made, and a record stored later would miss that restore.
  const QString token = identity(env).mintToken(uid, email);
  QSettings().setValue(AuthManager::userDefaultsKey,
                       QJsonDocument(QJsonObject{{"uid", uid}, {"email", email}, {"token", token}})
                           .toJson(QJsonDocument::Compact));
  return token;
}

}  // namespace

// init() and cleanup() run around each test function and also around each data row, so no row sees
// the pages, hook or token of the row before it.
class TestAuth : public QObject {
  Q_OBJECT
 private:
  // Addresses given to the browser hook, oldest first. The last one is taken as the page whose
  // state is pending.
  QList<QUrl> m_opened;
  // The time useClock() shows to the app. The clock reads this member on each call, so changing it
  // takes effect at once.
  QDateTime m_now;

  // Stops the context's clock at a fixed UTC time. Time then passes just when a test moves m_now,
  // which makes limits such as 5 seconds or 15 minutes exact and free of waiting.
  void useClock(TestEnvironment& env) {
    m_now = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    env.context().setClock([this] { return m_now; });
  }
  // Opens the sign-in page, as the onboarding's button does, so that a callback is expected.
  void startSignIn(bool signUp = false) {
    // A failing QVERIFY returns from this helper alone. The failure is recorded, but the calling
    // test goes on to its next line.
    AuthManager::shared().openAuthPage(signUp);
    QVERIFY(!m_opened.isEmpty());
  }
  // Gives an empty state when no page was opened, since last() must not be called on an empty list
  // and a test may get here after startSignIn() has failed.
  QString pendingState() const { return m_opened.isEmpty() ? QString() : stateOf(m_opened.last()); }
  // Signs up through the local pages and hands the callback to the app.
  QString signUpThroughPages(const QString& email, const QString& name) {
    // Gives the uid named in the callback, or an empty string when the form is not accepted or the
    // subscription doesn't load in time. Callers check for the empty string, as the helper itself
    // records no failure for either case.
    startSignIn(true);
    const HttpResult r = submitOnPage(m_opened.last(), email, name);
    // The callback link is the target of a 303 redirect, so with another status there is no link
    // to hand over.
    if (r.status != 303) return {};
    AuthManager::shared().handleURL(r.location);
    // Waits for the subscription and not just for isAuthenticated(), so that callers start from a
    // finished sign-in with its listeners running.
    if (!waitUntil([&] { return UserService::shared().isSubscriptionLoaded(); })) return {};
    return QUrlQuery(r.location).queryItemValue("uid");
  }

 private slots:
  void init() {
    m_opened.clear();
    // The hook keeps the address instead of starting a browser. Returning true reports that the
    // page opened, without which openAuthPage() expects no callback.
    platform::Browser::setOpenHook([this](const QUrl& url) {
      m_opened.append(url);
      return true;
    });
    // The rows of restoreOutcome() without a keychain item write nothing and count on this
    // removal; a token left from an earlier test would change their result.
    QVERIFY(setKeychainToken(std::nullopt));
  }
  // Takes away the lambda that captures this object, and any hook a test has set in its place,
  // also when the test failed halfway.
  void cleanup() { platform::Browser::setOpenHook({}); }

  void userName_data() {
    QTest::addColumn<QVariant>("displayName");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("name");
    QTest::newRow("display name") << QVariant("Ada L") << "ada@example.com"
                                  << "Ada L";
    QTest::newRow("empty display name") << QVariant("") << "ada@example.com"
                                        << "";
    QTest::newRow("from email") << QVariant() << "ada@example.com"
                                << "ada";
    QTest::newRow("email without at") << QVariant() << "ada"
                                      << "ada";
    QTest::newRow("no email") << QVariant() << ""
                              << "";
  }
  void userName() {
    QFETCH(QVariant, displayName);
    QFETCH(QString, email);
    QFETCH(QString, name);
    User user{"u", email,
              displayName.isValid() ? std::optional<QString>(displayName.toString()) : std::nullopt,
              std::nullopt, "t"};
    QCOMPARE(user.name(), name);
    // The stored record never carries the token and reads back equal otherwise.
    QVERIFY(!user.toRecord().contains("token"));
    auto back = User::fromRecord(user.toRecord());
    QVERIFY(back);
    // The copy read from the record has no token, so it can equal the original just after the
    // original's token is emptied too.
    user.token.clear();
    QCOMPARE(*back, user);
  }

  // The lines of a row are the whole log of the call, in order. The logged address is cut to
  // scheme and host, so session=abc and token=secret must not show up in it. An empty posted
  // column means that no notification goes out.
  void routing_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("posted");
    QTest::newRow("payment success") << "pictavo://payment-success"
                                     << QStringList{"🔗 Processing URL: pictavo://payment-success",
                                                    "✅ Payment success callback received"}
                                     << Notifications::paymentSuccess;
    QTest::newRow("payment cancelled")
        << "pictavo://payment-cancelled?session=abc"
        << QStringList{"🔗 Processing URL: pictavo://payment-cancelled",
                       "❌ Payment cancelled callback received"}
        << Notifications::paymentCancelled;
    QTest::newRow("unknown host") << "pictavo://settings"
                                  << QStringList{"🔗 Processing URL: pictavo://settings",
                                                 "⚠️ Unknown URL host: settings"}
                                  << "";
    // Without the two slashes QUrl takes payment-success as a path, not a host. The host is then
    // missing, the log says nil, and no payment notification is posted.
    QTest::newRow("no host") << "pictavo:payment-success"
                             << QStringList{"🔗 Processing URL: pictavo://",
                                            "⚠️ Unknown URL host: nil"}
                             << "";
    QTest::newRow("web scheme") << "https://example.com/auth?token=secret"
                                << QStringList{"🔗 Processing URL: https://example.com",
                                               "⚠️ Unknown URL scheme: https"}
                                << "";
    QTest::newRow("no scheme") << "payment-success"
                               << QStringList{"🔗 Processing URL: nil",
                                              "⚠️ Unknown URL scheme: nil"}
                               << "";
    // Token, email and uid are all present, so the refusal comes from the missing sign-in and not
    // from the check of the parameters.
    QTest::newRow("auth nobody asked for")
        << "pictavo://auth?token=t&email=e%40x&uid=u"
        << QStringList{"🔗 Processing URL: pictavo://auth",
                       "🔗 Auth callback received: pictavo://auth",
                       "⚠️ Ignoring auth callback: no sign-in is pending"}
        << "";
  }
  void routing() {
    QFETCH(QString, url);
    QFETCH(QStringList, lines);
    QFETCH(QString, posted);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    QSignalSpy spy(&env.context().notifications(), &NotificationCenter::posted);
    // Capturing starts after the environment and the manager exist, so lines logged while they
    // start can't upset the exact comparison below.
    LogCapture log;
    auth.handleURL(QUrl(url));
    // Nothing is waited for after handleURL(), so the log lines and the notification have to be
    // out by the time it returns.
    QCOMPARE(log.lines(), lines);
    QCOMPARE(spy.size(), posted.isEmpty() ? 0 : 1);
    if (!posted.isEmpty()) QCOMPARE(spy.first().first().toString(), posted);
    QVERIFY(!auth.isAuthenticated());
  }

  // A URL counts as a duplicate when it equals the last processed one and comes within 5 seconds
  // of it. An ignored URL doesn't move that reference time; otherwise the call at 6 s would be
  // just 3 s after the last and be ignored as well.
  void duplicateRule() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    useClock(env);
    auto& auth = AuthManager::shared();
    QSignalSpy spy(&env.context().notifications(), &NotificationCenter::posted);
    const QUrl success("pictavo://payment-success");
    const QUrl cancelled("pictavo://payment-cancelled");
    LogCapture log;
    auth.handleURL(success);  // 0 s
    m_now = m_now.addSecs(3);
    auth.handleURL(success);  // 3 s: ignored, and the reference time stays at 0 s
    m_now = m_now.addSecs(3);
    auth.handleURL(success);  // 6 s: processed again
    m_now = m_now.addMSecs(4999);
    auth.handleURL(success);    // just under 5 s later: ignored
    auth.handleURL(cancelled);  // another URL is processed and becomes the reference
    auth.handleURL(success);
    // Four are processed: success at 0 s and at 6 s, then cancelled and the success after it, both
    // at 10.999 s. The two ignored are those at 3 s and at 10.999 s, the latter 4.999 s after its
    // reference.
    QCOMPARE(spy.size(), 4);
    QCOMPARE(log.startingWith("🔄 Ignoring duplicate URL (already processed)").size(), 2);

    // URLs of other schemes take part too.
    log.clear();
    // The clock stands still here. The first call differs from the reference, payment-success, and
    // is processed; the second repeats it 0 ms later and is ignored before its scheme is looked
    // at.
    auth.handleURL(QUrl("https://example.com"));
    auth.handleURL(QUrl("https://example.com"));
    QCOMPARE(log.lines(), (QStringList{"🔗 Processing URL: https://example.com",
                                       "⚠️ Unknown URL scheme: https",
                                       "🔄 Ignoring duplicate URL (already processed)"}));
  }

  void openAuthPage_data() {
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<QString>("path");
    QTest::newRow("sign in") << false << "login";
    QTest::newRow("sign up") << true << "signup";
  }
  void openAuthPage() {
    QFETCH(bool, signUp);
    QFETCH(QString, path);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    LogCapture log;
    auth.openAuthPage(signUp);
    // Built without the state, so the same text serves twice: as it is for the log line, and with
    // the state appended for the address that was opened.
    const QString address =
        env.backend().siteBaseUrl().toString() + path + "/?redirect=pictavo://auth";
    // The state is the page's secret: it is in the address opened, never in the log.
    QCOMPARE(log.lines(), QStringList{"🌐 Opening " + path + " page in browser: " + address});
    QCOMPARE(m_opened.size(), 1);
    const QString state = stateOf(m_opened.first());
    // The pattern is anchored at both ends, so padding or a character that needs escaping in a
    // query fails. 43 characters from an alphabet of 64 hold at most 43 × 6 = 258 bits.
    QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(state).hasMatch());
    QCOMPARE(m_opened.first(), QUrl(address + "&state=" + state));
    // Fetching the opened address shows that the local site serves it, state included, and that it
    // leads to the form that submitOnPage() fills in.
    const HttpResult page = http(m_opened.first());
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("name=\"email\""));
    // Every page gets a state of its own.
    auth.openAuthPage(signUp);
    QCOMPARE(m_opened.size(), 2);
    QVERIFY(stateOf(m_opened.last()) != state);
  }

  void signInEndToEnd() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    LogCapture log;
    // The page is opened before the account exists. Signing up through submitSignIn() opens no
    // page in the app, so this page's state stays the pending one and m_opened.last() still names
    // it.
    startSignIn();
    // The account exists already: sign up once through the page, then sign in with the form.
    QCOMPARE(submitSignIn(env, true, "grace@example.com", "Grace Hopper").status, 303);
    // Signing in needs no name. The display name checked further down therefore comes from the
    // account made at sign-up, not from this form.
    const HttpResult r = submitOnPage(m_opened.last(), "grace@example.com", "");
    QCOMPARE(r.status, 303);
    // Watched from before the callback, so that a short change to signed in and back would be
    // counted too; one single change is expected.
    QSignalSpy authenticated(&auth, &AuthManager::isAuthenticatedChanged);
    auth.handleURL(r.location);
    QVERIFY(!auth.isAuthenticated());  // only once the identity service has accepted the token
    QVERIFY(waitUntil([&] { return UserService::shared().isSubscriptionLoaded(); }));
    const QString uid = QUrlQuery(r.location).queryItemValue("uid");
    QVERIFY(auth.isAuthenticated());
    QCOMPARE(authenticated.size(), 1);
    QCOMPARE(auth.user()->uid, uid);
    QCOMPARE(auth.user()->email, QStringLiteral("grace@example.com"));
    QCOMPARE(auth.user()->displayName, std::optional<QString>("Grace Hopper"));
    QCOMPARE(auth.user()->name(), QStringLiteral("Grace Hopper"));
    // A new account starts with 50 credits, which have arrived through the user document's
    // listener by the time the subscription counts as loaded.
    QCOMPARE(UserService::shared().userCredits(), 50);
    QCOMPARE(env.backend().currentUid(), std::optional<QString>(uid));

    const QStringList expected{"🔗 Processing URL: pictavo://auth",
                               "🔗 Auth callback received: pictavo://auth",
                               "✅ Auth callback handled successfully",
                               "🔐 Processing authentication for: grace@example.com",
                               "✅ User authenticated locally: grace@example.com",
                               "✅ Signed in to Firebase Auth: " + uid,
                               "ℹ️  Firebase Functions will now authenticate automatically",
                               "👂 Starting to listen to user credits for: " + uid};
    const QStringList lines = log.lines();
    qsizetype at = lines.indexOf(expected.first());
    QVERIFY(at >= 0);
    // Each line is searched from the place of the one before it, so other lines may stand in
    // between but the order must hold. A missing line gives -1, which is below at and fails the
    // same check.
    for (const QString& line : expected) {
      const qsizetype next = lines.indexOf(line, at);
      QVERIFY2(next >= at,
               qPrintable("missing or out of order: " + line + "\n" + lines.join('\n')));
      at = next;
    }
    // The token is in the keychain only; neither it nor the state is ever in the log.
    const QString token = QUrlQuery(r.location).queryItemValue("token", QUrl::FullyDecoded);
    const QString state = pendingState();
    QCOMPARE(QUrlQuery(r.location).queryItemValue("state", QUrl::FullyDecoded), state);
    // The keychain is written asynchronously and may lag behind the loaded subscription, so the
    // token is polled for and not compared once.
    QVERIFY(waitUntil([&] { return keychainToken() == token; }));
    QVERIFY(!storedRecord().isEmpty());
    QVERIFY(!storedRecord().contains("token"));
    // The lines are fetched anew, not taken from the earlier copy, so that those logged during the
    // keychain wait are searched as well.
    for (const QString& line : log.lines())
      QVERIFY(!line.contains(token) && !line.contains("token=") && !line.contains(state));

    // The same callback later is no longer expected: the pending sign-in was used up.
    log.clear();
    m_opened.clear();
    // Ten seconds ahead lies beyond the 5 seconds of the duplicate rule. Without that step the
    // same URL would be dropped as a repeat and never reach the check for a pending sign-in.
    env.context().setClock([] { return QDateTime::currentDateTimeUtc().addSecs(10); });
    auth.handleURL(r.location);
    QVERIFY(log.contains("⚠️ Ignoring auth callback: no sign-in is pending"));
  }

  // TOKEN and STATE are placeholders, filled in by the test once the environment and the page
  // exist. An empty displayName marks a refused row. The refused rows carry no state and still
  // expect a message about the parameters, so these must be checked before the state is.
  void authCallbackParameters_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("displayName");
    QTest::newRow("no query") << ""
                              << "❌ No query parameters"
                              << "";
    // A lone question mark makes a query that is present but empty, so the message is about
    // missing parameters and not about a missing query.
    QTest::newRow("empty query") << "?"
                                 << "❌ Missing required auth parameters"
                                 << "";
    QTest::newRow("no email") << "?token=TOKEN&uid=u1"
                              << "❌ Missing required auth parameters"
                              << "";
    QTest::newRow("empty token") << "?token=&email=a%40example.com&uid=u1"
                                 << "❌ Missing required auth parameters"
                                 << "";
    // An item without an equals sign has no value and is treated like a missing uid.
    QTest::newRow("valueless uid") << "?token=TOKEN&email=a%40example.com&uid"
                                   << "❌ Missing required auth parameters"
                                   << "";
    QTest::newRow("plus as blank")
        << "?token=TOKEN&email=a%40example.com&uid=u1&name=Ada+Byron&state=STATE"
        << "✅ Auth callback handled successfully"
        << "Ada Byron";
    // Even an encoded plus ends up as a blank: Ada%2BByron and Ada+Byron give the same name, so a
    // plus can't be kept in a name.
    QTest::newRow("encoded plus as blank")
        << "?token=TOKEN&email=a%40example.com&uid=u1&name=Ada%2BByron&state=STATE"
        << "✅ Auth callback handled successfully"
        << "Ada Byron";
    // Of two items with the same name the later one counts, wherever the others stand, so First is
    // dropped in favour of Second.
    QTest::newRow("later item wins")
        << "?name=First&token=TOKEN&state=STATE&email=a%40example.com&uid=u1&name=Second"
        << "✅ Auth callback handled successfully"
        << "Second";
  }
  void authCallbackParameters() {
    QFETCH(QString, query);
    QFETCH(QString, line);
    QFETCH(QString, displayName);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    startSignIn();
    query.replace("TOKEN", identity(env).mintToken("u1", "a@example.com"));
    query.replace("STATE", pendingState());
    LogCapture log;
    auth.handleURL(QUrl("pictavo://auth" + query));
    QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
    // A refused callback has no later event to wait for. The short wait gives a wrongly started
    // sign-in time to show before the checks run.
    if (displayName.isEmpty()) {
      QTest::qWait(20);
      QVERIFY(!auth.isAuthenticated());
      QVERIFY(storedRecord().isEmpty());
      return;
    }
    QVERIFY(waitUntil([&] { return auth.isAuthenticated(); }));
    QCOMPARE(auth.user()->displayName, std::optional<QString>(displayName));
    QCOMPARE(auth.user()->email, QStringLiteral("a@example.com"));  // percent-decoded
    QCOMPARE(auth.user()->photoURL, std::nullopt);
  }

  // The account is the one the identity service signed in, not the uid the URL names.
  void identityUidWinsOverTheCallback() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    startSignIn();
    // The token is minted for u-real while the link names u-claimed. The state is the pending one,
    // so the link is accepted and the identity service's answer has to settle which account it is.
    const QString token = identity(env).mintToken("u-real", "a@example.com");
    LogCapture log;
    auth.handleURL(QUrl("pictavo://auth?token=" + token +
                        "&email=a%40example.com&uid=u-claimed&state=" + pendingState()));
    QVERIFY(waitUntil([&] { return auth.isAuthenticated(); }));
    QCOMPARE(auth.user()->uid, QStringLiteral("u-real"));
    QCOMPARE(User::fromRecord(storedRecord())->uid, QStringLiteral("u-real"));
    QVERIFY(log.contains("👂 Starting to listen to user credits for: u-real"));
    // The claimed uid must not appear in any line, which would show that a listener or another
    // step had used it before the identity answered.
    QVERIFY(log.lines().filter("u-claimed").isEmpty());
  }

  // A link the app did not expect now is refused, and the sign-in page says why.
  void refusedLinkSaysItExpired_data() {
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("line");
    QTest::newRow("after a restart") << "restart"
                                     << "⚠️ Ignoring auth callback: no sign-in is pending";
    QTest::newRow("after the 15 minutes") << "late"
                                          << "⚠️ Ignoring auth callback: no sign-in is pending";
    QTest::newRow("from an earlier page")
        << "earlier"
        << "⚠️ Ignoring auth callback: it does not belong to the pending sign-in";
  }
  // Each case leaves a different pending sign-in: restart has none, late has one that has run out,
  // and earlier has a newer one with another state. In each the token itself is freshly minted and
  // good.
  void refusedLinkSaysItExpired() {
    QFETCH(QString, when);
    QFETCH(QString, line);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    useClock(env);
    auto& auth = AuthManager::shared();
    QSignalSpy said(&auth, &AuthManager::signInErrorChanged);
    QString state = "state-of-a-page-of-the-last-run";
    if (when != "restart") {
      startSignIn();
      state = pendingState();
    }
    // Exactly 900 seconds is already too late, so the end of the 15 minutes is not part of the
    // allowed time.
    if (when == "late") m_now = m_now.addSecs(15 * 60);
    // The variable state still holds the first page's value. Opening a second page replaces the
    // pending state, so the link meets a pending sign-in that is not its own.
    if (when == "earlier") startSignIn();
    LogCapture log;
    auth.handleURL(callbackFor(env, "u1", "a@example.com", state));
    QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
    QCOMPARE(auth.signInError(), AuthManager::expiredLinkMessage);
    // The spy was set before any page was opened. One signal in all means that opening a page
    // while the message is already empty announces no change.
    QCOMPARE(said.size(), 1);
    // The expected message is there at once, while a sign-in started by mistake would finish
    // later; the wait lets it come to light.
    QTest::qWait(20);
    QVERIFY(!auth.isAuthenticated());
    QCOMPARE(env.backend().currentUid(), std::nullopt);
    // Signing in again clears the message.
    startSignIn();
    QCOMPARE(auth.signInError(), QString());
  }

  // A page elsewhere can mint a link for an account of its choosing; without the state of the
  // page the app opened, that link signs nobody in, and the user's own still does.
  void callbackNeedsThePendingState_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("no state") << "";
    QTest::newRow("a guessed state") << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    QTest::newRow("a prefix of the state") << "PREFIX";
    QTest::newRow("the state with more") << "STATEx";
  }
  void callbackNeedsThePendingState() {
    QFETCH(QString, state);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    QCOMPARE(submitSignIn(env, true, "user@example.com", "User").status, 303);
    startSignIn();
    const QString pending = pendingState();
    // PREFIX becomes the first 20 of the state's 43 characters, and STATEx the whole state with
    // one more. Both must be refused, so the comparison has to cover the full length of either
    // side.
    state.replace("PREFIX", pending.left(20)).replace("STATE", pending);
    // Another process posts the sign-in form with its own account and hands its link over.
    QCOMPARE(submitSignIn(env, true, "mallory@example.com", "Mallory").status, 303);
    // The form is posted with the state under test, so the link carries a token for an existing
    // account and the state is its one flaw.
    const HttpResult forged =
        submitSignIn(env, false, "mallory@example.com", "", "pictavo://auth", state);
    QCOMPARE(forged.status, 303);
    LogCapture log;
    auth.handleURL(forged.location);
    QVERIFY(
        log.contains("⚠️ Ignoring auth callback: it does not belong to the pending sign-in"));
    QTest::qWait(20);
    QVERIFY(!auth.isAuthenticated());
    QCOMPARE(env.backend().currentUid(), std::nullopt);

    // The refused link must not use up the pending sign-in. The page opened at the start is still
    // good, and its own link completes with the original state.
    const HttpResult own = submitOnPage(m_opened.last(), "user@example.com", "");
    auth.handleURL(own.location);
    QVERIFY(waitUntil([&] { return auth.isAuthenticated(); }));
    QCOMPARE(auth.user()->email, QStringLiteral("user@example.com"));
    QCOMPARE(auth.signInError(), QString());
    // The log has been running since before the forged link, so this also covers the start of a
    // sign-in that would have failed later on.
    QVERIFY(!log.contains("🔐 Processing authentication for: mallory@example.com"));
    for (const QString& line : log.lines()) QVERIFY(!line.contains(pending));
  }

  // A browser that cannot be opened is said so on the sign-in page; no callback is expected.
  void browserThatCannotOpen() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    // Returning false reports that the browser did not open. The address is kept all the same,
    // because the test needs the state of this very page for its callback.
    platform::Browser::setOpenHook([this](const QUrl& url) {
      m_opened.append(url);
      return false;
    });
    LogCapture log;
    auth.openAuthPage(false);
    QCOMPARE(auth.signInError(), AuthManager::browserFailedMessage);
    QVERIFY(log.contains("❌ Could not open the browser for the login page"));
    // The state matches the page that was tried, and the link is refused nevertheless: a failed
    // opening leaves no sign-in pending. The message for an expired link then takes the place of
    // the one about the browser.
    auth.handleURL(callbackFor(env, "u1", "a@example.com", pendingState()));
    QVERIFY(log.contains("⚠️ Ignoring auth callback: no sign-in is pending"));
    QCOMPARE(auth.signInError(), AuthManager::expiredLinkMessage);

    // From here on opening succeeds, which clears the message. Nothing is recorded any more, as no
    // callback follows.
    platform::Browser::setOpenHook([](const QUrl&) { return true; });
    auth.openAuthPage(false);
    QCOMPARE(auth.signInError(), QString());
  }

  // Both kinds of refused token meet an app with nobody signed in. The third row has an account
  // already, which must be cleared as well and not come back when its replacement is turned down.
  void refusedTokenLeavesNobodySignedIn_data() {
    QTest::addColumn<bool>("signedInBefore");
    QTest::addColumn<bool>("expired");
    QTest::newRow("forged, first sign-in") << false << false;
    QTest::newRow("expired, first sign-in") << false << true;
    QTest::newRow("forged, replacing an account") << true << false;
  }
  void refusedTokenLeavesNobodySignedIn() {
    QFETCH(bool, signedInBefore);
    QFETCH(bool, expired);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    if (signedInBefore) QVERIFY(!signUpThroughPages("first@example.com", "First").isEmpty());
    startSignIn();
    QString token = identity(env).mintToken("u2", "b@example.com");
    // The expired token ran out 60 seconds ago. The forged one keeps its text up to and including
    // the first dot and gets other text in place of the rest.
    if (expired)
      token = identity(env).mintToken("u2", "b@example.com",
                                      QDateTime::currentDateTimeUtc().addSecs(-60));
    else
      token = token.left(token.indexOf('.') + 1) + "forgedsignature";
    LogCapture log;
    auth.handleURL(QUrl("pictavo://auth?token=" + token +
                        "&email=b%40example.com&uid=u2&state=" + pendingState()));
    // The refusal comes from the identity service after handleURL() has returned, so the failure
    // line is what shows that the answer has arrived.
    QVERIFY(waitUntil(
        [&] { return !log.startingWith("❌ Failed to sign in to Firebase Auth: ").isEmpty(); }));
    QTest::qWait(20);
    QVERIFY(!auth.isAuthenticated());
    QCOMPARE(auth.user(), std::nullopt);
    QVERIFY(storedRecord().isEmpty());
    // The keychain removal is asynchronous too, so the item is read repeatedly until it is gone.
    QVERIFY(waitUntil([] { return !keychainToken().has_value(); }));
    QVERIFY(!UserService::shared().isListening());
    QCOMPARE(UserService::shared().userCredits(), 0);
    QVERIFY(!log.contains("✅ User authenticated locally: b@example.com"));
  }

  void secondAccountReplacesTheFirst() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    auto& users = UserService::shared();
    const QString first = signUpThroughPages("one@example.com", "One");
    QVERIFY(!first.isEmpty());
    // The store's calls give back an error that tests false when all went well, hence the
    // negation.
    QVERIFY(
        !env.backend().store().mergeDocument("users/" + first, {{"credits", credits(0, 0, 999)}}));
    // Seeing 999 shows that the first account's listener is live. As a new account has 50, the
    // later 50 can't be a leftover of the first.
    QVERIFY(waitUntil([&] { return users.userCredits() == 999; }));

    LogCapture log;
    QCOMPARE(submitSignIn(env, true, "two@example.com", "Two").status, 303);
    startSignIn();
    const HttpResult r = submitOnPage(m_opened.last(), "two@example.com", "");
    auth.handleURL(r.location);
    const QString second = QUrlQuery(r.location).queryItemValue("uid");
    // The uid belongs to the condition because the subscription of the first account was loaded
    // already and could satisfy the other half alone, before the replacement is done.
    QVERIFY(waitUntil(
        [&] { return auth.user() && auth.user()->uid == second && users.isSubscriptionLoaded(); }));
    QCOMPARE(users.userCredits(), 50);
    // Both listeners run for the identity's account, the user document's first.
    const QStringList lines = log.lines();
    const qsizetype userStart =
        lines.lastIndexOf("👂 Starting to listen to user credits for: " + second);
    const qsizetype historyStart =
        lines.lastIndexOf("📚 Starting to listen to generation history for: " + second);
    QVERIFY(userStart >= 0 && historyStart > userStart);
    // The first account's listeners stop before anything else, the identity's answer included.
    const qsizetype processing = lines.indexOf("🔐 Processing authentication for: two@example.com");
    const qsizetype stopped = lines.indexOf("🛑 Stopped listening to user credits", processing);
    // The stop line has to be the very next one after the start of processing. Otherwise the first
    // account's data could still arrive while the second is being signed in.
    QVERIFY(processing >= 0 && stopped == processing + 1);
    QVERIFY(stopped < lines.indexOf("✅ Signed in to Firebase Auth: " + second));
  }

  // Sign-out while the identity service is still answering a sign-in: the late answer signs
  // nobody in.
  void signOutBeforeTheIdentityAnswers() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    QCOMPARE(submitSignIn(env, true, "late@example.com", "Late").status, 303);
    startSignIn();
    const HttpResult r = submitOnPage(m_opened.last(), "late@example.com", "");
    LogCapture log;
    auth.handleURL(r.location);
    // Queued behind the sign-in step, so it runs after the identity call and before its answer.
    QTimer::singleShot(0, &auth, [&auth] { auth.logout(); });
    QVERIFY(waitUntil([&] { return log.contains("🚪 User logged out"); }));
    // Leaves time for the late answer of the identity service. Checked right after the logout, the
    // lines below would pass even if that answer then signed the user in.
    QTest::qWait(20);
    // Shows that the sign-in had really begun; without it the test would also pass if the logout
    // had simply come first.
    QVERIFY(log.contains("🔐 Processing authentication for: late@example.com"));
    QVERIFY(!auth.isAuthenticated());
    QVERIFY(storedRecord().isEmpty());
    QVERIFY(!UserService::shared().isListening());
    QCOMPARE(env.backend().currentUid(), std::nullopt);
  }

  void restoreAtNextStart() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const QString uid = signUpThroughPages("restore@example.com", "Re Store");
    QVERIFY(!uid.isEmpty());
    // The subscription may be loaded before the token is in the keychain, and the next launch
    // reads the token from there.
    QVERIFY(waitUntil([] { return keychainToken().has_value(); }));

    // The next launch: a fresh set of services over the same backend and settings.
    LogCapture log;
    // Declared after env and so destroyed before it, while the backend it uses still exists. The
    // services are taken from next by name, so that the restored ones are checked and not those
    // that did the sign-up.
    AppContext next(env.backend());
    auto& auth = next.service<AuthManager>();
    QVERIFY(auth.isAuthenticated());  // at once, before any backend call
    QCOMPARE(auth.user()->uid, uid);
    QCOMPARE(log.lines().filter("User loaded"), QStringList{"✅ User loaded: restore@example.com"});
    QVERIFY(log.startingWith("👂").isEmpty());  // the listeners start in a later step
    QVERIFY(waitUntil([&] { return log.contains("✅ Firebase Auth session restored: " + uid); }));
    QVERIFY(next.service<UserService>().isListening());
    // The 50 credits arrive through the new context's own listener, which shows that it works and
    // not just that it was started.
    QVERIFY(waitUntil([&] { return next.service<UserService>().userCredits() == 50; }));
    // Listeners first, then the identity sign-in.
    const QStringList lines = log.lines();
    QVERIFY(lines.indexOf("👂 Starting to listen to user credits for: " + uid) <
            lines.indexOf("✅ Firebase Auth session restored: " + uid));
  }

  void restoreMigratesAStoredToken() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const QString token = storeOlderRecord(env, "u7", "old@example.com");
    LogCapture log;
    auto& auth = AuthManager::shared();
    QVERIFY(auth.isAuthenticated());
    // The token of the older record is in memory at once, before the keychain has taken it, so
    // nothing is lost while the move is under way.
    QCOMPARE(auth.user()->token, token);
    QVERIFY(waitUntil([&] { return log.contains("✅ Firebase Auth session restored: u7"); }));
    QVERIFY(waitUntil([&] { return !storedRecord().contains("token"); }));
    // Read after the record has lost its token: from that moment the keychain must hold it, or the
    // next launch would have none.
    QCOMPARE(keychainToken(), std::optional<QString>(token));
    QCOMPARE(User::fromRecord(storedRecord())->uid, QStringLiteral("u7"));
  }

  // Signing out while the identity service is still answering a restore: the late answer signs
  // nobody back in.
  void signOutBeforeTheRestoreAnswers() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    storeOlderRecord(env, "u6", "gone@example.com");
    LogCapture log;
    auto& auth = AuthManager::shared();
    QVERIFY(auth.isAuthenticated());
    // Queued behind the restore step, so it runs after the identity call and before its answer.
    QTimer::singleShot(0, &auth, [&auth] { auth.logout(); });
    // The logout is queued and has not run yet, so its closing line is waited for before anything
    // is checked.
    QVERIFY(waitUntil([&] { return log.contains("🚪 User logged out"); }));
    QVERIFY(waitUntil([] { return !keychainToken().has_value(); }));
    QTest::qWait(20);
    const QStringList lines = log.lines();
    const qsizetype started = lines.indexOf("📚 Starting to listen to generation history for: u6");
    // The listeners had started before the logout, which shows that it interrupted a running
    // restore and did not come before it.
    QVERIFY(started >= 0 && started < lines.indexOf("🚪 User logged out"));
    // The lines for a restored session and for a failed restore both contain this text, so the
    // late answer may report neither outcome.
    QVERIFY2(lines.filter("Firebase Auth session").isEmpty(), qPrintable(lines.join('\n')));
    QVERIFY(!auth.isAuthenticated());
    QCOMPARE(auth.user(), std::nullopt);
    QVERIFY(storedRecord().isEmpty());
    QVERIFY(!UserService::shared().isListening());
    QCOMPARE(env.backend().currentUid(), std::nullopt);
  }

  // Signing out before the keychain has taken the migrated token: the record stays removed.
  void logoutDuringTheTokenMigration() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    storeOlderRecord(env, "u9", "mid@example.com");
    auto& auth = AuthManager::shared();
    QVERIFY(auth.isAuthenticated());
    // Nothing is waited for between the manager's creation and this call, so the keychain has had
    // no chance to report the migrated token as written.
    auth.logout();
    // The keychain answers in order: once this read is back, the migration's write has been too.
    QVERIFY(waitUntil([] { return !keychainToken().has_value(); }));
    // Gives the step that follows a finished migration the time to run. If it wrote the record
    // without its token after the logout, the account would be back at the next start.
    QTest::qWait(20);
    QVERIFY(storedRecord().isEmpty());
    QVERIFY(!auth.isAuthenticated());
  }

  // A restore whose identity sign-in fails keeps the user signed in with the listeners running
  // while the identity still keeps its session (offline at launch signs nobody out); one that
  // the identity turns away with no session of its own left ends the session, and the sign-in
  // page says so.
  void restoreOutcome_data() {
    QTest::addColumn<QString>("keychain");    // the stored token: valid, expired or none
    QTest::addColumn<bool>("identityKeeps");  // the identity still keeps the session
    QTest::addColumn<bool>("cannotSave");     // the identity cannot write its session down
    QTest::addColumn<QString>("failure");     // the restore's failure logged, if any
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("expired token, session kept")
        << "expired" << true << false << "The custom token has expired." << true;
    QTest::newRow("no keychain item, session kept")
        << "none" << true << false << "No sign-in token in the keychain" << true;
    // The token is good, but the identity can't store the session it would begin. That is a
    // failure of the service and not a refusal, so the user stays signed in.
    QTest::newRow("identity service failing, session kept")
        << "valid" << true << true << "Cannot keep the signed-in session" << true;
    // A valid token is enough to begin a new session, so nothing fails. In the two rows below
    // failure is empty for another reason: an ended session is logged with a line of its own.
    QTest::newRow("valid token, session gone") << "valid" << false << false << "" << true;
    QTest::newRow("expired token, session gone") << "expired" << false << false << "" << false;
    QTest::newRow("no keychain item, session gone") << "none" << false << false << "" << false;
  }
  void restoreOutcome() {
    QFETCH(QString, keychain);
    QFETCH(bool, identityKeeps);
    QFETCH(bool, cannotSave);
    QFETCH(QString, failure);
    QFETCH(bool, signedIn);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // 40 and 2 add up to the 42 credits awaited below. An account without this document would not
    // show that figure, so it must have come from the listener.
    QVERIFY(!env.backend().store().setDocument("users/u8", {{"credits", credits(40, 0, 2)}}));
    // Signs in at the identity service directly and not through AuthManager, which must not exist
    // before the record and the token are in place.
    if (identityKeeps) QVERIFY(signInIdentity(env, "u8", "x@example.com"));
    if (cannotSave) {
      // A folder where the session file goes: the identity can keep nothing new.
      const QString session = env.dataFolder() + "/identity-session.json";
      // The removal must succeed, so cannotSave needs the session file that signInIdentity()
      // leaves behind and works just with identityKeeps set.
      QVERIFY(QFile::remove(session) && QDir().mkdir(session));
    }
    // A valid token has 600 seconds left and the expired one ran out 5 seconds ago. For a row
    // without a keychain item the value is not used.
    const QDateTime expiry =
        QDateTime::currentDateTimeUtc().addSecs(keychain == "valid" ? 600 : -5);
    if (keychain != "none")
      QVERIFY(setKeychainToken(identity(env).mintToken("u8", "x@example.com", expiry)));
    // A record in the present form, without a token. It must be stored before the next shared()
    // call, which makes the manager and starts the restore.
    QSettings().setValue(AuthManager::userDefaultsKey,
                         QByteArray(R"({"uid":"u8","email":"x@example.com"})"));
    LogCapture log;
    auto& auth = AuthManager::shared();
    QVERIFY(auth.isAuthenticated());  // at once, as stored
    auto& user = UserService::shared();
    if (signedIn) {
      // Credits arrive: the listeners hold, also those the backend refused before the identity
      // took the session back.
      QVERIFY2(waitUntil([&] { return user.userCredits() == 42; }),
               qPrintable(log.lines().join('\n')));
      QVERIFY(auth.isAuthenticated());
      QVERIFY(!storedRecord().isEmpty());
      QCOMPARE(auth.signInError(), QString());
      if (failure.isEmpty()) {
        QVERIFY(log.contains("✅ Firebase Auth session restored: u8"));
      } else {
        QVERIFY2(log.contains("⚠️ Failed to restore Firebase Auth session: " + failure),
                 qPrintable(log.lines().join('\n')));
        QVERIFY(log.contains(
            "ℹ️  Firestore listener still active, but Firebase Functions may not work"));
      }
      return;
    }
    QVERIFY2(waitUntil([&] { return !auth.isAuthenticated(); }),
             qPrintable(log.lines().join('\n')));
    QCOMPARE(auth.user(), std::nullopt);
    QCOMPARE(auth.signInError(), AuthManager::sessionEndedMessage);
    QVERIFY(storedRecord().isEmpty());
    QVERIFY(waitUntil([] { return !keychainToken().has_value(); }));
    QVERIFY(!user.isListening());
    QVERIFY(log.contains("🚪 User logged out"));
    // A refused sign-in and refused listeners can both report that the session is gone; it must be
    // ended and logged a single time.
    QCOMPARE(log.startingWith("⚠️ The saved session has ended: ").size(), 1);
    // The failure line is kept for sessions that go on, so a session that has ended must not log
    // it as well.
    QVERIFY(log.startingWith("⚠️ Failed to restore Firebase Auth session").isEmpty());
    // The next sign-in that opens its page takes the message away.
    startSignIn();
    QCOMPARE(auth.signInError(), QString());
  }

  // A listener the backend refuses for this session ends it; one whose service only failed to
  // answer leaves the user signed in, and its next snapshots still come.
  void refusedListenerEndsTheSession_data() {
    // The ends column divides the causes: a revoked session, permission-denied and unauthenticated
    // end it, while unavailable and deadline-exceeded say nothing about the user's rights and
    // leave it running.
    QTest::addColumn<QString>("cause");  // "revoked": the identity no longer keeps the session
    QTest::addColumn<QString>("listener");
    QTest::addColumn<bool>("ends");
    QTest::newRow("revoked, user document") << "revoked"
                                            << "users/" << true;
    QTest::newRow("revoked, history") << "revoked"
                                      << "history" << true;
    QTest::newRow("permission denied, history") << "permission-denied"
                                                << "history" << true;
    QTest::newRow("unauthenticated, user document") << "unauthenticated"
                                                    << "users/" << true;
    QTest::newRow("unavailable, user document") << "unavailable"
                                                << "users/" << false;
    QTest::newRow("unavailable, history") << "unavailable"
                                          << "history" << false;
    QTest::newRow("deadline exceeded, history") << "deadline-exceeded"
                                                << "history" << false;
  }
  void refusedListenerEndsTheSession() {
    QFETCH(QString, cause);
    QFETCH(QString, listener);
    QFETCH(bool, ends);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    FailingListenersBackend failing(env.backend());
    // As the newest context this is the current one, so the shared() calls in signUpThroughPages()
    // reach the same services as ctx.service(). It is declared after the backend wrapper it uses
    // and is therefore destroyed first.
    AppContext ctx(failing);
    auto& auth = ctx.service<AuthManager>();
    const QString uid = signUpThroughPages("gone@example.com", "Gone");
    QVERIFY(!uid.isEmpty());
    // The path of the listener under test: the user's document itself, or the generations below
    // it. Just history is compared; the text users/ of the other rows is a label.
    const QString prefix = listener == "history" ? "users/" + uid + "/generations" : "users/" + uid;
    LogCapture log;
    if (cause == "revoked") {
      // The identity ends the session behind the app's back; the next change is refused.
      QVERIFY(!identity(env).signOut());
      // The change goes where the listener under test is looking: a new generation for the
      // history, a new field value for the user document.
      const QVariantMap change =
          listener == "history"
              ? QVariantMap{{"status", "completed"},
                            {"prompt", "a lake"},
                            {"generatedAt",
                             backend::timestampValue(QDateTime::currentDateTimeUtc())}}
              : QVariantMap{{"totalGenerations", qint64(3)}};
      QVERIFY(!env.backend().store().setDocument(
          listener == "history" ? prefix + "/00000000-0000-4000-8000-000000000001" : prefix,
          change));
    } else {
      // The cause is passed on as the error's code, so the name in the data row is exactly what
      // the app has to judge.
      failing.failListeners(prefix, backend::Error{cause, "The listener failed", {}});
    }
    // The credits are written after the failure. A total of 7 can therefore reach the app just
    // through a listener that is still alive or was started again.
    if (!ends) {
      // Later changes still arrive: the user stays signed in with live listeners.
      QVERIFY(!env.backend().store().setDocument("users/" + uid, {{"credits", credits(7, 0, 0)}}));
      QVERIFY(waitUntil([&] { return ctx.service<UserService>().userCredits() == 7; }));
      QVERIFY(auth.isAuthenticated());
      QCOMPARE(auth.signInError(), QString());
      QVERIFY(!storedRecord().isEmpty());
      return;
    }
    QVERIFY2(waitUntil([&] { return !auth.isAuthenticated(); }),
             qPrintable(log.lines().join('\n')));
    QCOMPARE(auth.signInError(), AuthManager::sessionEndedMessage);
    QVERIFY(storedRecord().isEmpty());
    QVERIFY(!ctx.service<UserService>().isListening());
    QCOMPARE(ctx.service<UserService>().userCredits(), 0);
    // Some of these rows fail a listener while the identity still has its session, so ending the
    // session in the app must sign out there as well.
    QCOMPARE(env.backend().currentUid(), std::nullopt);
    QCOMPARE(log.startingWith("⚠️ The saved session has ended: ").size(), 1);
  }

  // The damaged-store dialog's advice: the store's files move away and the app starts again on
  // a new store, which holds no account. The user lands on the sign-in page, told the session
  // has ended, whether the sign-in token is still good or only the identity's session is kept.
  void movedStoreEndsTheSessionWithAWord_data() {
    QTest::addColumn<bool>("tokenExpired");
    QTest::newRow("within the token's hour") << false;
    QTest::newRow("past the token's hour") << true;
  }
  void movedStoreEndsTheSessionWithAWord() {
    QFETCH(bool, tokenExpired);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const QString uid = signUpThroughPages("moved@example.com", "Moved");
    QVERIFY(!uid.isEmpty());
    // The sign-up's own keychain write has to be finished first. Coming later, it could replace
    // the expired token that is set next.
    QVERIFY(waitUntil([] { return keychainToken().has_value(); }));
    if (tokenExpired)
      QVERIFY(setKeychainToken(identity(env).mintToken(
          uid, "moved@example.com", QDateTime::currentDateTimeUtc().addSecs(-5))));
    const QString data = env.dataFolder();
    const QString kept = env.scratchFolder() + "/kept";
    QVERIFY2(env.restartBackend([&] {
      QDir().mkpath(kept);
      // The pattern ends in a star to take along the side files that SQLite may keep next to a
      // database. Left behind, they would lie beside a new database they don't belong to.
      for (const QString& name : QDir(data).entryList({"documents.sqlite*"}, QDir::Files))
        QFile::rename(data + "/" + name, kept + "/" + name);
    }),
             qPrintable(env.errorText()));
    // The result of rename() is not looked at in the loop, so this check is what shows that the
    // old store has really moved.
    QVERIFY(QFileInfo::exists(kept + "/documents.sqlite"));

    LogCapture log;
    auto& auth = env.context().service<AuthManager>();
    QVERIFY2(waitUntil([&] { return !auth.isAuthenticated(); }),
             qPrintable(log.lines().join('\n')));
    QCOMPARE(auth.signInError(), AuthManager::sessionEndedMessage);
    QVERIFY(storedRecord().isEmpty());
    QVERIFY(!env.context().service<UserService>().isListening());
    QCOMPARE(env.backend().currentUid(), std::nullopt);
  }

  // The records fail at three levels: text that is no JSON, a missing field, and a field of the
  // wrong type. Each has to end as signed out.
  void unreadableRecordMeansSignedOut_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("not json") << QByteArray("uid=u1");
    QTest::newRow("no email") << QByteArray(R"({"uid":"u1"})");
    QTest::newRow("uid not text") << QByteArray(R"({"uid":1,"email":"a@b"})");
  }
  void unreadableRecordMeansSignedOut() {
    QFETCH(QByteArray, record);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QSettings().setValue(AuthManager::userDefaultsKey, record);
    LogCapture log;
    QVERIFY(!AuthManager::shared().isAuthenticated());
    // A restore would go on in later steps, so the log is compared after a pause and not straight
    // after the manager is made.
    QTest::qWait(20);
    // The pattern matches the lines for a loaded user, the identity sign-in and the listeners; an
    // empty result means that none of these steps began.
    QCOMPARE(log.lines().filter(QRegularExpression("User|Firebase|listen")), QStringList());
    QCOMPARE(storedRecord(), record);  // left untouched
  }

  void logout() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& auth = AuthManager::shared();
    QVERIFY(!signUpThroughPages("bye@example.com", "Bye").isEmpty());
    QVERIFY(waitUntil([] { return keychainToken().has_value(); }));
    LogCapture log;
    auth.logout();
    // These checks follow the logout without a wait: account, record, credits, listeners and
    // backend session must be cleared before it returns. The keychain item alone is polled for.
    QVERIFY(!auth.isAuthenticated());
    QCOMPARE(auth.user(), std::nullopt);
    QVERIFY(storedRecord().isEmpty());
    QCOMPARE(UserService::shared().userCredits(), 0);
    QVERIFY(!UserService::shared().isListening());
    QCOMPARE(env.backend().currentUid(), std::nullopt);
    QVERIFY(waitUntil([] { return !keychainToken().has_value(); }));
    QCOMPARE(log.startingWith("✅ Signed out from Firebase Auth").size(), 1);
    // Read after the keychain item has gone, so the removal may add no line of its own behind the
    // closing one.
    QCOMPARE(log.lines().last(), QStringLiteral("🚪 User logged out"));
    // Signing out again still does every step.
    log.clear();
    // Nobody is signed in by now. A logout that returned early would leave the cleared log empty,
    // and last() needs at least one line.
    auth.logout();
    QCOMPARE(log.lines().last(), QStringLiteral("🚪 User logged out"));
    QVERIFY(log.contains("🛑 Stopped listening to user credits"));
  }
};

// The generated main() makes the application object whose event loop the timers, sockets and waits
// of these tests need.
QTEST_MAIN(TestAuth)
#include "tst_auth.moc"
