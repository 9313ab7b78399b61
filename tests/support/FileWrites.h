#pragma once

#include <QCoreApplication>
#include <QThreadPool>

#include "platform/FileWriter.h"

// Waits for the file writes handed to the file write pool (downloads, saves) and delivers their
// answers, as the event loop would once each is done.
inline void waitForFileWrites() {
  platform::fileWritePool()->waitForDone();
  // The answers are posted events; one may post another, delivered on the next turn.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}
