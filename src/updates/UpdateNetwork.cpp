#include "updates/UpdateNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace UpdateNetwork {

bool isAcceptableURL(const QUrl& url, bool allowLoopbackHttp) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  return allowLoopbackHttp && scheme == QLatin1String("http") &&
         url.host() == QLatin1String("127.0.0.1");
}

QNetworkReply* get(QNetworkAccessManager& network, const QUrl& url, bool allowLoopbackHttp,
                   int timeoutMs) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setTransferTimeout(timeoutMs);
  QNetworkReply* reply = network.get(request);
  QObject::connect(reply, &QNetworkReply::redirected, reply,
                   [reply, allowLoopbackHttp](const QUrl& to) {
                     if (isAcceptableURL(to, allowLoopbackHttp))
                       Q_EMIT reply->redirectAllowed();
                     else
                       reply->abort();
                   });
  return reply;
}

std::optional<QString> failure(QNetworkReply* reply) {
  if (reply->error() != QNetworkReply::NoError) return reply->errorString();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status > 299) return QStringLiteral("HTTP status %1").arg(status);
  return std::nullopt;
}

}  // namespace UpdateNetwork
