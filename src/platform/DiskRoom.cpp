#include "platform/DiskRoom.h"

#include <fcntl.h>
#include <sys/vfs.h>

#include <cerrno>

namespace platform {

namespace {

bool isCopyOnWrite(int fd) {
  constexpr long kBtrfs = 0x9123683e;
  constexpr long kZfs = 0x2fc12fc1;
  constexpr long kBcachefs = 0xca451a4e;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const long type = long(fs.f_type);
  return type == kBtrfs || type == kZfs || type == kBcachefs;
}

}  // namespace

RoomAnswer keepRoom(int fd, qint64 bytes) {
  if (isCopyOnWrite(fd)) return {KeptRoom::cannot};
  int result = 0;
  do {
    result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {KeptRoom::held};
  const int error = errno;
  // The answers of a file system without the call, or without this way of it.
  if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return {KeptRoom::cannot, error};
  return {KeptRoom::failed, error};
}

}  // namespace platform
