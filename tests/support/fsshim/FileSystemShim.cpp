/*
 * Defines functions under libc's own names, so that calls to them land here first, can be made to
 * fail or report something else, and otherwise go on to the real ones. The lock mode comes from
 * the environment at load or from setLocks(); the other settings come only from the fsshim
 * functions. They are atomics, since intercepted calls may come from different threads.
 */
#include "FileSystemShim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> g_locks{int(fsshim::Locks::real)};
std::atomic<int> g_fallocateError{0};
std::atomic<int> g_fallocateCalls{0};
std::atomic<long> g_fileSystemType{0};
char g_locksUnder[4096];  // set once, before any thread runs

// Whether fd's file lies where the lock modes apply.
bool underLockFolder(int fd) {
  // With no folder set, the lock modes apply everywhere.
  if (!g_locksUnder[0]) return true;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  path[length] = '\0';
  const size_t folder = std::strlen(g_locksUnder);
  // The slash check keeps siblings out: /tmp/a covers /tmp/a/x but not /tmp/ab/x. The folder must
  // therefore be given without a trailing slash.
  return std::strncmp(path, g_locksUnder, folder) == 0 && path[folder] == '/';
}

template <typename Function>
Function next(const char* name) {
  // RTLD_NEXT searches the libraries after this one; a plain lookup could find the wrapper itself
  // and recurse without end.
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Runs when the library is loaded, before main. An unset or unknown mode leaves locking real.
__attribute__((constructor)) void readEnvironment() {
  if (const char* under = std::getenv("PICTAVO_SHIM_LOCKS_UNDER"))
    std::snprintf(g_locksUnder, sizeof g_locksUnder, "%s", under);
  const char* locks = std::getenv("PICTAVO_SHIM_LOCKS");
  if (!locks) return;
  if (std::strcmp(locks, "read-only") == 0)
    g_locks = int(fsshim::Locks::failOnReadOnly);
  else if (std::strcmp(locks, "none") == 0)
    g_locks = int(fsshim::Locks::none);
}

int shimFallocate(int fd, int mode, off_t offset, off_t length, const char* real) {
  // Counted before the error check, so refused calls are included.
  ++g_fallocateCalls;
  if (const int error = g_fallocateError.load()) {
    errno = error;
    return -1;
  }
  using Fallocate = int (*)(int, int, off_t, off_t);
  return next<Fallocate>(real)(fd, mode, offset, length);
}

}  // namespace

namespace fsshim {

void setLocks(Locks locks) { g_locks = int(locks); }
void setFallocateError(int error) { g_fallocateError = error; }
int fallocateCalls() { return g_fallocateCalls; }
void setFileSystemType(long type) { g_fileSystemType = type; }
void reset() {
  g_locks = int(Locks::real);
  g_fallocateError = 0;
  g_fallocateCalls = 0;
  g_fileSystemType = 0;
}

}  // namespace fsshim

extern "C" {

int flock(int fd, int operation) noexcept {
  auto locks = fsshim::Locks(g_locks.load());
  if (locks != fsshim::Locks::real && !underLockFolder(fd)) locks = fsshim::Locks::real;
  // LOCK_UN matches neither flag, so unlocking still reaches the real call.
  if (locks == fsshim::Locks::none && (operation & (LOCK_EX | LOCK_SH))) {
    errno = ENOLCK;
    return -1;
  }
  // Only exclusive locks need a writable descriptor here; shared ones pass through.
  if (locks == fsshim::Locks::failOnReadOnly && (operation & LOCK_EX)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
  }
  using Flock = int (*)(int, int);
  return next<Flock>("flock")(fd, operation);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  return shimFallocate(fd, mode, offset, length, "fallocate");
}

int fallocate64(int fd, int mode, off_t offset, off_t length) {
  return shimFallocate(fd, mode, offset, length, "fallocate64");
}

int fstatfs(int fd, struct statfs* buffer) noexcept {
  using Fstatfs = int (*)(int, struct statfs*);
  const int result = next<Fstatfs>("fstatfs")(fd, buffer);
  // Only a successful result is altered, and only its type; zero keeps the real one.
  if (const long type = g_fileSystemType.load(); result == 0 && type != 0) buffer->f_type = type;
  return result;
}

}  // extern "C"
