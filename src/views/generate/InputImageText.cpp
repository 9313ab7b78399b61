#include "views/generate/InputImageText.h"

namespace inputimagetext {

std::optional<QString> countLabelText(std::optional<qint64> maxImages,
                                      std::optional<qint64> minImages) {
  if (!maxImages || *maxImages < 1) return std::nullopt;
  const qint64 maximum = *maxImages;
  const qint64 minimum = minImages.value_or(1);
  const QString range = minimum == maximum
                            ? QString::number(maximum)
                            : QStringLiteral("%1-%2").arg(minimum).arg(maximum);
  const QString word = maximum == 1 ? QStringLiteral("image") : QStringLiteral("images");
  return QStringLiteral("(%1 %2)").arg(range, word);
}

namespace {
// Spaces of every kind and the tab; line breaks stay.
bool isTrimmedSpace(QChar c) {
  return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}
}  // namespace

QString trimmedURLText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isTrimmedSpace(text.at(begin))) ++begin;
  while (end > begin && isTrimmedSpace(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

QString loggableURL(const QUrl& url) {
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
      .toString();
}

}  // namespace inputimagetext
