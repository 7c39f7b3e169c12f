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

// Reads the launcher options.  Returns -1 when the program is to start;
// otherwise the exit status (0 after --help or --version, 2 after a bad
// option, with its message already written).
int launcher_parse(int argc, char** argv, LaunchConfig& config);
// Mounts the drives, chooses the backends, installs the signal handlers.
// Returns -1 to go on, or an exit status after a message on standard error.
int launcher_start(LaunchConfig& config);
// Writes "kopel: TEXT (see kopel --help)" to standard error; returns 2.
int launcher_usage_error(const char* text);
// Turns the program's path arguments (args[0] is the program's name) into
// DOS paths, on drives already mounted: the source as a host path of this
// computer (mounting a drive where needed), the target with its "/" as "\"
// and never looked up here, since it is a path on the receiving computer.
// Returns -1 to go on, or 2 after a message on standard error (a source that
// does not exist, an absolute host path as the target, a path longer than
// 79 characters).
int launcher_convert_args(std::vector<std::string>& args);
// Usage text of --help.
const char* launcher_usage();
