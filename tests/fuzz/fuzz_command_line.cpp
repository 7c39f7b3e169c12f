// The launcher and the command line, fed an arbitrary argument vector: the
// input is split at NUL bytes into arguments.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "control/startup.h"
#include "platform/host/launcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"kopel"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 32; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) args.push_back(current);
    // The launcher never hands an empty argument on; the shell cannot make one.
    std::vector<char*> argv;
    for (auto& a : args)
        if (!a.empty()) argv.push_back(a.data());
    LaunchConfig config;
    if (launcher_parse(static_cast<int>(argv.size()), argv.data(), config) != LAUNCH_GO_ON) return 0;
    std::vector<char*> program;
    for (auto& a : config.args)
        if (!a.empty()) program.push_back(a.data());
    TransferSettings s;
    settings_defaults(s);
    parse_command_line(static_cast<int>(program.size()), program.data(), s);
    if (std::strlen(s.source_dir) > 79 || std::strlen(s.pattern) > 79 || std::strlen(s.target_dir) > 79 ||
        std::strlen(s.target_name) > 79)
        __builtin_trap();
    return 0;
}
