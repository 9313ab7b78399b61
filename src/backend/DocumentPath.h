#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "backend/Error.h"

namespace backend {

// A slash-separated path of a document ("users/uid/generations/id", an even number of
// segments) or a collection ("models", an odd number). Every segment is checked: not empty,
// no "/", not "." or "..".
struct DocumentPath {
  QStringList segments;

  static std::optional<Error> validate(const QString& path);
  static std::optional<Error> validateDocument(const QString& path);
  static std::optional<Error> validateCollection(const QString& path);
  static std::optional<Error> validateSegment(const QString& segment);

  static QString join(const QStringList& segments) { return segments.join(QLatin1Char('/')); }
  static QString parentOf(const QString& documentPath);  // "users/u/generations/g" -> "users/u/generations"
  static QString lastSegment(const QString& path);
};

}  // namespace backend
