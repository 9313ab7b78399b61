#include "platform/ImageFetcher.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "platform/ImageDecoder.h"

ImageFetcher::ImageFetcher(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

bool ImageFetcher::isAllowedUrl(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host().toLower();
  if (host == QLatin1String("localhost")) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

void ImageFetcher::fetch(const QUrl& url, QObject* context, Callback callback) {
  QPointer<QObject> guard(context);
  auto deliver = [guard, callback](const Result& r) {
    if (guard) callback(r);
  };
  if (!isAllowedUrl(url)) {
    Result r;
    r.errorString = QStringLiteral("Refusing to fetch %1: only https, or http on loopback")
                        .arg(url.scheme().isEmpty() ? QStringLiteral("a URL without scheme")
                                                    : url.scheme() + QStringLiteral(" URL"));
    QMetaObject::invokeMethod(
        this, [deliver, r] { deliver(r); }, Qt::QueuedConnection);
    return;
  }
  QNetworkRequest request(url);
  request.setTransferTimeout(m_timeoutMs);
  // Every redirect target passes the same check as the first URL.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  QNetworkReply* reply = m_network->get(request);
  auto refusedRedirect = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::redirected, reply, [reply, refusedRedirect](const QUrl& to) {
    if (isAllowedUrl(to)) {
      Q_EMIT reply->redirectAllowed();
      return;
    }
    *refusedRedirect = true;
    reply->abort();
  });
  const qint64 cap = m_maxBytes;
  auto tooLarge = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::downloadProgress, reply,
          [reply, cap, tooLarge](qint64 received, qint64 total) {
            if (received > cap || total > cap) {
              *tooLarge = true;
              reply->abort();
            }
          });
  // The transfer time-out starts again with every byte, so a server that trickles would hold
  // the load open for ever; the deadline ends it whatever arrives.
  auto pastDeadline = std::make_shared<bool>(false);
  if (m_deadlineMs > 0) {
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, pastDeadline] {
      *pastDeadline = true;
      reply->abort();
    });
    deadline->start(m_deadlineMs);
  }
  connect(
      reply, &QNetworkReply::finished, this,
      [reply, deliver, tooLarge, refusedRedirect, pastDeadline, cap, deadlineMs = m_deadlineMs,
       timeoutMs = m_timeoutMs] {
        reply->deleteLater();
        Result r;
        r.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const auto seconds = [](int ms) { return QString::number(ms / 1000.0, 'g', 3); };
        if (*refusedRedirect) {
          r.errorString = QStringLiteral("Refusing a redirect: only https, or http on loopback");
        } else if (*tooLarge) {
          r.tooLarge = true;
          r.errorString = QStringLiteral("The download is larger than %1 bytes").arg(cap);
        } else if (*pastDeadline) {
          r.timedOut = true;
          r.errorString =
              QStringLiteral("The download did not finish within %1 s").arg(seconds(deadlineMs));
        } else if (reply->error() == QNetworkReply::OperationCanceledError ||
                   reply->error() == QNetworkReply::TimeoutError) {
          // Only Qt's transfer time-out cancels without one of our own reasons above; its text
          // ("Operation canceled") would read as if the user had cancelled.
          r.timedOut = true;
          r.errorString =
              QStringLiteral("The server sent nothing for %1 s").arg(seconds(timeoutMs));
        } else if (r.httpStatus != 0 && (r.httpStatus < 200 || r.httpStatus > 299)) {
          r.outcome = Result::Outcome::HttpError;
          r.data = reply->readAll();
          r.errorString = QStringLiteral("HTTP status %1").arg(r.httpStatus);
        } else if (reply->error() != QNetworkReply::NoError) {
          r.errorString = reply->errorString();
        } else if (r.httpStatus == 0) {
          r.errorString = QStringLiteral("No HTTP response");
        } else {
          r.outcome = Result::Outcome::Ok;
          r.data = reply->readAll();
        }
        deliver(r);
      });
}

QImage ImageFetcher::decode(const QByteArray& bytes, int maxSide) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return decode(&buffer, maxSide);
}

QImage ImageFetcher::decode(QIODevice* device, int maxSide) {
  return platform::ImageDecoder::loadWithQt(device, maxSide).image;
}
