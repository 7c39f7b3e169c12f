// The menu: a vertical pick list with a highlight bar, hot keys and clicks.
#pragma once

constexpr int MENU_ESCAPE = 999;

// items: the caller's list, ended by an empty string.
int menu_select(int centre_column, int first_row, const char* const* items);
int menu_run(char** entries);
int menu_find_hotkey(int key, char** entries);
