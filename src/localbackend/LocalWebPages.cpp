/*
 * Serves the sign-in and sign-up pages, with the HTML helpers they are built from. A GET shows the
 * form; its POST reaches the same handler, which checks the input, reads or creates the user
 * document and redirects to the app with a token. The redirect address and the state arrive in the
 * query and then travel in hidden fields, so these pages keep nothing in memory between the two
 * requests. Once the redirect is accepted, a refused sign-in shows the form again with a message
 * and an error status.
 */
#include "localbackend/LocalWebPages.h"

#include <QCryptographicHash>

#include "backend/Value.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalIdentity.h"
#include "platform/Log.h"

namespace localbackend {

namespace webpage {

QString escaped(const QString& text) { return text.toHtmlEscaped(); }

// The title is escaped here, but bodyHtml goes in as it is, so callers must escape any text they
// put into it. One arg() call fills all three places in a single pass; chained calls would also
// replace a "%2" that happened to stand in the title.
QString page(const QString& title, const QString& bodyHtml) {
  return QStringLiteral(
             "<!doctype html><html><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<title>%1</title><link rel=\"stylesheet\" href=\"%3\"></head>"
             "<body><main>%2</main></body></html>")
      .arg(escaped(title), bodyHtml, kStylesheetPath);
}

void installStylesheet(LocalWebServer& server) {
  // The app's palette: its window and control backgrounds, primary text and hairline borders,
  // light and dark.
  static const QByteArray css =
      ":root{color-scheme:light dark;--bg:#ececec;--card:#fff;--text:#000;"
      "--muted:rgba(0,0,0,.55);--line:rgba(0,0,0,.06);--field:rgba(0,0,0,.04);"
      "--button:#000;--button-text:#fff}"
      "@media (prefers-color-scheme:dark){:root{--bg:#141414;--card:rgba(255,255,255,.04);"
      "--text:#fff;--muted:rgba(255,255,255,.6);--line:rgba(255,255,255,.06);"
      "--field:rgba(255,255,255,.08);--button:#fff;--button-text:#000}}"
      "*{box-sizing:border-box}"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:var(--bg);color:var(--text);font:15px/1.45 Inter,system-ui,sans-serif}"
      "main{width:min(26rem,calc(100% - 2rem));padding:2rem;background:var(--card);"
      "border:1px solid var(--line);border-radius:16px}"
      "h1{margin:0 0 1rem;font-size:1.4rem;font-weight:600}p{margin:.6rem 0}"
      "[role=alert]{padding:.6rem .8rem;border-radius:8px;background:var(--field)}"
      "label{display:block;margin:.8rem 0;font-size:.85rem;color:var(--muted)}"
      "input{display:block;width:100%;margin-top:.3rem;padding:.55rem .7rem;font:inherit;"
      "color:var(--text);background:var(--field);border:1px solid var(--line);border-radius:8px}"
      "button{margin:.8rem .4rem 0 0;padding:.55rem 1rem;font:inherit;font-weight:600;"
      "border:1px solid var(--line);border-radius:8px;background:var(--field);color:var(--text);"
      "cursor:pointer}button[type=submit]:first-of-type{background:var(--button);"
      "color:var(--button-text)}a{color:inherit}";
  // The stylesheet is static, so the handler can use it without a capture long after this function
  // has returned.
  server.addHandler(
      kStylesheetPath,
      [](const WebRequest&, const QString&) {
        WebResponse r;
        r.contentType = "text/css; charset=utf-8";
        r.body = css;
        return r;
      },
      0, HandlerThread::Server);
}

// A POST is read from its body alone and the query of its address is ignored, which is why the
// form has to repeat the redirect and the state as hidden fields.
QUrlQuery fields(const WebRequest& request) {
  if (!request.isPost()) return request.query;
  // Forms encode a blank as "+" and a real plus as "%2B".
  QByteArray body = request.body;
  // QUrlQuery leaves "+" alone, so blanks are restored here, before any decoding: "a+b%2Bc"
  // becomes "a%20b%2Bc" and reads as "a b+c". Replacing after decoding would turn the real plus
  // into a blank too.
  body.replace('+', "%20");
  return QUrlQuery(QString::fromUtf8(body));
}

// A field that is absent reads as an empty string, just like one left blank.
QString field(const QUrlQuery& fields, const QString& name) {
  return fields.queryItemValue(name, QUrl::FullyDecoded);
}

// Only the scheme decides. QUrl lower-cases it while parsing, so "PICTAVO:" passes, while an
// address without a scheme fails.
bool isAppRedirect(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("pictavo");
}

}  // namespace webpage

// Spellings that differ only in case or outer blanks give the same uid: "u" and the first 27 hex
// digits of the hash, 28 characters in all. User documents are stored under this uid, so a change
// to any step here would part existing accounts from their data.
QString uidForEmail(const QString& email) {
  const QByteArray digest =
      QCryptographicHash::hash(email.trimmed().toLower().toUtf8(), QCryptographicHash::Sha256);
  return QStringLiteral("u") + QString::fromLatin1(digest.toHex().left(27));
}

namespace {

// The "state" the app put in the page's address rides along through the form into the
// redirect, so that the app can tell its own sign-in's answer from anyone else's.
WebResponse formPage(bool signUp, const QString& redirect, const QString& state,
                     const QString& problem = {}, int status = 200) {
  const QString path = signUp ? QStringLiteral("/signup") : QStringLiteral("/login");
  const QString title =
      signUp ? QStringLiteral("Create your Pictavo account") : QStringLiteral("Sign in to Pictavo");
  QString body = QStringLiteral("<h1>%1</h1>").arg(webpage::escaped(title));
  if (!problem.isEmpty())
    body += QStringLiteral("<p role=\"alert\">%1</p>").arg(webpage::escaped(problem));
  // All five values go in through one arg() call, so percent signs in the redirect survive: in an
  // encoded "%3A", a chained call would take the "%3" for a placeholder.
  body += QStringLiteral(
              "<form method=\"post\" action=\"%1\">"
              "<input type=\"hidden\" name=\"redirect\" value=\"%2\">"
              "%5"
              "<label>Email <input type=\"email\" name=\"email\" required></label>%3"
              "<button type=\"submit\">%4</button></form>")
              .arg(path, webpage::escaped(redirect),
                   signUp ? QStringLiteral("<label>Name <input type=\"text\" name=\"name\">"
                                           "</label>")
                          : QString(),
                   signUp ? QStringLiteral("Create account") : QStringLiteral("Sign in"),
                   state.isEmpty() ? QString()
                                   : QStringLiteral("<input type=\"hidden\" name=\"state\" "
                                                    "value=\"%1\">")
                                         .arg(webpage::escaped(state)));
  // Percent-encoding keeps a redirect with its own "?" and "&" together as one value, and leaves
  // no quote or angle bracket that could end the href.
  QString linkQuery =
      QStringLiteral("redirect=") + QString::fromUtf8(QUrl::toPercentEncoding(redirect));
  if (!state.isEmpty())
    linkQuery += QStringLiteral("&amp;state=") + QString::fromUtf8(QUrl::toPercentEncoding(state));
  body += signUp ? QStringLiteral("<p><a href=\"/login/?") + linkQuery +
                       QStringLiteral("\">I have an account</a></p>")
                 : QStringLiteral("<p><a href=\"/signup/?") + linkQuery +
                       QStringLiteral("\">Create one</a></p>");
  return WebResponse::html(webpage::page(title, body), status);
}

// The free credits go to the promo balance, and only if they are enabled and the amount is stored
// as an integer. An enabled amount of 50 gives 50; a negative amount, one of another kind or a
// missing setting gives 0.
QVariantMap newUserDocument(const backend::DocumentSnapshot& config, const QString& email,
                            const QString& name, const QDateTime& now) {
  qint64 freeCredits = 0;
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
  // Checked on GET and POST alike, before anything else, because the answer carries a token to
  // this address. The refusal is plain text, since the form would only carry the bad redirect
  // along.
  if (!webpage::isAppRedirect(redirect))
    return WebResponse::text("The redirect must be a pictavo: address", 400);
  const QString state = webpage::field(form, QStringLiteral("state"));
  if (!request.isPost()) return formPage(signUp, redirectText, state);

  const QString email = webpage::field(form, QStringLiteral("email")).trimmed();
  QString name = signUp ? webpage::field(form, QStringLiteral("name")).trimmed() : QString();
  // This repeats on the server what the form's email input asks of the browser, as a POST need not
  // come from that form.
  if (email.isEmpty() || !email.contains(QLatin1Char('@')) || email.size() > 254)
    return formPage(signUp, redirectText, state, QStringLiteral("Enter a valid email address."),
                    400);
  // An overlong name is cut rather than refused.
  if (name.size() > 200) name.truncate(200);

  const QString uid = uidForEmail(email);
  const QString userPath = QStringLiteral("users/") + uid;
  LocalDocumentStore& store = backend.store();
  // An account that cannot be read is not a missing one: nothing is made over it.
  auto unreadable = [&](const backend::Error& error) {
    pictavo::logLine(QStringLiteral("❌ The account could not be read: ") +
                     error.localizedDescription());
    return formPage(signUp, redirectText, state,
                    QStringLiteral("Pictavo cannot read its data, so no account can be opened or "
                                   "created now. Pictavo shows what to do."),
                    500);
  };
  std::optional<backend::Error> readError;
  const auto existing = store.getDocument(userPath, &readError);
  if (readError) return unreadable(*readError);
  if (signUp) {
    // Sign-up writes a new document with starting credits, so an existing account has to be turned
    // away before that write.
    if (existing.exists)
      return formPage(signUp, redirectText, state,
                      QStringLiteral("An account with this email already exists. Sign in."), 409);
    const auto config = store.getDocument(QStringLiteral("config/app"), &readError);
    if (readError) return unreadable(*readError);
    if (auto error = store.setDocument(
            userPath, newUserDocument(config, email, name, QDateTime::currentDateTimeUtc()))) {
      pictavo::logLine(QStringLiteral("❌ Sign-up could not store the account: ") +
                       error->localizedDescription());
      return formPage(signUp, redirectText, state,
                      QStringLiteral("Your account could not be created. Try again later."), 500);
    }
  } else {
    if (!existing.exists)
      return formPage(signUp, redirectText, state,
                      QStringLiteral("No account uses this email. Create one first."), 404);
    // Sign-in has no name field, so the name comes from the stored account; if it is empty, the
    // callback leaves it out.
    name = existing.data.value(QStringLiteral("displayName")).toString();
  }

  QUrlQuery callback(redirect);
  callback.addQueryItem(QStringLiteral("token"), identity.mintToken(uid, email));
  callback.addQueryItem(QStringLiteral("email"), email);
  callback.addQueryItem(QStringLiteral("uid"), uid);
  if (!name.isEmpty()) callback.addQueryItem(QStringLiteral("name"), name);
  if (!state.isEmpty()) callback.addQueryItem(QStringLiteral("state"), state);
  QUrl to = redirect;
  to.setQuery(callback);
  return WebResponse::redirect(to);
}

}  // namespace

// The handlers keep references to backend and identity, so both must outlive the web server's use
// of them; signUp is copied, as it changes with each round of the loop.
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
