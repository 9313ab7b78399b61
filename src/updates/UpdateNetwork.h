#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "platform/TransferDeadline.h"

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// The one way the update layer fetches: no cache, a time-out, TLS errors never ignored, and
// redirects followed only to addresses as safe as the first (https; loopback http in tests).
namespace UpdateNetwork {

// Every fetch has an overall deadline, fitted to the bytes it may carry: 30 s plus 1 s per 32 KB.
using Deadline = platform::TransferDeadline;

// https, or http to 127.0.0.1 when allowLoopbackHttp.
bool isAcceptableURL(const QUrl& url, bool allowLoopbackHttp);

// A transfer stalled this long fails, whatever its deadline.
inline constexpr int kTransferTimeoutMs = 60000;

// The reply is aborted once deadlineMs have passed; failure() then says so.
QNetworkReply* get(QNetworkAccessManager& network, const QUrl& url, bool allowLoopbackHttp,
                   int deadlineMs);

// Reads one document of at most cap bytes: a larger Content-Length is refused before the body,
// and the reply never buffers much more than cap. done gets the bytes or why it failed; it runs
// on context's thread, never once context is gone, which also aborts the fetch.
void getCapped(QNetworkAccessManager& network, const QUrl& url, bool allowLoopbackHttp,
               qsizetype cap, const Deadline& deadline, QObject* context,
               std::function<void(const QByteArray&, const std::optional<QString>&)> done);

// The reply's headers are those of a redirect, which is being followed (or refused).
bool isRedirect(QNetworkReply* reply);

// Why a reply failed (its deadline, its network error, or a status outside 2xx); none for a 2xx
// answer.
std::optional<QString> failure(QNetworkReply* reply);

}  // namespace UpdateNetwork
