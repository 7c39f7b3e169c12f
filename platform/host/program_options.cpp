// The program's own options: how an argument names one of them.
#include "platform/host/program_options.h"

#include <cstring>

namespace {

// 1 when the option part (length characters) is a leading part of the
// keyword, in any case, at least as long as the short form.
bool names(const char* part, size_t length, const ProgramOption& option) {
    if (length < std::strlen(option.short_form) || length > std::strlen(option.keyword)) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = part[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != option.keyword[i]) return false;
    }
    return true;
}

}  // namespace

const ProgramOption* program_option_find(const char* argument) {
    if (argument[0] != '/' && argument[0] != '-') return nullptr;
    const char* part = argument + 1;
    const char* colon = std::strchr(part, ':');
    const size_t length = colon ? static_cast<size_t>(colon - part) : std::strlen(part);
    for (const ProgramOption& option : PROGRAM_OPTIONS)
        if (names(part, length, option)) return &option;
    return nullptr;
}

const ProgramOption& program_option_of(ProgramOptionKind kind) {
    for (const ProgramOption& option : PROGRAM_OPTIONS)
        if (option.kind == kind) return option;
    return PROGRAM_OPTIONS[0];
}

const char* program_option_value(const char* argument) {
    const char* colon = std::strchr(argument, ':');
    return colon ? colon + 1 : nullptr;
}
