#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "platform/TransferDeadline.h"

class QIODevice;
class QNetworkAccessManager;

// A careful downloader for URLs that come from outside (documents, typed by the user): only
// https, or http to a loopback host, is fetched; every transfer has a time-out, an overall
// deadline fitted to its size and a size cap. The body is read as it arrives, into a buffer
// reserved from its announced length, so that its end costs the main thread no copy of it.
// Main thread only; the answer arrives on the main thread, never after the context is gone.
class ImageFetcher : public QObject {
  Q_OBJECT
 public:
  struct Result {
    enum class Outcome { Ok, TransferFailed, HttpError };
    Outcome outcome = Outcome::TransferFailed;
    int httpStatus = 0;     // 0 when no HTTP response arrived
    QByteArray data;        // the body (also of an error status)
    QString errorString;    // for TransferFailed and HttpError
    bool timedOut = false;  // a TransferFailed because the server was too slow
    bool tooLarge = false;  // a TransferFailed because the download passed the size cap
    // A TransferFailed because no secure connection was made (a failed TLS handshake, a
    // certificate that does not hold).
    bool secureConnectionFailed = false;
    // A TransferFailed before any server answered: the connection was refused (or the network
    // gave up on it), or the host's name was not found.
    bool unreachable = false;
    bool hostNotFound = false;
    // A timedOut that came before any byte of an answer (the server took the connection and
    // said nothing), as against one that trickled past the deadline.
    bool noAnswer = false;

    bool ok() const { return outcome == Outcome::Ok; }
  };
  using Callback = std::function<void(const Result&)>;

  // Without a byte for this long, a transfer fails.
  static constexpr int kDefaultTimeoutMs = 30000;
  // However the bytes trickle in, a transfer ends after 60 s plus 1 s per 32 KB of the size it
  // announces (or of what has arrived, when it announces none or more comes).
  static constexpr platform::TransferDeadline kDefaultDeadline{60000, 32 * 1024};
  static constexpr qint64 kDefaultMaxBytes = 64LL * 1024 * 1024;

  explicit ImageFetcher(QObject* parent = nullptr);

  void setTimeoutMs(int ms) { m_timeoutMs = ms; }
  void setDeadline(platform::TransferDeadline deadline) { m_deadline = deadline; }
  // A deadline of ms whatever the size.
  void setDeadlineMs(int ms) { m_deadline = {ms, 0}; }
  void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }

  // https anywhere, http only to 127.0.0.1, ::1 or localhost.
  static bool isAllowedUrl(const QUrl& url);

  // A GET. Only a 2xx answer is Ok; any other status is an HttpError carrying the body.
  void fetch(const QUrl& url, QObject* context, Callback callback);

  // Decodes image bytes (any format Qt reads) within ImageDecoder's byte budget; a null image on
  // failure.
  // With maxSide set, formats that can decode at a reduced size (JPEG) do so, to at least
  // maxSide on the longer side. Safe on any thread.
  static QImage decode(const QByteArray& bytes, int maxSide = 0);
  // The same from an open device (a file is read as it decodes, never all at once).
  static QImage decode(QIODevice* device, int maxSide = 0);

 private:
  QNetworkAccessManager* m_network;
  int m_timeoutMs = kDefaultTimeoutMs;
  platform::TransferDeadline m_deadline = kDefaultDeadline;
  qint64 m_maxBytes = kDefaultMaxBytes;
};
