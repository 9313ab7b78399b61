#pragma once

#include <QString>
#include <QVariant>

namespace backend {

// An error of any backend client: a short machine code ("permission-denied",
// "invalid-argument", "not-found", "unauthenticated", "unavailable", "internal", ...),
// a human-readable message and optional details.
struct Error {
  QString code;
  QString message;
  QVariant details;

  QString localizedDescription() const { return message.isEmpty() ? code : message; }
  bool operator==(const Error& other) const = default;
};

// The key, in an error's details (a map), of the file or folder the error is about.
inline constexpr auto kErrorFileKey = "file";

namespace ErrorCode {
inline constexpr auto InvalidArgument = "invalid-argument";
inline constexpr auto NotFound = "not-found";
inline constexpr auto PermissionDenied = "permission-denied";
inline constexpr auto Unauthenticated = "unauthenticated";
inline constexpr auto FailedPrecondition = "failed-precondition";
inline constexpr auto ResourceExhausted = "resource-exhausted";
inline constexpr auto Unavailable = "unavailable";
inline constexpr auto DataLoss = "data-loss";
inline constexpr auto Internal = "internal";
inline constexpr auto DeadlineExceeded = "deadline-exceeded";
// The identity service turned a sign-in token away (bad signature, expired, malformed).
inline constexpr auto InvalidCustomToken = "invalid-custom-token";
}  // namespace ErrorCode

// The backend refused this client's session or its right to what it asked for, as opposed to
// failing to answer (unavailable, internal, a deadline): asking again will not help, signing in
// again will.
inline bool refusesAccess(const Error& error) {
  return error.code == QLatin1String(ErrorCode::PermissionDenied) ||
         error.code == QLatin1String(ErrorCode::Unauthenticated) ||
         error.code == QLatin1String(ErrorCode::InvalidCustomToken);
}

}  // namespace backend
