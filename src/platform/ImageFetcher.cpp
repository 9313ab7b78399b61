/*
 * Fetches a URL with a GET and turns however it ends into one Result for the callback, and decodes
 * image bytes through ImageDecoder. fetch checks the address, starts the request and wires the
 * reply's signals to lambdas that share one Transfer. While bytes arrive they fill its body, push
 * its deadline out and compare the size with the cap. A handler that gives up first records its
 * reason in a flag and then aborts, which leads to the finished handler. That handler reads the
 * flags before Qt's own error, since an abort looks like a cancellation there.
 */
#include "platform/ImageFetcher.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <algorithm>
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
  // Tested at delivery, not now: the pointer turns null once context is destroyed. A null context
  // therefore means the callback never runs.
  QPointer<QObject> guard(context);
  auto deliver = [guard, callback](const Result& r) {
    if (guard) callback(r);
  };
  if (!isAllowedUrl(url)) {
    Result r;
    r.errorString = QStringLiteral("Refusing to fetch %1: only https, or http on loopback")
                        .arg(url.scheme().isEmpty() ? QStringLiteral("a URL without scheme")
                                                    : url.scheme() + QStringLiteral(" URL"));
    // Queued so that a refusal, like a real answer, does not reach the callback while the caller
    // is still inside fetch.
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
    // Aborting leads to the finished handler, which reads the flag, so the flag has to be set
    // first.
    reply->abort();
  });
  // What one transfer keeps while it runs: the body read so far and its deadline.
  struct Transfer {
    QByteArray body;
    QElapsedTimer started;
    QTimer* deadline = nullptr;  // the reply's child
    int deadlineMs = 0;
    bool tooLarge = false;
    bool pastDeadline = false;
    bool encrypted = false;  // the TLS handshake completed
  };
  // Owned jointly by the lambdas connected below, so it lives until the last of those connections
  // is gone.
  auto transfer = std::make_shared<Transfer>();
  transfer->started.start();
  transfer->deadline = new QTimer(reply);
  transfer->deadline->setSingleShot(true);
  // The limits are copied here, so a later call to a setter changes only later fetches.
  const qint64 cap = m_maxBytes;
  const platform::TransferDeadline fit = m_deadline;
  auto refuseAsTooLarge = [reply, transfer] {
    transfer->tooLarge = true;
    reply->abort();
  };
  // The transfer time-out starts again with every byte, so a server that trickles would hold
  // the load open for ever; the deadline ends it whatever arrives. It grows with the size the
  // server announces and with what arrives beyond that, never shrinks.
  auto refit = [transfer, fit](qint64 bytes) {
    const int ms = fit.forBytes(bytes);
    // An equal or smaller deadline leaves the running timer alone, and one that has already fired
    // is not started again.
    if (ms <= transfer->deadlineMs || transfer->pastDeadline) return;
    transfer->deadlineMs = ms;
    // Deadlines count from the start of the fetch, so the time already used is taken off. At 60 s
    // plus 1 s per 32 KB, 3200 KB gives 160 s; learned 10 s in, the timer restarts with 150 s. The
    // floor of 0 makes an overdue deadline fire at once.
    transfer->deadline->start(int(std::max<qint64>(0, ms - transfer->started.elapsed())));
  };
  connect(transfer->deadline, &QTimer::timeout, reply, [reply, transfer] {
    transfer->pastDeadline = true;
    reply->abort();
  });
  // With a base of 0 or less deadlineMs stays 0, which also keeps the later refits off, so the
  // transfer has no overall deadline.
  if (fit.baseMs > 0) refit(0);
  connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, transfer, cap, refit] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid()) return;
    const qint64 announced = length.toLongLong();
    if (announced > cap) return;  // refused by the progress check below
    if (announced > transfer->body.capacity()) transfer->body.reserve(qsizetype(announced));
    if (transfer->deadlineMs > 0) refit(announced);
  });
  connect(reply, &QNetworkReply::encrypted, reply, [transfer] { transfer->encrypted = true; });
  // A redirect's own body is no part of the answer.
  connect(reply, &QNetworkReply::redirected, reply, [transfer] { transfer->body.clear(); });
  // Appends what the reply holds to the body. The cap is tested before the body grows: with a cap
  // of 100 and 90 bytes held, 10 more fit and 11 are refused.
  auto readArrived = [reply, transfer, cap, refuseAsTooLarge] {
    const qint64 available = reply->bytesAvailable();
    if (available <= 0 || transfer->tooLarge) return;
    const qsizetype at = transfer->body.size();
    if (at + available > cap) return refuseAsTooLarge();
    transfer->body.resize(at + qsizetype(available));
    const qint64 got = reply->read(transfer->body.data() + at, available);
    // Cuts off the room a short read left unfilled; a failed read returns -1 and adds nothing.
    transfer->body.resize(at + qsizetype(std::max<qint64>(0, got)));
  };
  connect(reply, &QIODevice::readyRead, reply, readArrived);
  connect(reply, &QNetworkReply::downloadProgress, reply,
          [transfer, cap, refuseAsTooLarge, refit](qint64 received, qint64 total) {
            // total is -1 when no length was announced, so then only received counts, here and in
            // the refit below.
            if (received > cap || total > cap) return refuseAsTooLarge();
            if (transfer->deadlineMs > 0) refit(std::max(received, total));
          });
  connect(reply, &QNetworkReply::finished, this,
          [reply, deliver, transfer, refusedRedirect, cap, readArrived, timeoutMs = m_timeoutMs] {
            // Deferred because the reply is still emitting the signal being handled.
            reply->deleteLater();
            transfer->deadline->stop();
            // Picks up bytes not yet read. They can still pass the cap, so this comes before
            // tooLarge is tested.
            readArrived();
            Result r;
            // Without an HTTP response the attribute is invalid and becomes 0, which the branches
            // below rely on.
            r.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const auto seconds = [](int ms) { return QString::number(ms / 1000.0, 'g', 3); };
            if (*refusedRedirect) {
              r.errorString =
                  QStringLiteral("Refusing a redirect: only https, or http on loopback");
            } else if (transfer->tooLarge) {
              r.tooLarge = true;
              r.errorString = QStringLiteral("The download is larger than %1 bytes").arg(cap);
            } else if (transfer->pastDeadline) {
              r.timedOut = true;
              r.errorString = QStringLiteral("The download did not finish within %1 s")
                                  .arg(seconds(transfer->deadlineMs));
            } else if (reply->error() == QNetworkReply::OperationCanceledError ||
                       reply->error() == QNetworkReply::TimeoutError) {
              // Only Qt's transfer time-out cancels without one of our own reasons above; its
              // text ("Operation canceled") would read as if the user had cancelled.
              r.timedOut = true;
              r.noAnswer = r.httpStatus == 0;
              r.errorString =
                  QStringLiteral("The server sent nothing for %1 s").arg(seconds(timeoutMs));
            } else if (r.httpStatus != 0 && (r.httpStatus < 200 || r.httpStatus > 299)) {
              r.outcome = Result::Outcome::HttpError;
              r.data = std::move(transfer->body);
              r.errorString = QStringLiteral("HTTP status %1").arg(r.httpStatus);
            } else if (reply->error() != QNetworkReply::NoError) {
              // A server that is no TLS server may answer the handshake with nonsense (a
              // handshake error) or simply hang up.
              const bool secure =
                  reply->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
              // A connection closed by the server counts here only for https and before the
              // handshake completed; closed later, it is an ordinary failure described by
              // errorString alone.
              r.secureConnectionFailed = reply->error() == QNetworkReply::SslHandshakeFailedError ||
                                         (secure && !transfer->encrypted &&
                                          reply->error() == QNetworkReply::RemoteHostClosedError);
              r.unreachable = reply->error() == QNetworkReply::ConnectionRefusedError ||
                              reply->error() == QNetworkReply::TemporaryNetworkFailureError ||
                              reply->error() == QNetworkReply::NetworkSessionFailedError;
              r.hostNotFound = reply->error() == QNetworkReply::HostNotFoundError;
              r.errorString = reply->errorString();
            } else if (r.httpStatus == 0) {
              r.errorString = QStringLiteral("No HTTP response");
            } else {
              r.outcome = Result::Outcome::Ok;
              r.data = std::move(transfer->body);
            }
            // The callback gets a reference to a local, so it must copy whatever it wants to keep.
            deliver(r);
          });
}

QImage ImageFetcher::decode(const QByteArray& bytes, int maxSide) {
  // Empty input gives a null image without a decoder being tried.
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return decode(&buffer, maxSide);
}

// The device must already be open. Only the image is passed on, so a caller cannot tell an
// unreadable image from one over the budget; HEIC is not tried through libheif on this path.
QImage ImageFetcher::decode(QIODevice* device, int maxSide) {
  return platform::ImageDecoder::loadWithQt(device, maxSide).image;
}
