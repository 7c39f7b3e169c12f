// The executable: the launcher in front of the program.
#include <vector>

#include "control/startup.h"
#include "platform/launcher.h"

int main(int argc, char** argv) {
    LaunchConfig config;
    int status = launcher_parse(argc, argv, config);
    if (status >= 0) return status;
    status = launcher_start(config);
    if (status >= 0) return status;
    std::vector<char*> args;
    for (auto& a : config.args) args.push_back(a.data());
    args.push_back(nullptr);
    kopel_main(static_cast<int>(config.args.size()), args.data());
}
