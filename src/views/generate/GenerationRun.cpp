/*
 * Drives a generation from the button press to the final session state. generate checks the
 * inputs, clears the session's previous results, starts a ticker and hands the request to the
 * service; the service's callback ends the run and then writes either the images or the error. The
 * session is the shared state: the ticker, the result handler and the error handler all write to
 * it. Either the session or this object may be destroyed while a request is in flight, so the
 * callback holds both through QPointer and checks each before use.
 */
#include "views/generate/GenerationRun.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include "platform/Browser.h"
#include "platform/Log.h"
#include "services/FalAIService.h"
#include "views/generate/CreditEstimate.h"
#include "views/generate/GenerationParameters.h"
#include "workspace/ModelSession.h"

using pictavo::logLine;

// Shared by the list of runs, the ticker's connections and the service callback, so it stays valid
// for whichever of them finishes last. The ticker is not owned here: it is a child of the
// GenerationRun, and endRun schedules its deletion.
struct GenerationRun::Run {
  QPointer<ModelSession> session;
  const ModelSession* key = nullptr;  // still comparable once the session is gone
  qint64 startMs = 0;
  QTimer* ticker = nullptr;
};

GenerationRun::GenerationRun(AppContext& ctx, ShowToast showToast, QObject* parent)
    : QObject(parent), m_ctx(ctx), m_showToast(std::move(showToast)) {
  // The timer sits behind a shared pointer so that every copy of the clock function reads the same
  // origin.
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  m_clock = [started] { return started->elapsed(); };
}

GenerationRun::~GenerationRun() = default;

void GenerationRun::setElapsedClock(ElapsedClock clock) { m_clock = std::move(clock); }

bool GenerationRun::isRunning(const ModelSession* session) const {
  // Compares addresses only and never dereferences the key, so a session that is already gone can
  // still be asked about.
  for (const RunPtr& run : m_runs)
    if (run->key == session) return true;
  return false;
}

QStringList GenerationRun::missingItems(const ModelSession& session) {
  const AIModel::ModelParameters& p = session.model().parameters;
  const GenerationInputs& inputs = session.inputs();
  QStringList missing;
  // A flag the model leaves unset counts as not required, and a prompt of spaces alone counts as
  // missing.
  if (p.promptRequired.value_or(false) && inputs.prompt.trimmed().isEmpty())
    missing << QStringLiteral("Prompt");
  if (p.inputImagesRequired.value_or(false) && inputs.inputImages.isEmpty())
    missing << QStringLiteral("Input Image");
  if (p.aspectRatio && p.aspectRatio->required && inputs.selectedAspectRatio.isEmpty())
    missing << QStringLiteral("Aspect Ratio");
  if (p.numImages && p.numImages->required && inputs.variationCount < p.numImages->min)
    missing << QStringLiteral("Number of Images");
  return missing;
}

QString GenerationRun::missingItemsMessage(const QStringList& labels) {
  return QStringLiteral("Please fill in: ") + labels.join(QStringLiteral(", "));
}

bool GenerationRun::isOfflineDescription(const QString& description) {
  // A plain case-sensitive substring search: one marker anywhere in the text is enough to call the
  // failure offline.
  for (const char* marker : {"offline", "Internet connection", "network", "NSURLErrorDomain"})
    if (description.contains(QLatin1String(marker), Qt::CaseSensitive)) return true;
  return false;
}

void GenerationRun::generate(ModelSession* session) {
  if (!session) return;
  logLine(QStringLiteral("🎨 Generate started!"));
  const QStringList missing = missingItems(*session);
  if (!missing.isEmpty()) {
    if (m_showToast) m_showToast(missingItemsMessage(missing), false);
    return;
  }

  // An example still loading would otherwise land among this run's results.
  session->cancelExampleLoad();
  // The old results and error are cleared before the request goes out, because
  // applyGenerationResult appends to the session's list rather than replacing it.
  session->setIsGenerating(true);
  session->setLastGenerationFailed(false);
  session->setLastGenerationError(std::nullopt);
  session->setGenerationTime(0);
  session->setGeneratedImages({});
  // An estimate until the service answers; a successful result overwrites it with the actual cost,
  // while the error handler leaves it as it is.
  session->setLastGenerationCreditCost(CreditEstimate::estimateCreditCost(*session));

  // A second run in the same session takes over its clock.
  for (const RunPtr& other : std::as_const(m_runs))
    if (other->key == session) other->ticker->stop();
  auto run = std::make_shared<Run>();
  run->session = session;
  run->key = session;
  run->startMs = m_clock();
  run->ticker = new QTimer(this);
  run->ticker->setInterval(kTickIntervalMs);
  connect(run->ticker, &QTimer::timeout, this, [this, run] { tick(run); });
  // The service drops the request of a destroyed session; the run goes with it.
  connect(session, &QObject::destroyed, run->ticker, [this, run] { endRun(run); });
  run->ticker->start();
  m_runs << run;

  const QVariantMap parameters = GenerationParameters::build(*session);
  // The request is tied to the session, not to this object, so the callback can arrive after the
  // screen has closed.
  QPointer<GenerationRun> self(this);
  m_ctx.service<FalAIService>().generateImage(
      session->model().id, session->inputs().prompt, parameters, session->inputs().inputImages,
      session,
      [self, run](const std::optional<GenerationListenerResult>& result,
                  const std::optional<FalAIError>& error) {
        ModelSession* target = run->session;
        // Ending the run first stops the ticker, so generationTime keeps its last value, and
        // isRunning no longer counts this run when the session's state changes below.
        if (self) self->endRun(run);
        if (!target) return;
        // Without the screen the session still ends its run, only no toast is shown.
        const ShowToast toast = self ? self->m_showToast : ShowToast();
        if (result)
          applyGenerationResult(*target, *result, toast);
        else if (error)
          handleGenerationError(*target, *error, toast);
      });
}

void GenerationRun::tick(const RunPtr& run) {
  if (!run->session) return;
  // Milliseconds to seconds with the fraction kept: a start at 5000 and a clock at 6234 give
  // 1.234.
  run->session->setGenerationTime(double(m_clock() - run->startMs) / 1000.0);
}

void GenerationRun::endRun(const RunPtr& run) {
  // Both the callback and the session's destruction lead here; whichever comes second finds the
  // run already removed and does nothing.
  if (!m_runs.removeOne(run)) return;
  run->ticker->stop();
  // Deferred because endRun can be running inside a slot whose context object is this very ticker.
  run->ticker->deleteLater();
}

void GenerationRun::applyGenerationResult(ModelSession& session,
                                          const GenerationListenerResult& result,
                                          const ShowToast& showToast) {
  QList<GeneratedImageItem> items = session.generatedImages();
  for (const GeneratedImage& image : result.images) {
    items << GeneratedImageItem{QUuid::createUuid().toString(QUuid::WithoutBraces), image.image,
                                image.url, false, image.imageData};
    if (image.width && image.height)
      logLine(QStringLiteral("🖼️ Image size: %1 x %2").arg(*image.width).arg(*image.height));
    logLine(QStringLiteral("🔗 Image URL: ") + platform::Browser::loggableAddress(QUrl(image.url)));
  }
  // The images are stored before the generating flag drops, so code that reacts to the end of the
  // run finds them in place.
  session.setGeneratedImages(items);
  session.setIsGenerating(false);
  session.setLastGenerationCreditCost(result.creditCost);
  // The shortest form that reads back as the same number, so 12.3 is logged as "12.3" without
  // trailing digits.
  logLine(QStringLiteral("🎉 Generated %1 images in %2s")
              .arg(session.generatedImages().size())
              .arg(QString::number(session.generationTime(), 'g', QLocale::FloatingPointShortest)));
  logLine(QStringLiteral("💳 Actual credit cost: %1").arg(result.creditCost));
  if (result.partialRefundAmount > 0 && showToast)
    showToast(
        QStringLiteral("Some images failed. %1 credits refunded.").arg(result.partialRefundAmount),
        true);
}

void GenerationRun::handleGenerationError(ModelSession& session, const FalAIError& error,
                                          const ShowToast& showToast) {
  const QString description = error.errorDescription();
  // Only the log wording differs for this kind; the session is marked as failed in both cases.
  if (error.kind() == FalAIError::Kind::ImagesNotLoaded)
    logLine(QStringLiteral("⚠️ Generation completed, its images could not be loaded"));
  else
    logLine(QStringLiteral("❌ Generation failed: ") + description);
  const bool offline = isOfflineDescription(description);
  session.setIsGenerating(false);
  session.setLastGenerationFailed(true);
  // The session and the toast get fixed wording when offline, while the log line above keeps the
  // original description.
  session.setLastGenerationError(offline ? QStringLiteral("No internet connection") : description);
  if (showToast)
    showToast(offline ? QStringLiteral("No internet connection. Please check your network.")
                      : description,
              true);
}
