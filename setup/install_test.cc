// Install and uninstall over real directories: a host directory, a module
// directory and a start directory in a fresh temporary tree, the keys typed
// by a scripted terminal, and the add-on list's bytes checked afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "setup/fake_terminal.h"
#include "setup/files_posix.h"
#include "setup/install.h"
#include "setup/test_tree.h"

namespace {

namespace fs = std::filesystem;

// Each run builds its own scripted terminal and console, works through files_, and leaves what the
// sysop would see in screen_ and whether the script was used up in all_read_. A test calls Make
// first, then Install or Uninstall, then looks at these fields and at the tree.
class SetupRun : public TempTree {
 protected:
  // Types the keys; the sysop pauses after an Escape, so it is the Escape
  // key and not the start of a key's sequence.
  void TypeInto(FakeTerminal& term, const std::string& typed) const {
    // Fill puts the temporary tree's path in place of {root}, so the scripts can be written before
    // the tree exists.
    for (char c : Fill(typed)) {
      term.Type(std::string(1, c));
      if (c == '\x1b') term.Gap();
    }
  }

  // Runs one action with the typed keys; returns what the install returned.
  bool Install(const std::string& typed) {
    FakeTerminal term;
    TypeInto(term, typed);
    Console con(term);
    // A SetupIoError passes straight through to the test, and screen_, sent_ and all_read_ then
    // keep their former values.
    bool done = InstallModule(con, *files_);
    screen_ = ScreenText(con);
    all_read_ = term.AllRead();
    // The console is flushed before sent is copied, so that output it still holds is counted as
    // well.
    con.Flush();
    sent_ = term.sent;
    return done;
  }
  // Does not fill sent_, which goes on holding the bytes of the last install.
  void Uninstall(const std::string& typed) {
    FakeTerminal term;
    TypeInto(term, typed);
    Console con(term);
    UninstallModule(con, *files_);
    screen_ = ScreenText(con);
    all_read_ = term.AllRead();
  }

  // The row of the screen that holds the text; empty when none does.
  std::string RowWith(const std::string& text) const {
    std::istringstream rows(screen_);
    for (std::string row; std::getline(rows, row);) {
      if (row.find(text) != std::string::npos) return row;
    }
    return "";
  }

  PosixSetupFiles posix_;
  // A test that needs a failing disk points this at its own object, which has to live until the
  // last run is over.
  SetupFiles* files_ = &posix_;
  std::string screen_;
  // The raw output, needed for what leaves no trace in the screen's text, such as the bell.
  std::string sent_;
  bool all_read_ = false;
};

struct InstallCase {
  const char* name;
  Tree before;
  std::string typed;
  std::optional<std::string> list_after;  // host/3RDPARTY.DAT; nothing: absent
  std::string message;                     // appears on the screen
  bool installed;
};
// GoogleTest finds this by its name and prints the case's name in a failure instead of a dump of
// the structure's bytes.
void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class InstallTable : public SetupRun, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallTable, ListBytesAfterInstall) {
  const InstallCase& c = GetParam();
  Make(c.before);
  EXPECT_EQ(Install(c.typed), c.installed);
  // Leftover keys mean that the install asked fewer questions than the case expects, which the
  // list's bytes alone might not show.
  EXPECT_TRUE(all_read_) << "keys left over";
  ExpectList(c.list_after);
  EXPECT_NE(screen_.find(Fill(c.message)), std::string::npos) << screen_;
  // Returning to the start directory is promised for a refused install; a successful one stays
  // elsewhere.
  if (!c.installed) {
    EXPECT_EQ(fs::current_path(), fs::path(root_ + "/start"));
  }
}

// In "{root}/host\rN\r " the first line answers the host question, N declines the start directory,
// the lone return accepts the offered host/QUORVIN/, and the space ends the pause. Cases refused
// at the host have the shorter script "{root}/host\r ", as no further question comes. An empty
// list_after means a list that was created but got no entry, while std::nullopt means no file
// called 3RDPARTY.DAT at all; NamesMatchedWithoutCase uses the latter because its entry goes into
// 3rdparty.dat.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallTable,
    ::testing::Values(
        InstallCase{"AppendsEntryAtTheEnd", With(kHost, {{"host/3RDPARTY.DAT", kOther}}),
                    "{root}/host\rN\r ", kOther + kEntry, "successfully been installed", true},
        InstallCase{"SeparatorNotDoubled", With(kHost, {{"host/3RDPARTY.DAT", kOther}}),
                    "{root}/host/\rN{root}/host/QUORVIN/\r ", kOther + kEntry,
                    "successfully been installed", true},
        InstallCase{"ModuleDirWithoutSeparatorGetsOne", kHost,
                    "{root}/host\rN{root}/host/QUORVIN\r ", kEntry, "successfully been installed", true},
        InstallCase{"MissingListCreated", kHost, "{root}/host\rn\r ", kEntry,
                    "successfully been installed", true},
        InstallCase{"AlreadyInstalledChangesNothing",
                    With(kHost, {{"host/3RDPARTY.DAT", kOther + "/x/QUORVIN.EXE *\r\nq\r\n"}}),
                    "{root}/host\r ", kOther + "/x/QUORVIN.EXE *\r\nq\r\n",
                    "Quorvin is already installed.  If you have a new version, uninstall", false},
        InstallCase{"LowerCaseEntryNotRecognised",
                    With(kHost, {{"host/3RDPARTY.DAT", "/x/quorvin.exe *\r\nq\r\n"}}),
                    "{root}/host\rN\r ", "/x/quorvin.exe *\r\nq\r\n" + kEntry,
                    "successfully been installed", true},
        InstallCase{"ModuleMissingLeavesCreatedEmptyList", {{"host/VARN.EXE", "x"}, {"host/QUORVIN/", ""}},
                    "{root}/host\rN\r ", "", "Quorvin is not in \"{root}/host/QUORVIN/\"!", false},
        InstallCase{"ModuleMissingLeavesListAsItWas",
                    {{"host/VARN.EXE", "x"}, {"host/QUORVIN/", ""}, {"host/3RDPARTY.DAT", kOther}},
                    "{root}/host\rN\r ", kOther, "Quorvin is not in", false},
        InstallCase{"ModuleThatCannotRunIsRefused",
                    {{"host/VARN.EXE", "x"}, {"host/QUORVIN/QUORVIN.EXE", "not executable"}},
                    "{root}/host\rN\r ", "", "Quorvin cannot be run by the nodes:", false},
        InstallCase{"MissingVarnTouchesNothing", {{"host/QUORVIN/QUORVIN.EXE", "x"}}, "{root}/host\r ",
                    std::nullopt, "Oops!  VARN isn't even IN directory \"{root}/host/\"!", false},
        InstallCase{"HostDirectoryMissing", {}, "{root}/nowhere\r ", std::nullopt,
                    "It works better if you have a correct directory.", false},
        InstallCase{"ModuleDirAskedUntilItExists", kHost,
                    "{root}/host\rN{root}/none\r{root}/nope\r{root}/host/QUORVIN\r ", kEntry,
                    "successfully been installed", true},
        InstallCase{"RelativeModuleDirIsBelowHost", kHost, "{root}/host\rNQUORVIN\r ", kEntry,
                    "successfully been installed", true},
        InstallCase{"RelativeHostDirIsBelowStart", With(kHost, {{"start/h", ""}}),
                    "../host\rN\r ", kEntry, "successfully been installed", true},
        InstallCase{"NamesMatchedWithoutCase",
                    {{"host/varn.exe", "x"}, {"host/QUORVIN/QUORVIN.EXE", kModuleProgram}, {"host/3rdparty.dat", kOther}},
                    "{root}/host\rN\r ", std::nullopt, "successfully been installed", true},
        InstallCase{"ListWithoutFinalLineEnd",
                    With(kHost, {{"host/3RDPARTY.DAT", "/o/OTHER.EXE *\r\n`0Other"}}),
                    "{root}/host\rN\r ", "/o/OTHER.EXE *\r\n`0Other\r\n" + kEntry,
                    "successfully been installed", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupRun, YesInstallsFromTheStartDirectory) {
  Make({{"host/VARN.EXE", "x"}, {"start/QUORVIN.EXE", kModuleProgram}});
  // No return follows the y: the question takes a single key, and the lower-case letter counts as
  // Y. The space then ends the pause.
  EXPECT_TRUE(Install("{root}/host\ry "));
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), Fill("{root}/start/QUORVIN.EXE *\r\n" + kEntryName));
  EXPECT_NE(screen_.find(Fill("Install Quorvin in \"{root}/start/\" (Y/N): Y")), std::string::npos)
      << screen_;
}

TEST_F(SetupRun, ListInOtherCaseIsAppendedTo) {
  Make(With(kHost, {{"host/3rdparty.dat", kOther}}));
  EXPECT_TRUE(Install("{root}/host\rN\r "));
  EXPECT_EQ(Read("host/3rdparty.dat"), Fill(kOther + kEntry));
  // Without this check an install that wrote a second list beside the first could go unnoticed.
  EXPECT_FALSE(Exists("host/3RDPARTY.DAT"));
}

TEST_F(SetupRun, ProgramBuiltAsQuorvinGetsTheShippedName) {
  Make({{"host/VARN.EXE", "x"}, {"host/QUORVIN/quorvin", kModuleProgram}});
  EXPECT_TRUE(Install("{root}/host\rN\r "));
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), Fill(kEntry));
  // The target is the bare name, not a path through the temporary tree, so the link does not
  // depend on where the directory lies.
  EXPECT_EQ(fs::read_symlink(root_ + "/host/QUORVIN/QUORVIN.EXE"), "quorvin");
}

TEST_F(SetupRun, SuccessfulInstallStaysInTheModuleDirectory) {
  Make(kHost);
  EXPECT_TRUE(Install("{root}/host\rN\r "));
  // The answer N led to the module directory being entered, and success leaves it current.
  EXPECT_EQ(fs::current_path(), fs::path(root_ + "/host/QUORVIN"));
}

TEST_F(SetupRun, MissingHostRingsTheBell) {
  Install("{root}/nowhere\r ");
  // Looks at sent_ rather than at screen_, as a bell character has no place among the rows of
  // text.
  EXPECT_NE(sent_.find('\a'), std::string::npos);
}

TEST_F(SetupRun, WrongModuleDirIsAnsweredThenAskedAgain) {
  // A missing directory gets the command that makes it; one whose parent
  // is missing too is told so instead, as that command would fail.
  struct {
    std::string typed;
    bool hint;  // the command that makes it
    std::vector<std::string> rows;
  } cases[] = {
      {"{root}/none", true,
       {"  Quorvin directory: {root}/none", "  {root}/none: No such file or directory",
        "  To make it for the nodes: quorcfg install {root}/host/ {root}/none",
        "  Quorvin directory: {root}/host/QUORVIN/"}},
      {"{root}/gone/QUORVIN", false,
       {"  Quorvin directory: {root}/gone/QUORVIN", "  {root}/gone/QUORVIN: No such file or directory",
        "  Its parent directory {root}/gone/ does not exist either.", "  Quorvin directory: {root}/host/QUORVIN/"}},
  };
  for (const auto& c : cases) {
    // The install of the round before succeeded and left the process inside host/QUORVIN. It has
    // to leave that directory before the tree below it is removed.
    fs::current_path(root_ + "/start");
    fs::remove_all(root_ + "/host");
    Make(kHost);
    // The wrong answer is followed by a bare return, which accepts the default when the question
    // comes again, and by the space for the pause.
    Install("{root}/host\rN" + c.typed + "\r\r ");
    size_t at = 0;
    for (const std::string& row : c.rows) {
      // Each search starts where the last row was found, so the rows must appear in this order and
      // not just somewhere on the screen. The added line end rules out a row with more text behind
      // it.
      at = screen_.find(Fill(row) + "\n", at);
      ASSERT_NE(at, std::string::npos) << row << "\n" << screen_;
    }
    // The hint and the remark about the parent exclude each other, so the screen of the second
    // case must not offer the command.
    EXPECT_EQ(screen_.find("To make it") != std::string::npos, c.hint) << screen_;
    EXPECT_EQ(Read("host/3RDPARTY.DAT"), Fill(kEntry));
  }
}

TEST_F(SetupRun, EscapeGoesBackToTheMenuChangingNothing) {
  // The install cases stop at each question in turn. The first two end before the host is entered;
  // the later three end after the current directory has changed and the list has been opened for
  // the entry, so they also test the way back.
  struct {
    const char* name;
    std::string typed;
    bool install;
  } cases[] = {
      {"install: the Varn directory", "\x1b", true},
      {"install: the Varn directory, half typed", "/op\x1b", true},
      {"install: the yes or no", "{root}/host\r\x1b", true},
      {"install: the module directory", "{root}/host\rN\x1b", true},
      {"install: the module directory after a wrong one", "{root}/host\rN{root}/none\r\x1b", true},
      {"uninstall: the Varn directory", "\x1b", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ + "/host");
    Make(With(kHost, {{"host/3RDPARTY.DAT", kOther}}));
    if (c.install) {
      EXPECT_FALSE(Install(c.typed)) << c.name;
    } else {
      Uninstall(c.typed);
    }
    EXPECT_TRUE(all_read_) << c.name;
    // Escape returns before the pause, so no key is asked for; the scripts have no closing space
    // for that reason.
    EXPECT_EQ(screen_.find("<MORE>"), std::string::npos) << c.name << "\n" << screen_;
    // The list exists in each case, so this also shows that preparing it for an install leaves
    // existing content alone.
    EXPECT_EQ(Read("host/3RDPARTY.DAT"), kOther) << c.name;
    EXPECT_EQ(fs::current_path(), fs::path(root_ + "/start")) << c.name;
  }
}

TEST_F(SetupRun, WrongVarnDirectoryNamedWithTheSystemsReason) {
  Install("{root}/nowhere\r ");
  // The path is typed without a final "/" but reported with one, since the separator is added
  // before the directory is entered.
  const std::string reason = Fill("  {root}/nowhere/: No such file or directory\n");
  EXPECT_NE(screen_.find("  It works better if you have a correct directory.\n" + reason), std::string::npos)
      << screen_;
  Uninstall("{root}/nowhere\r ");
  EXPECT_NE(screen_.find("  That directory doesn't exist!  Sheesh!\n" + reason), std::string::npos) << screen_;
}

TEST_F(SetupRun, DanglingProgramLinkIsNamedWithItsTarget) {
  // The "->" makes this entry a symbolic link with the text after it as its target. Nothing exists
  // at that target, so the search by name comes up empty and the check for dangling links has to
  // explain it.
  Make({{"host/VARN.EXE", "x"}, {"host/QUORVIN/QUORVIN.EXE", "->../gone/quorvin"}});
  EXPECT_FALSE(Install("{root}/host\rN\r "));
  EXPECT_NE(screen_.find(Fill("Quorvin's program is missing: {root}/host/QUORVIN/QUORVIN.EXE is a link to "
                              "../gone/quorvin, which does not exist")),
            std::string::npos)
      << screen_;
  // The list was created before the program was looked at, so it is there but holds no entry.
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), "");
}

TEST_F(SetupRun, ProgramThatCannotRunGetsNoLink) {
  Make({{"host/VARN.EXE", "x"}, {"host/QUORVIN/quorvin", "not executable"}});
  EXPECT_FALSE(Install("{root}/host\rN\r "));
  EXPECT_NE(screen_.find("no execute right"), std::string::npos) << screen_;
  // The run check comes before the link. In the other order a refused program would leave a
  // QUORVIN.EXE behind.
  EXPECT_FALSE(Exists("host/QUORVIN/QUORVIN.EXE"));
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), "");
}

TEST_F(SetupRun, LinkedListKeepsItsLinkThroughInstallAndUninstall) {
  Make(With(kHost, {{"shared/lists/addons", kOther}}));
  // A relative target is resolved from the directory that holds the link, so from host/ it leads
  // to shared/lists/addons.
  fs::create_symlink("../shared/lists/addons", root_ + "/host/3RDPARTY.DAT");
  EXPECT_TRUE(Install("{root}/host\rN\r "));
  EXPECT_EQ(Read("shared/lists/addons"), Fill(kOther + kEntry));
  // The install left the process in the module directory, while an uninstall normally begins in
  // the start directory.
  fs::current_path(root_ + "/start");
  Uninstall("{root}/host\r ");
  EXPECT_NE(screen_.find("successfully uninstalled"), std::string::npos) << screen_;
  // The link and its target text are checked apart from the content: replacing the link itself by
  // a new file would also give the right bytes under host/, but would leave the shared list with
  // the entry.
  EXPECT_TRUE(fs::is_symlink(root_ + "/host/3RDPARTY.DAT"));
  EXPECT_EQ(fs::read_symlink(root_ + "/host/3RDPARTY.DAT"), "../shared/lists/addons");
  EXPECT_EQ(Read("shared/lists/addons"), kOther);
  EXPECT_FALSE(Exists("host/3RDPARTY.MAX"));
  // The scratch file is made beside the link's target, so both directories are searched for a
  // leftover.
  EXPECT_FALSE(Exists("shared/lists/3RDPARTY.MAX"));
}

// A disk that fills up while the named file is written: the first write
// takes part of the bytes, every later one fails with ENOSPC.
class DiskFullFiles : public PosixSetupFiles {
 public:
  // The name is matched against the end of the full path; its leading "/" keeps a file whose name
  // merely ends in the same letters from matching.
  explicit DiskFullFiles(std::string name) : name_(std::move(name)) {}

 protected:
  ssize_t WriteSome(int fd, const char* data, size_t size) override {
    char path[4096];
    // WriteSome is given a descriptor and no path, so the path is read back from Linux's /proc.
    // readlink adds no final zero byte, so the string is built from the count it returns.
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    std::string file(path, n > 0 ? static_cast<size_t>(n) : 0);
    // When the link could not be read, file is empty, counts as too short and is written normally.
    // The length test also keeps the subtraction from wrapping below zero.
    if (file.size() < name_.size() || file.compare(file.size() - name_.size(), name_.size(), name_) != 0) {
      return PosixSetupFiles::WriteSome(fd, data, size);
    }
    // A write of 6 bytes puts 3 on the disk and returns 3, so the caller has to come back for the
    // rest and meets the error then. A write of a single byte cannot be split into two parts and
    // fails at once.
    if (size > 1 && !partial_done_) {
      partial_done_ = true;
      return PosixSetupFiles::WriteSome(fd, data, size / 2);
    }
    // errno is set by hand because the caller builds its message from it, as it would after a real
    // failed write.
    errno = ENOSPC;
    return -1;
  }

 private:
  std::string name_;
  // Belongs to the object, not to one file or descriptor, so each test needs a fresh one to get
  // its partial write.
  bool partial_done_ = false;
};

TEST_F(SetupRun, FullDiskDuringUninstallLeavesTheListAndNoScratchFile) {
  const std::string before = "a\r\n/q/QUORVIN.EXE *\r\nn\r\nb\r\n";
  Make({{"host/VARN.EXE", "x"}, {"host/3RDPARTY.DAT", before}});
  DiskFullFiles full("/3RDPARTY.MAX");
  files_ = &full;
  try {
    Uninstall("{root}/host\r ");
    // Reached when the uninstall returns normally, which would mean that the failed write was
    // swallowed.
    ADD_FAILURE() << "no error reported";
  } catch (const SetupIoError& e) {
    EXPECT_NE(std::string(e.what()).find(Fill("{root}/host/3RDPARTY.MAX: No space left on device")),
              std::string::npos)
        << e.what();
  }
  // The list is replaced after the scratch file is complete, so a failure while writing that file
  // must leave the old bytes, module entry included.
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), before);
  EXPECT_FALSE(Exists("host/3RDPARTY.MAX"));
}

TEST_F(SetupRun, FullDiskDuringInstallLeavesTheListAsItWas) {
  Make(With(kHost, {{"host/3RDPARTY.DAT", kOther}}));
  DiskFullFiles full("/3RDPARTY.DAT");
  files_ = &full;
  EXPECT_THROW(Install("{root}/host\rN\r "), SetupIoError);
  // Half of the entry reaches the list before the error, so unchanged bytes mean that the append
  // was undone and not merely stopped.
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), kOther);
}

// Has no field for a result, as UninstallModule returns nothing; the list, the message and the
// current directory tell the outcome.
struct UninstallCase {
  const char* name;
  Tree before;
  std::string typed;
  std::optional<std::string> list_after;
  std::string message;
};
void PrintTo(const UninstallCase& c, std::ostream* os) { *os << c.name; }

class UninstallTable : public SetupRun, public ::testing::WithParamInterface<UninstallCase> {};

TEST_P(UninstallTable, ListBytesAfterUninstall) {
  const UninstallCase& c = GetParam();
  Make(c.before);
  Uninstall(c.typed);
  EXPECT_TRUE(all_read_) << "keys left over";
  ExpectList(c.list_after);
  EXPECT_NE(screen_.find(Fill(c.message)), std::string::npos) << screen_;
  // Holds for success as well, unlike an install, which stays where its questions led.
  EXPECT_EQ(fs::current_path(), fs::path(root_ + "/start"));
}

// Longer than the 255 characters the host reads of a line, to show that rewriting the list does
// not cut other modules' lines to that limit.
const std::string kLong(300, 'L');
const std::string kDone = "Quorvin has been successfully uninstalled.";
const std::string kNotInstalled =
    "Quorvin is not installed in this VARN directory.  If you wish to uninstall,";

// An entry is the program line and the line after it: from a, /q/QUORVIN.EXE *, n, b the lines a
// and b remain. A program line at the very end has no follower and goes alone. A rewritten list
// gets CR LF throughout, so the one with bare line feeds and an unfinished last line comes back as
// "a\r\nb\r\n". Lists with nothing to remove, and those in a directory without the host's program,
// keep their bytes as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallTable,
    ::testing::Values(
        UninstallCase{"RemovesEntryKeepsOrder",
                      {{"host/VARN.EXE", "x"}, {"host/3RDPARTY.DAT", "a\r\n/q/QUORVIN.EXE *\r\nn\r\nb\r\n"}},
                      "{root}/host\r ", "a\r\nb\r\n", kDone},
        UninstallCase{"SeparatorNotDoubled",
                      {{"host/VARN.EXE", "x"}, {"host/3RDPARTY.DAT", "/q/QUORVIN.EXE *\r\nn\r\n"}},
                      "{root}/host/\r ", "", kDone},
        UninstallCase{"RemovesEveryEntry",
                      {{"host/VARN.EXE", "x"},
                       {"host/3RDPARTY.DAT", "/q/QUORVIN.EXE *\r\nn\r\na\r\n/r/QUORVIN.EXE *\r\nn\r\n"}},
                      "{root}/host\r ", "a\r\n", kDone},
        UninstallCase{"LoneProgramLineAtTheEnd",
                      {{"host/VARN.EXE", "x"}, {"host/3RDPARTY.DAT", "a\r\nb\r\n/q/QUORVIN.EXE *\r\n"}},
                      "{root}/host\r ", "a\r\nb\r\n", kDone},
        UninstallCase{"LongLinesKeptWhole",
                      {{"host/VARN.EXE", "x"},
                       {"host/3RDPARTY.DAT", kLong + "\r\n/q/QUORVIN.EXE *\r\nn\r\nz\r\n"}},
                      "{root}/host\r ", kLong + "\r\nz\r\n", kDone},
        UninstallCase{"LowerCaseLineStays",
                      {{"host/VARN.EXE", "x"},
                       {"host/3RDPARTY.DAT", "/q/quorvin.exe *\r\nn\r\n/q/QUORVIN.EXE *\r\nn\r\n"}},
                      "{root}/host\r ", "/q/quorvin.exe *\r\nn\r\n", kDone},
        UninstallCase{"LineFeedOnlyListRewrittenWithCrLf",
                      {{"host/VARN.EXE", "x"}, {"host/3RDPARTY.DAT", "a\n/q/QUORVIN.EXE *\nn\nb"}},
                      "{root}/host\r ", "a\r\nb\r\n", kDone},
        UninstallCase{"OldScratchFileOverwritten",
                      {{"host/VARN.EXE", "x"},
                       {"host/3RDPARTY.MAX", "old scratch content\r\n"},
                       {"host/3RDPARTY.DAT", "a\r\n/q/QUORVIN.EXE *\r\nn\r\n"}},
                      "{root}/host\r ", "a\r\n", kDone},
        UninstallCase{"NotInstalledChangesNothing",
                      {{"host/VARN.EXE", "x"}, {"host/3RDPARTY.DAT", "a\r\n/q/quorvin.exe *\r\nn\r\n"}},
                      "{root}/host\r ", "a\r\n/q/quorvin.exe *\r\nn\r\n", kNotInstalled},
        UninstallCase{"NoListIsNotInstalled", {{"host/VARN.EXE", "x"}}, "{root}/host\r ", std::nullopt,
                      kNotInstalled},
        UninstallCase{"MissingVarnTouchesNothing",
                      {{"host/3RDPARTY.DAT", "a\r\n/q/QUORVIN.EXE *\r\nn\r\n"}}, "{root}/host\r ",
                      "a\r\n/q/QUORVIN.EXE *\r\nn\r\n", "VARN is not even in that directory!"},
        UninstallCase{"HostDirectoryMissing", {}, "{root}/nowhere\r ", std::nullopt,
                      "That directory doesn't exist!  Sheesh!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupRun, UninstallKeepsTheListInItsOwnCaseOwnerAndMode) {
  Make({{"host/varn.exe", "x"}, {"host/3rdparty.dat", "a\r\n/q/QUORVIN.EXE *\r\nn\r\n"}});
  // A mode unlike the usual default for new files, so that a rewritten list with a default mode
  // would be noticed.
  chmod((root_ + "/host/3rdparty.dat").c_str(), 0640);
  // As root, the list of a host run by another user stays that user's.
  if (geteuid() == 0) {
    // Giving a file to another user takes root's rights, so the owner is set and later compared in
    // runs as root and left out otherwise.
    ASSERT_EQ(chown((root_ + "/host/3rdparty.dat").c_str(), 65534, 65534), 0);
  }
  Uninstall("{root}/host\r ");
  EXPECT_EQ(Read("host/3rdparty.dat"), "a\r\n");
  // The new list must take over the old spelling; a 3RDPARTY.DAT beside it would leave two lists
  // in the directory.
  EXPECT_FALSE(Exists("host/3RDPARTY.DAT"));
  EXPECT_FALSE(Exists("host/3RDPARTY.MAX"));
  struct stat st;
  ASSERT_EQ(stat((root_ + "/host/3rdparty.dat").c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

TEST_F(SetupRun, InstallThenUninstallGivesTheListBack) {
  Make(With(kHost, {{"host/3RDPARTY.DAT", kOther}}));
  EXPECT_TRUE(Install("{root}/host\rN\r "));
  fs::current_path(root_ + "/start");
  Uninstall("{root}/host\r ");
  // The uninstall writes the whole list anew, so equality covers the lines that were not the
  // module's as well as the removed entry.
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), kOther);
}

TEST_F(SetupRun, ScratchFileErrorIsReportedAndTheListKept) {
  // A directory in the scratch file's place cannot be written, even by root.
  Make({{"host/VARN.EXE", "x"}, {"host/3RDPARTY.MAX/", ""}, {"host/3RDPARTY.DAT", "a\r\n/q/QUORVIN.EXE *\r\nn\r\n"}});
  // The directory's name is free for no file, so opening it for writing fails with the system's
  // own reason, which must reach the message together with the full path.
  try {
    Uninstall("{root}/host\r ");
    ADD_FAILURE() << "no error reported";
  } catch (const SetupIoError& e) {
    EXPECT_NE(std::string(e.what()).find(Fill("{root}/host/3RDPARTY.MAX: Is a directory")), std::string::npos)
        << e.what();
  }
  // The old list has to survive a scratch file that could not even be opened, just as it does one
  // that was half written.
  EXPECT_EQ(Read("host/3RDPARTY.DAT"), "a\r\n/q/QUORVIN.EXE *\r\nn\r\n");
}

}  // namespace
