// What a flush needs to know before it may write a file's pages out instead
// of syncing the file (see platform/flush_plan.h), and the write-out itself.
// Linux only; elsewhere every answer is no and every file is synced.
#pragma once

#include <cstdint>

// True when the file lies on a local file system that overwrites allocated
// blocks in place, without touching metadata a crash could lose: ext2, ext3
// and ext4 (one driver, one magic number). Not XFS or btrfs, whose files can
// share blocks (a reflinked copy), so that an overwrite allocates; not
// network file systems, whose writes only become stable through a commit
// that only a sync sends. Nor a file whose data is journalled.
bool overwrites_in_place(int fd);

// True when every byte of [from, to) lies in an allocated, written block of
// its own: no hole, no preallocated-but-unwritten block, no block that is
// only reserved (delayed allocation), shared, or kept inside the inode.
// Asked right after a data sync, so that the allocation it shows is on disk.
bool every_block_written(int fd, std::uint64_t from, std::uint64_t to);

// A write-out in two steps, so that several files' pages travel to the disk
// together: start_write_out hands every dirty page of the file to the disk
// (after waiting for any write of them already under way), finish_write_out
// waits until the disk has taken them all (into its volatile cache; only a
// later data sync makes them durable). False when a step could not be done:
// the caller syncs the file. start_write_out of a file that will be synced
// only makes its sync find less to do.
bool start_write_out(int fd);
bool finish_write_out(int fd);
