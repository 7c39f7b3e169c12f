// Child programs: start, PATH search, failure, directory and the prompt a
// POSIX shell shows for the DOS PROMPT.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "platform/host/child_program.h"
#include "platform/dos/dos.h"
#include "platform/host/host.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives a test its own directory for scripts and their output. The tests change PATH and PROMPT in
// the process environment, which later tests share, so SetUp records both and TearDown puts them
// back.
class ChildProgramTest : public PlatformTest {
protected:
    std::string tmp;
    std::string saved_path, saved_prompt;
    bool had_prompt = false;

    void SetUp() override {
        PlatformTest::SetUp();
        char templ[] = "/tmp/kopel-child-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        tmp = templ;
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        const char* p = std::getenv("PROMPT");
        // An unset PROMPT and an empty one both leave saved_prompt empty; this flag lets TearDown
        // tell them apart and unset the variable again.
        had_prompt = p != nullptr;
        if (p) saved_prompt = p;
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        if (had_prompt)
            setenv("PROMPT", saved_prompt.c_str(), 1);
        else
            unsetenv("PROMPT");
        std::string cmd = "rm -rf '" + tmp + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Returns the script's full path, which the script sees as $0; that is how a body can write
    // its results beside itself, as in "$0.args". The file must be closed before it is run,
    // because Linux refuses to execute a file still open for writing. The chmod sets the mode
    // whatever the umask left.
    std::string make_script(const std::string& name, const std::string& body, mode_t mode = 0755) {
        std::string path = tmp + "/" + name;
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body;
        out.close();
        chmod(path.c_str(), mode);
        return path;
    }
};

TEST_F(ChildProgramTest, RunsWithoutArgumentsAndReportsTheStatus) {
    std::string prog = make_script("prog", "echo \"$#\" > \"$0.args\"\nexit 3\n");
    EXPECT_EQ(host_run_program(prog.c_str()), 3);
    EXPECT_EQ(read_file(prog + ".args"), "0\n");
    // A bare name is searched along PATH.
    setenv("PATH", (tmp + ":" + saved_path).c_str(), 1);
    EXPECT_EQ(host_run_program("prog"), 3);
}

// Covers a missing path, a bare name absent from PATH, a file without execute permission and a
// directory. An exit status lies in 0 to 255, so -1 cannot be mistaken for one.
TEST_F(ChildProgramTest, ProgramThatCannotStartGivesMinusOne) {
    EXPECT_EQ(host_run_program((tmp + "/missing").c_str()), -1);
    EXPECT_EQ(host_run_program("kopel-no-such-program"), -1);
    std::string plain = make_script("plain", "exit 0\n", 0644);
    EXPECT_EQ(host_run_program(plain.c_str()), -1);
    EXPECT_EQ(host_run_program(tmp.c_str()), -1);
}

TEST_F(ChildProgramTest, CommandComIsTheUsersShell) {
    std::string saved_shell = std::getenv("SHELL") ? std::getenv("SHELL") : "";
    std::string shell = make_script("myshell", "exit 5\n");
    setenv("SHELL", shell.c_str(), 1);
    EXPECT_EQ(host_run_program("COMMAND.COM"), 5);
    unsetenv("SHELL");
    EXPECT_EQ(host_run_program("COMMAND.COM"), 0);   // /bin/sh, end of input
    setenv("SHELL", saved_shell.c_str(), 1);
}

TEST_F(ChildProgramTest, ChildStartsInTheCurrentDosDirectory) {
    std::string root = test_scratch_drive('C');
    ASSERT_EQ(mkdir((root + "/WERK").c_str(), 0755), 0);
    ASSERT_EQ(dos_chdir("C:\\WERK").value, 0);
    // The printf leaves out a newline because the whole content of the .pwd file goes to realpath
    // as a path. The .dir file does end in one, from pwd, and the check below allows for it.
    std::string prog = make_script("where", "pwd -P > \"$0.dir\"\nprintf %s \"$PWD\" > \"$0.pwd\"\n");
    ASSERT_EQ(host_run_program(prog.c_str()), 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath((root + "/WERK").c_str(), real), nullptr);
    EXPECT_EQ(read_file(prog + ".dir"), std::string(real) + "\n");
    char real_pwd[PATH_MAX];
    // PWD may reach the directory through a symbolic link, so it is resolved before it is
    // compared.
    ASSERT_NE(realpath(read_file(prog + ".pwd").c_str(), real_pwd), nullptr);
    EXPECT_STREQ(real_pwd, real);
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ShellPromptTranslation, MetaStrings) {
    struct Case {
        const char* dos;
        const char* ps1;
        std::vector<std::string> pieces;
    };
    // $p becomes ${PWD}, which the shell expands itself, and the literal text between such codes
    // is gathered into numbered pieces. "[$p] $p" thus gives piece 0 "[", the directory, piece 1
    // "] " and the directory again. In the fourth row $$ yields one dollar sign, while $t, $d, $v,
    // $h and the lone $ at the end yield nothing, which leaves "a$bc".
    const Case cases[] = {
        {"$p$g", "${PWD}${KOPEL_PS1_0}", {">"}},
        {"$P$G", "${PWD}${KOPEL_PS1_0}", {">"}},
        {"Type$_$n$g", "${KOPEL_PS1_0}", {"Type\nC>"}},
        {"a$$b$t$d$v$hc$", "${KOPEL_PS1_0}", {"a$bc"}},
        {"$l$b$q", "${KOPEL_PS1_0}", {"<|="}},
        {"[$p] $p", "${KOPEL_PS1_0}${PWD}${KOPEL_PS1_1}${PWD}", {"[", "] "}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        ShellPrompt p = shell_prompt_from_dos(c.dos, 'C');
        EXPECT_EQ(p.ps1, c.ps1);
        EXPECT_EQ(p.pieces, c.pieces);
    }
}

// The shells themselves show the prompt: an interactive shell reading "exit"
// from a pipe writes its prompt to its error output.
TEST_F(ChildProgramTest, BashAndShShowTheTranslatedPrompt) {
    std::string root = test_scratch_drive('C');
    std::ofstream(tmp + "/.bashrc") << "PS1='overridden> '\n";
    // The backquotes, the \! and the $HOME that comes from $$HOME mean something to a shell in a
    // prompt; they must appear as typed, with no command run and no variable expanded.
    setenv("PROMPT", "Type EXIT$_a`id`\\!$$HOME$p$g", 1);
    char real[PATH_MAX];
    ASSERT_NE(realpath(root.c_str(), real), nullptr);
    std::string expected = std::string("Type EXIT\na`id`\\!$HOME") + real + ">";
    for (const char* shell : {"sh", "bash"}) {
        SCOPED_TRACE(shell);
        std::string out = tmp + "/" + shell + ".out";
        // HOME points to the directory with the .bashrc above, so an interactive bash finds a PS1
        // there that competes with the translated one. The cd -P . turns PWD into the physical
        // path, which is what realpath put into the expected text.
        std::string prog = make_script(shell, "cd -P . && printf 'exit\\n' | HOME='" + tmp + "' /bin/" + shell +
                                                  " -i 2> '" + out + "'\n");
        ASSERT_EQ(host_run_program(prog.c_str()), 0);
        std::string shown = read_file(out);
        EXPECT_NE(shown.find(expected), std::string::npos) << shown;
        EXPECT_EQ(shown.find("overridden"), std::string::npos) << shown;
    }
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
