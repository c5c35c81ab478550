// The ways a transfer reaches the system, for the tables of the transfer
// failure tests: a plain read, a walk's read through the read-ahead fill
// (copied out, or read where the fill holds it) and a write.
#pragma once

enum class TransferCall { read, walk_read, walk_in_place, write };
