#include "services/GenerationItem.h"

#include "backend/Value.h"

namespace {

using backend::ValueKind;

std::optional<QString> text(const QVariantMap& data, const char* key) {
  const QVariant v = data.value(QLatin1String(key));
  if (backend::kindOf(v) != ValueKind::String) return std::nullopt;
  return v.toString();
}

std::optional<qint64> whole(const QVariantMap& data, const char* key) {
  return backend::wholeNumber(data.value(QLatin1String(key)));
}

std::optional<QStringList> texts(const QVariantMap& data, const char* key) {
  const QVariant v = data.value(QLatin1String(key));
  if (backend::kindOf(v) != ValueKind::List) return std::nullopt;
  const QVariantList list = v.toList();
  QStringList out;
  out.reserve(list.size());  // exactly: the list stays with its record
  for (const QVariant& e : list) {
    if (backend::kindOf(e) != ValueKind::String) return std::nullopt;
    out << e.toString();
  }
  return out;
}

std::optional<QDateTime> timestamp(const QVariantMap& data, const char* key) {
  const QVariant v = data.value(QLatin1String(key));
  if (backend::kindOf(v) != ValueKind::Timestamp) return std::nullopt;
  // The same instant as a plain UTC time, which fits in the value itself; one kept in a time zone
  // carries a private block of its own, and every record of a long history holds one.
  return v.toDateTime().toUTC();
}

// The text held already when an equal one was met before, else this one (and it is kept).
std::optional<QString> shared(std::optional<QString> value, QSet<QString>* texts) {
  if (!value || !texts) return value;
  if (const auto it = texts->constFind(*value); it != texts->cend()) return *it;
  texts->insert(*value);
  return value;
}

}  // namespace

GenerationItem GenerationItem::read(const backend::DocumentSnapshot& document,
                                    QSet<QString>* sharedTexts) {
  const QVariantMap& d = document.data;
  GenerationItem g;
  g.id = document.id;
  g.jobId = text(d, "jobId");
  g.modelId = shared(text(d, "modelId"), sharedTexts).value_or(QString());
  g.modelName = shared(text(d, "modelName"), sharedTexts).value_or(QString());
  g.prompt = text(d, "prompt").value_or(QString());
  g.negativePrompt = text(d, "negativePrompt");
  g.creditCost = whole(d, "creditCost").value_or(0);
  g.creditPerImage = whole(d, "creditPerImage");
  g.numImages = whole(d, "numImages");
  g.aspectRatio = shared(text(d, "aspectRatio"), sharedTexts);
  const QVariant parameters = d.value(QStringLiteral("parameters"));
  if (backend::kindOf(parameters) == ValueKind::Map) {
    const QVariantMap p = parameters.toMap();
    g.resolution = shared(text(p, "resolution"), sharedTexts);
    g.outputFormat = shared(text(p, "output_format"), sharedTexts);
  }
  g.status = shared(text(d, "status"), sharedTexts).value_or(QString());
  g.inputImageUrls = texts(d, "inputImageUrls");
  g.outputImageUrls = texts(d, "outputImageUrls").value_or(QStringList());
  g.generatedAt = timestamp(d, "generatedAt");
  g.completedAt = timestamp(d, "completedAt");
  g.errorMessage = text(d, "errorMessage");
  return g;
}

std::optional<GenerationItem> GenerationItem::fromHistoryDocument(
    const backend::DocumentSnapshot& document, QSet<QString>* sharedTexts) {
  GenerationItem g = read(document, sharedTexts);
  if (g.status != QLatin1String("completed") || g.outputImageUrls.isEmpty()) return std::nullopt;
  return g;
}
