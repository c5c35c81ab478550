// The errno values that say a file's network file system (NFS, CIFS/SMB)
// lost its server, or the way to it: the lock calls and the transfers read
// them alike (os_lock_drive_lost, os_transfer_drive_lost).
#pragma once

// ESTALE, ENOTCONN, EHOSTDOWN and their kin: only a network file system
// gives them for a call on a descriptor already open. EIO is not among them:
// a local disk gives it too (network_io_error tells the two apart).
bool network_error(int error);
// Whether an EIO of a transfer on the descriptor comes from a network file
// system (the client's way of saying the server is gone), not from a disk.
bool network_io_error(int fd);
