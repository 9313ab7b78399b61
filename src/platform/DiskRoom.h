#pragma once

#include <QtGlobal>

namespace platform {

// What keeping room for a file came to.
enum class KeptRoom {
  held,    // the blocks are the file's until it is cut below them
  cannot,  // this file system cannot keep room for a file: nothing was held, nothing is wrong
  failed,  // error says why (ENOSPC or EDQUOT: the disk has not that much)
};
struct RoomAnswer {
  KeptRoom kept = KeptRoom::held;
  int error = 0;
};

// Keeps the blocks of the file's first bytes without changing the size its readers see, so that
// writes within them need no new room. A file system cannot where it has no call for it (older
// NFS, many FUSE file systems, some ZFS), or where every write goes to new blocks (copy-on-write:
// btrfs, ZFS, bcachefs), so that blocks held now are not the ones later writes land in.
RoomAnswer keepRoom(int fd, qint64 bytes);

}  // namespace platform
