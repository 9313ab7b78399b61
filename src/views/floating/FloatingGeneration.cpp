/*
 * Prices the session's current model and inputs, starts a generation and writes its outcome back
 * into the session. The button's action compares the estimate with the user's credits, then
 * generate() checks for a live session, a run in progress and missing inputs before it resets the
 * session's result fields and calls the service. The service's callback ends the run and fills in
 * either images or an error. m_running guards against a second start, and the session is held
 * weakly because it may disappear during a run.
 */
#include "views/floating/FloatingGeneration.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUrl>
#include <QUuid>
#include <limits>
#include <memory>

#include "platform/Browser.h"
#include "platform/Log.h"
#include "services/FalAIService.h"
#include "services/UserService.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/generate/CreditEstimate.h"
#include "views/generate/GenerationParameters.h"
#include "views/generate/GenerationRun.h"
#include "workspace/ModelSession.h"

using pictavo::logLine;

FloatingGeneration::FloatingGeneration(FloatingPanelHost& host, QObject* parent)
    : QObject(parent), m_host(host), m_session(&host.session()) {
  // The estimate depends on both the model and the inputs, so a change to either recomputes it.
  for (auto signal : {&ModelSession::modelChanged, &ModelSession::inputsChanged})
    connect(&host.session(), signal, this, &FloatingGeneration::updateCreditCost);
  // Set directly, without a signal: nothing can be connected to this object yet.
  m_creditCost = creditCost();
}

FloatingGeneration::~FloatingGeneration() = default;

qint64 FloatingGeneration::estimate(const AIModel& model, const GenerationInputs& inputs) {
  // The panel's rule is the Generate button's: an unpriced resolution falls through to the
  // aspect ratio.
  return CreditEstimate::estimate(model, inputs, CreditEstimate::Rule::button);
}

// Recomputed on each call; m_creditCost only remembers the last announced value. A larger estimate
// is clamped, so 3,000,000,000 becomes 2,147,483,647. Without a session the cost is 0.
int FloatingGeneration::creditCost() const {
  if (!m_session) return 0;
  const qint64 cost = estimate(m_session->model(), m_session->inputs());
  const qint64 low = std::numeric_limits<int>::min();
  const qint64 high = std::numeric_limits<int>::max();
  return int(qBound(low, cost, high));
}

// Stays quiet when an input change leaves the price as it was. The value is stored before the
// signal goes out.
void FloatingGeneration::updateCreditCost() {
  const int cost = creditCost();
  if (cost == m_creditCost) return;
  m_creditCost = cost;
  emit creditCostChanged();
}

// The flag changes before the signal, so a slot that asks isRunning() gets the new state.
void FloatingGeneration::setRunning(bool running) {
  if (running == m_running) return;
  m_running = running;
  emit runningChanged(running);
}

QVariantMap FloatingGeneration::parameters(const AIModel& model, const GenerationInputs& inputs) {
  return GenerationParameters::build(model, inputs, GenerationParameters::Rule::floatingPanel);
}

// Compares the unclamped 64-bit estimate. A balance equal to the cost passes: 5 against 5
// generates, 4 against 5 opens the plans. generate() does not check credits itself, so a direct
// call skips this test.
void FloatingGeneration::generateIfAffordable() {
  if (!m_session) return;
  const qint64 cost = estimate(m_session->model(), m_session->inputs());
  const qint64 credits = m_host.context().service<UserService>().userCredits();
  if (credits < cost) {
    m_host.openSubscriptionInMainWindow();
    return;
  }
  generate();
}

void FloatingGeneration::generate() {
  ModelSession* session = m_session;
  if (!session) return;
  // The button is disabled while a run goes, but a second call (a key repeat, a queued click)
  // must not start a second, charged run.
  if (m_running) return;
  logLine(QStringLiteral("🎨 Floating Panel Generate started!"));
  // Tested before any state is touched, so a refused start leaves the previous images and error in
  // the session.
  const QStringList missing = GenerationRun::missingItems(*session);
  if (!missing.isEmpty()) {
    m_host.presentToast(GenerationRun::missingItemsMessage(missing), std::nullopt, false);
    return;
  }
  // Set before the session fields, whose signals may run other code: a nested generate() then
  // returns at the guard above.
  setRunning(true);
  session->setIsGenerating(true);
  session->setLastGenerationFailed(false);
  session->setLastGenerationError(std::nullopt);
  session->setGenerationTime(0);
  session->setGeneratedImages({});
  // Provisional: a successful run replaces it with the cost the service reports, a failed one
  // leaves the estimate standing.
  session->setLastGenerationCreditCost(estimate(session->model(), session->inputs()));
  runGeneration();
}

// Relies on generate() having checked that the session exists.
void FloatingGeneration::runGeneration() {
  ModelSession* session = m_session;
  // Shared with the callback, which needs the start time after this function has returned.
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  const AIModel& model = session->model();
  const GenerationInputs& inputs = session->inputs();
  const QVariantMap parameters = FloatingGeneration::parameters(model, inputs);
  logLine(
      QStringLiteral("📤 API Parameters: ") +
      QString::fromUtf8(
          QJsonDocument(QJsonObject::fromVariantMap(parameters)).toJson(QJsonDocument::Compact)));
  logLine(QStringLiteral("📊 Model numImages param exists: ") +
          (model.parameters.numImages ? QStringLiteral("true") : QStringLiteral("false")));
  logLine(QStringLiteral("🔢 Session variationCount: %1").arg(inputs.variationCount));

  // This object is the context: a panel closed meanwhile gets nothing, while the backend
  // still finishes the generation and files it in the history.
  m_host.context().service<FalAIService>().generateImage(
      model.id, inputs.prompt, parameters, inputs.inputImages, this,
      [this, started](const std::optional<GenerationListenerResult>& result,
                      const std::optional<FalAIError>& error) {
        // Read again from the weak pointer, since the session may have been destroyed during the
        // run.
        ModelSession* session = m_session;
        // Comes before the session check, so the panel's own flag is cleared even when no session
        // is left to write to.
        setRunning(false);
        if (!session) return;
        if (result) {
          // Nanoseconds to seconds: 2,500,000,000 becomes 2.5.
          session->setGenerationTime(double(started->nsecsElapsed()) / 1e9);
          QList<GeneratedImageItem> items;
          for (const GeneratedImage& image : result->images) {
            items << GeneratedImageItem{QUuid::createUuid().toString(QUuid::WithoutBraces),
                                        image.image, image.url, false, image.imageData};
            logLine(QStringLiteral("🔗 Image URL: ") +
                    platform::Browser::loggableAddress(QUrl(image.url)));
          }
          // Time and images are in place before the generating flag drops, so a listener to that
          // flag finds them.
          session->setGeneratedImages(items);
          session->setIsGenerating(false);
          session->setLastGenerationCreditCost(result->creditCost);
          // No toast, also for a partial refund: the panel shows what came back.
          logLine(QStringLiteral("🎉 Floating Panel: Generated %1 images in %2s")
                      .arg(session->generatedImages().size())
                      .arg(QString::number(session->generationTime(), 'g',
                                           QLocale::FloatingPointShortest)));
          logLine(QStringLiteral("💳 Actual credit cost: %1").arg(result->creditCost));
          return;
        }
        // A callback with neither result nor error still counts as a failure, with an empty text.
        const QString text = error ? error->errorDescription() : QString();
        session->setIsGenerating(false);
        session->setLastGenerationFailed(true);
        session->setLastGenerationError(text);
        // The kind of error changes just the log line; the failure flag, the stored text and the
        // toast are the same for both.
        if (error && error->kind() == FalAIError::Kind::ImagesNotLoaded)
          logLine(
              QStringLiteral("⚠️ Floating Panel: Generation completed, its images could not be "
                             "loaded"));
        else
          logLine(QStringLiteral("❌ Floating Panel: Generation failed: ") + text);
        m_host.presentToast(text, std::nullopt, true);
      });
}
