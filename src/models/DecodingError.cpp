/*
 * Turns a decoding failure into one readable line, choosing the wording by kind and falling back
 * to the bare debug text for a value outside the enumerators.
 */
#include "models/DecodingError.h"

QString DecodingError::description() const {
  const QString where = codingPath.isEmpty() ? QStringLiteral("the top level")
                                             : QStringLiteral("\"%1\"").arg(pathText());
  switch (kind) {
    case Kind::KeyNotFound:
      // One arg call fills all three places, so a "%1" inside a key is not itself replaced.
      return QStringLiteral("Key \"%1\" not found at %2: %3").arg(key, where, debugDescription);
    case Kind::ValueNotFound:
      return QStringLiteral("Value of type %1 not found at %2: %3")
          .arg(expectedType, where, debugDescription);
    case Kind::TypeMismatch:
      return QStringLiteral("Type mismatch for %1 at %2: %3")
          .arg(expectedType, where, debugDescription);
    case Kind::DataCorrupted:
      return QStringLiteral("Data corrupted at %1: %2").arg(where, debugDescription);
  }
  return debugDescription;
}
