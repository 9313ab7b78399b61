#pragma once

#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The one way the update layer fetches: no cache, a time-out, TLS errors never ignored, and
// redirects followed only to addresses as safe as the first (https; loopback http in tests).
namespace UpdateNetwork {

// https, or http to 127.0.0.1 when allowLoopbackHttp.
bool isAcceptableURL(const QUrl& url, bool allowLoopbackHttp);

QNetworkReply* get(QNetworkAccessManager& network, const QUrl& url, bool allowLoopbackHttp,
                   int timeoutMs);

// Why a reply failed (its network error, or a status outside 2xx); none for a 2xx answer.
std::optional<QString> failure(QNetworkReply* reply);

}  // namespace UpdateNetwork
