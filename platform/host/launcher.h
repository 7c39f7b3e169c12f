// The Linux front of the program: launcher options, drives and the host
// paths among the program's own arguments.
#pragma once

#include <string>
#include <vector>

#include "platform/backend.h"

struct LaunchConfig {
    bool headless = false;
    std::string cable_name = "kopel";
    unsigned cable_port = PRINTER_PORT_378;
    double cable_noise = 0.0;
    bool cable_plain = false;
    bool cable_levels = false;      // --cable-levels: no frames passed beside the levels
    bool show_cable_path = false;   // --cable-path: show the cable's file and exit
    bool no_sync = false;           // --no-sync: received files are not synced
    bool trace_link = false;        // --trace-link: the link's failures on standard error
    struct Parport {
        unsigned address;
        std::string device;
    };
    std::vector<Parport> parports;
    struct Drive {
        char letter;
        std::string host_dir;
    };
    std::vector<Drive> drives;
    // Batch mode: no person, an exit status and a log on standard error.
    bool batch = false;
    bool quiet = false;
    bool end_receiver = false;
    // --progress 1, --no-progress 0, neither -1 (the batch mode decides).
    int progress = -1;
    // Set by launcher_start: a path argument was refused (its message
    // written), and the program starts only to end its receiver.
    bool args_refused = false;
    // --wait=SECONDS: the wait of one frame (0: as the program's own
    // arguments say); --dry-run: list what a send would take and end.
    int wait_seconds = 0;
    bool dry_run = false;
    // --skip-existing: a file that the receiver has already is not sent.
    bool skip_existing = false;
    // The program's own arguments, argv[0] first, host paths already
    // turned into DOS paths.
    std::vector<std::string> args;
};

// What each launcher step tells its caller.
constexpr int LAUNCH_GO_ON = 0;     // go on: the next step, or the program itself
constexpr int LAUNCH_DONE = 1;      // all is done (--help or --version answered): exit
constexpr int LAUNCH_FAILED = -1;   // a message is on standard error: exit
// The exit status after a step's result other than LAUNCH_GO_ON: 0 after
// LAUNCH_DONE, 2 after LAUNCH_FAILED.
int launcher_exit_status(int result);

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, so that
// no file opened later takes its place (and gets what is written there).
void launcher_fill_standard_fds();
// Reads the launcher options; the long forms of the program's own options
// (--send for /Z and so on) join its arguments as those options.
// LAUNCH_GO_ON when the program is to start;
// LAUNCH_DONE after --help or --version, their text written; LAUNCH_FAILED
// after a bad option, with its message written.
int launcher_parse(int argc, char** argv, LaunchConfig& config);
// Mounts the drives, turns the path arguments into DOS paths, chooses the
// backends, installs the signal handlers.  LAUNCH_GO_ON, or LAUNCH_FAILED
// after a message on standard error.  With end_receiver a refused path
// argument only sets args_refused: the cable is still plugged in, so that
// the receiver can be told to end.
int launcher_start(LaunchConfig& config);
// Writes "kopel: TEXT (see kopel --help)" to standard error; returns
// LAUNCH_FAILED.
int launcher_usage_error(const char* text);
// Mounts the drives and turns the path arguments into DOS paths, as
// launcher_start does first (for a run without cable and terminal, such as
// --dry-run).  LAUNCH_GO_ON, or LAUNCH_FAILED after a message.
int launcher_mount(LaunchConfig& config);
// Turns the program's path arguments (args[0] is the program's name) into
// DOS paths, on drives already mounted: the source as a host path of this
// computer (mounting a drive where needed), the target with its "/" as "\"
// and never looked up here, since it is a path on the receiving computer.
// LAUNCH_GO_ON, or LAUNCH_FAILED after a message on standard error (a
// source that does not exist, an absolute host path as the target, a path
// longer than 79 characters).
int launcher_convert_args(std::vector<std::string>& args);
