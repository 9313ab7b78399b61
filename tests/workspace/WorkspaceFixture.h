/*
 * Gives tests a small AIModel and canned HTTP answers under /img/. A test stores an answer with
 * serve or serveImage, hands the matching url to the code under test, then reads how often the
 * name was requested. The server's handler and the ImageServer object work on one shared State, so
 * a later serve changes what the next request gets.
 */
#pragma once

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QString>
#include <QUrl>
#include <memory>

#include "localbackend/LocalWebServer.h"
#include "models/AIModel.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"

// Models built in code, and example images served by the local backend's loopback server.
namespace workspacefixture {

inline AIModel model(const QString& id, AIModel::ModelParameters parameters = {}) {
  AIModel m;
  m.id = id;
  m.name = QStringLiteral("Model ") + id;
  m.credits = 2;
  m.parameters = std::move(parameters);
  return m;
}

using testimages::pngBytes;

// Answers GET /img/<name> with what a test set for that name (404 otherwise) and counts the
// requests per name.
class ImageServer {
 public:
  struct Answer {
    int status = 200;
    QByteArray contentType = "image/png";
    QByteArray body;
  };

  explicit ImageServer(TestEnvironment& env) : m_state(std::make_shared<State>()) {
    m_base = env.backend().webServer().baseUrl();
    auto state = m_state;
    // The handler captures the shared pointer rather than this, so the answers and counts stay
    // valid for as long as the server keeps the handler, even after the ImageServer is gone.
    env.backend().webServer().addHandler(QStringLiteral("/img/"),
                                         [state](const localbackend::WebRequest&, const QString& name) {
                                           // Counted before the lookup, so a request that ends in
                                           // 404 counts too.
                                           state->requests[name] += 1;
                                           const auto it = state->answers.constFind(name);
                                           if (it == state->answers.constEnd())
                                             return localbackend::WebResponse::notFound();
                                           localbackend::WebResponse r;
                                           r.status = it->status;
                                           r.contentType = it->contentType;
                                           r.body = it->body;
                                           return r;
                                         });
  }

  // The image's address (a path with an optional query).
  QString url(const QString& nameAndQuery) const {
    // The base address has to end in a slash, since none is added before img/.
    return m_base.toString() + QStringLiteral("img/") + nameAndQuery;
  }
  // A second call for the same name replaces the earlier answer but leaves the request count as it
  // is.
  void serve(const QString& name, const QByteArray& body, int status = 200,
             const QByteArray& contentType = "image/png") {
    m_state->answers.insert(name, Answer{status, contentType, body});
  }
  void serveImage(const QString& name, const QColor& color) { serve(name, pngBytes(color)); }
  int requests(const QString& name) const { return m_state->requests.value(name); }

 private:
  struct State {
    QHash<QString, Answer> answers;
    QHash<QString, int> requests;
  };
  std::shared_ptr<State> m_state;
  QUrl m_base;
};

}  // namespace workspacefixture
