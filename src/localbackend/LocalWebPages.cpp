#include "localbackend/LocalWebPages.h"

#include <QCryptographicHash>

#include "backend/Value.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalIdentity.h"

namespace localbackend {

namespace webpage {

QString escaped(const QString& text) { return text.toHtmlEscaped(); }

QString page(const QString& title, const QString& bodyHtml) {
  return QStringLiteral(
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>"
             "<style>body{font-family:sans-serif;max-width:28em;margin:3em auto}"
             "label{display:block;margin:.6em 0}button{margin:.3em .3em 0 0}</style>"
             "</head><body>%2</body></html>")
      .arg(escaped(title), bodyHtml);
}

QUrlQuery fields(const WebRequest& request) {
  if (!request.isPost()) return request.query;
  // Forms encode a blank as "+" and a real plus as "%2B".
  QByteArray body = request.body;
  body.replace('+', "%20");
  return QUrlQuery(QString::fromUtf8(body));
}

QString field(const QUrlQuery& fields, const QString& name) {
  return fields.queryItemValue(name, QUrl::FullyDecoded);
}

bool isAppRedirect(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("pictavo");
}

}  // namespace webpage

QString uidForEmail(const QString& email) {
  const QByteArray digest =
      QCryptographicHash::hash(email.trimmed().toLower().toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("u") + QString::fromLatin1(digest.toHex().left(27));
}

namespace {

WebResponse formPage(bool signUp, const QString& redirect, const QString& problem = {},
                     int status = 200) {
  const QString path = signUp ? QStringLiteral("/signup") : QStringLiteral("/login");
  const QString title =
      signUp ? QStringLiteral("Create your Pictavo account") : QStringLiteral("Sign in to Pictavo");
  QString body = QStringLiteral("<h1>%1</h1>").arg(webpage::escaped(title));
  if (!problem.isEmpty())
    body += QStringLiteral("<p role=\"alert\">%1</p>").arg(webpage::escaped(problem));
  body += QStringLiteral(
              "<form method=\"post\" action=\"%1\">"
              "<input type=\"hidden\" name=\"redirect\" value=\"%2\">"
              "<label>Email <input type=\"email\" name=\"email\" required></label>"
              "<label>Name <input type=\"text\" name=\"name\"></label>"
              "<button type=\"submit\">%3</button></form>")
              .arg(path, webpage::escaped(redirect),
                   signUp ? QStringLiteral("Create account") : QStringLiteral("Sign in"));
  const QString encodedRedirect = QString::fromUtf8(QUrl::toPercentEncoding(redirect));
  body += signUp ? QStringLiteral("<p><a href=\"/login/?redirect=") + encodedRedirect +
                       QStringLiteral("\">I have an account</a></p>")
                 : QStringLiteral("<p><a href=\"/signup/?redirect=") + encodedRedirect +
                       QStringLiteral("\">Create one</a></p>");
  return WebResponse::html(webpage::page(title, body), status);
}

QVariantMap newUserDocument(LocalDocumentStore& store, const QString& email, const QString& name,
                            const QDateTime& now) {
  qint64 freeCredits = 0;
  const auto config = store.getDocument(QStringLiteral("config/app"));
  const QVariantMap free = config.data.value(QStringLiteral("freeCredits")).toMap();
  if (free.value(QStringLiteral("enabled")).toBool() &&
      backend::kindOf(free.value(QStringLiteral("amount"))) == backend::ValueKind::Integer)
    freeCredits = qMax<qint64>(0, free.value(QStringLiteral("amount")).toLongLong());
  auto amount = [](qint64 n) { return QVariantMap{{QStringLiteral("amount"), n}}; };
  return QVariantMap{
      {QStringLiteral("email"), email},
      {QStringLiteral("displayName"), name},
      {QStringLiteral("createdAt"), backend::timestampValue(now)},
      {QStringLiteral("credits"), QVariantMap{{QStringLiteral("promo"), amount(freeCredits)},
                                              {QStringLiteral("subscription"), amount(0)},
                                              {QStringLiteral("purchase"), amount(0)}}},
      {QStringLiteral("totalGenerations"), qint64(0)},
  };
}

WebResponse handleSignIn(LocalBackend& backend, const LocalIdentity& identity, bool signUp,
                         const WebRequest& request) {
  const QUrlQuery form = webpage::fields(request);
  const QString redirectText = webpage::field(form, QStringLiteral("redirect"));
  const QUrl redirect(redirectText);
  if (!webpage::isAppRedirect(redirect))
    return WebResponse::text("The redirect must be a pictavo: address", 400);
  if (!request.isPost()) return formPage(signUp, redirectText);

  const QString email = webpage::field(form, QStringLiteral("email")).trimmed();
  QString name = webpage::field(form, QStringLiteral("name")).trimmed();
  if (email.isEmpty() || !email.contains(QLatin1Char('@')) || email.size() > 254)
    return formPage(signUp, redirectText, QStringLiteral("Enter a valid email address."), 400);
  if (name.size() > 200) name.truncate(200);

  const QString uid = uidForEmail(email);
  const QString userPath = QStringLiteral("users/") + uid;
  LocalDocumentStore& store = backend.store();
  const auto existing = store.getDocument(userPath);
  if (signUp) {
    if (existing.exists)
      return formPage(signUp, redirectText,
                      QStringLiteral("An account with this email already exists. Sign in."), 409);
    if (auto error = store.setDocument(
            userPath, newUserDocument(store, email, name, QDateTime::currentDateTimeUtc())))
      return formPage(signUp, redirectText, error->localizedDescription(), 500);
  } else {
    if (!existing.exists)
      return formPage(signUp, redirectText,
                      QStringLiteral("No account uses this email. Create one first."), 404);
    if (name.isEmpty()) name = existing.data.value(QStringLiteral("displayName")).toString();
  }

  QUrlQuery callback(redirect);
  callback.addQueryItem(QStringLiteral("token"), identity.mintToken(uid, email));
  callback.addQueryItem(QStringLiteral("email"), email);
  callback.addQueryItem(QStringLiteral("uid"), uid);
  if (!name.isEmpty()) callback.addQueryItem(QStringLiteral("name"), name);
  QUrl to = redirect;
  to.setQuery(callback);
  return WebResponse::redirect(to);
}

}  // namespace

void installSignInPages(LocalBackend& backend, const LocalIdentity& identity) {
  for (bool signUp : {false, true}) {
    const QString prefix = signUp ? QStringLiteral("/signup") : QStringLiteral("/login");
    backend.webServer().addHandler(
        prefix, [&backend, &identity, signUp](const WebRequest& request, const QString&) {
          return handleSignIn(backend, identity, signUp, request);
        });
  }
}

}  // namespace localbackend
