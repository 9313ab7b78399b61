// The generate screen's own example loading: into the active tab when its model changes or an
// empty tab becomes active, and the prefetch of every other model's pictures.
#include "context/AppContext.h"
#include "services/SettingsManager.h"
#include "views/generate/ModernGenerateView.h"
#include "workspace/ExampleImageCache.h"
#include "workspace/ExampleLoader.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

void ModernGenerateView::loadExampleImages(const AIModel& model, ModelSession& session) {
  if (!m_ctx.service<SettingsManager>().showExamples()) return;
  if (session.userClearedSession() || session.isGenerating()) return;
  const bool ownInputs = !session.inputImages().isEmpty() && !session.hasExampleInputs();
  // Real results are never replaced by an example.
  for (const GeneratedImageItem& item : session.generatedImages())
    if (!item.isExample()) return;

  session.setGeneratedImages({});
  if (session.hasExampleInputs()) {
    session.setInputImages({});
    session.setHasExampleInputs(false);
  }
  // What the user typed is never replaced: a prompt of their own keeps the example away, as
  // images of their own do.
  if (!model.example || ownInputs) return;
  if (generaterules::isTypedPrompt(session.prompt(), m_workspace.availableModels())) return;

  const AIModel::ModelExample& example = *model.example;
  GenerationInputs inputs = session.inputs();
  if (example.resolution) inputs.selectedResolution = example.resolution;
  if (example.aspectRatio) inputs.selectedAspectRatio = *example.aspectRatio;
  if (example.prompt) inputs.prompt = *example.prompt;
  session.setInputs(inputs);
  // A newer load, a clear, a model change, a run or the user's own images supersede this one.
  const quint64 token = session.beginExampleLoad();
  ExampleLoader::start(session, token, model,
                       m_ctx.service<ExampleImageCache>().exampleImageSource());
}

void ModernGenerateView::prefetchAllModelExamples(const std::optional<QString>& activeModelId) {
  QList<AIModel> others;
  for (const AIModel& model : m_workspace.availableModels())
    if (!activeModelId || model.id != *activeModelId) others.append(model);
  m_ctx.service<ExampleImageCache>().prefetchExamples(others);
}
