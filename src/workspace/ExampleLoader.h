#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "models/AIModel.h"
#include "workspace/GeneratedImageItem.h"

class ModelSession;

// What a source delivers for one example image: the decoded image and its bytes, or the reason
// the download failed. A null image without an error is a body that did not decode.
struct ExampleImage {
  QImage image;
  QByteArray data;
  std::optional<QString> error;
};

// Fetches one image and calls done exactly once, on the main thread, while context lives.
using ExampleImageSource =
    std::function<void(const QUrl& url, QObject* context, std::function<void(ExampleImage)> done)>;

// Loads a model's example images into a session: the inputs one after another, then the
// outputs, then hands them back with the session's load token (ModelSession::finishExampleLoad
// drops a stale result). Lives as a child of the session, so a closed tab ends its load.
class ExampleLoader : public QObject {
  Q_OBJECT
 public:
  // token comes from ModelSession::beginExampleLoad(); with no source the images are fetched
  // directly (https, or http on loopback, with a time-out and a size cap).
  static void start(ModelSession& session, quint64 token, const AIModel& model,
                    ExampleImageSource source = {});

  // Downloads with ImageFetcher and decodes the bytes.
  static ExampleImageSource directSource();

  // An example address as a URL; nothing for text that makes no URL.
  static std::optional<QUrl> urlFrom(const QString& text);

 private:
  ExampleLoader(ModelSession& session, quint64 token, AIModel model, ExampleImageSource source);
  void next();
  void received(const ExampleImage& result);
  void finish();

  QPointer<ModelSession> m_session;
  quint64 m_token;
  AIModel m_model;
  ExampleImageSource m_source;
  QStringList m_inputUrls;
  QStringList m_outputUrls;
  // Position in the inputs, then in the outputs (past the inputs).
  qsizetype m_position = 0;
  QList<QImage> m_inputs;
  QList<GeneratedImageItem> m_outputs;
};
