#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace localbackend {

// Knobs of the "generateImage" callable itself, for tests: reachable as
// backend.findChild<LocalGenerationControls*>(). Its pictures come from the backend's
// LocalImageProvider, which a test replaces with a double of its own.
class LocalGenerationControls : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The callable answers with this error and writes nothing, as a dropped call would.
  std::optional<QString> failCallWith;
  // Upper bound of the inline input data, decoded bytes in total.
  qint64 maxInlineInputBytes = 9'000'000;
  // Runs once a request's inputs are kept, before its credits are taken: a test ends the process
  // there.
  std::function<void()> afterInputsKept;
  // Runs when a generation ends, after its credits are written and before its status is: a test
  // ends the process there to see that a crash leaves both written or neither.
  std::function<void()> afterCreditChange;
  // Runs on the render worker once a generation's outputs are stored, before its end is written:
  // a test ends the process there, or quits the app.
  std::function<void()> afterOutputsStored;
};

}  // namespace localbackend
