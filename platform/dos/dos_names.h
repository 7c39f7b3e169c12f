// DOS file names: the 11-character directory form ("NAME    EXT"), the
// wildcard rule of the directory search, and the short aliases under which
// host names that DOS cannot hold are shown.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t FCB_NAME_SIZE = 11;   // 8 of name and 3 of extension, blank-filled
using FcbName = char[FCB_NAME_SIZE];

// 1 for a character DOS accepts in a name (upper case letters, digits and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~, and the bytes from 0x80 up).  Lower case
// letters count as valid: DOS folds them.
bool dos_name_char(unsigned char c);

// Parses one path component as DOS does: folds to upper case, cuts the name
// at 8 and the extension at 3 characters.  With wildcards, "*" fills the
// rest of its part with "?".  "." and ".." give their own forms.  false for
// an empty name, a second dot or a character DOS refuses.  *cut is set
// when characters were dropped.
bool dos_parse_name(const char* component, size_t length, bool wildcards, FcbName out, bool* cut);

// "NAME.EXT" from the 11-character form (at most 12 characters and the NUL).
void dos_fcb_to_text(const FcbName fcb, char out[13]);

// The wildcard rule: "?" matches any character, a blank too.
bool dos_fcb_match(const FcbName pattern, const FcbName name);

// 1 when a host name, once upper-cased, is itself a valid 8.3 name that
// DOS can show (ASCII only); its upper-case form goes into out.
bool dos_plain_name(const std::string& host, char out[13]);

// The alias stem of a host name: up to six usable characters of the name
// and three of the extension, upper-cased, with "_" for a character DOS
// refuses.  dos_alias_form builds "STEM~n.EXT", shortening the stem so the
// name stays within eight characters.
struct AliasStem {
    char base[7];
    char ext[4];
};
AliasStem dos_alias_stem(const std::string& host);
void dos_alias_form(const AliasStem& stem, unsigned n, char out[13]);
