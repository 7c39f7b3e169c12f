// The Linux front of the program: launcher options, drives and the host
// paths among the program's own arguments.
#pragma once

#include <string>
#include <vector>

struct LaunchConfig {
    bool headless = false;
    std::string cable_name = "kopel";
    unsigned cable_port = 0x378;
    double cable_noise = 0.0;
    bool cable_plain = false;
    bool show_cable_path = false;   // --cable-path: show the cable's file and exit
    bool no_sync = false;           // --no-sync: received files are not synced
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
// Reads the launcher options.  LAUNCH_GO_ON when the program is to start;
// LAUNCH_DONE after --help or --version, their text written; LAUNCH_FAILED
// after a bad option, with its message written.
int launcher_parse(int argc, char** argv, LaunchConfig& config);
// Mounts the drives, turns the path arguments into DOS paths, chooses the
// backends, installs the signal handlers.  LAUNCH_GO_ON, or LAUNCH_FAILED
// after a message on standard error.
int launcher_start(LaunchConfig& config);
// Writes "kopel: TEXT (see kopel --help)" to standard error; returns
// LAUNCH_FAILED.
int launcher_usage_error(const char* text);
// Turns the program's path arguments (args[0] is the program's name) into
// DOS paths, on drives already mounted: the source as a host path of this
// computer (mounting a drive where needed), the target with its "/" as "\"
// and never looked up here, since it is a path on the receiving computer.
// LAUNCH_GO_ON, or LAUNCH_FAILED after a message on standard error (a
// source that does not exist, an absolute host path as the target, a path
// longer than 79 characters).
int launcher_convert_args(std::vector<std::string>& args);
