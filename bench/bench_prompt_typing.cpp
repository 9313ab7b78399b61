// Typing into the generate screen's prompt: the median time of one key (a character typed at
// the end, its events handled and the column repainted) in the input column of a seed model,
// with a 100- and a 10,000-character prompt of words, beside the same key in a bare
// QPlainTextEdit of the same font and width holding the 10,000 characters. What grows with the
// text is Qt's layout of the edited paragraph; the column adds nothing that grows with it.
// Target: the long prompt's key within 2x of the bare editor's.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "CatalogBenchSupport.h"
#include "GenerationBenchSupport.h"
#include "models/ModelService.h"
#include "support/TestEnvironment.h"
#include "views/generate/InputPanelContent.h"
#include "views/generate/PromptTextFieldView.h"
#include "workspace/GlobalDropdownOverlay.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

namespace {

// Words and spaces, as a prompt is written.
QString promptText(int length) {
  return QStringLiteral("word ").repeated(length / 5 + 1).left(length);
}

constexpr int kKeys = 200;
constexpr double kAllowedRatio = 2.0;

// Median milliseconds of one key typed at the end of the editor's text, repaint included.
double typingMs(QPlainTextEdit* editor) {
  QCoreApplication::processEvents();
  editor->setFocus();
  QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
  QCoreApplication::processEvents();
  return medianMs(kKeys, [&] {
    QTest::keyClick(editor, Qt::Key_B);
    QCoreApplication::processEvents();
  });
}

// Median milliseconds of one key typed at the end of a prompt of `length` characters.
double keyMs(WorkspaceStore& store, int length) {
  ModelSession& session = *store.activeSession();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  new GlobalDropdownOverlay(&window);
  auto* column = new InputPanelContent(&session, InputPanelContent::Actions{});
  layout->addWidget(column);
  window.resize(530, 900);
  window.show();
  session.setPrompt(promptText(length));
  return typingMs(column->promptEditor());
}

// The same key in a bare editor of the same font and width holding the same text: what Qt's
// own text layout costs.
double bareKeyMs(int length) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* editor = new QPlainTextEdit;
  editor->setFont(PromptTextFieldView(nullptr).font());
  layout->addWidget(editor);
  window.resize(530, 900);
  window.show();
  editor->setPlainText(promptText(length));
  return typingMs(editor);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestEnvironment env;
  if (!catalogReady(env)) return 1;
  std::optional<AIModel> model;
  for (const AIModel& m : ModelService::shared().models())
    if (m.id == "nimbus-image") model = m;
  if (!model) return std::printf("no nimbus-image in the seed catalog\n"), 1;
  WorkspaceStore store(env.context(), *model);

  std::printf(
      "%d keys each, medians; target: a key in a 10,000-character prompt within %.0fx "
      "of the same key in a bare editor\n",
      kKeys, kAllowedRatio);
  keyMs(store, 100);  // first-use costs (fonts, styles) paid outside the measure
  const double shortKey = keyMs(store, 100);
  const double longKey = keyMs(store, 10000);
  const double bareLong = bareKeyMs(10000);
  std::printf("%-44s %8.1f ms   (100 characters: %.1f ms)\n", "key, 10,000 characters", longKey,
              shortKey);
  report("key, 10,000 characters vs a bare editor", longKey, bareLong, kAllowedRatio);
  return 0;
}
