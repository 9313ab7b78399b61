/*
 * Checks slash-separated paths and takes them apart as plain text. Both path checks first run the
 * segment checks, then tell documents from collections by the parity of the slash count.
 */
#include "backend/DocumentPath.h"

namespace backend {

std::optional<Error> DocumentPath::validateSegment(const QString& segment) {
  if (segment.isEmpty())
    return Error{ErrorCode::InvalidArgument, QStringLiteral("Invalid path: empty segment"), {}};
  if (segment.contains(QLatin1Char('/')))
    return Error{ErrorCode::InvalidArgument,
                 QStringLiteral("Invalid path segment \"%1\": contains \"/\"").arg(segment), {}};
  if (segment == QLatin1String(".") || segment == QLatin1String(".."))
    return Error{ErrorCode::InvalidArgument,
                 QStringLiteral("Invalid path segment \"%1\"").arg(segment), {}};
  return std::nullopt;
}

std::optional<Error> DocumentPath::validate(const QString& path) {
  if (path.isEmpty())
    return Error{ErrorCode::InvalidArgument, QStringLiteral("Invalid path: empty"), {}};
  // Split without dropping empties, so "a//b", "/a" and "a/" are all caught.
  const QStringList parts = path.split(QLatin1Char('/'));
  // The first bad segment decides the error; later ones are not looked at.
  for (const QString& p : parts)
    if (auto e = validateSegment(p)) return e;
  return std::nullopt;
}

std::optional<Error> DocumentPath::validateDocument(const QString& path) {
  if (auto e = validate(path)) return e;
  // A valid path has one segment more than it has slashes: "users/u" has one slash and two
  // segments and passes, while "models" has none and is refused.
  if (path.count(QLatin1Char('/')) % 2 == 0)
    return Error{ErrorCode::InvalidArgument,
                 QStringLiteral("Invalid document path \"%1\": odd number of segments").arg(path),
                 {}};
  return std::nullopt;
}

std::optional<Error> DocumentPath::validateCollection(const QString& path) {
  if (auto e = validate(path)) return e;
  // The same count with the opposite parity: "users/u/generations" has two slashes, so three
  // segments, and passes.
  if (path.count(QLatin1Char('/')) % 2 == 1)
    return Error{ErrorCode::InvalidArgument,
                 QStringLiteral("Invalid collection path \"%1\": even number of segments").arg(path),
                 {}};
  return std::nullopt;
}

QString DocumentPath::parentOf(const QString& documentPath) {
  const qsizetype i = documentPath.lastIndexOf(QLatin1Char('/'));
  // A path without a slash has no parent and gives a null string.
  return i < 0 ? QString() : documentPath.left(i);
}

QString DocumentPath::lastSegment(const QString& path) {
  const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
  // Without a slash the whole path is its own last segment.
  return i < 0 ? path : path.mid(i + 1);
}

}  // namespace backend
