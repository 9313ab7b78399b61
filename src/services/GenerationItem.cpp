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
  QStringList out;
  for (const QVariant& e : v.toList()) {
    if (backend::kindOf(e) != ValueKind::String) return std::nullopt;
    out << e.toString();
  }
  return out;
}

std::optional<QDateTime> timestamp(const QVariantMap& data, const char* key) {
  const QVariant v = data.value(QLatin1String(key));
  if (backend::kindOf(v) != ValueKind::Timestamp) return std::nullopt;
  return v.toDateTime();
}

}  // namespace

GenerationItem GenerationItem::read(const backend::DocumentSnapshot& document) {
  const QVariantMap& d = document.data;
  GenerationItem g;
  g.id = document.id;
  g.jobId = text(d, "jobId");
  g.modelId = text(d, "modelId").value_or(QString());
  g.modelName = text(d, "modelName").value_or(QString());
  g.prompt = text(d, "prompt").value_or(QString());
  g.negativePrompt = text(d, "negativePrompt");
  g.creditCost = whole(d, "creditCost").value_or(0);
  g.creditPerImage = whole(d, "creditPerImage");
  g.numImages = whole(d, "numImages");
  g.aspectRatio = text(d, "aspectRatio");
  const QVariant parameters = d.value(QStringLiteral("parameters"));
  if (backend::kindOf(parameters) == ValueKind::Map) {
    const QVariantMap p = parameters.toMap();
    g.resolution = text(p, "resolution");
    g.outputFormat = text(p, "output_format");
  }
  g.status = text(d, "status").value_or(QString());
  g.inputImageUrls = texts(d, "inputImageUrls");
  g.outputImageUrls = texts(d, "outputImageUrls").value_or(QStringList());
  g.generatedAt = timestamp(d, "generatedAt");
  g.completedAt = timestamp(d, "completedAt");
  g.errorMessage = text(d, "errorMessage");
  return g;
}

std::optional<GenerationItem> GenerationItem::fromHistoryDocument(
    const backend::DocumentSnapshot& document) {
  GenerationItem g = read(document);
  if (g.status != QLatin1String("completed") || g.outputImageUrls.isEmpty()) return std::nullopt;
  return g;
}
