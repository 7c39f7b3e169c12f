// The executable: the launcher in front of the program.
#include <string>
#include <vector>

#include "control/batch.h"
#include "control/batch_progress.h"
#include "control/command_line.h"
#include "control/startup.h"
#include "link/frame.h"
#include "link/stop_point.h"
#include "link/trace.h"
#include "platform/host/batch_output.h"
#include "platform/host/launcher.h"
#include "transfer/dry_run.h"
#include "tui/prompts.h"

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

    // --wait=SECONDS as ticks: 18.2 a second, as /W:n counts them.
    if (config.wait_seconds > 0) settings_set_wait_ticks(static_cast<int16_t>(config.wait_seconds * 182 / 10));
    if (config.skip_existing) settings_set_skip_existing(true);

    // A batch run (and a dry run) must name a mode that runs without a
    // person, and only arguments that the program knows.
    TransferSettings named;
    std::string refused;
    std::vector<char*> named_args = argument_vector(config);
    const int count = static_cast<int>(config.args.size());
    settings_from_command_line(count, named_args.data(), named);
    if (config.dry_run) {
        const char* problem = named.auto_start && named.mode != RUN_SEND ? "--dry-run lists a send (/Z)" : nullptr;
        if (!problem) problem = batch_arguments_problem(count, named_args.data());
        if (problem) return launcher_exit_status(launcher_usage_error(problem));
        if (launcher_mount(config) != LAUNCH_GO_ON) return launcher_exit_status(LAUNCH_FAILED);
        std::vector<char*> args = argument_vector(config);
        settings_from_command_line(count, args.data(), named);
        return dry_run_send(named);
    }
    if (config.batch) {
        std::vector<char*>& args = named_args;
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
    if (config.trace_link) link_trace_set(batch_output_line);
    // The tests' stop at a chosen point of a frame (see link/stop_point.h).
    stop_point_arm();
    // Nobody can press Esc: a wait of a frame that gives nothing up for
    // time ends once the other computer has stopped (batch mode says so).
    // Nobody sees the screen either: what a transfer shows as it goes is
    // not drawn.
    if (config.headless) {
        frame_set_unattended(true);
        prompts_set_unseen(true);
    }
    if (config.batch) {
        BatchOptions options;
        options.quiet = config.quiet;
        options.end_receiver = config.end_receiver;
        batch_begin(options, named.mode);
        bool on_terminal = batch_output_on_terminal();
        ProgressPlace place{named.mode == RUN_SEND, config.quiet, on_terminal,
                            on_terminal && batch_output_in_foreground()};
        batch_progress_begin(progress_form(config.progress, place));
        if (config.args_refused) refused = "the arguments were refused (see the message before)";
        if (!refused.empty()) batch_refuse(refused.c_str());
    }
    std::vector<char*> args = argument_vector(config);
    kopel_main(static_cast<int>(config.args.size()), args.data());
}
