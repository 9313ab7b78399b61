#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace localbackend {

// Reads a seed file: the documents the local backend starts with.
//
//   {"documents": {
//     "models/flux-dev": {"name": "FLUX.1 [dev]", "cost": 2, "ratio": 1.5,
//                          "scale": {"$double": 2}, "since": {"$timestamp":
//                          "2026-01-01T00:00:00Z"}},
//     "config/app": {...}
//   }}
//
// Keys of "documents" are document paths, values the documents' fields. A number without a
// fraction or exponent ("2") is an integer, any other number ("2.0", "2e0") a double; the
// file's text is read directly, since QJsonDocument would read "2.0" as an integer. An object
// that is exactly {"$double": n} is the double n, and {"$timestamp": "ISO 8601"} a timestamp
// (UTC unless it names an offset). Errors name the line and the document.
namespace SeedReader {

using Documents = QList<QPair<QString, QVariantMap>>;  // in path order

std::optional<Documents> read(const QByteArray& json, QString* error);

}  // namespace SeedReader
}  // namespace localbackend
