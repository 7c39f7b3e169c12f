// The menu: a vertical pick list with a highlight bar, hot keys and clicks.
#pragma once

// What a menu returns when it is left with Esc.
constexpr int MENU_ESCAPE = 999;

// Shows the items ("hot key,text,value"; the list ended by an empty string)
// one a row from first_row, centred on centre_column, and runs the menu.
// Returns the value of the item chosen, MENU_ESCAPE, or -1 when there is no
// memory for it.
int menu_select(int centre_column, int first_row, const char* const* items);
// Runs a menu of placed entries ("column,row,hot key,text,value"; ended by
// an empty string): arrows, Home, End, blank and Backspace move the bar,
// Return or an entry's hot key chooses.  Returns the entry's value or
// MENU_ESCAPE.
int menu_run(char** entries);
// The index of the entry whose hot key is the key (either case), or -1.
int menu_find_hotkey(int key, char** entries);
