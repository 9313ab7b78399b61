#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "backend/Value.h"
#include "localbackend/LocalBackend.h"
#include "platform/AtomicWrite.h"
#include "platform/Log.h"

namespace localbackend {

namespace {

// The port to listen on, kept from the last start.
const QString kPortFile = QStringLiteral("port");
// The port the stored addresses carry. It lives in the store and changes in the transaction that
// moves them, so the two can never disagree, whatever becomes of the port file.
const QString kAddressPortKey = QStringLiteral("addressPort");

quint16 keptPort(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return 0;
  bool ok = false;
  const uint port = in.read(16).trimmed().toUInt(&ok);
  return ok && port <= 65535 ? quint16(port) : 0;
}

bool keepPort(const QString& file, quint16 port) {
  return !platform::writeFileAtomically(file, QByteArray::number(port) + '\n');
}

// Moves this backend's addresses from one port to another: http on 127.0.0.1 or localhost at
// exactly the old port, as a whole value. Anything else (another server, another host, an
// address inside a text) stays as it is.
class AddressMover {
 public:
  AddressMover(quint16 from, quint16 to)
      : m_address(QStringLiteral("^(http://(?:127\\.0\\.0\\.1|localhost):)%1(?=[/?#]|$)").arg(from),
                  QRegularExpression::CaseInsensitiveOption),
        m_to(QString::number(to)) {}

  // The value with its addresses moved, kinds kept; *moved tells whether any was.
  QVariant moved(const QVariant& value, bool* moved) const {
    switch (backend::kindOf(value)) {
      case backend::ValueKind::String: {
        const QString text = value.toString();
        const QRegularExpressionMatch m = m_address.match(text);
        if (!m.hasMatch()) return value;
        *moved = true;
        return QString(m.captured(1) + m_to + text.mid(m.capturedEnd()));
      }
      case backend::ValueKind::List: {
        QVariantList list;
        for (const QVariant& item : value.toList()) list.append(this->moved(item, moved));
        return list;
      }
      case backend::ValueKind::Map: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) *it = this->moved(*it, moved);
        return map;
      }
      default:
        return value;
    }
  }

 private:
  QRegularExpression m_address;
  QString m_to;
};

// Every document that holds an address at the recorded port gets the new one, in one
// transaction that also records the new port.
std::optional<backend::Error> moveAddresses(LocalDocumentStore& store, quint16 to) {
  std::optional<backend::Error> unread;
  const quint16 from = store.metadata(kAddressPortKey, &unread).value_or(QString()).toUShort();
  if (unread) return unread;  // moving nothing would leave every stored address dead
  if (from == to) return std::nullopt;
  return store.runTransaction([&](LocalTransaction& t) -> std::optional<backend::Error> {
    if (from) {
      const AddressMover mover(from, to);
      std::optional<backend::Error> error;
      const QStringList collections = store.collectionPaths(&error);
      if (error) return error;
      for (const QString& collection : collections) {
        backend::Query everything;
        everything.collectionPath = collection;
        const backend::QuerySnapshot documents = store.runQuery(everything, &error);
        if (error) return error;
        for (const auto& document : documents.documents) {
          bool moved = false;
          const QVariant data = mover.moved(document.data, &moved);
          if (moved)
            if (auto e = t.set(document.path, data.toMap())) return e;
        }
      }
    }
    return t.setMetadata(kAddressPortKey, QString::number(to));
  });
}

}  // namespace

void listenOnKeptPort(LocalBackend& backend) {
  backend.webServer().listenLater(keptPort(QDir(backend.dataFolder()).filePath(kPortFile)));
}

std::optional<backend::Error> startServing(LocalBackend& backend) {
  const QString portFile = QDir(backend.dataFolder()).filePath(kPortFile);
  const quint16 kept = keptPort(portFile);
  LocalWebServer& server = backend.webServer();
  if (!server.listen(kept))
    return backend::Error{
        backend::ErrorCode::Unavailable, QStringLiteral("Cannot listen on 127.0.0.1"), {}};
  // The server listens already, but lets nobody in before open() is done, so no request is
  // answered before the addresses below are this start's.
  if (auto e = moveAddresses(backend.store(), server.port())) return e;
  if (auto e = seedPictures(backend)) return e;
  // Losing the file costs only a move of the addresses at the next start.
  if (server.port() != kept && !keepPort(portFile, server.port()))
    pictavo::logLine(
        QStringLiteral("⚠️ Cannot keep the local backend's port in %1").arg(portFile));
  return std::nullopt;
}

}  // namespace localbackend
