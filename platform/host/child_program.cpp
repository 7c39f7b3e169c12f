// Child programs: the command interpreter of the shell escape.
//
// The child gets the terminal (the console backend steps aside), KOPEL's
// environment, and as its current directory the host directory of KOPEL's
// current DOS directory.  KOPEL ignores Ctrl-C and Ctrl-\ while it waits, so
// only the child sees them.
//
// A DOS shell shows the PROMPT variable; a POSIX shell does not.  When the
// program is bash or sh, PROMPT is translated into PS1 so that the user sees
// the same prompt: the literal pieces go into variables KOPEL_PS1_0,
// KOPEL_PS1_1, ... and PS1 is only a chain of "${KOPEL_PS1_n}" and "${PWD}"
// references.  A shell expands parameters in PS1 but never rescans what the
// expansion yields, so no character of the prompt text needs quoting in any
// shell.  An interactive bash reads ~/.bashrc, which commonly sets PS1
// itself; PROMPT_COMMAND sets PS1 again before every prompt, so the KOPEL
// prompt wins unless the user's rc replaces PROMPT_COMMAND as well.
#include "platform/host/host.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/backend.h"
#include "platform/host/child_program.h"
#include "platform/dos/dos.h"
#include "platform/bus/parport.h"

extern char** environ;

namespace {

const char* basename_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The host directory of the current DOS directory, or "" when unknown.
std::string current_host_dir() {
    uint8_t drive = dos_get_current_drive();
    char dir[DOS_DIR_SIZE];
    if (dos_failed(dos_getcwd(static_cast<uint8_t>(drive + 1), dir))) return "";
    char dos_path[80];
    std::snprintf(dos_path, sizeof dos_path, "%c:\\%s", 'A' + drive, dir);
    char host[PATH_MAX];
    if (dos_failed(dos_host_path(dos_path, host, sizeof host))) return "";
    return host;
}

// Replaces or adds NAME=value in an environment list.
void env_set_in(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    std::string prefix = name + "=";
    for (auto& entry : env) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            entry = prefix + value;
            return;
        }
    }
    env.push_back(prefix + value);
}

void restore_terminal_owner() {
    if (!isatty(STDIN_FILENO)) return;
    pid_t own = getpgrp();
    if (tcgetpgrp(STDIN_FILENO) == own) return;
    // A child that died without giving the terminal back: take it, without
    // being stopped for touching it from the background.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &old);
    tcsetpgrp(STDIN_FILENO, own);
    sigaction(SIGTTOU, &old, nullptr);
}

// Runs the prepared program; -1 when it cannot be started.
int spawn_and_wait(const char* file, const std::string& dir, std::vector<std::string>& env) {
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string arg0 = basename_of(file);
    char* argv[] = {arg0.data(), nullptr};

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;

    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child: its own signal dispositions, the directory, the program.
        struct sigaction deflt {};
        deflt.sa_handler = SIG_DFL;
        sigemptyset(&deflt.sa_mask);
        sigaction(SIGINT, old_int.sa_handler == SIG_IGN ? &old_int : &deflt, nullptr);
        sigaction(SIGQUIT, old_quit.sa_handler == SIG_IGN ? &old_quit : &deflt, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        close(report[0]);
        if (!dir.empty() && chdir(dir.c_str()) != 0) {
            // Stay where KOPEL was started; the shell still runs.
        }
        execvpe(file, argv, envp.data());
        int error = errno;
        ssize_t written = write(report[1], &error, sizeof error);
        (void)written;
        _exit(127);
    }

    int result = -1;
    close(report[1]);
    if (pid > 0) {
        int error = 0;
        ssize_t got;
        do {
            got = read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        int status = 0;
        pid_t done;
        do {
            done = waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        if (got == 0 && done == pid) {
            if (WIFEXITED(status))
                result = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                result = 128 + WTERMSIG(status);
        }
        restore_terminal_owner();
    }
    close(report[0]);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
}

}  // namespace

ShellPrompt shell_prompt_from_dos(const char* prompt, char drive_letter) {
    ShellPrompt out;
    std::string literal;
    auto flush_literal = [&] {
        if (literal.empty()) return;
        std::string name = "KOPEL_PS1_" + std::to_string(out.pieces.size());
        out.pieces.push_back(literal);
        out.ps1 += "${" + name + "}";
        literal.clear();
    };
    for (const char* p = prompt; *p; ++p) {
        if (*p != '$') {
            literal += *p;
            continue;
        }
        char meta = static_cast<char>(std::tolower(static_cast<unsigned char>(p[1])));
        if (meta == 0) break;
        ++p;
        switch (meta) {
        case '_': literal += '\n'; break;
        case 'g': literal += '>'; break;
        case 'l': literal += '<'; break;
        case 'b': literal += '|'; break;
        case 'q': literal += '='; break;
        case '$': literal += '$'; break;
        case 'n': literal += drive_letter; break;
        case 'p':
            flush_literal();
            out.ps1 += "${PWD}";
            break;
        default: break;   // time, date, version and the rest: left out
        }
    }
    flush_literal();
    return out;
}

int host_run_program(const char* name) {
    std::string file = name ? name : "";
    if (strcasecmp(file.c_str(), "COMMAND.COM") == 0) {
        const char* shell = std::getenv("SHELL");
        file = shell && *shell ? shell : "/bin/sh";
    }
    if (file.empty()) return -1;

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);

    std::string dir = current_host_dir();
    if (!dir.empty()) env_set_in(env, "PWD", dir);

    std::string base = basename_of(file.c_str());
    const char* prompt = std::getenv("PROMPT");
    if (prompt && (base == "bash" || base == "sh")) {
        char drive = static_cast<char>('A' + dos_get_current_drive());
        ShellPrompt ps = shell_prompt_from_dos(prompt, drive);
        for (size_t i = 0; i < ps.pieces.size(); ++i)
            env_set_in(env, "KOPEL_PS1_" + std::to_string(i), ps.pieces[i]);
        env_set_in(env, "PS1", ps.ps1);
        env_set_in(env, "PROMPT_COMMAND", "PS1='" + ps.ps1 + "'");
    }

    const ConsoleBackend* console = platform_console();
    if (console && console->suspend) console->suspend();
    // The ports are the child's while it runs (it may print).
    parport_suspend();
    int result = spawn_and_wait(file.c_str(), dir, env);
    parport_resume();
    if (console && console->resume) console->resume();
    return result;
}
