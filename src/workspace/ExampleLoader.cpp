/*
 * Loads a model's example pictures one at a time, inputs before outputs, and gives both lists to
 * the session in one call. start queues the first next; next asks the source for a picture, and
 * received stores it and calls next again until finish reports and disposes of the loader.
 * m_position runs through the two lists as if they were one.
 */
#include "workspace/ExampleLoader.h"

#include "platform/BackgroundWork.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "workspace/ModelSession.h"

// The session is the parent, so destroying it destroys the loader too. An empty source is replaced
// by directSource.
ExampleLoader::ExampleLoader(ModelSession& session, quint64 token, AIModel model,
                             ExampleImageSource source)
    : QObject(&session),
      m_session(&session),
      m_token(token),
      m_model(std::move(model)),
      m_source(source ? std::move(source) : directSource()) {
  if (m_model.example) {
    m_inputUrls = m_model.example->inputImages.value_or(QStringList{});
    m_outputUrls = m_model.example->outputImages.value_or(QStringList{});
  }
}

void ExampleLoader::start(ModelSession& session, quint64 token, const AIModel& model,
                          ExampleImageSource source) {
  auto* loader = new ExampleLoader(session, token, model, std::move(source));
  // Always answer later, never inside the caller's own call.
  QMetaObject::invokeMethod(
      loader, [loader] { loader->next(); }, Qt::QueuedConnection);
}

std::optional<QUrl> ExampleLoader::urlFrom(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  // Strict mode refuses malformed text that the default tolerant mode would try to repair.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

ExampleImageSource ExampleLoader::directSource() {
  return [](const QUrl& url, QObject* context, std::function<void(ExampleImage)> done) {
    auto* fetcher = new ImageFetcher(context);
    // Answers only while the fetcher, a child of context, lives.
    fetcher->fetch(url, fetcher, [fetcher, context, done](const ImageFetcher::Result& r) {
      // Deletion is deferred because the fetcher is still running this callback; the decode below
      // needs only the copied bytes.
      fetcher->deleteLater();
      if (!r.ok()) {
        ExampleImage failed;
        failed.error = r.errorString;
        done(failed);
        return;
      }
      // A large picture would stall the window while it decodes; context may go meanwhile.
      pictavo::runInBackground(
          platform::ImageDecoder::workPool(), context,
          [data = r.data] {
            // A body that does not decode gives a null image without an error, which received
            // passes over without logging.
            return ExampleImage{ImageFetcher::decode(data), data, std::nullopt};
          },
          [done](const ExampleImage& decoded) { done(decoded); });
    });
  };
}

void ExampleLoader::next() {
  if (!m_session) {
    deleteLater();
    return;
  }
  const qsizetype total = m_inputUrls.size() + m_outputUrls.size();
  while (m_position < total) {
    // With 2 inputs and 3 outputs, position 1 is the second input and position 3 is the output at
    // index 3 - 2 = 1.
    const bool input = m_position < m_inputUrls.size();
    const QString& text =
        input ? m_inputUrls[m_position] : m_outputUrls[m_position - m_inputUrls.size()];
    const std::optional<QUrl> url = urlFrom(text);
    if (!url) {
      ++m_position;  // skipped silently; positions are not renumbered
      continue;
    }
    m_source(*url, this, [this](ExampleImage result) { received(result); });
    return;
  }
  finish();
}

void ExampleLoader::received(const ExampleImage& result) {
  const bool input = m_position < m_inputUrls.size();
  const qsizetype index = input ? m_position : m_position - m_inputUrls.size();
  const QString kind = input ? QStringLiteral("input") : QStringLiteral("output");
  const qsizetype n = index + 1;
  if (result.error) {
    pictavo::logLine(
        QStringLiteral("❌ Failed to load example %1 %2: %3").arg(kind).arg(n).arg(*result.error));
  } else if (!result.image.isNull()) {
    if (input) {
      m_inputs.append(result.image);
    } else {
      GeneratedImageItem item;
      // The index is the place in the URL list, so if output 0 fails, the next one still gets 1.
      item.id = GeneratedImageItem::exampleId(m_model.id, index);
      item.image = result.image;
      item.url = m_outputUrls[index];
      item.isLoading = false;
      if (!result.data.isEmpty()) item.imageData = result.data;  // a cache gives no bytes
      m_outputs.append(item);
    }
    pictavo::logLine(QStringLiteral("✅ Example %1 %2 loaded").arg(kind).arg(n));
  }
  // Advances after a failure too, so one bad picture does not stop the rest.
  ++m_position;
  next();
}

void ExampleLoader::finish() {
  if (m_session) m_session->finishExampleLoad(m_token, m_model, m_inputs, m_outputs);
  // Deferred because a source that answers at once leaves next and received of this object on the
  // call stack.
  deleteLater();
}
