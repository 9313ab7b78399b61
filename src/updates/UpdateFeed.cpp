/*
 * Turns a feed address into one update item, or into a status that says why there is none. fetch
 * refuses an unacceptable address at once; otherwise it starts two capped downloads under one
 * deadline and waits for both. read then checks the signature over the raw bytes, and parse
 * decodes and walks the XML. readItem gathers an item's text as written, and toItem converts only
 * the chosen item's. XML errors stay on the reader until the loop ends, so one bad item fails the
 * whole feed.
 */
#include "updates/UpdateFeed.h"

#include <QStringDecoder>
#include <QXmlStreamReader>
#include <limits>
#include <memory>

#include "platform/Log.h"
#include "updates/UpdateNetwork.h"
#include "updates/UpdateSignature.h"

std::optional<qint64> readDecimal(QStringView text) {
  qsizetype i = 0;
  bool negative = false;
  if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
    negative = text[0] == u'-';
    i = 1;
  }
  // Empty text and a lone sign both end here, so the loop below has at least one digit to read.
  if (i == text.size()) return std::nullopt;
  // The magnitude may reach 2^63 only when negative.
  const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
  quint64 value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const quint64 digit = c - u'0';
    // The same test as value * 10 + digit > limit, arranged so that it cannot overflow. For
    // positive numbers, once value is 922337203685477580, a last digit of 7 passes, but 8 lowers
    // the right side to 922337203685477579 and is refused. With a minus sign the limit is one
    // higher and 8 passes too.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // The negation is done unsigned, where it wraps: a magnitude of 2^63 becomes the lowest qint64,
  // which negating a signed value could not produce.
  return negative ? qint64(0 - value) : qint64(value);
}

namespace UpdateFeed {
namespace {

Result failed(Status status, QString error) {
  Result result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

// The optionals tell an absent element from an empty one. An empty first element still counts as
// the first, so a later one of the same name does not fill it in.
struct ItemFields {
  std::optional<QString> displayVersion, build, minimumBuild, notesURL, platform;
  QXmlStreamAttributes archive;
  bool hasArchive = false;
};

// Conversion does not fail: a number that readDecimal refuses becomes 0, and a signature that does
// not decode becomes empty. parse has by then checked only that the version and build texts are
// not empty, so callers must expect these values.
UpdateItem toItem(const ItemFields& f) {
  UpdateItem item;
  item.displayVersion = f.displayVersion.value_or(QString());
  item.build = readDecimal(f.build.value_or(QString())).value_or(0);
  item.minimumBuild = readDecimal(f.minimumBuild.value_or(QString())).value_or(0);
  if (f.notesURL) item.notesURL = QUrl(*f.notesURL, QUrl::StrictMode);
  item.platform = f.platform.value_or(QString());
  if (f.hasArchive) {
    item.archiveURL = QUrl(f.archive.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    item.archiveLength = readDecimal(f.archive.value(QLatin1String("length"))).value_or(0);
    item.archiveSignature = UpdateSignature::signatureFromBase64(
                                f.archive.value(QLatin1String("signature")).toString().toLatin1())
                                .value_or(QByteArray());
  }
  return item;
}

// One <item>: its elements of our namespace, the first of each name counting.
bool readItem(QXmlStreamReader& xml, ItemFields& f) {
  const QString ns = QString::fromLatin1(kNamespace);
  // This stops at the item's own end tag, provided each child is consumed whole. That is why every
  // branch either reads the element's text or skips it; otherwise the next call would step into a
  // child's children.
  while (xml.readNextStartElement()) {
    if (xml.namespaceUri() != ns) {
      xml.skipCurrentElement();
      continue;
    }
    const QStringView name = xml.name();
    std::optional<QString>* text = nullptr;
    if (name == u"displayVersion")
      text = &f.displayVersion;
    else if (name == u"build")
      text = &f.build;
    else if (name == u"minimumBuild")
      text = &f.minimumBuild;
    else if (name == u"notesURL")
      text = &f.notesURL;
    else if (name == u"platform")
      text = &f.platform;
    if (text) {
      // Repeated elements are read as well, to move the reader past them, and their text is
      // dropped. A nested element inside the text raises an error, which ends the loop.
      QString value = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
      if (!*text) *text = std::move(value);
    } else {
      if (name == u"archive" && !f.hasArchive) {
        // The attributes have to be copied while the reader stands on the start tag, before the
        // skip below moves it on.
        f.archive = xml.attributes();
        f.hasArchive = true;
      }
      xml.skipCurrentElement();
    }
  }
  // The loop ends in the same way at the end tag and on an error; only this tells them apart.
  return !xml.hasError();
}

}  // namespace

QString platform() { return QStringLiteral("linux-x86_64"); }

QUrl signatureURL(const QUrl& feedURL) {
  QUrl url = feedURL;
  // Only the path changes, so a query stays behind it: "feed.xml?a=1" gives "feed.xml.sig?a=1".
  url.setPath(feedURL.path() + QStringLiteral(".sig"));
  return url;
}

Result parse(const QByteArray& feed, const QString& forPlatform) {
  if (feed.isEmpty()) return failed(Status::NoData, QStringLiteral("The feed is empty"));
  // Stateless, so a character cut off at the end of the feed counts as an error instead of being
  // held for more input. The decoding happens when text is built, so hasError has to be asked
  // after that.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(feed);
  if (utf8.hasError()) return failed(Status::NotUtf8, QStringLiteral("The feed is not UTF-8"));

  QXmlStreamReader xml(text);
  std::optional<ItemFields> chosen;
  bool rootSeen = false;
  while (!xml.atEnd()) {
    xml.readNext();
    // No document type: nothing of ours needs one, and its entities are a way to blow up.
    if (xml.tokenType() == QXmlStreamReader::DTD) {
      // Raising the error, rather than just leaving the loop, is what makes the check after the
      // loop report the feed as malformed.
      xml.raiseError(QStringLiteral("document type declarations are not accepted"));
      break;
    }
    if (!xml.isStartElement()) continue;
    // The first start element has to be a "feed" without a namespace; later ones are taken as its
    // children, because everything below is consumed whole.
    if (!rootSeen) {
      rootSeen = true;
      if (xml.name() != u"feed" || !xml.namespaceUri().isEmpty()) {
        xml.raiseError(QStringLiteral("the document is not an update feed"));
        break;
      }
      continue;
    }
    if (xml.name() != u"item" || !xml.namespaceUri().isEmpty()) {
      xml.skipCurrentElement();
      continue;
    }
    ItemFields fields;
    if (!readItem(xml, fields)) break;
    // An item without a platform element never matches, as an empty optional equals no string. The
    // loop goes on after a match so that the rest of the document is still checked for errors.
    if (!chosen && fields.platform == forPlatform) chosen = std::move(fields);
  }
  if (xml.hasError() || !rootSeen)
    return failed(Status::Malformed,
                  QStringLiteral("The feed is not valid: ") +
                      (xml.hasError() ? xml.errorString() : QStringLiteral("no document")));

  if (!chosen)
    return failed(Status::NoItem, QStringLiteral("The feed has no item for ") + forPlatform);
  // Only the chosen item is held to this; an incomplete item for another platform does no harm.
  if (chosen->displayVersion.value_or(QString()).isEmpty() ||
      chosen->build.value_or(QString()).isEmpty())
    return failed(Status::MissingElement,
                  QStringLiteral("The feed's item lacks its display version or build"));
  Result result;
  result.status = Status::Ok;
  result.characters = text.size();
  result.item = toItem(*chosen);
  return result;
}

Result read(const QByteArray& feed, const QByteArray& signatureText, const QByteArray& publicKey,
            const QString& forPlatform) {
  // The signature covers the bytes as they arrived, so this comes before any decoding. A signature
  // that is not valid base64 and one that does not match give the same status.
  const auto signature = UpdateSignature::signatureFromBase64(signatureText);
  if (!signature || !UpdateSignature::verify(feed, *signature, publicKey)) {
    pictavo::logLine(QStringLiteral("❌ Feed signature invalid"));
    return failed(Status::SignatureInvalid, QStringLiteral("The feed's signature is not valid"));
  }
  return parse(feed, forPlatform);
}

void fetch(QNetworkAccessManager& network, const QUrl& feedURL, const QByteArray& publicKey,
           bool allowLoopbackHttp, const UpdateNetwork::Deadline& deadline, QObject* context,
           std::function<void(const Result&)> done) {
  // On this path done runs before fetch returns, so a caller must have its own state ready before
  // the call.
  if (feedURL.isEmpty() || !UpdateNetwork::isAcceptableURL(feedURL, allowLoopbackHttp)) {
    done(failed(Status::NoFeedURL, QStringLiteral("No acceptable feed address")));
    return;
  }
  // Both documents at once, one round trip; nothing is believed before both are in.
  struct Pending {
    // A set value means "has arrived", even after a failure: getCapped then hands over empty bytes
    // along with the error. The error fields alone could not show that a download is still
    // running.
    std::optional<QByteArray> feed, signature;
    std::optional<QString> feedError, signatureError;
  };
  auto pending = std::make_shared<Pending>();
  const auto decide = [pending, publicKey, done] {
    // Each download calls this once, in either order; the first call returns here and the second
    // reports, so done gets one result.
    if (!pending->feed || !pending->signature) return;
    if (pending->feedError) return done(failed(Status::NetworkError, *pending->feedError));
    // A signature that could not be fetched says nothing about the feed: the network failed.
    if (pending->signatureError)
      return done(failed(Status::NetworkError,
                         QStringLiteral("The feed's signature could not be downloaded: ") +
                             *pending->signatureError));
    if (pending->feed->isEmpty()) return done(failed(Status::NoData, QStringLiteral("No data")));
    done(read(*pending->feed, *pending->signature, publicKey));
  };
  UpdateNetwork::getCapped(
      network, feedURL, allowLoopbackHttp, kMaxFeedBytes, deadline, context,
      [pending, decide](const QByteArray& feed, const std::optional<QString>& error) {
        pending->feed = feed;
        pending->feedError = error;
        decide();
      });
  UpdateNetwork::getCapped(
      network, signatureURL(feedURL), allowLoopbackHttp, kMaxSignatureBytes, deadline, context,
      [pending, decide](const QByteArray& signature, const std::optional<QString>& error) {
        pending->signature = signature;
        pending->signatureError = error;
        decide();
      });
}

}  // namespace UpdateFeed
