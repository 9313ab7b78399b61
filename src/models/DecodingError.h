#pragma once

#include <QString>
#include <QStringList>

// The first failure of a record decoded by its coding keys. The coding path holds the keys from
// the top of the document down to the failing place ("Index 2" for the third list element); for
// a missing key it is the path of the map that lacks the key.
struct DecodingError {
  enum class Kind { KeyNotFound, ValueNotFound, TypeMismatch, DataCorrupted };

  Kind kind = Kind::DataCorrupted;
  QStringList codingPath;
  QString key;           // the missing key (KeyNotFound)
  QString expectedType;  // "String", "Int", ... (ValueNotFound, TypeMismatch)
  QString debugDescription;

  // The coding path's keys joined with "." (empty at the top level).
  QString pathText() const { return codingPath.join(QLatin1Char('.')); }
  // One line naming the kind, the place and the debug description.
  QString description() const;

  bool operator==(const DecodingError& other) const = default;
};
