/*
 * Passes addresses to the desktop's URL handler, or to a replacement function while one is set,
 * and shortens them for logging. Opening applies no check of its own, so a caller with an address
 * from outside must ask isSafeWebUrl first.
 */
#include "platform/Browser.h"

#include <QDesktopServices>
#include <QHostAddress>

namespace platform::Browser {

namespace {
std::function<bool(const QUrl&)>& hook() {
  static std::function<bool(const QUrl&)> h;
  return h;
}
}  // namespace

bool openUrl(const QUrl& url) {
  if (const auto& h = hook()) return h(url);
  return QDesktopServices::openUrl(url);
}

void setOpenHook(std::function<bool(const QUrl&)> h) { hook() = std::move(h); }

bool isSafeWebUrl(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host();
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

QString loggableAddress(const QUrl& url) {
  if (url.scheme().isEmpty()) return QStringLiteral("nil");
  QString text = url.scheme() + QStringLiteral("://") + url.host();
  if (url.port() != -1) text += QLatin1Char(':') + QString::number(url.port());
  return text;
}

QString withLoggableAddress(QString text, const QUrl& url) {
  const QString shown = loggableAddress(url);
  // A message may quote the address decoded, without its password or percent-encoded, so each form
  // is replaced.
  for (const QString& form :
       {url.toString(), url.toDisplayString(), QString::fromUtf8(url.toEncoded())})
    if (!form.isEmpty()) text.replace(form, shown);
  return text;
}

}  // namespace platform::Browser
