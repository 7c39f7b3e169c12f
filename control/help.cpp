// The help screens: the help mode and the F3 hot-key handler.
#include "control/help.h"

#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

// Prints three fixed pages of help text in one window and waits for a key after each. show_help
// opens the window and hands each line table to page, whose result decides whether the next table
// follows. The flag help_shown covers the whole display, so a nested call returns before it
// touches the window.
int16_t help_shown = 0;

const char* const PAGE_1[] = {
    "  Gebruik: KOPEL <van> <naar> <opties>\r\n",
    "  \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\r\n",
    "  Indien geen <van> gespecificeerd, copieer alle files van huidige dir.\r\n",
    "  Indien geen <naar> gespecificeerd, ontvang files op huidige dir.\r\n",
    "  Opties (mogen afgekort worden tot 1 of 2 letters):\r\n",
    "  /Zend            : Start KOPEL in zend mode.\r\n",
    "  /Ontvang         : Start KOPEL in ontvang mode.\r\n",
    "  /Test            : Test verbindingskabel.\r\n",
    "  /Help            : Help scherm.\r\n",
    "  /HIdden          : Ook hidden- and system-files copi\x89" "ren.\r\n",
    "  /Subdir          : Ook subdirectories copi\x89" "ren.\r\n",
    "  /Bevestiging     : Vraag bevestiging bij aanmaken directories.\r\n",
    "  /Wacht:n         : Wacht n seconden voor zoeken naar verbinding.\r\n",
    nullptr,
};

const char* const PAGE_2[] = {
    "  Om filenamen van subdirectorienamen te onderscheiden, moet achter de\r\n",
    "  namen van subdirectories een '\\' getypt worden. B.v. A:WP42 is de\r\n",
    "  naam van een file en A:WP42\\ is de naam van een subdirectory.\r\n",
    "\r\n",
    "  Opties kunnen ook voorafgaan aan een '-' i.p.v. een '/'.\r\n",
    "\r\n",
    "  Als KOPEL zonder opties gedraaid wordt, verschijnen er invoerwindows.\r\n",
    "\r\n\r\n\r\n\r\n\r\n\r\n",
    nullptr,
};

const char* const PAGE_3[] = {
    "  Voorbeelden:\r\n",
    "\r\n",
    "  KOPEL ANSI.SYS A: /ZEND ---> Copieer ANSI.SYS naar A:.\r\n",
    "  KOPEL -Z -SU EEN_DIR\\   ---> Copieer alle files en subdirs van EEN_DIR\r\n",
    "                               naar de ontvanger z'n huidige directory\r\n",
    "  KOPEL /Z                ---> Copieer alle files van huidige dir.\r\n",
    "                               zender naar huidige dir. ontvanger\r\n",
    "  KOPEL /Z /HI *.COM      ---> Copieer alle COM-files incl. system-files\r\n",
    "\r\n\r\n\r\n\r\n",
    nullptr,
};

// Writes one page and asks to go on; false when the answer was Esc.
bool page(const char* const* lines) {
    // The closing nullptr ends the loop; a table without it would be read past its end. Each line
    // is itself the format string, so a literal percent sign in page text must be doubled.
    for (; *lines; ++lines) win_printf(*lines);
    // The allowed keys are Return and Esc, so Return gives true and show_help goes on.
    return ask_key(2, 14, "Type <Return> ", ' ', "\r\033", 0) != KEY_ESC;
}

}  // namespace

int16_t show_help(uint16_t) {
    if (help_shown) return 0;
    // Set before the window opens and cleared after it closes; a return in between would leave
    // help disabled for the rest of the run.
    help_shown = 1;
    open_window(2, 6, 76, 15, " Help ");
    if (page(PAGE_1)) {
        win_clear();
        if (page(PAGE_2)) {
            win_clear();
            // The answer is dropped, since Return and Esc both lead to closing the window here.
            page(PAGE_3);
        }
    }
    win_close();
    help_shown = 0;
    return 0;
}
