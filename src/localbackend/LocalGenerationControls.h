#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace localbackend {

// Knobs of the local generation, for tests and demos: reachable as
// backend.findChild<LocalGenerationControls*>().
class LocalGenerationControls : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Time each picture takes to render, as a real provider would need.
  int renderDelayMs = 250;
  // The whole generation fails with this provider message (after its delay).
  std::optional<QString> failWith;
  // Whether such a failure gives the credits back.
  bool refundOnFailure = true;
  // Pictures at these indices fail to render: the others complete, with a partial refund.
  QSet<int> failImages;
  // Output URLs at these indices point at no stored object.
  QSet<int> missingObjects;
  // Objects at these indices hold bytes that are no image.
  QSet<int> garbageObjects;
  // The callable answers with this error and writes nothing, as a dropped call would.
  std::optional<QString> failCallWith;
  // Upper bound of the inline input data, decoded bytes in total.
  qint64 maxInlineInputBytes = 9'000'000;
  // Runs when a generation ends, after its credits are written and before its status is: a test
  // ends the process there to see that a crash leaves both written or neither.
  std::function<void()> afterCreditChange;
};

}  // namespace localbackend
