// The Linux front of the program: launcher options, drives, backends,
// signals, and the host paths among the program's own arguments.
#include "platform/host/launcher.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/backend.h"
#include "platform/host/batch_output.h"
#include "platform/dos/dos.h"
#include "platform/host/host_paths.h"
#include "platform/host/program_options.h"
#include "platform/bus/parport.h"
#include "platform/base/hooks.h"
#include "platform/terminal/terminal.h"
#include "platform/bus/virtual_cable.h"

namespace {

const char USAGE[] =
    "Usage: kopel [launcher options] [--] [van] [naar] [opties]\n"
    "\n"
    "Copies files and directory trees between two computers over a cable\n"
    "between their parallel printer ports.  Run it on both computers: one\n"
    "sends, the other receives.\n"
    "\n"
    "Launcher options (Linux):\n"
    "  --help                 show this text and exit\n"
    "  --version              show the version and exit\n"
    "  --drive=L:DIR          mount the host directory DIR as DOS drive L (may\n"
    "                         repeat); without it, C: is the directory kopel\n"
    "                         was started in\n"
    "  --headless             no terminal: nothing is shown, no key arrives;\n"
    "                         SIGTERM ends\n"
    "  --batch                run the mode named (/Z or /O) without a person and\n"
    "                         end: a log on standard error and an exit status\n"
    "                         (see below)\n"
    "  --quiet                (with --batch) log only failures and the totals\n"
    "  --end-receiver         (with --batch /Z) after the send, tell the\n"
    "                         receiver to end\n"
    "  --progress             (with --batch) show the progress: a line rewritten\n"
    "                         in place on a terminal (the default for a send in\n"
    "                         its foreground), else a PROGRESS record in the log\n"
    "                         every 5 seconds\n"
    "  --no-progress          (with --batch) no progress line on the terminal\n"
    "  --skip-existing        (sending) ask the receiver first and leave out each\n"
    "                         file it has already under the target name (by name\n"
    "                         only: a file changed since is not sent again)\n"
    "  --cable=NAME           plug into the virtual cable NAME (default \"kopel\"),\n"
    "                         a file of this user's own in $XDG_RUNTIME_DIR (see\n"
    "                         --cable-path)\n"
    "  --cable-file=PATH      plug into the cable file PATH instead: a cable that\n"
    "                         two users share (both must be able to open it)\n"
    "  --cable-path           show the file of the cable named and exit\n"
    "  --cable-port=PORT      the port plugged into it: 278, 378 (default) or 3BC\n"
    "  --cable-noise=RATE     (tests) flip an incoming data line with\n"
    "                         probability RATE\n"
    "  --cable-plain          this end of the cable carries levels only, as a\n"
    "                         real one\n"
    "  --cable-levels         hand every frame over level by level, as on a real\n"
    "                         cable (without it two KOPELs that share one\n"
    "                         processor hand whole frames over beside the levels)\n"
    "  --no-sync              do not wait for each received file to be on the\n"
    "                         disk before it counts as arrived (faster for many\n"
    "                         small files; a power cut may then lose files\n"
    "                         reported sent)\n"
    "  --parport=DEVICE       use a real port through ppdev, for example\n"
    "                         --parport=/dev/parport0, at the address the kernel\n"
    "                         gives it (278, 378 or 3BC; else 378)\n"
    "  --parport=ADDR=DEVICE  the same at the address ADDR (may repeat)\n"
    "  --trace-link           write on standard error where each failed frame or\n"
    "                         handshake attempt of the link stood (redirect it:\n"
    "                         kopel --trace-link ... 2>link-trace.txt)\n"
    "  --dry-run              list what the send would take (files, sizes, DOS\n"
    "                         names, host paths) without the cable, and exit\n"
    "  --                     everything after it goes to KOPEL itself\n";

// The rest of --help, around what the table of the program's own options
// makes: their long forms after USAGE, their switches after USAGE_ARGUMENTS.
const char USAGE_ARGUMENTS[] =
    "KOPEL arguments: KOPEL <van> <naar> <opties>\n"
    "  <van>   source: a directory ending in \\ or /, a file, or a pattern\n"
    "          with * and ?\n"
    "  <naar>  target directory (and name) on the receiving computer\n"
    "  Options, with \"/\" or \"-\", in any case, shortened to the capitals:\n";

const char USAGE_TAIL[] =
    "  A source on this computer may be a host path such as docs/ or\n"
    "  ~/post/brief.txt; a directory outside every drive is mounted as the\n"
    "  next free drive from D:.  The target is on the receiving computer:\n"
    "  give it as a DOS path (SUB\\, \\SUB\\, C:\\SUB\\) or relative with\n"
    "  slashes (sub/dir/), never as a host path of this one.\n"
    "\n"
    "Keys: F1 = Esc, Ctrl-F1 shell, F3 help, F7 quit (Ctrl-C does not end KOPEL).\n"
    "\n"
    "Exit status with --batch: 0 all sent (receiving: the sender ended the\n"
    "session), 1 some files failed, 2 usage error, 3 the link failed (the other\n"
    "computer did not answer within the wait (/Wacht), or the cable was cut in\n"
    "the middle of a file), 4 the receiving disk is full or has no such drive,\n"
    "5 nothing to send (no such source directory, nothing that matches),\n"
    "6 both computers send or both receive, 7 a source file could not be read\n"
    "whole or changed while it was read (not sent; the rest went on), 8 a\n"
    "PLIP cable (move the wire from pin 6 to pin 1 in both plugs), 128+n\n"
    "ended by signal n.\n";

const char PARPORT_FORMS[] = "expected --parport=DEVICE or --parport=ADDR=DEVICE with ADDR 278, 378 or 3BC";

// The exit status of a failed launch, as of a usage error.
constexpr int EXIT_USAGE = 2;

// Writes the message on a bad option; LAUNCH_FAILED.
int bad_option(const char* arg, const char* why) {
    // The whole argument is shown as typed, so callers pass argv[i] rather than the value they cut
    // from it.
    std::fprintf(stderr, "kopel: %s: %s (see kopel --help)\n", arg, why);
    return LAUNCH_FAILED;
}

// Matches "NAME=value" and cuts out the value. The "=" belongs to the prefix, so "--cable" does
// not swallow "--cable-port=378", and an option typed without its "=" does not match at all.
// "--cable=" does match, with an empty value, which the callers have to check for themselves.
bool value_of(const std::string& arg, const char* name, std::string& value) {
    std::string prefix = std::string(name) + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

// Reads a port address by comparing text, not by converting a number: the input is put in
// capitals, a leading "0X" is cut off, and the rest must equal one of PRINTER_PORTS written in
// hexadecimal. So "0x3bc" gives 0x3BC, while "0378" is refused for its extra zero. On false, port
// keeps its old value.
bool parse_port(const std::string& text, unsigned& port) {
    std::string t;
    for (char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t.size() > 2 && t[0] == '0' && t[1] == 'X') t = t.substr(2);
    for (uint16_t base : PRINTER_PORTS) {
        char name[8];
        std::snprintf(name, sizeof name, "%X", static_cast<unsigned>(base));
        if (t == name) {
            port = base;
            return true;
        }
    }
    return false;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string host_cwd() {
    char buf[PATH_MAX];
    // getcwd can fail, for example when the directory has been removed; the root then stands in,
    // so callers always get an absolute path.
    if (!getcwd(buf, sizeof buf)) return "/";
    return buf;
}

const char TARGET_FORMS[] =
    "the target is a directory on the receiving computer, which a host path of this computer "
    "cannot name; give it as the receiver sees it: SUB\\ or SUB/ (under the receiver's current "
    "directory), \\SUB\\ (from the root of its current drive) or C:\\SUB\\ (on its drive C:)";

// Every signal whose default action ends the process, besides the faults
// that the terminal's handlers see to: each ends the program through its
// orderly exit instead.
constexpr int TERMINATING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM,  SIGUSR1, SIGUSR2, SIGPIPE,
                                       SIGALRM, SIGXFSZ, SIGXCPU,   SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,
                                       SIGSTKFLT};

// Tells the signal handler whether to note the signal's number for the exit status. launcher_start
// sets it before it installs the handler, so the first signal caught already finds the right
// value.
bool batch_signals = false;

// A broken pipe that this program's own write met (the log read by
// nobody), and a file grown past the size limit of the process (ulimit
// -f), are that write's error (EPIPE, EFBIG), not an end: the kernel sends
// them as from the process itself.
void on_terminate_signal(int signal_number, siginfo_t* info, void*) {
    // The sender's process number is compared too, so a SIGPIPE or SIGXFSZ that another process
    // sends with kill still ends the program.
    if ((signal_number == SIGPIPE || signal_number == SIGXFSZ) && info && info->si_code == SI_USER &&
        info->si_pid == getpid())
        return;
    // The number is noted before the end is requested, so that whoever sees the request can
    // already find the signal that caused it. The handler itself does not leave the process; it
    // returns and the program goes on to its orderly exit.
    if (batch_signals) batch_output_note_signal(signal_number);
    platform_request_terminate();
}

void install_terminate_signals() {
    struct sigaction sa {};
    sa.sa_sigaction = on_terminate_signal;
    // SA_SIGINFO is what makes the kernel pass the siginfo_t that the handler reads. SA_RESTART is
    // not set, so a blocking system call that a signal interrupts can return with EINTR instead of
    // waiting on.
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : TERMINATING_SIGNALS) sigaction(sig, &sa, nullptr);
    // The real-time signals end a process by default as well. Their bounds are not compile-time
    // constants in glibc, so they cannot stand in the constexpr table above.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
}

// ---- Batch mode -------------------------------------------------------------
// Its options, their checks, and the signal that ends a batch run (which
// tells the exit status).

bool batch_option(const std::string& arg, LaunchConfig& config) {
    // Batch mode brings headless with it, so launcher_start picks the memory console and asks for
    // no terminal. The progress field has three states: 1 and 0 are the two options, the later one
    // typed winning, and a negative value means that neither was given.
    if (arg == "--batch") config.batch = config.headless = true;
    else if (arg == "--quiet") config.quiet = true;
    else if (arg == "--end-receiver") config.end_receiver = true;
    else if (arg == "--progress") config.progress = 1;
    else if (arg == "--no-progress") config.progress = 0;
    else return false;
    // True means the argument is used up; launcher_parse then goes to the next one, which is why
    // its branch for this call has an empty body.
    return true;
}

// LAUNCH_GO_ON, or LAUNCH_FAILED for an option of batch mode without it.
int check_batch_options(const LaunchConfig& config) {
    // Called when all arguments have been read, so the order does not matter: "--quiet --batch" is
    // as good as "--batch --quiet".
    if (config.batch) return LAUNCH_GO_ON;
    if (config.quiet) return bad_option("--quiet", "belongs to --batch");
    if (config.end_receiver) return bad_option("--end-receiver", "belongs to --batch");
    // Zero counts as given too: "--no-progress" without batch mode is refused just like
    // "--progress".
    if (config.progress >= 0)
        return bad_option(config.progress ? "--progress" : "--no-progress", "belongs to --batch");
    return LAUNCH_GO_ON;
}

// ---- End of the batch mode's part -------------------------------------------

// The long form of a program's option without a value, for a Linux hand:
// it joins the program's arguments as its DOS switch.
bool long_option(const std::string& arg, LaunchConfig& config) {
    for (const ProgramOption& option : PROGRAM_OPTIONS) {
        // OPTION_WAIT is left out because its long form takes a value; launcher_parse reads that
        // one itself into wait_seconds. Options without a long form have a null pointer here,
        // which must be tested before the comparison.
        if (option.long_form && option.kind != OPTION_WAIT && arg == option.long_form) {
            // The switch joins args at the place where the long form stood, so it keeps its order
            // among the other arguments, and launcher_convert_args later passes over it as an
            // option.
            config.args.push_back(std::string("/") + option.short_form);
            return true;
        }
    }
    return false;
}

// The long forms of the program's options, in lines of at most 79
// columns, and each of its switches with what it does.
void write_usage() {
    std::fputs(USAGE, stdout);
    std::fputs("\nLong forms of KOPEL's own options:\n", stdout);
    // Counts the characters already on the current line, to break it before an item that would
    // cross column 79. With 70 written and an item of 12, the sum is 82, so the item starts a new
    // line and column becomes 12. The test for column > 0 avoids an empty line before the first
    // item.
    size_t column = 0;
    for (const ProgramOption& option : PROGRAM_OPTIONS) {
        if (!option.long_form || option.kind == OPTION_WAIT) continue;
        char item[40];
        const int length = std::snprintf(item, sizeof item, "  %s (/%s)", option.long_form, option.short_form);
        if (column > 0 && column + static_cast<size_t>(length) > 79) {
            std::fputc('\n', stdout);
            column = 0;
        }
        std::fputs(item, stdout);
        column += static_cast<size_t>(length);
    }
    if (column > 0) std::fputc('\n', stdout);
    // The wait option was skipped in the loop above and gets a line of its own, since it needs its
    // value and range shown. The limit printed is the same constant that launcher_parse checks
    // against.
    std::printf("  %s=SECONDS (the wait for each frame, 1 to %d seconds)\n", program_option_of(OPTION_WAIT).long_form,
                WAIT_MOST_SECONDS);
    std::fputs("\n", stdout);
    std::fputs(USAGE_ARGUMENTS, stdout);
    for (const ProgramOption& option : PROGRAM_OPTIONS) std::printf("  /%-14s%s\n", option.shown, option.help);
    std::fputs(USAGE_TAIL, stdout);
}

}  // namespace

// Meant for a launch that ends here: LAUNCH_DONE, as after --help, gives 0 and everything else
// gives 2. LAUNCH_GO_ON would give 2 as well, so ask only after a result that stops the launch.
int launcher_exit_status(int result) { return result == LAUNCH_DONE ? 0 : EXIT_USAGE; }

// Rewrites the paths among the arguments in place, from index 1 because args[0] is the program's
// name. The first argument that is no option is the source, later ones are treated as the target.
// The drives must be mounted before this runs, because host_path_to_dos looks for the source on
// them and may mount one more. On failure the message is already written, and arguments converted
// before it stay converted.
int launcher_convert_args(std::vector<std::string>& args) {
    bool source_seen = false;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string& arg = args[i];
        if (program_option_find(arg.c_str())) continue;
        if (!source_seen) {
            // The source is on this computer.
            source_seen = true;
            // A source already in DOS form, such as C:\DOCS\, is left as it is; whether it exists
            // is not checked here.
            if (host_path_typed(arg)) {
                std::string dos, why;
                if (host_path_to_dos(arg, dos, why) != 0) {
                    std::fprintf(stderr, "kopel: %s: %s\n", arg.c_str(), why.c_str());
                    return LAUNCH_FAILED;
                }
                arg = dos;
            }
        } else if (host_path_typed(arg)) {
            // The target is on the other computer: never looked up here.
            if (host_path_absolute(arg)) {
                // "/home/jan/" or "~/docs/" names a place on this computer only, so it is refused.
                // A relative target passes and just has its slashes turned: "sub/dir/" becomes
                // "sub\dir\".
                std::fprintf(stderr, "kopel: %s: %s\n", arg.c_str(), TARGET_FORMS);
                return LAUNCH_FAILED;
            }
            for (char& c : arg)
                if (c == '/') c = '\\';
        }
        // Paths live in 80-byte fields: a longer one would be cut into
        // another name.
        if (arg.size() > 79) {
            // Measured after the conversion, so it is the DOS path that counts and not the text
            // typed. 79 characters and the closing zero byte fill the 80-byte field.
            std::fprintf(stderr, "kopel: %s: a path may have at most 79 characters\n", arg.c_str());
            return LAUNCH_FAILED;
        }
    }
    return LAUNCH_GO_ON;
}

int launcher_parse(int argc, char** argv, LaunchConfig& config) {
    // Starts from a fresh configuration, so nothing of an earlier parse remains. Arguments are
    // then taken from left to right, and the first that is bad, or that asks only for a text such
    // as --help, ends the parse at once; what follows it is not looked at.
    config = LaunchConfig{};
    config.args.push_back(argc > 0 ? argv[0] : "kopel");
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Only a double dash marks a launcher option. "-Z" and "/Z" go on to the program, and
        // after a lone "--" so does everything else, even text that begins with "--".
        if (options_done || arg.compare(0, 2, "--") != 0) {
            config.args.push_back(arg);
            continue;
        }
        std::string value;
        if (arg == "--") {
            options_done = true;
        } else if (arg == "--help") {
            write_usage();
            return LAUNCH_DONE;
        } else if (arg == "--version") {
            std::printf("KOPEL %s\n", KOPEL_PROJECT_VERSION);
            return LAUNCH_DONE;
        } else if (arg == "--headless") {
            config.headless = true;
        } else if (batch_option(arg, config)) {
        } else if (value_of(arg, "--drive", value)) {
            // The shortest form accepted has three characters, as in "D:x": a letter, the colon
            // and at least one character of directory.
            if (value.size() < 3 || value[1] != ':' || !std::isalpha(static_cast<unsigned char>(value[0])))
                return bad_option(argv[i], "expected --drive=L:DIR");
            // Put in capitals before the comparison below, so that "d:" and "D:" count as the same
            // drive given twice.
            char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
            std::string dir = value.substr(2);
            if (!is_dir(dir)) return bad_option(argv[i], "not a directory");
            for (auto& d : config.drives)
                if (d.letter == letter) return bad_option(argv[i], "drive mounted twice");
            config.drives.push_back({letter, dir});
        } else if (long_option(arg, config)) {
        } else if (arg == "--dry-run") {
            config.dry_run = true;
        } else if (arg == "--skip-existing") {
            config.skip_existing = true;
        } else if (value_of(arg, program_option_of(OPTION_WAIT).long_form, value)) {
            char* end = nullptr;
            errno = 0;
            long seconds = std::strtol(value.c_str(), &end, 10);
            // strtol alone is too lenient: it skips leading spaces and takes a sign, which the
            // test for a first digit refuses. A remainder such as the "s" in "30s" shows in *end,
            // and a number too large for a long shows in errno, which is why errno is cleared
            // first.
            if (value.empty() || *end || errno || seconds < 1 || seconds > WAIT_MOST_SECONDS ||
                !std::isdigit(static_cast<unsigned char>(value[0]))) {
                char why[64];
                std::snprintf(why, sizeof why, "expected a number of seconds from 1 to %d", WAIT_MOST_SECONDS);
                return bad_option(argv[i], why);
            }
            config.wait_seconds = static_cast<int>(seconds);
        } else if (arg == "--cable-plain") {
            config.cable_plain = true;
        } else if (arg == "--cable-levels") {
            config.cable_levels = true;
        } else if (arg == "--cable-path") {
            config.show_cable_path = true;
        } else if (arg == "--no-sync") {
            config.no_sync = true;
        } else if (arg == "--trace-link") {
            config.trace_link = true;
        } else if (value_of(arg, "--cable-file", value)) {
            if (value.empty() || value.back() == '/')
                return bad_option(argv[i], "expected the path of a cable file");
            // A cable file shares the field cable_name with --cable; the later option wins. The
            // path is made absolute here, and --cable refuses any slash, so a slash in the field
            // marks a file path and its absence a plain name.
            config.cable_name = value[0] == '/' ? value : host_cwd() + "/" + value;
        } else if (value_of(arg, "--cable", value)) {
            if (value.empty() || value.size() > 64 || value.find('/') != std::string::npos)
                return bad_option(argv[i], "expected a cable name without \"/\", at most 64 characters");
            config.cable_name = value;
        } else if (value_of(arg, "--cable-port", value)) {
            if (!parse_port(value, config.cable_port)) return bad_option(argv[i], "expected 278, 378 or 3BC");
        } else if (value_of(arg, "--cable-noise", value)) {
            char* end = nullptr;
            errno = 0;
            double rate = std::strtod(value.c_str(), &end);
            // The range test is written as a negation so that "nan", which strtod accepts, is
            // refused too: every comparison with it is false.
            if (value.empty() || *end || errno || !(rate >= 0.0 && rate <= 1.0))
                return bad_option(argv[i], "expected a rate from 0 to 1");
            config.cable_noise = rate;
        } else if (value_of(arg, "--parport", value)) {
            // DEVICE, or ADDR=DEVICE; the address 0 is the kernel's.
            size_t eq = value.find('=');
            unsigned port = 0;
            std::string device = value;
            if (eq != std::string::npos) {
                // The text before the first "=" must be a known port and a device must follow:
                // "378=/dev/parport0" gives 0x378 and "/dev/parport0", while "378=" is refused.
                if (!parse_port(value.substr(0, eq), port) || eq + 1 >= value.size())
                    return bad_option(argv[i], PARPORT_FORMS);
                device = value.substr(eq + 1);
            } else if (value.empty() || parse_port(value, port)) {
                return bad_option(argv[i], PARPORT_FORMS);
            }
            // Only addresses given outright are compared. Port 0 leaves the address to the kernel,
            // so it is not known yet whether two such devices meet.
            for (auto& p : config.parports)
                if (port != 0 && p.address == port) return bad_option(argv[i], "port given twice");
            config.parports.push_back({port, device});
        } else {
            return bad_option(argv[i], "unknown launcher option");
        }
    }
    // Handled after the loop, so a --cable or --cable-file that comes later on the command line
    // still counts.
    if (config.show_cable_path) {
        std::string path = virtual_cable_path(config.cable_name.c_str());
        if (path.empty()) {
            std::string why;
            // Called for the reason alone: an empty path does not say what went wrong, and this
            // fills in the text for the message.
            virtual_cable_dir(why);
            std::fprintf(stderr, "kopel: %s\n", why.c_str());
            return LAUNCH_FAILED;
        }
        std::printf("%s\n", path.c_str());
        return LAUNCH_DONE;
    }
    // The trace would be written over the screen.
    if (config.trace_link && !config.headless && isatty(STDERR_FILENO))
        return bad_option("--trace-link", "needs standard error in a file (2>FILE)");
    // Reached only when no option has ended the parse, so --help and --cable-path work without
    // these checks.
    return check_batch_options(config);
}

void launcher_fill_standard_fds() {
    // Makes sure that descriptors 0, 1 and 2 are in use. If one were closed, a file or device
    // opened later could get its number, and text meant for standard output or error would go into
    // it. So this must run before anything else is opened. Going upwards matters, since open
    // returns the lowest free number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: this one.
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // A different number comes back when a lower descriptor could not be filled; dup2 then
        // puts it in the right place and the spare is closed.
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

// For usage errors that belong to no single argument; bad_option is the one that names the
// argument.
int launcher_usage_error(const char* text) {
    std::fprintf(stderr, "kopel: %s (see kopel --help)\n", text);
    return LAUNCH_FAILED;
}

int launcher_mount(LaunchConfig& config) {
    bool c_mounted = false;
    // The drives asked for come first, so that an explicit C: takes the place of the current
    // directory and a host path in the arguments can be found on them before a further drive is
    // mounted for it.
    for (auto& d : config.drives) {
        if (dos_failed(dos_mount(d.letter, d.host_dir.c_str()))) {
            std::fprintf(stderr, "kopel: --drive=%c:%s: cannot be mounted\n", d.letter, d.host_dir.c_str());
            return LAUNCH_FAILED;
        }
        if (d.letter == 'C') c_mounted = true;
    }
    if (!c_mounted && dos_failed(dos_mount('C', host_cwd().c_str()))) {
        std::fprintf(stderr, "kopel: the current directory cannot be mounted as drive C:\n");
        return LAUNCH_FAILED;
    }
    // Done even when other drives were named, so a DOS path without a letter is taken from C:.
    dos_set_current_drive(static_cast<uint8_t>(dos_drive_number('C')));

    return launcher_convert_args(config.args);
}

int launcher_start(LaunchConfig& config) {
    // A refused drive or path normally ends the launch. With --end-receiver the start goes on, so
    // that the link still comes up, and args_refused tells the caller that the arguments are not
    // to be used as they stand.
    if (launcher_mount(config) != LAUNCH_GO_ON) {
        if (!config.end_receiver) return LAUNCH_FAILED;
        config.args_refused = true;
    }

    char error[2048];
    // Real ports shut out the virtual cable: with any --parport, the cable is not opened and its
    // options have no effect.
    if (!config.parports.empty()) {
        for (auto& p : config.parports) {
            if (parport_attach(static_cast<uint16_t>(p.address), p.device.c_str(), error, sizeof error) != 0) {
                std::fprintf(stderr, "kopel: %s\n", error);
                return LAUNCH_FAILED;
            }
            // A batch run's log says which port it drives.
            if (config.batch && !config.quiet)
                std::fprintf(stderr, "kopel: %s: port %X (%s)\n", p.device.c_str(), parport_attached_address(),
                             *parport_attached_port() ? parport_attached_port() : "the kernel does not say where");
        }
        platform_set_ports(&parport_bus);
    } else {
        // The last argument makes this end a plain one that carries levels only; --cable-levels is
        // a separate setting, made after the cable is open.
        if (virtual_cable_open(config.cable_name.c_str(), static_cast<uint16_t>(config.cable_port),
                               config.cable_noise, error, sizeof error, config.cable_plain) != 0) {
            std::fprintf(stderr, "kopel: %s\n", error);
            return LAUNCH_FAILED;
        }
        // The option is phrased the other way round from the call: whole frames are passed unless
        // --cable-levels was given.
        virtual_cable_pass_frames(!config.cable_levels);
        platform_set_ports(&virtual_cable_bus);
    }

    // The console is chosen after the ports are set, so the failures below call platform_shutdown
    // before they return. Batch mode comes this way too, as it sets headless.
    if (config.headless) {
        platform_set_console(&memory_console);
    } else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        if (terminal_open(error, sizeof error) != 0) {
            platform_shutdown();
            std::fprintf(stderr, "kopel: %s\n", error);
            return LAUNCH_FAILED;
        }
        platform_set_console(&terminal_console);
    } else {
        platform_shutdown();
        std::fprintf(stderr, "kopel: standard input and output must be a terminal (or use --batch with /Z or /O to "
                             "send or receive without one, or --headless)\n");
        return LAUNCH_FAILED;
    }
    platform_set_ticks(&clock_ticks);
    // After the terminal's own handlers, which it passes other faults on to.
    if (config.parports.empty()) virtual_cable_catch_cuts();

    // Must come before the handlers are installed, and those after terminal_open, so that the
    // terminal's own setup does not replace them.
    batch_signals = config.batch;
    install_terminate_signals();
    if (config.no_sync) dos_set_durable(false);
    return LAUNCH_GO_ON;
}
