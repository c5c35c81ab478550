// Generating a parameter file from its template: '#' and '%' become the
// register type's mode digits, '@' the path text, every other byte (line
// ends, NUL and 0xFF included) is copied as it is.
#pragma once

// Templates outside this size range are refused as not being templates.
inline constexpr long template_min_size = 10;
inline constexpr long template_max_size = 2048;

// Expands `template_name` into `target_name` (created or truncated). A path
// text that is null or begins with '$' counts as empty, so each '@' is
// dropped. Returns 1 when the whole target reached the disk; 0 when the
// template is missing, unreadable or of a refused size, or when the target
// cannot be created, written in full, flushed or closed. A target that was
// only partly written is removed, so no truncated parameter file is left.
int expand_template(const char* template_name, const char* target_name, const char* path_text,
                    char first_digit, char second_digit);
