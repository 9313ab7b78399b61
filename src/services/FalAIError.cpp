/*
 * Turns failures into text fit for the user. One half flattens a backend error into a map and a
 * description, then picks the most specific usable text from them. The other half maps raw text to
 * friendly wording by keyword, and falls back to a general sentence when the text is long or looks
 * technical. A failed generation keeps its raw message, which is mapped each time its description
 * is asked for.
 */
#include "services/FalAIError.h"

#include <QTextBoundaryFinder>
#include <array>

namespace {

struct KeywordGroup {
  std::initializer_list<const char*> keywords;
  const char* result;  // nullptr: the text passes unchanged
};

// Order matters: the first group whose keyword occurs in the lower-cased text decides.
const std::array<KeywordGroup, 12>& keywordGroups() {
  // Matching is by substring on lower-cased text, so keywords must be written in lower case.
  // "Format not supported" fits both the pass-through group and the later "format" group; the
  // earlier one wins and the text is shown as it is.
  static const std::array<KeywordGroup, 12> groups{{
      {{"deadline exceeded", "deadline_exceeded"},
       "Generation is taking longer than expected. Please try again."},
      {{"timeout", "timed out"}, "Request timed out. Please try again."},
      {{"does not support", "not supported"}, nullptr},
      {{"safety", "nsfw", "moderation", "inappropriate", "violat", "blocked", "not allowed",
        "policy"},
       "Content blocked by safety filters"},
      {{"unauthorized", "unauthenticated", "auth", "permission", "forbidden", "401", "403"},
       "Session expired. Please restart the app."},
      {{"rate limit", "too many requests", "quota", "429"},
       "Too many requests. Please wait a moment."},
      {{"credit", "insufficient", "balance", "payment"}, "Not enough credits"},
      {{"too large", "file size", "image size", "payload too large", "request entity too large"},
       "Image too large. Please use smaller images."},
      {{"format", "unsupported", "invalid image", "corrupt"}, "Unsupported image format"},
      {{"network", "connection", "internet", "offline", "unreachable"},
       "Network error. Please check your connection."},
      {{"not found", "unavailable", "maintenance", "404"}, "Service temporarily unavailable"},
      {{"internal", "server error", "500", "502", "503", "504"},
       "Something went wrong. Please try again."},
  }};
  return groups;
}

const QString kSomethingWentWrong = QStringLiteral("Something went wrong. Please try again.");

// Counts characters as the user sees them, so an emoji made of several code units counts once. The
// finder starts at 0 and each further boundary closes one character; empty text gives 0.
qsizetype graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

// A missing key and a value of another type both give an empty string, so callers move on to their
// next source instead of showing a converted number or map.
QString nonEmptyString(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

}  // namespace

FalAIError FalAIError::generationFailed(const QString& message, qint64 refundedAmount) {
  FalAIError e(Kind::GenerationFailed);
  e.m_message = message;
  e.m_refundedAmount = refundedAmount;
  return e;
}

QString FalAIError::errorDescription() const {
  switch (m_kind) {
    case Kind::GenerationFailed: {
      // The refund note is added after mapping. Mapped together, its word "credits" would match
      // the "credit" keyword and could turn the whole text into "Not enough credits". "GPU busy"
      // with 5 refunded becomes "GPU busy (5 credits refunded)".
      QString text = mapUserMessage(m_message);
      if (m_refundedAmount >= 1)
        text += QStringLiteral(" (%1 credits refunded)").arg(m_refundedAmount);
      return text;
    }
    case Kind::InvalidPrompt:
      return QStringLiteral("Please enter a prompt");
    case Kind::NoImages:
      return QStringLiteral("No images were generated");
    case Kind::NotAuthenticated:
      return QStringLiteral("Please sign in to continue");
    case Kind::UploadFailed:
      return QStringLiteral("Failed to upload image. Please try again.");
    case Kind::ImagesNotLoaded:
      return QStringLiteral("The images could not be loaded. They are kept in your History.");
  }
  return QString();
}

QString FalAIError::failureTitle(const QString& description) {
  // Recognises the case by its text, since callers pass only the description. Comparing with the
  // generated description keeps the two in step if the wording changes.
  return description == imagesNotLoaded().errorDescription()
             ? QStringLiteral("Generation completed")
             : QStringLiteral("Generation failed");
}

FalAIError::ErrorInfo FalAIError::errorInfo(const backend::Error& error) {
  ErrorInfo info;
  // A map is taken over whole, while plain text goes under "details", where extractMessage() looks
  // for it. Details of other types are dropped.
  if (error.details.typeId() == QMetaType::QVariantMap)
    info.userInfo = error.details.toMap();
  else if (error.details.typeId() == QMetaType::QString)
    info.userInfo.insert(QStringLiteral("details"), error.details.toString());
  // Inserted after the details, so a non-empty error message replaces an entry they hold under the
  // same key.
  if (!error.message.isEmpty()) info.userInfo.insert(kLocalizedDescriptionKey, error.message);
  info.localizedDescription = error.localizedDescription();
  return info;
}

QString FalAIError::extractMessage(const ErrorInfo& error) {
  if (QString m = nonEmptyString(error.userInfo, QStringLiteral("message")); !m.isEmpty()) return m;
  if (QString d = nonEmptyString(error.userInfo, QStringLiteral("details")); !d.isEmpty()) return d;
  // A bare "internal", in any letter case, tells the user nothing, so the search goes on.
  if (QString l = nonEmptyString(error.userInfo, kLocalizedDescriptionKey);
      !l.isEmpty() && l.toLower() != QLatin1String("internal"))
    return l;
  const QString& description = error.localizedDescription;
  // The last source must have at least 21 characters and no "Code=" in it; otherwise the general
  // sentence is used.
  if (description.size() > 20 && !description.contains(QLatin1String("Code="))) return description;
  return QStringLiteral("Generation failed. Please try again.");
}

QString FalAIError::mapUserMessage(const QString& text) {
  const QString lower = text.toLower();
  for (const KeywordGroup& group : keywordGroups()) {
    for (const char* keyword : group.keywords) {
      // A null result returns the caller's text with its original letter case, not the lower-cased
      // copy.
      if (lower.contains(QLatin1String(keyword)))
        return group.result ? QString::fromUtf8(group.result) : text;
    }
  }
  // Signs of technical text. Unlike the keywords above, these are matched with letter case against
  // the original text.
  static const char* const barWords[] = {
      "fal", "api", "Error:", "Exception", "firebase", "function"};
  // Text that no group claimed is shown only if it has at most 60 visible characters and none of
  // the barred words.
  if (graphemeCount(text) <= 60) {
    bool barred = false;
    for (const char* word : barWords) barred = barred || text.contains(QLatin1String(word));
    if (!barred) return text;
  }
  return kSomethingWentWrong;
}
