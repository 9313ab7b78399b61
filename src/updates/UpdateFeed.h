#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <functional>
#include <optional>

#include "updates/IUserDriver.h"
#include "updates/UpdateNetwork.h"

class QNetworkAccessManager;
class QObject;

// A whole number as the feed writes it: an optional "+" or "-" and one or more ASCII digits,
// nothing else (no spaces, no dots), within the signed 64-bit range; none otherwise.
std::optional<qint64> readDecimal(QStringView text);

// The signed update feed: "feed.xml" with "feed.xml.sig" beside it (the base64 text of an
// Ed25519 signature over the feed's exact bytes). Items are listed newest first:
//
//   <feed xmlns:pv="https://pictavo.app/xmlns/update">
//     <item>
//       <pv:displayVersion>1.4.2</pv:displayVersion>
//       <pv:build>120</pv:build>
//       <pv:minimumBuild>118</pv:minimumBuild>
//       <pv:notesURL>https://example.org/notes/120.html</pv:notesURL>
//       <pv:platform>linux-x86_64</pv:platform>
//       <pv:archive url="https://example.org/pictavo-120.tar.gz" length="123" signature="…"/>
//     </item>
//   </feed>
//
// Nothing in a feed is believed before its signature checks out; every value then comes from one
// item, the first one for this platform.
namespace UpdateFeed {

inline constexpr qsizetype kMaxFeedBytes = 1024 * 1024;
inline constexpr qsizetype kMaxSignatureBytes = 1024;
inline constexpr char kNamespace[] = "https://pictavo.app/xmlns/update";

enum class Status {
  Ok,
  NoFeedURL,         // the build has no (acceptable) feed address
  NetworkError,      // unreachable, TLS failure, time-out, not 2xx, too large, no signature
  NoData,            // an empty feed
  SignatureInvalid,  // empty, malformed or not matching
  NotUtf8,
  Malformed,       // not our XML (an HTML page, say)
  NoItem,          // no item for this platform
  MissingElement,  // the item lacks its display version or build
};

struct Result {
  Status status = Status::NoData;
  QString error;             // one English sentence for the log; empty when Ok
  qsizetype characters = 0;  // the feed's length in characters, once decoded
  UpdateItem item;           // meaningful when Ok
  bool ok() const { return status == Status::Ok; }
};

// This build's platform name in feeds: "linux-x86_64".
QString platform();
// The signature's address: the feed's with ".sig" appended to its path.
QUrl signatureURL(const QUrl& feedURL);

// Reads a feed whose signature has been checked: the first item for the platform.
Result parse(const QByteArray& feed, const QString& forPlatform = platform());
// Checks signatureText (base64) over feed with the raw 32-byte key, then parses.
Result read(const QByteArray& feed, const QByteArray& signatureText, const QByteArray& publicKey,
            const QString& forPlatform = platform());

// Fetches the feed and its signature (no cache, a time-out and a deadline, a size cap, 2xx only,
// no redirect to a less safe address) and reads them; done runs on the calling thread, unless
// context is gone.
void fetch(QNetworkAccessManager& network, const QUrl& feedURL, const QByteArray& publicKey,
           bool allowLoopbackHttp, const UpdateNetwork::Deadline& deadline, QObject* context,
           std::function<void(const Result&)> done);

}  // namespace UpdateFeed
