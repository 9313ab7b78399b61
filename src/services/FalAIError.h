#pragma once

#include <QString>
#include <QVariantMap>

#include "backend/Error.h"

// The one error a generation request ends with. Its description is the sentence shown to the
// user in the error toasts.
class FalAIError {
 public:
  enum class Kind {
    GenerationFailed,
    InvalidPrompt,
    NoImages,
    NotAuthenticated,
    UploadFailed,
    ImagesNotLoaded,
  };

  static FalAIError generationFailed(const QString& message, qint64 refundedAmount);
  static FalAIError invalidPrompt() { return FalAIError(Kind::InvalidPrompt); }
  static FalAIError noImages() { return FalAIError(Kind::NoImages); }
  static FalAIError notAuthenticated() { return FalAIError(Kind::NotAuthenticated); }
  static FalAIError uploadFailed() { return FalAIError(Kind::UploadFailed); }
  // The backend completed (and charged) the generation, but none of its images could be
  // downloaded: it is in the history, and is never reported as failed.
  static FalAIError imagesNotLoaded() { return FalAIError(Kind::ImagesNotLoaded); }

  Kind kind() const { return m_kind; }
  // Only for generationFailed: the already mapped message and the credits given back.
  const QString& message() const { return m_message; }
  qint64 refundedAmount() const { return m_refundedAmount; }

  QString errorDescription() const;
  // The heading a result area shows over an error's description: a completed generation whose
  // images did not arrive is called completed, never failed.
  static QString failureTitle(const QString& description);

  bool operator==(const FalAIError& other) const = default;

  // An error as the platform describes it: its user-info entries and its localized description.
  struct ErrorInfo {
    QVariantMap userInfo;
    QString localizedDescription;
  };
  // A backend client's error seen that way: a map in details gives the user-info entries, a
  // string in details the "details" entry, and the message the localized-description entry.
  static ErrorInfo errorInfo(const backend::Error& error);
  static inline const QString kLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");

  // The most useful raw text of an error.
  static QString extractMessage(const ErrorInfo& error);
  static QString extractMessage(const backend::Error& error) {
    return extractMessage(errorInfo(error));
  }
  // A raw message as a short user sentence, through the ordered keyword table.
  static QString mapUserMessage(const QString& text);

 private:
  explicit FalAIError(Kind kind) : m_kind(kind) {}
  Kind m_kind;
  QString m_message;
  qint64 m_refundedAmount = 0;
};
