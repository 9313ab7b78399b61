/*
 * Turns a generation and the history's loaded data into the texts and the result item a detail
 * view shows. The functions keep nothing between calls except two compiled patterns, so they can
 * be called in any order. Where optional data is missing, a row is left out, a default word or
 * number stands in, or no result is returned.
 */
#include "views/history/GenerationDetailRules.h"

#include <QRegularExpression>
#include <QStringList>

#include "services/HistoryService.h"

namespace generationdetail {

namespace {

// The format with the fields that match removed, outside its quoted literal texts.
QString withoutFields(const QString& format, const QRegularExpression& fields) {
  // Splitting at the quote marks leaves unquoted text at the even positions: "d 'de' MMMM" gives
  // "d ", "de" and " MMMM", and only the first and third are searched. Joining with the same mark
  // puts the quotes back.
  QStringList parts = format.split(QLatin1Char('\''));
  for (qsizetype i = 0; i < parts.size(); i += 2) parts[i].remove(fields);
  QString out = parts.join(QLatin1Char('\''));
  // Separators left at either end by a removed weekday ("dddd, d MMMM yyyy").
  out.remove(QRegularExpression(QStringLiteral("^[\\s,]+|[\\s,]+$")));
  return out;
}

}  // namespace

QString dateText(const QDateTime& at, const QLocale& locale) {
  // The weekday is "ddd" or "dddd" (never "d" or "dd", the day of the month), with what follows.
  static const QRegularExpression weekday(QStringLiteral("(?<!d)d{3,4}(?!d)[\\s,]*"));
  static const QRegularExpression seconds(QStringLiteral("[:.]?s{1,2}|[.,]?z{1,3}"));
  // Converted before it is split into date and time, because the conversion can change the day:
  // 23:30 UTC is already tomorrow one hour further east.
  const QDateTime local = at.toLocalTime();
  const QString date =
      locale.toString(local.date(), withoutFields(locale.dateFormat(QLocale::LongFormat), weekday));
  // The separator goes with the seconds, so "h:mm:ss AP" becomes "h:mm AP".
  const QString time = locale.toString(
      local.time(), withoutFields(locale.timeFormat(QLocale::ShortFormat), seconds));
  const bool english = locale.language() == QLocale::English || locale.language() == QLocale::C;
  return date + (english ? QStringLiteral(" at ") : QStringLiteral(" ")) + time;
}

std::optional<int> indexOf(const QList<GenerationItem>& generations, const QString& id) {
  if (id.isEmpty()) return std::nullopt;
  for (int i = 0; i < generations.size(); ++i)
    if (generations[i].id && *generations[i].id == id) return i;
  return std::nullopt;
}

QString capitalized(const QString& text) {
  // Lowered first, so "COMPLETED" gives "Completed". Only white space starts a new word:
  // "in-progress" becomes "In-progress".
  QString out = text.toLower();
  bool wordStart = true;
  for (QChar& c : out) {
    if (c.isSpace()) {
      wordStart = true;
    } else if (wordStart) {
      c = c.toUpper();
      wordStart = false;
    }
  }
  return out;
}

QList<QPair<QString, QString>> detailRows(const GenerationItem& g) {
  QList<QPair<QString, QString>> rows;
  if (g.numImages) rows.append({QStringLiteral("Images"), QString::number(*g.numImages)});
  // The total needs both numbers: 2 credits per image and 4 images give 8.
  if (g.creditPerImage && g.numImages)
    rows.append({QStringLiteral("Credits"), QString::number(*g.creditPerImage * *g.numImages)});
  if (g.aspectRatio) rows.append({QStringLiteral("Aspect Ratio"), *g.aspectRatio});
  if (g.resolution) rows.append({QStringLiteral("Resolution"), *g.resolution});
  if (g.outputFormat) rows.append({QStringLiteral("Format"), g.outputFormat->toUpper()});
  rows.append({QStringLiteral("Status"), capitalized(g.status)});
  return rows;
}

QString inputHeader(const GenerationItem& g) {
  const qsizetype count = g.inputImageUrls ? g.inputImageUrls->size() : 0;
  return count == 1 ? QStringLiteral("Input Image") : QStringLiteral("Input Images");
}

QString restoreSummary(const GenerationItem& g) {
  // A missing count is taken as one image here, while detailRows leaves its row out.
  const qint64 count = g.numImages.value_or(1);
  const auto plural = [](qint64 n, const QString& word) {
    return QString::number(n) + QLatin1Char(' ') + word +
           (n == 1 ? QString() : QStringLiteral("s"));
  };
  return QStringList{g.aspectRatio.value_or(QStringLiteral("default")),
                     plural(count, QStringLiteral("image")),
                     plural(g.creditCost, QStringLiteral("credit"))}
      .join(QStringLiteral(", "));
}

std::optional<GeneratedImageItem> shownItem(const HistoryService& history,
                                            const GenerationItem& generation, int index) {
  if (!generation.id) return std::nullopt;
  const QString& id = *generation.id;
  // An id without loaded images yields an empty list, which puts every index out of range.
  const QList<QImage> images = history.loadedImages().value(id);
  if (index < 0 || index >= images.size()) return std::nullopt;
  GeneratedImageItem item;
  item.id = id;
  item.image = images[index];
  // The URLs and the bytes are separate lists that may be shorter than the images, so each has its
  // own bound and its field stays unset beyond it.
  const QStringList urls = history.loadedImageUrls().value(id);
  if (index < urls.size()) item.url = urls[index];
  const QList<QByteArray> bytes = history.loadedImageData().value(id);
  if (index < bytes.size()) item.imageData = bytes[index];
  return item;
}

}  // namespace generationdetail
