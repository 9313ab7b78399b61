/*
 * Issues GET requests with limits on address, time and size, and turns their outcome into bytes or
 * one line of error text. get applies the address rule to redirects and sets the deadline;
 * getCapped adds the size limit and collects the body. Whichever limit is hit first marks the
 * reply with a property and then aborts it, and failure reads those marks once the reply has
 * finished.
 */
#include "updates/UpdateNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

namespace UpdateNetwork {
namespace {
constexpr char kRefusedRedirect[] = "pictavoRefusedRedirect";
constexpr char kDeadlinePassed[] = "pictavoDeadlinePassed";
constexpr char kTooLarge[] = "pictavoTooLarge";

// The mark goes on before the abort, because abort emits finished and the handlers of that signal
// already ask failure for the reason.
void refuseAsTooLarge(QNetworkReply* reply) {
  reply->setProperty(kTooLarge, true);
  reply->abort();
}
}  // namespace

bool isAcceptableURL(const QUrl& url, bool allowLoopbackHttp) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  // Only this literal address passes for plain http; "localhost" is refused even when loopback is
  // allowed.
  return allowLoopbackHttp && scheme == QLatin1String("http") &&
         url.host() == QLatin1String("127.0.0.1");
}

QNetworkReply* get(QNetworkAccessManager& network, const QUrl& url, bool allowLoopbackHttp,
                   int deadlineMs) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Under this policy a redirect waits until redirectAllowed is emitted, so each hop goes through
  // the address check below.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  // This limit is for a transfer that stalls. A server that keeps sending a few bytes never meets
  // it, which is what the deadline timer below is for.
  request.setTransferTimeout(kTransferTimeoutMs);
  QNetworkReply* reply = network.get(request);
  QObject::connect(reply, &QNetworkReply::redirected, reply,
                   [reply, allowLoopbackHttp](const QUrl& to) {
                     if (isAcceptableURL(to, allowLoopbackHttp)) {
                       Q_EMIT reply->redirectAllowed();
                     } else {
                       reply->setProperty(kRefusedRedirect, to.host());
                       reply->abort();
                     }
                   });
  // As a child of the reply, the timer goes when the reply does. It is started once, so redirects
  // share the same time.
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, reply, [reply, deadlineMs] {
    if (reply->isFinished()) return;
    reply->setProperty(kDeadlinePassed, deadlineMs);
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
  deadline->start(deadlineMs);
  return reply;
}

void getCapped(QNetworkAccessManager& network, const QUrl& url, bool allowLoopbackHttp,
               qsizetype cap, const Deadline& deadline, QObject* context,
               std::function<void(const QByteArray&, const std::optional<QString>&)> done) {
  QNetworkReply* reply = get(network, url, allowLoopbackHttp, deadline.forBytes(qint64(cap)));
  // One byte over the cap is enough to tell a document that is too large.
  reply->setReadBufferSize(qint64(cap) + 1);
  QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
  QObject::connect(context, &QObject::destroyed, reply, &QNetworkReply::abort);
  // A declared length over the cap ends the request before the body is read. A redirect's length
  // is passed over, as it describes that answer and not the document.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap] {
    if (isRedirect(reply)) return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > cap) refuseAsTooLarge(reply);
  });
  // This catches a body whose length was not declared: total is then -1 and only the received
  // count can pass the cap.
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [reply, cap](qint64 received, qint64 total) {
                     if (received > cap || total > cap) refuseAsTooLarge(reply);
                   });
  QObject::connect(reply, &QNetworkReply::finished, context, [reply, done] {
    // Asked before reading, so the part of a body that came in before an abort is not handed on.
    if (const auto why = failure(reply)) return done({}, why);
    done(reply->readAll(), std::nullopt);
  });
}

bool isRedirect(QNetworkReply* reply) {
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A 3xx answer without a Location, such as 304, is not a redirect and ends as a failed status.
  return status >= 300 && status <= 399 && reply->hasRawHeader("Location");
}

// The marks are looked at before error(), since an aborted reply also carries a general "canceled"
// error that would hide the real reason.
std::optional<QString> failure(QNetworkReply* reply) {
  const QVariant refused = reply->property(kRefusedRedirect);
  if (refused.isValid())
    return QStringLiteral("Redirected to an address that is not https (%1)")
        .arg(refused.toString());
  const QVariant deadline = reply->property(kDeadlinePassed);
  // Rounded up to whole seconds: 1500 ms reads as 2 s, and 1000 ms stays 1 s.
  if (deadline.isValid())
    return QStringLiteral("The server took longer than %1 s").arg((deadline.toInt() + 999) / 1000);
  if (reply->property(kTooLarge).isValid()) return QStringLiteral("The document is too large");
  if (reply->error() != QNetworkReply::NoError) return reply->errorString();
  // A reply without an HTTP status reads as 0 here and so counts as failed.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status > 299) return QStringLiteral("HTTP status %1").arg(status);
  return std::nullopt;
}

}  // namespace UpdateNetwork
