// The blocks of one open file: its host block and the member blocks that
// follow it in the table.
#pragma once

#include "file/control_block.h"

// Number of member blocks behind the host, never reaching past the table.
int member_block_count(const FileControlBlock* host);
// Sets the host and each of its members to the state.
void set_file_state(FileControlBlock* host, char state);
