// Inside the platform: the prompt a POSIX shell shows for a DOS PROMPT.
#pragma once

#include <string>
#include <vector>

// PS1 is a chain of "${KOPEL_PS1_n}" and "${PWD}"; pieces[n] is the literal
// text of KOPEL_PS1_n.  $_ is a line break, $p the current directory, $g >,
// $l <, $b |, $q =, $n the drive letter, $$ a dollar sign; the other
// meta-strings are left out.
struct ShellPrompt {
    std::string ps1;
    std::vector<std::string> pieces;
};
ShellPrompt shell_prompt_from_dos(const char* prompt, char drive_letter);
