#pragma once

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "localbackend/LocalWebServer.h"

namespace localbackend {

class LocalBackend;
class LocalIdentity;

// Small shared pieces of the product's local web pages.
namespace webpage {

// The one stylesheet of every page, in the app's own look.
inline const QString kStylesheetPath = QStringLiteral("/pictavo.css");
void installStylesheet(LocalWebServer& server);
// A complete HTML document around the given body (the title is escaped here, the body not).
QString page(const QString& title, const QString& bodyHtml);
// The fields of a GET query or of a POSTed form (application/x-www-form-urlencoded).
QUrlQuery fields(const WebRequest& request);
QString field(const QUrlQuery& fields, const QString& name);
// Pages hand results back only to the app's own scheme.
bool isAppRedirect(const QUrl& url);
QString escaped(const QString& text);

}  // namespace webpage

// The account id of an email: a stable digest, so that signing in again finds the account.
QString uidForEmail(const QString& email);

// "/login" (a form for the email) and "/signup" (email and name); on POST the account's custom
// token goes back to the given "pictavo:" redirect with token, email, uid, name (signing in takes
// the name stored with the account) and the "state" that the page's address carried. Sign-up
// creates the user document with the free credits of "config/app".
void installSignInPages(LocalBackend& backend, const LocalIdentity& identity);

}  // namespace localbackend
