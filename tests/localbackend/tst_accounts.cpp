/*
 * Drives accounts and payments of the local backend from outside: sign-in tokens and the stored
 * session, the sign-up and sign-in pages, and the checkout and portal pages. A typical run posts
 * the sign-up form, takes the uid from the redirect, signs that identity in, asks a callable
 * function for a page address and posts actions to that page with the session from its query. The
 * order matters: a checkout needs a signed-in caller, and a portal needs a customer, which a paid
 * checkout creates. Results are then read from the document store, not only from the pages.
 */
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include "backend/Value.h"
#include "localbackend/LocalWebPages.h"
#include "platform/Log.h"
#include "services/AccountFixture.h"

using namespace accountfixture;

namespace {

// Turns the callback of a callable function into a plain return value by waiting for it. No error
// means success, hence the many checks of the form !callFunction(...). The answer is written only
// when data came, so after a failed call it still holds what an earlier call left there. A call
// that is never answered comes back as an error with the code "timeout", which tests that expect a
// refusal tell apart by its code.
std::optional<backend::Error> callFunction(TestEnvironment& env, const QString& name,
                                           const std::optional<QVariantMap>& payload,
                                           QVariantMap* answer) {
  bool done = false;
  std::optional<backend::Error> failure;
  env.backend()
      .functions("us-central1")
      ->call(name, payload, nullptr,
             [&](const std::optional<QVariant>& data, const std::optional<backend::Error>& error) {
               failure = error;
               if (data && answer) *answer = data->toMap();
               done = true;
             });
  if (!waitUntil([&] { return done; })) return backend::Error{"timeout", "no answer", {}};
  return failure;
}

// Creates the account through the real page and then signs it in, as the callable functions act
// for the current user. The uid is empty when the redirect carried none or when signing in failed,
// so callers must check it before they build a document path from it.
QString signUpAndSignIn(TestEnvironment& env, const QString& email) {
  const HttpResult r = submitSignIn(env, true, email, "Tester");
  const QString uid = QUrlQuery(r.location).queryItemValue("uid");
  if (uid.isEmpty() || !signInIdentity(env, uid, email)) return {};
  return uid;
}

}  // namespace

class TestAccounts : public QObject {
  Q_OBJECT
 private slots:
  void signingKeyIsPrivate() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QFile key(env.dataFolder() + "/identity.key");
    QVERIFY(key.exists());
    // Qt reports the rights of the current user beside those of the owner, so the user bits are
    // masked out first. What is left has to be exactly read and write for the owner; a single bit
    // for the group, for others or for execution fails the comparison.
    QCOMPARE(key.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(key.size(), 32);
  }

  void tokens_data() {
    QTest::addColumn<QString>("mutation");
    QTest::addColumn<QString>("message");
    QTest::newRow("valid") << "none"
                           << "";
    QTest::newRow("expired") << "expired"
                             << "The custom token has expired.";
    QTest::newRow("forged signature") << "signature"
                                      << "The custom token's signature is invalid.";
    QTest::newRow("changed claims") << "claims"
                                    << "The custom token's signature is invalid.";
    QTest::newRow("other key") << "otherKey"
                               << "The custom token's signature is invalid.";
    QTest::newRow("garbage") << "garbage"
                             << "The custom token is malformed.";
    QTest::newRow("empty") << "empty"
                           << "The custom token is malformed.";
  }
  // Each row spoils a good token in one way and names the message it must lead to. A row without a
  // message expects the sign-in to succeed.
  void tokens() {
    QFETCH(QString, mutation);
    QFETCH(QString, message);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    auto& id = identity(env);
    QString token = id.mintToken("u1", "ada@example.com");
    if (mutation == "expired") {
      // Properly signed, but its time ran out a second ago, so only the expiry check can refuse
      // it.
      token = id.mintToken("u1", "ada@example.com", QDateTime::currentDateTimeUtc().addSecs(-1));
    } else if (mutation == "signature") {
      token.chop(2);
      token += token.endsWith('A') ? "BB" : "AA";
    } else if (mutation == "claims") {
      // Someone else's claims under this token's signature.
      const QString other = id.mintToken("u2", "eve@example.com");
      // A token is its claims, a dot and its signature. From "C2.S2" and "C1.S1" this makes
      // "C2.S1": both halves are genuine, but they don't belong together.
      token = other.section('.', 0, 0) + '.' + token.section('.', 1, 1);
    } else if (mutation == "otherKey") {
      // An identity in another folder signs with a key of its own. The claims are the same as in
      // the valid row, so only the key makes the difference.
      QTemporaryDir elsewhere;
      localbackend::LocalIdentity stranger(elsewhere.path());
      token = stranger.mintToken("u1", "ada@example.com");
    } else if (mutation == "garbage") {
      token = "not a token";
    } else if (mutation == "empty") {
      token.clear();
    }
    std::optional<backend::IdentityUser> user;
    std::optional<backend::Error> error;
    bool done = false;
    id.signInWithCustomToken(token, nullptr, [&](const auto& u, const auto& e) {
      user = u;
      error = e;
      done = true;
    });
    QVERIFY(!done);  // answers never arrive inside the call
    QVERIFY(waitUntil([&] { return done; }));
    if (message.isEmpty()) {
      QVERIFY(!error);
      QCOMPARE(user, std::optional<backend::IdentityUser>({"u1", "ada@example.com"}));
      QCOMPARE(id.currentUser(), user);
    } else {
      QVERIFY(error);
      QCOMPARE(error->message, message);
      QVERIFY(!user);
      // A refused token must leave nobody signed in, besides reporting its error.
      QCOMPARE(id.currentUser(), std::nullopt);
    }
  }

  // Three backends open the same folder in turn, each standing for one run of the program. The
  // inner scopes matter: they destroy one backend before the next opens, so what the next one
  // knows can only come from the folder. The third shows that signing out was stored too, and not
  // just forgotten in memory.
  void sessionSurvivesARestartUntilSignOut() {
    QTemporaryDir folder;
    {
      localbackend::LocalBackend first(folder.path());
      QVERIFY(!first.open());
      // The cast is needed for mintToken, which belongs to the local identity and lets the test
      // sign in without going through the pages.
      auto* id = static_cast<localbackend::LocalIdentity*>(first.identity());
      bool done = false;
      id->signInWithCustomToken(id->mintToken("u9", "kim@example.com"), nullptr,
                                [&](const auto&, const auto&) { done = true; });
      QVERIFY(waitUntil([&] { return done; }));
    }
    {
      localbackend::LocalBackend second(folder.path());
      QVERIFY(!second.open());
      QCOMPARE(second.currentUid(), std::optional<QString>("u9"));
      QVERIFY(!second.identity()->signOut());
      QCOMPARE(second.currentUid(), std::nullopt);
    }
    localbackend::LocalBackend third(folder.path());
    QVERIFY(!third.open());
    QCOMPARE(third.currentUid(), std::nullopt);
  }

  void signUpPageCreatesTheAccount() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const HttpResult form = http(page(env, "signup/?redirect=pictavo%3A%2F%2Fauth"));
    QCOMPARE(form.status, 200);
    QVERIFY(form.body.contains("<form method=\"post\" action=\"/signup\""));
    // The redirect arrives percent-encoded in the query and has to stand decoded in the form,
    // which then posts it back with the rest.
    QVERIFY(form.body.contains("value=\"pictavo://auth\""));

    const HttpResult r = submitSignIn(env, true, "ada.l@example.com", "Ada Lovelace");
    QCOMPARE(r.status, 303);
    QCOMPARE(r.location.scheme(), QStringLiteral("pictavo"));
    QCOMPARE(r.location.host(), QStringLiteral("auth"));
    const QUrlQuery q(r.location);
    const QString uid = q.queryItemValue("uid");
    // The uid follows from the address alone, which is why other tests can work out an account's
    // uid without asking the store.
    QCOMPARE(uid, localbackend::uidForEmail("ada.l@example.com"));
    QCOMPARE(q.queryItemValue("email", QUrl::FullyDecoded), QStringLiteral("ada.l@example.com"));
    QCOMPARE(q.queryItemValue("name", QUrl::FullyDecoded), QStringLiteral("Ada Lovelace"));
    backend::Error error;
    // The token in the redirect is checked against the identity's own key, and its claims must
    // name the same uid as the plain query item beside it.
    const auto claims = identity(env).verify(q.queryItemValue("token", QUrl::FullyDecoded), &error);
    QVERIFY2(claims, qPrintable(error.message));
    QCOMPARE(claims->uid, uid);

    // The free credits of "config/app" (50 in the seed).
    const auto user = env.backend().store().getDocument("users/" + uid);
    QVERIFY(user.exists);
    QCOMPARE(user.data.value("credits").toMap().value("promo").toMap().value("amount"),
             QVariant(qint64(50)));
    QCOMPARE(user.data.value("email").toString(), QStringLiteral("ada.l@example.com"));

    // Signing up again is refused; signing in finds the account and its stored name.
    QCOMPARE(submitSignIn(env, true, "ada.l@example.com", "").status, 409);
    const HttpResult login = submitSignIn(env, false, "ADA.L@example.com ", "");
    QCOMPARE(login.status, 303);
    QCOMPARE(QUrlQuery(login.location).queryItemValue("uid"), uid);
    QCOMPARE(QUrlQuery(login.location).queryItemValue("name", QUrl::FullyDecoded),
             QStringLiteral("Ada Lovelace"));
  }

  // An account whose stored bytes cannot be read is no missing account: neither page takes it
  // for one, and signing up with its address writes nothing over it.
  void unreadableAccountIsNeverTakenForNone_data() {
    QTest::addColumn<bool>("signUp");
    QTest::newRow("sign-up") << true;
    QTest::newRow("sign-in") << false;
  }
  void unreadableAccountIsNeverTakenForNone() {
    QFETCH(bool, signUp);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QCOMPARE(submitSignIn(env, true, "kept@example.com", "Kept").status, 303);
    // A second account, left intact, shows at the end that one damaged record doesn't stop the
    // others from signing in.
    QCOMPARE(submitSignIn(env, true, "other@example.com", "Other").status, 303);
    const QString uid = localbackend::uidForEmail("kept@example.com");
    // The store's own database connection is found by the prefix of its name. There has to be
    // exactly one, or the test might damage a database that this backend doesn't read.
    const QStringList stores = QSqlDatabase::connectionNames().filter("pictavo-store-");
    QCOMPARE(stores.size(), 1);
    QSqlDatabase db = QSqlDatabase::database(stores.first());
    const QByteArray scrambled("\xff\x13 no longer a document");
    QSqlQuery scramble(db);
    QVERIFY(
        scramble.prepare("UPDATE documents SET data = ? WHERE collection = 'users' AND id = ?"));
    scramble.addBindValue(scrambled);
    scramble.addBindValue(uid);
    QVERIFY(scramble.exec());
    // Makes sure that the damage reached the account. An UPDATE that matches no row also succeeds,
    // and the checks below would then be run against a healthy record.
    QCOMPARE(scramble.numRowsAffected(), 1);

    pictavo::LogCapture log;
    const HttpResult shown = submitSignIn(env, signUp, "kept@example.com", "Someone Else");
    // The status tells the cases apart: taken for missing, the account would give 404 on sign-in,
    // and on sign-up a 303 with a new account written over the old bytes. Taken for readable, it
    // would give 409 on sign-up and 303 on sign-in.
    QCOMPARE(shown.status, 500);
    QVERIFY(!shown.location.isValid());
    QVERIFY2(shown.body.contains("Pictavo cannot read its data"), shown.body.constData());
    QVERIFY(log.lines().join('\n').contains("❌ The account could not be read"));
    QSqlQuery stored(db);
    QVERIFY(stored.prepare("SELECT data FROM documents WHERE collection = 'users' AND id = ?"));
    stored.addBindValue(uid);
    QVERIFY(stored.exec() && stored.next());
    QCOMPARE(stored.value(0).toByteArray(), scrambled);
    // An account that reads whole still signs in.
    QCOMPARE(submitSignIn(env, false, "other@example.com", "").status, 303);
  }

  // The state in the page's address comes back in the redirect, through the form and the link
  // to the other page, as it stands and never as markup.
  void signInPagesCarryTheState_data() {
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<QString>("state");
    QTest::newRow("sign-up") << true << "Zm9v_YmFy-MTIz";
    QTest::newRow("sign-in") << false << "Zm9v_YmFy-MTIz";
    QTest::newRow("markup and delimiters") << true << "\"><b>x</b>&uid=evil";
    QTest::newRow("none") << true << "";
  }
  void signInPagesCarryTheState() {
    QFETCH(bool, signUp);
    QFETCH(QString, state);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // Signing in needs an account that exists, while signing up must not find one, so only the
    // sign-in rows create it beforehand.
    if (!signUp) QCOMPARE(submitSignIn(env, true, "kay@example.com", "Kay").status, 303);
    QUrl get = page(env, signUp ? "signup/" : "login/");
    QByteArray asked = "redirect=pictavo%3A%2F%2Fauth";
    // Encoding keeps the state in one piece on its way in. Unencoded, the "&uid=evil" of the
    // markup row would already be a separate parameter of this request.
    if (!state.isEmpty()) asked += "&state=" + QUrl::toPercentEncoding(state);
    get.setQuery(QString::fromLatin1(asked));
    const HttpResult form = http(get);
    QCOMPARE(form.status, 200);
    const QByteArray hidden =
        "<input type=\"hidden\" name=\"state\" value=\"" + state.toHtmlEscaped().toUtf8() + "\">";
    // The comparison works in both directions: with a state the hidden field must be there in its
    // escaped form, and without one the page must not carry an empty field.
    QCOMPARE(form.body.contains(hidden), !state.isEmpty());
    QVERIFY(!form.body.contains("<b>x</b>"));
    // The link to the other page needs two encodings: percent-encoding for the value inside the
    // query, and &amp; for the separator, as the address stands in an HTML attribute.
    QCOMPARE(form.body.contains("&amp;state=" + QUrl::toPercentEncoding(state)), !state.isEmpty());

    const HttpResult r =
        submitSignIn(env, signUp, "kay@example.com", "Kay", "pictavo://auth", state);
    QCOMPARE(r.status, 303);
    const QUrlQuery back(r.location);
    QCOMPARE(back.hasQueryItem("state"), !state.isEmpty());
    QCOMPARE(back.queryItemValue("state", QUrl::FullyDecoded), state);
    // If the state were pasted into the redirect as it is, "&uid=evil" would add a second uid.
    // Exactly one may be there, and the next check makes it the account's own.
    QCOMPARE(back.allQueryItemValues("uid").size(), 1);
    QCOMPARE(back.queryItemValue("uid"), localbackend::uidForEmail("kay@example.com"));
  }

  void signInPagesRefuseBadInput_data() {
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<int>("status");
    // No account exists in the fresh environment, so this row could also end in 404. The expected
    // 400 shows that the redirect is checked before the account is looked up.
    QTest::newRow("web redirect") << false << "a@example.com"
                                  << "https://evil.example/cb" << 400;
    QTest::newRow("no redirect") << true << "a@example.com"
                                 << "" << 400;
    QTest::newRow("javascript") << true << "a@example.com"
                                << "javascript:alert(1)" << 400;
    QTest::newRow("no email") << true << ""
                              << "pictavo://auth" << 400;
    QTest::newRow("not an email") << true << "ada"
                                  << "pictavo://auth" << 400;
    QTest::newRow("unknown account") << false << "nobody@example.com"
                                     << "pictavo://auth" << 404;
  }
  void signInPagesRefuseBadInput() {
    QFETCH(bool, signUp);
    QFETCH(QString, email);
    QFETCH(QString, redirect);
    QFETCH(int, status);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const HttpResult r = submitSignIn(env, signUp, email, "Name", redirect);
    QCOMPARE(r.status, status);
    // A refusal must not send the browser anywhere, least of all to the address that was refused.
    QVERIFY(r.location.isEmpty());
    // A bad redirect has to be refused when the page is opened as well, before anyone types into
    // the form. The rows with a good redirect have their fault in the address or the account,
    // which only the posted form carries.
    if (redirect != "pictavo://auth") {
      QUrl get = page(env, signUp ? "signup/" : "login/");
      get.setQuery(QUrlQuery{{"redirect", redirect}});
      QCOMPARE(http(get).status, 400);
    }
  }

  void pagesAskOnlyWhatTheyNeedInOneStylesheet() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const HttpResult login = http(page(env, "login/?redirect=pictavo%3A%2F%2Fauth"));
    QCOMPARE(login.status, 200);
    QVERIFY(login.body.contains("name=\"email\""));
    QVERIFY(!login.body.contains("name=\"name\""));
    const HttpResult signUp = http(page(env, "signup/?redirect=pictavo%3A%2F%2Fauth"));
    QVERIFY(signUp.body.contains("name=\"email\""));
    QVERIFY(signUp.body.contains("name=\"name\""));
    // An unknown session gives an error page, which is held to the same stylesheet rule as the
    // forms.
    const HttpResult expired = http(page(env, "checkout?session=unknown"));
    for (const HttpResult* shown : {&login, &signUp, &expired}) {
      QVERIFY(shown->body.contains("<link rel=\"stylesheet\" href=\"/pictavo.css\">"));
      QVERIFY(!shown->body.contains("<style"));
    }
    QNetworkAccessManager network;
    // Fetched directly, since the content type header is checked here along with the status and
    // the body.
    QNetworkReply* css = network.get(QNetworkRequest(page(env, "pictavo.css")));
    QVERIFY(waitUntil([css] { return css->isFinished(); }));
    QCOMPARE(css->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(css->header(QNetworkRequest::ContentTypeHeader).toString().startsWith("text/css"));
    QVERIFY(css->readAll().contains("prefers-color-scheme:dark"));
    css->deleteLater();

    // Signing in takes the name kept with the account, not one sent along.
    QCOMPARE(submitSignIn(env, true, "kept@example.com", "Kept Name").status, 303);
    const HttpResult again = submitSignIn(env, false, "kept@example.com", "Other Name");
    QCOMPARE(QUrlQuery(again.location).queryItemValue("name", QUrl::FullyDecoded),
             QStringLiteral("Kept Name"));
  }

  void pagesShowNoInternalText_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("sign-up") << "signup";
    QTest::newRow("checkout") << "checkout";
    QTest::newRow("portal") << "portal";
  }
  // For each page this prepares a form that would normally lead to a write, then makes writing
  // impossible and posts it. The visitor may see only a general message, while the cause has to be
  // in the log.
  void pagesShowNoInternalText() {
    QFETCH(QString, where);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVariantMap answer;
    QUrlQuery form;
    // All of this preparation writes to the store, so it has to come before the database is made
    // read-only. The portal row also pays a checkout first, because without a customer
    // createPortalSession fails.
    if (where != "signup") {
      QVERIFY(!signUpAndSignIn(env, "broken@example.com").isEmpty());
      QVERIFY(!callFunction(env, "createCheckoutSession",
                            QVariantMap{{"priceId", "price_pro_monthly"}}, &answer));
      QString session = QUrlQuery(QUrl(answer.value("url").toString())).queryItemValue("session");
      if (where == "portal") {
        QCOMPARE(
            http(page(env, "checkout"), QUrlQuery{{"session", session}, {"action", "pay"}}).status,
            303);
        QVERIFY(!callFunction(env, "createPortalSession", std::nullopt, &answer));
        // The answer now holds the portal's address, so the session is read again; the checkout
        // session from before has been used up by the payment.
        session = QUrlQuery(QUrl(answer.value("url").toString())).queryItemValue("session");
      }
      form =
          QUrlQuery{{"session", session}, {"action", where == "portal" ? "switch:studio" : "pay"}};
    } else {
      form = QUrlQuery{{"redirect", "pictavo://auth"}, {"email", "new@example.com"}};
    }
    // The database refuses every write from now on, as a read-only data folder does.
    const QStringList stores = QSqlDatabase::connectionNames().filter("pictavo-store-");
    QCOMPARE(stores.size(), 1);
    QSqlQuery readOnly(QSqlDatabase::database(stores.first()));
    QVERIFY(readOnly.exec("PRAGMA query_only=ON"));

    pictavo::LogCapture log;
    const HttpResult shown = http(page(env, where), form);
    QCOMPARE(shown.status, 500);
    QVERIFY(shown.body.contains("Try again later."));
    // These are pieces of SQLite's own text, "attempt to write a readonly database", and of the
    // words around it. One of them on the page means that the raw error was passed through.
    for (const char* internal : {"readonly", "SQL", "attempt to write", "database"})
      QVERIFY2(!shown.body.contains(internal), shown.body.constData());
    QVERIFY(log.lines().join('\n').contains("readonly"));
  }

  // Walks through the refusals in the order in which a caller would meet them: not signed in, a
  // price that doesn't exist, a price that doesn't fit the interval, and a portal without a
  // customer. The error codes matter as well as the errors, as they tell these cases apart.
  void checkoutCallableChecksItsCaller() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVariantMap answer;
    auto error = callFunction(env, "createCheckoutSession",
                              QVariantMap{{"priceId", "price_pro_monthly"}}, &answer);
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("unauthenticated"));

    QVERIFY(!signUpAndSignIn(env, "buyer@example.com").isEmpty());
    error =
        callFunction(env, "createCheckoutSession", QVariantMap{{"priceId", "price_none"}}, &answer);
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("invalid-argument"));
    QCOMPARE(error->details.toMap().value("priceId").toString(), QStringLiteral("price_none"));
    // The price exists this time, but it is the monthly one, so asking for it with a yearly
    // interval has to fail.
    error = callFunction(env, "createCheckoutSession",
                         QVariantMap{{"priceId", "price_pro_monthly"}, {"interval", "yearly"}},
                         &answer);
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("invalid-argument"));
    // The caller is signed in but has never paid, so there is no customer whose portal could be
    // opened.
    error = callFunction(env, "createPortalSession", std::nullopt, &answer);
    QVERIFY(error);
    QCOMPARE(error->code, QStringLiteral("failed-precondition"));
  }

  // Follows one customer from the first payment to the end of the subscription. The steps build on
  // each other: the cancelled second checkout must leave the plan of the first, and the portal
  // works on the subscription that the first one created.
  void checkoutAndPortalPages() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    const QString uid = signUpAndSignIn(env, "payer@example.com");
    QVERIFY(!uid.isEmpty());
    QVariantMap answer;
    // Whatever customer the payload names, the session is the caller's own.
    QVERIFY(!callFunction(env, "createCheckoutSession",
                          QVariantMap{{"priceId", "price_pro_yearly"},
                                      {"interval", "yearly"},
                                      {"planName", "Pro"},
                                      {"stripeCustomerId", "cus_someone_else"}},
                          &answer));
    const QUrl checkout(answer.value("url").toString());
    QCOMPARE(checkout.host(), QStringLiteral("127.0.0.1"));
    const HttpResult shown = http(checkout);
    QCOMPARE(shown.status, 200);
    QVERIFY(shown.body.contains("Subscribe to Pro"));

    const QString session = QUrlQuery(checkout).queryItemValue("session");
    QUrlQuery pay{{"session", session}, {"action", "pay"}};
    const HttpResult paid = http(page(env, "checkout"), pay);
    QCOMPARE(paid.status, 303);
    QCOMPARE(paid.location, QUrl("pictavo://payment-success"));
    auto user = env.backend().store().getDocument("users/" + uid);
    const QVariantMap sub = user.data.value("subscription").toMap();
    QCOMPARE(sub.value("plan").toString(), QStringLiteral("Pro"));
    QCOMPARE(sub.value("status").toString(), QStringLiteral("active"));
    QCOMPARE(sub.value("interval").toString(), QStringLiteral("yearly"));
    // The customer id is made by the backend. The two checks belong together, since the id in the
    // payload starts with "cus_" as well and would pass the first.
    QVERIFY(sub.value("stripeCustomerId").toString().startsWith("cus_"));
    QVERIFY(sub.value("stripeCustomerId").toString() != "cus_someone_else");
    QCOMPARE(backend::kindOf(sub.value("currentPeriodEnd")), backend::ValueKind::Timestamp);
    QCOMPARE(user.data.value("credits").toMap().value("subscription").toMap().value("amount"),
             QVariant(qint64(600)));
    // A session works once.
    QCOMPARE(http(page(env, "checkout"), pay).status, 404);

    // A second checkout, cancelled on the page, changes nothing.
    QVERIFY(!callFunction(env, "createCheckoutSession",
                          QVariantMap{{"priceId", "price_studio_monthly"}}, &answer));
    const QString second =
        QUrlQuery(QUrl(answer.value("url").toString())).queryItemValue("session");
    const HttpResult cancelled =
        http(page(env, "checkout"), QUrlQuery{{"session", second}, {"action", "cancel"}});
    QCOMPARE(cancelled.location, QUrl("pictavo://payment-cancelled"));
    QCOMPARE(env.backend()
                 .store()
                 .getDocument("users/" + uid)
                 .data.value("subscription")
                 .toMap()
                 .value("plan"),
             QVariant("Pro"));

    // The portal now has a customer. After each change it shows the subscription as it now is;
    // cancelling there ends the subscription.
    QVERIFY(!callFunction(env, "createPortalSession", std::nullopt, &answer));
    const QUrl portal(answer.value("url").toString());
    const HttpResult before = http(portal);
    QVERIFY(before.body.contains("Pro (active)"));
    QVERIFY(before.body.contains("Switch to Studio"));
    const QString portalSession = QUrlQuery(portal).queryItemValue("session");
    // Unlike a checkout session, the portal session stays valid after an action: the same one
    // serves the switch, the cancellation and the return.
    const HttpResult switched = http(
        page(env, "portal"), QUrlQuery{{"session", portalSession}, {"action", "switch:studio"}});
    QCOMPARE(switched.status, 303);
    // The action answers with a redirect, not with a page, so its address is fetched to see the
    // portal as it stands after the change. The old plan must be gone, and so must the offer to
    // switch to the plan now held.
    const HttpResult afterSwitch = http(switched.location);
    QCOMPARE(afterSwitch.status, 200);
    QVERIFY2(afterSwitch.body.contains("Studio (active)"), afterSwitch.body.constData());
    QVERIFY(!afterSwitch.body.contains("Pro (active)"));
    QVERIFY(!afterSwitch.body.contains("Switch to Studio"));
    const HttpResult ended =
        http(page(env, "portal"),
             QUrlQuery{{"session", portalSession}, {"action", "cancel-subscription"}});
    QVERIFY(http(ended.location).body.contains("Studio (canceled)"));
    const HttpResult back =
        http(page(env, "portal"), QUrlQuery{{"session", portalSession}, {"action", "return"}});
    QCOMPARE(back.location, QUrl("pictavo://payment-success"));
    user = env.backend().store().getDocument("users/" + uid);
    QCOMPARE(user.data.value("subscription").toMap().value("status").toString(),
             QStringLiteral("canceled"));
    // Ending the subscription also takes away its credits; the amount was 600 after the payment
    // above.
    QCOMPARE(user.data.value("credits").toMap().value("subscription").toMap().value("amount"),
             QVariant(qint64(0)));
    QCOMPARE(http(page(env, "checkout?session=unknown")).status, 404);
  }
};

QTEST_MAIN(TestAccounts)
#include "tst_accounts.moc"
