#pragma once

#include <QString>

// A lock that only the end of the process lets go: an flock on a file, whose descriptor is
// never closed, so the kernel releases it when the process has really ended, however it ends
// (a quit, a crash, a kill). Close-on-exec, so a build started in this process's place by an
// update takes it anew. Used so that no two instances ever run on one data folder.
class ProcessLock {
 public:
  enum class Outcome {
    Taken,     // this process holds it now, until it ends
    Held,      // another process held it for the whole wait
    Unusable,  // the lock file cannot be made or opened, or its file system takes no lock;
               // error is the errno that says why
  };

  // Takes the lock of file (made when missing, mode 0600), waiting up to timeoutMs while another
  // process holds it; waiting is called once when a wait begins. Taking it again in the process
  // that holds it answers Taken.
  static Outcome take(const QString& file, int timeoutMs, int* error = nullptr,
                      void (*waiting)() = nullptr);
};
