#pragma once

// Stand-ins for the file-system calls whose answers differ between file systems, for tests of
// file systems this machine does not have (NFS, FUSE, copy-on-write). Linked into a test
// program, whose own definitions win over the C library's; built as a library of its own, it is
// preloaded into the real app (LD_PRELOAD), set through the environment:
//   PICTAVO_SHIM_LOCKS=read-only  an flock on a file open only for reading fails with EBADF, as
//                                 over NFS, where locks are byte ranges that need a writable file
//   PICTAVO_SHIM_LOCKS=none       every flock fails with ENOLCK, as where no lock service runs
//   PICTAVO_SHIM_LOCKS_UNDER=folder  only files below folder lock that way (the one folder on
//                                 such a file system); every file when unset
// Unset, every call is the C library's.
namespace fsshim {

enum class Locks { real, failOnReadOnly, none };
void setLocks(Locks locks);

// The errno fallocate answers without doing anything; 0: the real call.
void setFallocateError(int error);
// How many times fallocate was called since the last reset.
int fallocateCalls();
// The f_type fstatfs answers (the real answer otherwise); 0: the real one.
void setFileSystemType(long type);

// Back to the real calls; the count starts again.
void reset();

}  // namespace fsshim
