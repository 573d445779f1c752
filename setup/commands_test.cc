// quorcfg's commands over real directories: exit codes, messages, the list's
// bytes, and their agreement with what the menu writes and removes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "setup/commands.h"
#include "setup/fake_terminal.h"
#include "setup/files_posix.h"
#include "setup/install.h"
#include "setup/test_tree.h"

namespace {

namespace fs = std::filesystem;

// Each test works in process on a real directory tree: Run goes through RunCommandLine and Menu
// through SetupMenu, both on the same files_, so what one writes the other finds. Paths are
// written with {root} and go through Fill, because a table is written before its directory is
// known.
class Commands : public TempTree {
 protected:
  CommandOutcome Run(std::vector<std::string> args, bool terminal = false) {
    for (std::string& a : args) a = Fill(a);
    CommandOutcome o = RunCommandLine(args, terminal, files_);
    // A command may leave another current directory behind. Going back to start lets the next Run
    // or Menu resolve a relative path such as ../host from the same place. This call throws if
    // start does not exist.
    fs::current_path(root_ + "/start");
    return o;
  }
  // Runs the menu with the typed keys; returns the screen it left.
  std::string Menu(const std::string& typed) {
    FakeTerminal term;
    // All keys are queued before the menu starts, so the string must hold every answer in order,
    // with \r for Enter.
    term.Type(Fill(typed));
    Console con(term);
    // SetupMenu can end by throwing SetupEnd. It is swallowed here because con still holds the
    // screen as it stood at that moment, which is what the callers compare.
    try {
      SetupMenu(con, files_);
    } catch (const SetupEnd&) {
    }
    fs::current_path(root_ + "/start");
    return ScreenText(con);
  }

  TestFiles files_;
  NodeUser user_;
};

// One row of the table. The test fills {root} in the file contents, the arguments and the message,
// so a row may use it in each of these.
struct CommandCase {
  const char* name;
  Tree before;
  std::vector<std::string> args;
  int code;
  // An absent list and an empty one are different results: std::nullopt demands that no file
  // exists, while an empty string demands a file without bytes, which is what uninstalling the
  // only entry leaves.
  std::optional<std::string> list_after;  // host/3RDPARTY.DAT; nothing: absent
  std::string message;                     // in standard error
};
// googletest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTable : public Commands, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, CodeMessageAndList) {
  const CommandCase& c = GetParam();
  // GetParam gives a const reference to a case shared by the whole run, so the contents are filled
  // in a copy.
  Tree before = c.before;
  for (auto& [name, content] : before) content = Fill(content);
  Make(before);
  CommandOutcome o = Run(c.args);
  EXPECT_FALSE(o.run_menu);
  EXPECT_EQ(o.code, c.code) << o.err;
  // Even a successful status answers on standard error; standard output is kept for help and
  // version.
  EXPECT_EQ(o.out, "");
  // The message may stand anywhere in the text. A short one such as "installed" therefore proves
  // little alone, and the exit code and the list's bytes carry the rest of the check.
  EXPECT_NE(o.err.find(Fill(c.message)), std::string::npos) << o.err;
  ExpectList(c.list_after);
}

// A list with an entry whose program lies in /q/, a directory that no case makes. It serves both
// as "already installed" and as "listed, but the program is gone".
const std::string kListed = kOther + "/q/QUORVIN.EXE *\r\n" + kEntryName + "z\r\n";

// In the rows with code 1 the list afterwards equals the list before, or is still absent: a
// refusal changes nothing. An entry is a program line and a name line, so uninstalling from
// "/a/QUORVIN.EXE *", n, b, "/c/QUORVIN.EXE *", n leaves just b and reports 2 entries. The match
// heeds case: "/q/quorvin.exe *" does not count as installed. The lambda at the end turns each
// name into a test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTable,
    ::testing::Values(
        CommandCase{"InstallAppends", With(kHost, {{"host/3RDPARTY.DAT", kOther}}),
                    {"install", "{root}/host", "{root}/host/QUORVIN"}, 0, kOther + kEntry,
                    "quorcfg: installed: \"{root}/host/QUORVIN/QUORVIN.EXE *\" added to {root}/host/3RDPARTY.DAT"},
        CommandCase{"InstallCreatesTheList", kHost, {"install", "{root}/host/", "{root}/host/QUORVIN/"}, 0,
                    kEntry, "installed"},
        CommandCase{"InstallFromTheCurrentDirectory",
                    {{"host/VARN.EXE", "x"}, {"start/QUORVIN.EXE", kModuleProgram}}, {"install", "../host"}, 0,
                    "{root}/start/QUORVIN.EXE *\r\n" + kEntryName, "installed"},
        CommandCase{"InstallRelativeModuleDirFromTheCurrentDirectory", kHost,
                    {"install", "{root}/host", "../host/QUORVIN"}, 0, kEntry, "installed"},
        CommandCase{"InstallAlreadyInstalled", With(kHost, {{"host/3RDPARTY.DAT", kListed}}),
                    {"install", "{root}/host", "{root}/host/QUORVIN"}, 1, kListed,
                    "Quorvin is already installed in {root}/host/3RDPARTY.DAT (\"/q/QUORVIN.EXE *\")"},
        CommandCase{"InstallNotAVarnDirectory", {{"host/QUORVIN/QUORVIN.EXE", kModuleProgram}},
                    {"install", "{root}/host", "{root}/host/QUORVIN"}, 1, std::nullopt,
                    "{root}/host/ is not a Varn directory: it holds no VARN.EXE"},
        CommandCase{"InstallNoSuchVarnDirectory", {}, {"install", "{root}/nowhere"}, 1, std::nullopt,
                    "cannot enter the Varn directory {root}/nowhere: No such file or directory"},
        CommandCase{"InstallNoSuchUser", kHost, {"install", "--user", "no-such-user-here", "{root}/host"}, 1,
                    std::nullopt, "no such user: no-such-user-here"},
        CommandCase{"InstallDanglingProgramLink",
                    {{"host/VARN.EXE", "x"}, {"start/", ""}, {"start/quorvin", "->/gone/quorvin"}},
                    {"install", "{root}/host"}, 1, std::nullopt,
                    "no module program in {root}/start/: {root}/start/quorvin is a link to /gone/quorvin, "
                    "which does not exist"},
        CommandCase{"InstallNoModuleProgram", {{"host/VARN.EXE", "x"}, {"start/", ""}}, {"install", "{root}/host"},
                    1, std::nullopt, "no module program in {root}/start/"},
        CommandCase{"InstallProgramThatCannotRun", {{"host/VARN.EXE", "x"}, {"start/QUORVIN.EXE", "data"}},
                    {"install", "{root}/host"}, 1, std::nullopt,
                    "the nodes cannot run the module program: {root}/start/QUORVIN.EXE: no execute right"},
        CommandCase{"UninstallRemovesEveryEntry",
                    {{"host/VARN.EXE", "x"},
                     {"host/3RDPARTY.DAT", "/a/QUORVIN.EXE *\r\nn\r\nb\r\n/c/QUORVIN.EXE *\r\nn\r\n"}},
                    {"uninstall", "{root}/host"}, 0, "b\r\n",
                    "uninstalled: 2 entries removed from {root}/host/3RDPARTY.DAT"},
        CommandCase{"UninstallNotInstalled", With(kHost, {{"host/3RDPARTY.DAT", kOther}}),
                    {"uninstall", "{root}/host"}, 1, kOther, "Quorvin is not installed in {root}/host/3RDPARTY.DAT"},
        CommandCase{"UninstallNotAVarnDirectory", {{"host/3RDPARTY.DAT", kListed}}, {"uninstall", "{root}/host"}, 1,
                    kListed, "is not a Varn directory"},
        CommandCase{"StatusListed", With(kHost, {{"host/3RDPARTY.DAT", kOther + kEntry}}),
                    {"status", "{root}/host"}, 0, kOther + kEntry,
                    "Quorvin is installed in {root}/host/3RDPARTY.DAT: \"{root}/host/QUORVIN/QUORVIN.EXE *\", "
                    "module directory {root}/host/QUORVIN/\n"},
        CommandCase{"StatusListedButProgramGone", With(kHost, {{"host/3RDPARTY.DAT", kListed}}),
                    {"status", "{root}/host"}, 0, kListed, "module directory /q/ (that program is missing)"},
        CommandCase{"StatusNotListed", With(kHost, {{"host/3RDPARTY.DAT", "/q/quorvin.exe *\r\nn\r\n"}}),
                    {"status", "{root}/host"}, 1, "/q/quorvin.exe *\r\nn\r\n",
                    "Quorvin is not installed in {root}/host/3RDPARTY.DAT"},
        CommandCase{"StatusNoList", kHost, {"status", "{root}/host"}, 1, std::nullopt, "not installed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, Usage) {
  // An empty out or err matches any text, so a row checks just the stream for which it gives
  // words. The terminal flag decides the outcome only when there are no arguments: -x is refused
  // and --version answered with a terminal too.
  struct {
    std::vector<std::string> args;
    bool terminal;
    int code;
    std::string out;  // the start of standard output
    std::string err;  // in standard error
  } cases[] = {
      {{}, false, 2, "", "the menu needs a terminal"},
      {{"-h"}, false, 0, "Usage: quorcfg\n", ""},
      {{"status", "--help"}, false, 0, "Usage: quorcfg\n", ""},
      {{"-V"}, false, 0, "quorcfg 1.0.0\n", ""},
      {{"--version"}, true, 0, "quorcfg 1.0.0\n", ""},
      {{"remove", "/x"}, false, 2, "", "unknown command remove"},
      {{"install"}, false, 2, "", "wrong number of arguments for install"},
      {{"install", "/a", "/b", "/c"}, false, 2, "", "wrong number of arguments for install"},
      {{"status"}, false, 2, "", "wrong number of arguments for status"},
      {{"uninstall", "/a", "/b"}, false, 2, "", "wrong number of arguments for uninstall"},
      {{"-x"}, true, 2, "", "unknown option -x"},
      {{"install", "--user"}, false, 2, "", "--user needs the name of a user"},
      {{"install", "--user=", "/a"}, false, 2, "", "--user needs the name of a user"},
      {{"uninstall", "--user", "bbs", "/a"}, false, 2, "", "--user belongs to install"},
      {{"install", "--user", "bbs", "/a", "/b", "/c"}, false, 2, "", "wrong number of arguments for install"},
  };
  for (const auto& c : cases) {
    // RunCommandLine is called directly because these arguments hold no {root} to fill in, and
    // none of the rows gets as far as working on a directory.
    CommandOutcome o = RunCommandLine(c.args, c.terminal, files_);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_FALSE(o.run_menu) << what;
    EXPECT_EQ(o.code, c.code) << what;
    // rfind with position 0 can match only at the start, so this tests a prefix without searching
    // the rest of the text.
    EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << what << ": " << o.out;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << what << ": " << o.err;
    // Each usage error repeats the usage text on standard error, after the words that say what was
    // wrong.
    if (c.code == 2) {
      EXPECT_NE(o.err.find("Usage: quorcfg"), std::string::npos) << what;
    }
  }
  // The one combination that asks for the menu: no arguments and a terminal. RunCommandLine only
  // sets the flag; starting the menu is left to its caller.
  EXPECT_TRUE(RunCommandLine({}, true, files_).run_menu);
}

// Menu and command take turns on one list: each must recognise the other's entry, remove it
// without touching the foreign lines, and write it back byte for byte.
TEST_F(Commands, AgreeWithTheMenu) {
  Make(With(kHost, {{"host/3RDPARTY.DAT", kOther}}));
  // The answer after N is left empty here, and the check below demands the same entry as when
  // {root}/host/QUORVIN is named. The blank at the end passes the pause.
  Menu("i{root}/host\rN\r ");
  const std::optional<std::string> by_menu = Read("host/3RDPARTY.DAT");
  // Fatal on failure, since every later step takes this list as its starting point and by_menu as
  // the bytes to match.
  ASSERT_EQ(by_menu, Fill(kOther + kEntry));
  EXPECT_EQ(Run({"status", "{root}/host"}).code, 0);
  // The command sees the menu's entry and refuses a second one, so the uninstall that follows has
  // a single entry to remove.
  EXPECT_EQ(Run({"install", "{root}/host", "{root}/host/QUORVIN"}).code, 1);
  EXPECT_EQ(Run({"uninstall", "{root}/host"}).code, 0);
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), kOther);
  EXPECT_EQ(Run({"install", "{root}/host", "{root}/host/QUORVIN"}).code, 0);
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), by_menu);
  Menu("u{root}/host\r q");
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), kOther);
  EXPECT_EQ(Run({"status", "{root}/host"}).code, 1);
}

// The list may be a symbolic link to a file kept elsewhere. A rewrite that renamed a new file over
// host/3RDPARTY.DAT would replace the link and leave the real list stale, so the test reads the
// target after each command and then checks that the link is still one.
TEST_F(Commands, LinkedListKeepsItsLink) {
  Make(With(kHost, {{"lists/3RDPARTY.DAT", kOther}}));
  fs::create_symlink(root_ + "/lists/3RDPARTY.DAT", root_ + "/host/3RDPARTY.DAT");
  EXPECT_EQ(Run({"install", "{root}/host", "{root}/host/QUORVIN"}).code, 0);
  EXPECT_EQ(Read("lists/3RDPARTY.DAT"), Fill(kOther + kEntry));
  EXPECT_EQ(Run({"uninstall", "{root}/host"}).code, 0);
  EXPECT_TRUE(fs::is_symlink(root_ + "/host/3RDPARTY.DAT"));
  EXPECT_EQ(Read("lists/3RDPARTY.DAT"), kOther);
  // The scratch file of a rewrite must not be left beside the link's target either.
  EXPECT_FALSE(Exists("lists/3RDPARTY.MAX"));
}

TEST_F(Commands, FailedRewriteIsRefusedWithItsReason) {
  // A directory in the scratch file's place cannot be written, even by root.
  Make(With(kHost, {{"host/3RDPARTY.DAT", kListed}, {"host/3RDPARTY.MAX/", ""}}));
  CommandOutcome o = Run({"uninstall", "{root}/host"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find(Fill("cannot create {root}/host/3RDPARTY.MAX: Is a directory")), std::string::npos) << o.err;
  // The new contents go to the scratch file first, so failing to create it leaves the list with
  // its old bytes.
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), kListed);
}

// Whether the host's nodes can run the program is judged for the owner of
// the host directory. Only root can hand the directories to other users.
TEST_F(Commands, RunRightsOfTheHostDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change owners";
  const uid_t nobody = 65534;
  // The program belongs to root, because root runs this test, so for nobody the last octal digit
  // decides: 0744 ends in 4, read without execute, and is refused, while 0755 ends in 5 and
  // passes. Root needs some execute bit but no particular one, so 0100 is enough and 0644 is not.
  // With the directory at 0700, nobody cannot even reach a program that is 0755.
  struct {
    const char* name;
    mode_t dir_mode;
    mode_t program_mode;
    uid_t host_owner;
    std::string problem;  // in the answer; empty: none
  } cases[] = {
      {"root runs any executable bit", 0700, 0100, 0, ""},
      {"root runs no file without one", 0700, 0644, 0, "QUORVIN.EXE: no execute right for user root"},
      {"another user needs the bit for others", 0755, 0744, nobody, "QUORVIN.EXE: no execute right for user "},
      {"another user runs what all may run", 0755, 0755, nobody, ""},
      {"another user cannot enter a closed directory", 0700, 0755, nobody, "mod: no search right for user "},
  };
  for (const auto& c : cases) {
    // Each row starts from fresh directories, so that no owner or mode set for the row before
    // carries over.
    fs::remove_all(root_ + "/h");
    fs::remove_all(root_ + "/mod");
    Make({{"h/VARN.EXE", "x"}, {"mod/QUORVIN.EXE", "x"}});
    ASSERT_EQ(chmod((root_ + "/mod").c_str(), c.dir_mode), 0);
    ASSERT_EQ(chmod((root_ + "/mod/QUORVIN.EXE").c_str(), c.program_mode), 0);
    ASSERT_EQ(chown((root_ + "/h").c_str(), c.host_owner, 0), 0);
    // The directories above the program count as well. Opening the test's own root to everyone
    // leaves only mod and the program to decide the result.
    chmod(root_.c_str(), 0755);
    NodeUser user;
    // Both calls report by string: empty means success or no problem, anything else is the reason.
    // With no user named, the owner of the directory is taken.
    ASSERT_EQ(files_.FindNodeUser(root_ + "/h/", "", user), "");
    const std::string problem = files_.RunProblem(root_ + "/mod/QUORVIN.EXE", user);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
  }
}

// A prefix as the package installs it: the module program beside quorcfg and
// the sample settings under share/quorvin.
const Tree kPrefix = {{"prefix/bin/quorvin", "#!/bin/sh\n# the installed module\n"},
                      {"prefix/share/quorvin/QUORVIN.RAT", "EXPCHANCE=5\r\n"}};

class NewModuleDir : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    // The module program and the sample settings are looked for relative to this directory:
    // bin/quorvin beside quorcfg and ../share/quorvin/QUORVIN.RAT. Pointing it at the prefix keeps
    // the tests away from whatever is installed on the machine.
    files_.program_dir = root_ + "/prefix/bin/";
  }
};

TEST_F(NewModuleDir, IsMadeForTheNodesUserWithLinkAndSettings) {
  Make(With(kPrefix, {{"host/VARN.EXE", "x"}, {"host/3RDPARTY.DAT", kOther}}));
  // As root, the module directory belongs to the host directory's owner.
  const bool root = geteuid() == 0;
  // Giving host to another user makes the ownership checks below tell something: had install left
  // the new directory to root, the user ids would differ. Run by an ordinary user, both sides are
  // that user.
  if (root) {
    chmod(root_.c_str(), 0755);
    ASSERT_EQ(chown((root_ + "/host").c_str(), 65534, 0), 0);
  }
  CommandOutcome o = Run({"install", "{root}/host", "{root}/host/QUORVIN"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find(Fill("made the module directory {root}/host/QUORVIN/ for user ")), std::string::npos) << o.err;
  ExpectList(kOther + kEntry);
  // read_symlink returns the stored text without following it. QUORVIN.EXE points to quorvin in
  // its own directory, and that one points by absolute path to the installed program, so the
  // host's name for the program takes two steps.
  EXPECT_EQ(fs::read_symlink(root_ + "/host/QUORVIN/quorvin"), root_ + "/prefix/bin/quorvin");
  EXPECT_EQ(fs::read_symlink(root_ + "/host/QUORVIN/QUORVIN.EXE"), "quorvin");
  EXPECT_EQ(Read("host/QUORVIN/QUORVIN.RAT"), "EXPCHANCE=5\r\n");
  struct stat host, dir, rat;
  ASSERT_EQ(stat((root_ + "/host").c_str(), &host), 0);
  ASSERT_EQ(stat((root_ + "/host/QUORVIN").c_str(), &dir), 0);
  ASSERT_EQ(stat((root_ + "/host/QUORVIN/QUORVIN.RAT").c_str(), &rat), 0);
  EXPECT_EQ(dir.st_uid, host.st_uid);
  EXPECT_EQ(rat.st_uid, host.st_uid);
  // The mask drops the file type and keeps the permission bits along with set-id and sticky:
  // 040755 becomes 0755, and a stray special bit would fail the comparison.
  EXPECT_EQ(dir.st_mode & 07777, 0755u);
  if (root) {
    EXPECT_NE(o.err.find("for user nobody"), std::string::npos) << o.err;
    // The host directory belongs to nobody here, so the warning about a host owned by root must
    // stay away.
    EXPECT_EQ(o.err.find("warning"), std::string::npos) << o.err;
  }
}

TEST_F(NewModuleDir, RefusalsLeaveNothingBehind) {
  // In the last row the program line is too long whatever the root is: "/host/" is 6 characters,
  // the name 240, the slash 1 and "QUORVIN.EXE *" 13, which makes 260 before the root is counted.
  // The limit is therefore checked before the directory is made.
  struct {
    const char* name;
    Tree tree;
    std::string module_dir;
    std::string message;
  } cases[] = {
      {"no module program beside quorcfg", {{"prefix/share/quorvin/QUORVIN.RAT", "x"}}, "{root}/host/QUORVIN",
       "cannot make the module directory {root}/host/QUORVIN: there is no module program "
       "{root}/prefix/bin/quorvin beside quorcfg"},
      {"no sample settings", {{"prefix/bin/quorvin", "#!/bin/sh\n"}}, "{root}/host/QUORVIN",
       "there is no sample settings file {root}/prefix/share/quorvin/QUORVIN.RAT"},
      {"no parent directory", kPrefix, "{root}/host/no/QUORVIN",
       "cannot make the module directory {root}/host/no/QUORVIN: its parent directory {root}/host/no/ does not "
       "exist"},
      {"program line too long", kPrefix, "{root}/host/" + std::string(240, 'd'),
       "characters long, and Varn reads at most 255 of a line in its add-on list"},
  };
  for (const auto& c : cases) {
    // The rows differ in what the prefix holds, so a program or settings file left from the row
    // before would hide the lack that is being tested.
    fs::remove_all(root_ + "/prefix");
    fs::remove_all(root_ + "/host");
    Make(With(c.tree, {{"host/VARN.EXE", "x"}}));
    CommandOutcome o = Run({"install", "{root}/host", c.module_dir});
    EXPECT_EQ(o.code, 1) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find(Fill(c.message)), std::string::npos) << c.name << ": " << o.err;
    // What matters besides the message: a refused install leaves no half-made module directory,
    // and no list naming it.
    EXPECT_FALSE(fs::exists(Fill(c.module_dir))) << c.name;
    EXPECT_FALSE(Exists("host/3RDPARTY.DAT")) << c.name;
  }
}

TEST(ProgramLine, LongestLineTheHostReads) {
  // The program line is the directory and "QUORVIN.EXE *", 13 characters.
  EXPECT_EQ(ProgramLineProblem("/" + std::string(240, 'd') + "/"), "");
  // A slash, 241 letters, a slash and the 13 characters give 256, one too many; with 240 letters
  // the line is exactly 255 and passes. Only the text is measured, so the directory need not
  // exist.
  const std::string refused = ProgramLineProblem("/" + std::string(241, 'd') + "/");
  EXPECT_NE(refused.find("would be 256 characters long, and Varn reads at most 255"), std::string::npos) << refused;
}

// This runs for root as well. The kernel would let root write a file of mode 0444, so the refusal
// has to come from looking at the mode and not from a failed write.
TEST_F(Commands, ReadOnlyListRefusedByInstallAndUninstallAlike) {
  struct {
    const char* name;
    std::string list;
    std::vector<std::string> args;
    std::string menu_keys;  // the same action from the menu, up to its pause
  } cases[] = {
      {"install", kOther, {"install", "{root}/host", "{root}/host/QUORVIN"}, "i{root}/host\r"},
      {"uninstall", kListed, {"uninstall", "{root}/host"}, "u{root}/host\r"},
  };
  for (const auto& c : cases) {
    Make(With(kHost, {{"host/3RDPARTY.DAT", c.list}}));
    chmod((root_ + "/host/3RDPARTY.DAT").c_str(), 0444);
    CommandOutcome o = Run(c.args);
    EXPECT_EQ(o.code, 1) << c.name;
    const std::string words = Fill("cannot change {root}/host/3RDPARTY.DAT: it is read-only");
    EXPECT_NE(o.err.find(words), std::string::npos) << c.name << ": " << o.err;
    EXPECT_EQ(Read("host/3RDPARTY.DAT"), c.list) << c.name;
    // The keys stop at the pause after the refusal, so the message is still on the screen that
    // Menu returns.
    const std::string screen = Menu(c.menu_keys);
    EXPECT_NE(screen.find(words), std::string::npos) << c.name << ": " << screen;
    EXPECT_EQ(Read("host/3RDPARTY.DAT"), c.list) << c.name;
    EXPECT_FALSE(Exists("host/3RDPARTY.MAX")) << c.name;
  }
}

// The rights of the nodes' user to write the module directory, judged for
// another user: only root can hand the directories to one.
TEST_F(Commands, ModuleDirectoryTheNodesCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change owners";
  const uid_t nobody = 65534;
  // The mend offered follows the cause: a closed directory on the way asks for o+x on that
  // directory, a module directory owned by someone else for chown, and one the nodes' user already
  // owns for u+w. The first obstacle on the path from the top is the one named.
  struct {
    const char* name;
    mode_t root_mode;
    uid_t module_owner;
    mode_t module_mode;
    std::string words;  // the refusal; empty: installed
  } cases[] = {
      {"a directory on the way closed", 0700, nobody, 0755,
       "the nodes cannot write the module directory {root}/host/QUORVIN/ (TOPDART.DAT and QUORVIN.LOG are "
       "written there): {root}: no search right for user nobody (the owner of {root}/host/, who runs the nodes); "
       "mend it with: chmod o+x {root}"},
      {"made by root for the nodes", 0755, 0, 0755,
       "{root}/host/QUORVIN: no write right for user nobody (the owner of {root}/host/, who runs the nodes); "
       "mend it with: chown nobody {root}/host/QUORVIN"},
      {"the nodes' own, write right taken away", 0755, nobody, 0555,
       "{root}/host/QUORVIN: no write right for user nobody (the owner of {root}/host/, who runs the nodes); "
       "mend it with: chmod u+w {root}/host/QUORVIN"},
      {"the nodes' own", 0755, nobody, 0755, ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ + "/host");
    Make(kHost);
    ASSERT_EQ(chown((root_ + "/host").c_str(), nobody, 0), 0);
    ASSERT_EQ(chown((root_ + "/host/QUORVIN").c_str(), c.module_owner, 0), 0);
    ASSERT_EQ(chmod((root_ + "/host/QUORVIN").c_str(), c.module_mode), 0);
    // Set in every row, so the closed root of the first row does not spoil those after it.
    ASSERT_EQ(chmod(root_.c_str(), c.root_mode), 0);
    CommandOutcome o = Run({"install", "{root}/host", "{root}/host/QUORVIN"});
    if (c.words.empty()) {
      EXPECT_EQ(o.code, 0) << c.name << ": " << o.err;
      // Nothing was refused, so there are no words to look for in the menu.
      ExpectList(kEntry);
      continue;
    }
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_NE(o.err.find(Fill(c.words)), std::string::npos) << c.name << ": " << o.err;
    ExpectList(std::nullopt);
    // The menu says the same words (seen at its pause) and installs nothing
    // either.
    const std::string screen = Menu("i{root}/host\rN{root}/host/QUORVIN\r");
    // Blanks left out: a row that wraps at a blank loses it on the screen.
    auto squeezed = [](std::string text) {
      // Both texts must go through this: "no write right" and a row broken as "no write", "right"
      // both become "nowriteright".
      std::erase_if(text, [](char ch) { return ch == ' ' || ch == '\n'; });
      return text;
    };
    EXPECT_NE(squeezed(screen).find(squeezed(Fill(c.words))), std::string::npos) << c.name << ": " << screen;
    EXPECT_EQ(Read("host/3RDPARTY.DAT"), "") << c.name;
  }
}

// A Varn or module directory that every user may write installs, with a
// warning for each naming it and the mend; status says the same, and so
// does the menu's install.
TEST_F(Commands, DirectoriesOthersMayWriteAreWarnedOf) {
  Make(kHost);
  ASSERT_EQ(chmod((root_ + "/host").c_str(), 0777), 0);
  // The sticky bit keeps users from removing each other's files but not from adding new ones, so
  // 1777 is warned of just like 0777.
  ASSERT_EQ(chmod((root_ + "/host/QUORVIN").c_str(), 01777), 0);
  // The owner of host is whoever runs the test, and the warning names that user. If the lookup
  // fails the name stays empty and the comparisons below fail.
  const std::string me = files_.FindNodeUser(root_ + "/host/", "", user_) .empty() ? user_.name : "";
  auto warning = [&](const std::string& dir, const char* mode) {
    return Fill("quorcfg: warning: {root}/" + dir + " may be written by every user (mode " + mode +
                ") besides the nodes' user " + me + " and root, who could plant links and files there that the "
                "nodes would use; mend it with: chmod o-w {root}/" + dir + "\n");
  };
  // Searched for as one string, so the two warnings must follow each other directly, the Varn
  // directory first.
  const std::string words = warning("host/", "0777") + warning("host/QUORVIN/", "1777");
  CommandOutcome installed = Run({"install", "{root}/host", "{root}/host/QUORVIN"});
  EXPECT_EQ(installed.code, 0) << installed.err;
  EXPECT_NE(installed.err.find(words), std::string::npos) << installed.err;
  ExpectList(kEntry);
  CommandOutcome status = Run({"status", "{root}/host"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.err.find(words), std::string::npos) << status.err;

  // The entry must go first, or the menu's install would find Quorvin already installed.
  ASSERT_EQ(Run({"uninstall", "{root}/host"}).code, 0);
  const std::string screen = Menu("i{root}/host\rN{root}/host/QUORVIN\r");
  auto squeezed = [](std::string text) {
    std::erase_if(text, [](char ch) { return ch == ' ' || ch == '\n'; });
    return text;
  };
  // substr(9) cuts off "quorcfg: ", which is 9 characters long and belongs to the command's
  // messages; the menu's wording is looked for without it.
  EXPECT_NE(squeezed(screen).find(squeezed(warning("host/QUORVIN/", "1777").substr(9))), std::string::npos)
      << screen;
  ExpectList(kEntry);
}

// Follows the advice given when root owns the Varn directory: install with the warning, run the
// printed commands for nobody, mend what they complain of, then check the shorter advice that
// comes with a refusal.
TEST_F(Commands, NodesUserNamedForARootOwnedHost) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change owners";
  Make(kHost);
  chmod(root_.c_str(), 0755);
  // Root may write the module directory; the nodes' user may not.
  CommandOutcome warned = Run({"install", "{root}/host", "{root}/host/QUORVIN"});
  EXPECT_EQ(warned.code, 0) << warned.err;
  const std::string hint = Fill(
      "quorcfg: warning: {root}/host/ is owned by root, so the checks take root as the user who runs the nodes; if "
      "they run as another user, install for that user in place of USER: quorcfg uninstall {root}/host/ && quorcfg "
      "install --user USER {root}/host/ {root}/host/QUORVIN/\n");
  EXPECT_NE(warned.err.find(hint), std::string::npos) << warned.err;
  // The hint's commands work as printed, USER filled in: the entry goes,
  // and the install for nobody is refused for the right reason alone.
  std::vector<std::vector<std::string>> commands(1);
  std::string word;
  // Splits the printed line into argument lists for Run. "&&" starts the next list, quorcfg is
  // dropped because Run takes no program name, and USER becomes nobody. The result is uninstall
  // {root}/host/ and then install --user nobody {root}/host/ {root}/host/QUORVIN/. The hint's
  // closing newline ends the last word; a path with a blank in it would be split.
  for (char c : hint.substr(hint.find("USER: ") + 6)) {
    if (c != ' ' && c != '\n') {
      word += c;
      continue;
    }
    if (word == "&&") {
      commands.emplace_back();
    } else if (word != "quorcfg") {
      commands.back().push_back(word == "USER" ? "nobody" : word);
    }
    word.clear();
  }
  // Fatal on failure, because commands[1] is used below.
  ASSERT_EQ(commands.size(), 2u) << hint;
  EXPECT_EQ(Run(commands[0]).code, 0);
  // Removing the only entry leaves an empty list, not a missing one.
  ExpectList("");
  CommandOutcome named = Run(commands[1]);
  EXPECT_EQ(named.code, 1);
  EXPECT_NE(named.err.find(Fill("{root}/host/QUORVIN: no write right for user nobody (named by --user); mend it "
                                "with: chown nobody {root}/host/QUORVIN")),
            std::string::npos)
      << named.err;
  // With the user named, the advice about a host owned by root no longer applies and must not be
  // repeated.
  EXPECT_EQ(named.err.find("warning"), std::string::npos) << named.err;
  // Carries out the mend that the refusal printed; 65534 is the user id of nobody.
  ASSERT_EQ(chown((root_ + "/host/QUORVIN").c_str(), 65534, 0), 0);
  // Also covers the other spelling, --user=NAME, and an option standing between the two
  // directories.
  CommandOutcome after = Run({"install", "{root}/host", "--user=nobody", "{root}/host/QUORVIN"});
  EXPECT_EQ(after.code, 0) << after.err;
  ExpectList(kEntry);

  // Refused, the install is suggested alone, with the module directory.
  ASSERT_EQ(Run({"uninstall", "{root}/host"}).code, 0);
  ASSERT_EQ(chown((root_ + "/host/QUORVIN/QUORVIN.EXE").c_str(), 0, 0), 0);
  // Without any execute bit not even root can run the program, so the install is refused while
  // root still owns the host. Nothing is listed at this point, so the advice leaves out the
  // uninstall.
  ASSERT_EQ(chmod((root_ + "/host/QUORVIN/QUORVIN.EXE").c_str(), 0644), 0);
  CommandOutcome refused = Run({"install", "{root}/host", "{root}/host/QUORVIN"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find(Fill("name it in place of USER: quorcfg install --user USER {root}/host/ "
                                  "{root}/host/QUORVIN/\n")),
            std::string::npos)
      << refused.err;
}

// quorcfg run as root for a Varn directory of the nodes' user: a list it
// makes is theirs, so that they can uninstall later; the command and the
// menu alike.
TEST_F(Commands, ANewListBelongsToTheVarnDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change owners";
  struct {
    const char* name;
    std::vector<std::string> args;  // empty: the menu
  } cases[] = {{"command", {"install", "{root}/host", "{root}/host/QUORVIN"}}, {"menu", {}}};
  for (const auto& c : cases) {
    // Removing host takes the list of the row before with it; only a list made anew shows whom it
    // is given to.
    fs::remove_all(root_ + "/host");
    Make(kHost);
    chmod(root_.c_str(), 0755);
    ASSERT_EQ(chown((root_ + "/host").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((root_ + "/host/QUORVIN").c_str(), 65534, 65534), 0);
    if (c.args.empty()) {
      // The blank passes the pause after the install and q leaves the menu.
      Menu("i{root}/host\rN{root}/host/QUORVIN\r q");
    } else {
      ASSERT_EQ(Run(c.args).code, 0) << c.name;
    }
    ExpectList(kEntry);
    struct stat list;
    ASSERT_EQ(stat((root_ + "/host/3RDPARTY.DAT").c_str(), &list), 0);
    EXPECT_EQ(list.st_uid, 65534u) << c.name;
    // The group is taken from the Varn directory as well as the owner.
    EXPECT_EQ(list.st_gid, 65534u) << c.name;
  }
  // A list that is there keeps its owner.
  ASSERT_EQ(chown((root_ + "/host/3RDPARTY.DAT").c_str(), 0, 0), 0);
  // Uninstall empties the list but keeps the file, so the install after it finds root's list and
  // not a missing one. Had the file gone, the new one would belong to 65534 and the last check
  // would fail.
  ASSERT_EQ(Run({"uninstall", "{root}/host"}).code, 0);
  ASSERT_EQ(Run({"install", "{root}/host", "{root}/host/QUORVIN"}).code, 0);
  struct stat list;
  ASSERT_EQ(stat((root_ + "/host/3RDPARTY.DAT").c_str(), &list), 0);
  EXPECT_EQ(list.st_uid, 0u);
}

}  // namespace
