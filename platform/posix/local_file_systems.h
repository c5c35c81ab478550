// Whether a shared mapping of a file shows exactly what a read of it would:
// every byte of the page cache as it is, our own writes and every other
// program's, the moment they are made. That holds where all programs go
// through one page cache, on a local file system; over a network file
// system another client's write reaches our pages only when our client
// next asks the server, which a read does and a look at a mapping does not.
#pragma once

// By the file system type statfs gives (f_type): true for the local file
// systems named here (ext2/3/4, XFS, btrfs, tmpfs, ramfs, F2FS), false for
// every other, the network ones (NFS, SMB/CIFS, FUSE and their kin) and any
// type not known to us alike.
bool mapping_shows_every_write(long file_system_type);

// The same for the open descriptor's file system (fstatfs); false when it
// cannot be asked.
bool file_mapping_shows_every_write(int fd);
