// The executable: the launcher in front of the program.
#include <string>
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
    LaunchConfig config;
    int status = launcher_parse(argc, argv, config);
    if (status != LAUNCH_GO_ON) return launcher_exit_status(status);

    // A batch run must name a mode that runs without a person, and only
    // arguments that the program knows.
    TransferSettings named;
    settings_defaults(named);
    std::string refused;
    if (config.batch) {
        std::vector<char*> args = argument_vector(config);
        int count = static_cast<int>(config.args.size());
        parse_command_line(count, args.data(), named);
        const char* problem = batch_command_problem(named, config.end_receiver);
        if (!problem) problem = batch_arguments_problem(count, args.data());
        if (problem) {
            launcher_usage_error(problem);
            // A send that is to end its receiver still tells it, so that a
            // script waiting for that receiver does not wait for ever.
            if (!config.end_receiver || named.mode != RUN_SEND) return launcher_exit_status(LAUNCH_FAILED);
            refused = problem;
        }
    }

    status = launcher_start(config);
    if (status != LAUNCH_GO_ON) return launcher_exit_status(status);
    if (config.batch) {
        BatchOptions options;
        options.quiet = config.quiet;
        options.end_receiver = config.end_receiver;
        batch_begin(options, named.mode);
        if (config.args_refused) refused = "a path argument was refused";
        if (!refused.empty()) batch_refuse(refused.c_str());
    }
    std::vector<char*> args = argument_vector(config);
    kopel_main(static_cast<int>(config.args.size()), args.data());
}
