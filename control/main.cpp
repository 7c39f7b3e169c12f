// The executable: the launcher in front of the program.
#include <vector>

#include "control/batch.h"
#include "control/command_line.h"
#include "control/startup.h"
#include "platform/launcher.h"

namespace {

std::vector<char*> argument_vector(LaunchConfig& config) {
    std::vector<char*> args;
    for (auto& a : config.args) args.push_back(a.data());
    args.push_back(nullptr);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    launcher_fill_standard_fds();
    LaunchConfig config;
    int status = launcher_parse(argc, argv, config);
    if (status != LAUNCH_GO_ON) return launcher_exit_status(status);

    // A batch run must name a mode that runs without a person.
    TransferSettings named;
    settings_defaults(named);
    if (config.batch) {
        std::vector<char*> args = argument_vector(config);
        parse_command_line(static_cast<int>(config.args.size()), args.data(), named);
        if (const char* problem = batch_command_problem(named, config.end_receiver))
            return launcher_exit_status(launcher_usage_error(problem));
    }

    status = launcher_start(config);
    if (status != LAUNCH_GO_ON) return launcher_exit_status(status);
    if (config.batch) {
        BatchOptions options;
        options.quiet = config.quiet;
        options.end_receiver = config.end_receiver;
        batch_begin(options, named.mode);
    }
    std::vector<char*> args = argument_vector(config);
    kopel_main(static_cast<int>(config.args.size()), args.data());
}
