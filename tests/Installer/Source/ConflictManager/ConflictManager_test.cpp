/*
 * Checks the conflict manager on real folders in a temporary directory: each test lays out a
 * starting tree, registers a plan, lets the manager carry it out, undo it or recover from its
 * journal, and compares a snapshot of the disk with the tree that should stand. Run is the common
 * path, from registration through placeholders and two passes to commit or undo, with room for one
 * injected failure, and ExpectTree judges the disk together with the statuses Run gathered. The
 * registry tests call the manager directly, and the last test sets it beside a small model under
 * seeded random plans. The manager, the installer state and the fault layer are shared by the
 * whole process, so the fixture resets them around each test.
 */
#include "ConflictManager/ConflictManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "ConflictManager/InstallerPaths.h"
#include "ConflictPlan.h"
#include "support/FaultLayer.h"
#include "support/InstallerTestRun.h"
#include "support/TempDir.h"

namespace {

using namespace ConflictPlanTest;
using QuorvaneTest::FaultLayer;
using QuorvaneTest::FaultOperation;

// Names the stretch of a run in which a fault is armed. The execute passes have no value here,
// because Run disarms before them; kNone equals no phase that Run arms, so default options inject
// nothing.
enum class Phase { kNone, kCreate, kCommit, kUndo };

// The defaults describe a run that commits without a fault; each test changes just the fields it
// needs.
struct RunOptions {
  Phase phase = Phase::kNone;
  FaultOperation operation = FaultOperation::kOpen;
  // Counts from 1. With 0 nothing fails but the requests are still counted, which is how a test
  // learns how many failures there are to try.
  int nth = 0;
  int cancelAt = 0;  // stop before the execute pass of this pass
  // Both passes are executed, then the run is undone instead of committed.
  bool nondestructive = false;
  // Makes Run call the undo after a commit that succeeded, which must not take the new files away.
  bool postflightFails = false;
};

struct RunResult {
  // Stays false when the run stops before it reaches the commit.
  bool committed = false;
  // Gathers what create, commit and undo report, in that order. The registration status is checked
  // inside Run and is not added.
  InstallerStatusList list;
  int seen = 0;  // requests of the operation in the phase
};

// Fixture for whole runs. Run can be called many times in one test, as long as the test lays the
// root out afresh before each call.
class ConflictRun : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultLayer::Install();
    // With these limits an injected failure is final. A test that wants the retry itself sets
    // larger ones after this.
    ConflictManager::SetRetryLimitsForTesting(1, 1, 1);
    root = temp / "Game";
    fs::create_directories(root);
    // Key with an empty name gives the root with a trailing separator; several tests cut that last
    // character off to get the folder's own key.
    GetInstallerState().InstallPath = Key(root, "");
    GetConflictManager().Clear();
  }
  void TearDown() override {
    // Faults go first, so that a failure still armed by a test that ended early cannot hit the
    // cleanup or the next test.
    FaultLayer::Reset();
    GetConflictManager().Clear();
    GetConflictManager().SetJournalPath("");
    ConflictManager::SetRetryLimitsForTesting(0, 0, 0);
  }

  // Resets before arming, so that the count Disarm reads later belongs to this phase alone. A
  // phase other than the chosen one runs without faults.
  void Arm(const RunOptions& options, Phase phase) {
    FaultLayer::Reset();
    if (options.phase == phase && options.nth > 0) FaultLayer::FailNth(options.operation, options.nth);
  }
  // The count has to be read before the reset. Phases other than the chosen one give 0, so Run can
  // add up all three results and still end with the count of the chosen phase.
  int Disarm(const RunOptions& options, Phase phase) {
    const int seen = options.phase == phase ? FaultLayer::Seen(options.operation) : 0;
    FaultLayer::Reset();
    return seen;
  }

  // Takes the plan through one complete run and leaves the disk for the caller to judge. Each way
  // of not finishing sets the same flag and so ends in the same undo, whether it is a create
  // error, a cancel, a nondestructive run, a failed commit or a failed postflight.
  RunResult Run(const std::vector<Planned>& plan, const RunOptions& options) {
    ConflictManager& manager = GetConflictManager();
    // A test calls Run repeatedly on the same manager, so the plan of the previous call must be
    // dropped before this one is registered.
    manager.Clear();
    manager.SetJournalPath((temp / "commit.journal").c_str());
    RunResult result;
    const InstallerStatus registered = Register(manager, root, plan);
    EXPECT_LT(registered.level, InstallerStatus::kError) << registered.text;
    Arm(options, Phase::kCreate);
    manager.CreateAllPasses(result.list);
    result.seen += Disarm(options, Phase::kCreate);
    bool failed = false;
    // Only errors stop the run here; a warning from the placeholder step lets the passes go on.
    for (const InstallerStatus& status : result.list) failed = failed || status.IsError();
    for (int pass = 1; !failed && pass <= 2; ++pass) {
      // With 1 the undo meets placeholders nothing was written to; with 2 it meets the output of
      // the first pass as well.
      if (options.cancelAt == pass) {
        failed = true;
        break;
      }
      EXPECT_TRUE(Execute(manager, root, plan, pass));
    }
    // Reuses the failure path: the commit below is skipped and the undo runs, though nothing went
    // wrong.
    if (options.nondestructive) failed = true;
    if (!failed) {
      Arm(options, Phase::kCommit);
      result.committed = manager.ResolveConflicts(result.list);
      result.seen += Disarm(options, Phase::kCommit);
      if (result.committed) manager.LogInstalledObjects();
      // A failed postflight sends a committed run into the undo too, so result.committed can be
      // true while the branch below uncreates.
      failed = !result.committed || options.postflightFails;
    }
    if (failed) {
      Arm(options, Phase::kUndo);
      manager.UncreateAllPasses(result.list);
      result.seen += Disarm(options, Phase::kUndo);
    } else {
      // The sweep belongs to the successful path. It runs over a tree that also holds user files
      // with such extensions, and ExpectTree later notices if it took one of them.
      for (const char* extension : {"temp", "Temporary", "Trash"}) RemoveLeftoversByExtension(Key(root, "").c_str(), extension, 6);
    }
    // Also holds after a postflight failure: undoing must not make the manager forget that it
    // committed.
    EXPECT_EQ(result.committed, manager.IsCommitted());
    return result;
  }

  // Every difference from the expected tree must be a path that a status names.
  void ExpectTree(const Tree& expected, const RunResult& result, const std::string& label) {
    const Tree actual = Snapshot(root);
    std::string statuses;
    for (const InstallerStatus& status : result.list) statuses += std::string(status.text.c_str()) + "\n";
    // This direction is strict. A lost or altered path fails the test even when a status names it;
    // the statuses are printed just to explain the failure.
    for (const auto& [path, data] : expected) {
      auto found = actual.find(path);
      ASSERT_TRUE(found != actual.end()) << label << ": lost " << path << "\n" << statuses;
      EXPECT_EQ(found->second, data) << label << ": " << path;
    }
    // This direction is lenient: something extra may stay on disk, provided that a status text
    // contains its full path, written with forward slashes, so the user can find it.
    for (const auto& [path, data] : actual) {
      if (expected.count(path) != 0) continue;
      EXPECT_NE(statuses.find(root + "/" + path), std::string::npos) << label << ": unnamed leftover " << path << "\n" << statuses;
    }
    // The journal lies outside root and so is not in the snapshot. It follows the same rule as a
    // leftover: gone, or named.
    if (fs::exists(temp / "commit.journal")) {
      EXPECT_NE(statuses.find(temp / "commit.journal"), std::string::npos) << label << ": unnamed journal";
    }
  }

  QuorvaneTest::InstallerTestRun run;
  QuorvaneTest::TempDir temp;
  // A folder inside temp and not temp itself, so that the journal, the folder's staging names and
  // the outside folders of the journal tests can stand beside it.
  std::string root;
};

// The baseline for the fault tests: with no fault the plan must commit, reach the finished tree
// and report nothing as bad as an error, though a warning would pass.
TEST_F(ConflictRun, FinishedInstallMatchesThePlanAndLeavesUserFilesAlone) {
  LayOut(root);
  const Tree before = Snapshot(root);
  const auto plan = MakePlan();
  const RunResult result = Run(plan, {});
  ASSERT_TRUE(result.committed);
  ExpectTree(Finished(before, plan), result, "clean run");
  for (const InstallerStatus& status : result.list) EXPECT_LT(status.level, InstallerStatus::kError) << status.text;
}

// A run that dies after its placeholders were made and written, before its commit: the next run's
// recovery removes every name the manager made, and nothing else; an empty or cut journal stands
// for a commit that moved nothing.
TEST_F(ConflictRun, ARunKilledBeforeItsCommitLeavesNothingForTheNext) {
  // Calls the manager step by step, because Run ends in a commit or an undo and this test needs
  // the state in between.
  LayOut(root);
  const Tree before = Snapshot(root);
  const auto plan = MakePlan();
  const std::string journal = temp / "commit.journal";
  ConflictManager& manager = GetConflictManager();
  manager.SetJournalPath(journal.c_str());
  ASSERT_LT(Register(manager, root, plan).level, InstallerStatus::kError);
  InstallerStatusList list;
  manager.CreateAllPasses(list);
  for (int pass = 1; pass <= 2; ++pass) ASSERT_TRUE(Execute(manager, root, plan, pass));
  // Guards against an empty proof: if creating and executing had changed nothing, the comparison
  // after the recovery would hold without any recovery.
  ASSERT_NE(Snapshot(root), before);
  // The process is gone: only the disk and the journal remain.
  manager.Clear();
  InstallerStatusList recovered;
  EXPECT_TRUE(ConflictManager::RecoverInterruptedCommit(journal.c_str(), GetLocationRoots(), recovered));
  // A complete recovery is silent, so any status at all counts as a failure here.
  for (const InstallerStatus& status : recovered) ADD_FAILURE() << status.text;
  EXPECT_EQ(Snapshot(root), before);
  EXPECT_FALSE(fs::exists(journal));

  // The three texts are a journal with nothing in it, one cut inside its first word, and one with
  // a whole first line whose next entry ends before its path.
  for (const std::string& text : {std::string(), std::string("QVCOM"), std::string("QVCOMMIT 1\nP\t")}) {
    QuorvaneTest::WriteWholeFile(journal, text);
    InstallerStatusList empty;
    EXPECT_TRUE(ConflictManager::RecoverInterruptedCommit(journal.c_str(), GetLocationRoots(), empty));
    EXPECT_TRUE(empty.empty()) << text;
    EXPECT_FALSE(fs::exists(journal)) << text;
    EXPECT_EQ(Snapshot(root), before);
  }
}

// A damaged or hostile journal: recovery acts only inside the folders it is given, whatever
// roots and paths the journal names. A journal with one path that is not plainly inside them is
// refused whole (its sound lines are not acted on either) and stays; a path inside that passes
// through a link is refused when it is reached. Nothing is moved or deleted in any case.
TEST_F(ConflictRun, AJournalNamingPathsOutsideTheGameFolderMovesAndDeletesNothing) {
  // Stands beside the game folder. The files put here and in the game folder are ones the journals
  // below name, so acting on a line would show up in the snapshot.
  const std::string other = temp / "Other";
  Put(other + "/Settings.txt", "not the game's");
  Put(root + "/Data/base.vkr", "the installed archive");
  Put(root + "/Data/base.vkr.Trash", "the old archive");
  Put(root + "/Data/base.vkr.1A2B3C4D.temp", "the new archive");
  fs::create_symlink(other, fs::path(root) / "Linked");
  const std::string game = Key(root, "");
  const std::string outside = Key(other, "");
  // The folder's key without its trailing separator, for building neighbours that share its
  // beginning: with root named Game, adding "r.temp" gives Gamer.temp and adding ".temp.kept"
  // gives Game.temp.kept, neither of which is the folder's own Game.temp.
  const std::string sibling = game.substr(0, game.size() - 1);
  const std::string journal = temp / "commit.journal";
  // Each row is one whole journal, with tabs between the fields of a line. The name is used just
  // to label a failure.
  const struct {
    const char* name;
    std::string text;
  } journals[] = {
      {"delete through ..", "QVCOMMIT 1\nR\t" + game + "\nE\nD\t" + game + "..\\Other\\Settings.txt\nC\n"},
      {"root through ..", "QVCOMMIT 1\nR\t" + game + "..\nE\nD\t" + game + "..\\Other\\Settings.txt\nC\n"},
      {"move out through ..", "QVCOMMIT 1\nR\t" + game + "\nM\t" + game + "..\\Moved-out.vkr\t" + game + "Data\\base.vkr.Trash\nE\n"},
      {"move in from outside", "QVCOMMIT 1\nM\t" + game + "Data\\base.vkr\t" + outside + "Settings.txt\nE\n"},
      {"absolute elsewhere", "QVCOMMIT 1\nR\t" + outside + "\nE\nD\t" + outside + "Settings.txt\nC\n"},
      {"the game folder itself", "QVCOMMIT 1\nE\nD\t" + game + "\nC\n"},
      {"relative", "QVCOMMIT 1\nE\nD\tOther/Settings.txt\nC\n"},
      {"dot component", "QVCOMMIT 1\nP\t" + game + ".\\Data\\base.vkr.1A2B3C4D.temp\n"},
      {"unknown line", "QVCOMMIT 1\nP\t" + game + "Data\\base.vkr.1A2B3C4D.temp\nX\t" + outside + "Settings.txt\n"},
      {"one bad line among good ones",
       "QVCOMMIT 1\nP\t" + game + "Data\\base.vkr.1A2B3C4D.temp\nP\t" + game + "..\\Other\\Settings.txt\n"},
      {"delete through a link", "QVCOMMIT 1\nE\nD\t" + game + "Linked\\Settings.txt\nC\n"},
      {"placeholder through a link", "QVCOMMIT 1\nP\t" + game + "Linked\\Settings.txt\n"},
      {"move out through a link",
       "QVCOMMIT 1\nM\t" + game + "Linked\\Moved-out.vkr\t" + game + "Data\\base.vkr.Trash\nE\n"},
      // Beside the game folder only its own staging and trash names count as the game's.
      {"a sibling named like staging", "QVCOMMIT 1\nP\t" + sibling + "r.temp\nP\t" + sibling + ".temp.kept\n"},
      {"the game folder moved elsewhere", "QVCOMMIT 1\nM\t" + sibling + ".temp\t" + outside + "Game\nE\n"},
      {"a staged file outside", "QVCOMMIT 1\nE\nK\t" + outside + "Settings.txt\nC\n"},
  };
  for (const auto& row : journals) {
    QuorvaneTest::WriteWholeFile(journal, row.text);
    // Taken over all of temp and after the journal is written, so the comparison covers the
    // outside folder and also proves that the journal stays, with its text unchanged.
    const Tree before = Snapshot(temp.Path());
    InstallerStatusList list;
    // The call returns true for a refused journal as well, so the result alone does not tell that
    // something was refused; the statuses in the list do, which is why they are checked next.
    EXPECT_TRUE(ConflictManager::RecoverInterruptedCommit(journal.c_str(), {game.substr(0, game.size() - 1).c_str()}, list))
        << row.name;
    EXPECT_FALSE(list.empty()) << row.name;
    EXPECT_EQ(Snapshot(temp.Path()), before) << row.name;
  }
}

// Each k-th request of each phase fails once; retries are off so the failure stands.
TEST_F(ConflictRun, FailureMatrixEndsAtTheOldOrTheFinishedTree) {
  // Runs every row twice over: once to count the requests of that kind, then once for each of them
  // with that one failing. If the count is 3, the failing runs use 1, 2 and 3.
  struct Row {
    const char* name;
    Phase phase;
    FaultOperation operation;
  };
  const Row rows[] = {
      {"file placeholder", Phase::kCreate, FaultOperation::kOpen},
      {"folder placeholder", Phase::kCreate, FaultOperation::kCreateDirectory},
      {"commit rename", Phase::kCommit, FaultOperation::kMove},
      {"delete after commit", Phase::kCommit, FaultOperation::kDelete},
      {"folder delete after commit", Phase::kCommit, FaultOperation::kRemoveDirectory},
  };
  const auto plan = MakePlan();
  for (const Row& row : rows) {
    fs::remove_all(root);
    LayOut(root);
    // Keeps nth at 0, so this first run fails nothing and just measures.
    RunOptions counting;
    counting.phase = row.phase;
    counting.operation = row.operation;
    const int count = Run(plan, counting).seen;
    // Without this check a phase that makes no such request would skip the inner loop and pass
    // without testing anything.
    ASSERT_GT(count, 0) << row.name;
    fs::remove_all(root);
    LayOut(root);
    // Taken after a fresh layout, because the counting run has changed the tree.
    const Tree before = Snapshot(root);
    const Tree finished = Finished(before, plan);
    for (int k = 1; k <= count; ++k) {
      fs::remove_all(root);
      LayOut(root);
      RunOptions options = counting;
      options.nth = k;
      const RunResult result = Run(plan, options);
      const std::string label = std::string(row.name) + " #" + std::to_string(k);
      // The manager's own answer picks the tree to compare with. Either outcome is accepted, but a
      // mixture of the two is not, unless it consists of extra paths that a status names.
      ExpectTree(result.committed ? finished : before, result, label);
      // Ending in a good tree is not enough: the failure must also show as a warning or worse, or
      // it was swallowed.
      bool reported = false;
      for (const InstallerStatus& status : result.list) reported = reported || status.level >= InstallerStatus::kWarning;
      EXPECT_TRUE(reported) << label;
    }
  }
}

// Fails each delete and each folder removal of the undo in turn. The runs are nondestructive, so
// the undo is reached without a commit and the starting tree is always the one expected; what a
// failed request leaves behind must be named.
TEST_F(ConflictRun, UndoFailuresNameWhatStays) {
  const auto plan = MakePlan();
  for (FaultOperation operation : {FaultOperation::kDelete, FaultOperation::kRemoveDirectory}) {
    fs::remove_all(root);
    LayOut(root);
    RunOptions counting;
    counting.phase = Phase::kUndo;
    counting.operation = operation;
    counting.nondestructive = true;
    const int count = Run(plan, counting).seen;
    ASSERT_GT(count, 0);
    for (int k = 1; k <= count; ++k) {
      fs::remove_all(root);
      LayOut(root);
      const Tree before = Snapshot(root);
      RunOptions options = counting;
      options.nth = k;
      const RunResult result = Run(plan, options);
      EXPECT_FALSE(result.committed);
      ExpectTree(before, result, "undo #" + std::to_string(k));
    }
  }
}

// Covers the ways a run ends without its full success though no request fails. The two cancels and
// the nondestructive run must give back the starting tree; the postflight case must keep the
// finished one.
TEST_F(ConflictRun, CancelNondestructiveAndPostflight) {
  const auto plan = MakePlan();
  struct Case {
    const char* name;
    RunOptions options;
    bool commits;
  };
  RunOptions cancel1, cancel2, nondestructive, postflight;
  cancel1.cancelAt = 1;
  cancel2.cancelAt = 2;
  nondestructive.nondestructive = true;
  // A postflight failure after the commit undoes nothing: the new files are kept.
  postflight.postflightFails = true;
  const Case cases[] = {{"cancel at 1", cancel1, false},
                        {"cancel at 2", cancel2, false},
                        {"nondestructive", nondestructive, false},
                        {"postflight", postflight, true}};
  for (const Case& item : cases) {
    fs::remove_all(root);
    LayOut(root);
    const Tree before = Snapshot(root);
    const RunResult result = Run(plan, item.options);
    EXPECT_EQ(result.committed, item.commits) << item.name;
    ExpectTree(item.commits ? Finished(before, plan) : before, result, item.name);
  }
}

TEST_F(ConflictRun, ARetriedMoveRecoversFromOneFailure) {
  // Replaces the limits from SetUp, under which the failed move would have been final; TearDown
  // resets them.
  ConflictManager::SetRetryLimitsForTesting(5000, 5000, 50);
  LayOut(root);
  const Tree before = Snapshot(root);
  const auto plan = MakePlan();
  RunOptions options;
  options.phase = Phase::kCommit;
  options.operation = FaultOperation::kMove;
  // The third move of the commit fails once, so earlier moves are already done when the retry has
  // to carry on.
  options.nth = 3;
  const RunResult result = Run(plan, options);
  EXPECT_TRUE(result.committed);
  ExpectTree(Finished(before, plan), result, "retried move");
  // Proves that the failure really struck and was retried. Without it the test would also pass if
  // fewer than three moves were made.
  EXPECT_NE(GetInstallLog().Entries().find("Will retry."), Quorvane::STL::String::npos);
}

// --- registry behaviour ---------------------------------------------------------------------

class ConflictRegistry : public ConflictRun {};

// Neither path exists on disk. Asking for the type registers the path, which is why FindObject
// finds it afterwards under both spellings.
TEST_F(ConflictRegistry, KeysIgnoreCaseAndSeparatorsAndRegisterTheirAncestors) {
  ConflictManager& manager = GetConflictManager();
  const std::string lower = Key(root, "data/x.bin");
  std::string mixed = root + "/DATA/X.BIN";
  EXPECT_EQ(manager.GetObjectTypeAtPass(1, lower.c_str()), 0);
  EXPECT_EQ(manager.GetObjectTypeAtPass(1, mixed.c_str()), 0);
  EXPECT_NE(manager.FindObject(lower.c_str()), nullptr);
  ASSERT_NE(manager.FindObject(Key(root, "DATA/X.BIN").c_str()), nullptr);
  // The object keeps the spelling it was first registered with; later spellings find it without
  // renaming it.
  EXPECT_EQ(*manager.FindObject(Key(root, "DATA/X.BIN").c_str())->key, Quorvane::STL::String(lower.c_str()));
  // Registering one path also registers the folders above it, up to the empty key.
  EXPECT_NE(manager.FindObject(""), nullptr);
  // Entry 0 holds what stood on disk before any pass, here the root that SetUp made. Entry 1
  // belongs to pass 1, as later tests use it.
  EXPECT_EQ(manager.FindObject(Key(root, "").substr(0, root.size()).c_str())->entries[0].state, folderIsHere);
}

// Thousands of keys and names, so the registry's index and the folder listings grow many times
// over: every key stays found under any spelling, and a temporary name never takes a name that
// stands on disk.
TEST_F(ConflictRegistry, GrowingRegistryAndListingsKeepEveryName) {
  ConflictManager& manager = GetConflictManager();
  constexpr int kNames = 3000;
  fs::create_directories(root + "/Big");
  // Occupies the plain temporary name of every even index, so the manager has to pick another one
  // for those files.
  for (int index = 0; index < kNames; index += 2) std::ofstream(root + "/Big/n" + std::to_string(index) + ".dat.temp") << "x";
  for (int index = 0; index < kNames; ++index) {
    const std::string file = Key(root, "Big/n" + std::to_string(index) + ".dat");
    ASSERT_LT(manager.AddFile(1, file.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, 3) << file;
  }
  // Remembered so that the end of the test can show that lookups under other spellings found the
  // existing objects and added none.
  const size_t registered = manager.Objects().size();
  for (int index = 0; index < kNames; ++index) {
    const std::string name = "n" + std::to_string(index) + ".dat";
    const ConflictObject* object = manager.FindObject(Key(root, "BIG/N" + std::to_string(index) + ".DAT").c_str());
    ASSERT_NE(object, nullptr) << name;
    EXPECT_EQ(*object->key, Quorvane::STL::String(Key(root, "Big/" + name).c_str()));
    const std::string working(manager.GetWorkingPath(1, Key(root, "big/" + name).c_str()).c_str());
    // For n1.dat the plain name n1.dat.temp is free and must be used; for n0.dat it is taken and
    // must be avoided. The result starts with Big although the query said big, since the
    // registered spelling is the one used.
    EXPECT_EQ(working == Key(root, "Big\\" + name + ".temp"), index % 2 != 0) << working;
  }
  EXPECT_EQ(manager.Objects().size(), registered);
}

// The folder New does not exist, so it is staged as New.temp and the file gets its temporary name
// inside it.
TEST_F(ConflictRegistry, TemporaryNamesAndWorkingPathsPerPass) {
  ConflictManager& manager = GetConflictManager();
  const std::string file = Key(root, "New/f.txt");
  ASSERT_LT(manager.AddFile(1, file.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, 3);
  EXPECT_EQ(std::string(manager.GetWorkingPath(1, file.c_str()).c_str()), Key(root, "New.temp\\f.txt.temp"));
  ASSERT_LT(manager.AddFile(2, file.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, 3);
  const std::string second(manager.GetWorkingPath(2, file.c_str()).c_str());
  // A search that may match only at position 0 is a prefix test. The second pass must stay in the
  // same staged folder but use a name of its own, so that it can read the first pass's output
  // while it writes.
  EXPECT_EQ(second.rfind(Key(root, "New.temp\\f.txt."), 0), 0u) << second;
  EXPECT_NE(second, Key(root, "New.temp\\f.txt.temp"));
  EXPECT_EQ(std::string(manager.GetPreviousWorkingPath(2, file.c_str()).c_str()), Key(root, "New.temp\\f.txt.temp"));
  // At the start of pass 2 the path already counts as a file, because pass 1 plans to write it,
  // though the disk has nothing yet.
  EXPECT_EQ(manager.GetObjectTypeAtPass(2, file.c_str()), 1);
}

// A refusal must leave no trace in the registry, or the commit would later replace or remove
// something that nobody wrote.
TEST_F(ConflictRegistry, RefusedPlansKeepTheOldFile) {
  Put(root + "/have.txt", "installed");
  fs::create_directories(root + "/Folder/inside");
  ConflictManager& manager = GetConflictManager();
  const std::string file = Key(root, "have.txt");
  const std::string folder = Key(root, "Folder");
  // Refused by the strategy: no plan, no temporary name; downgraded for an optional output.
  const InstallerStatus installed =
      manager.AddFile(1, file.c_str(), DefaultUninstallInfo, ConflictResolution(ConflictResolution::kAlreadyInstalled), false);
  EXPECT_EQ(installed.level, InstallerStatus::kError);
  EXPECT_EQ(manager.FindObject(file.c_str())->entries[1].state, fileIsHere);
  // With no plan accepted there is no temporary name, so the working path is the installed file
  // itself and readers get the old content.
  EXPECT_EQ(std::string(manager.GetWorkingPath(1, file.c_str()).c_str()), file);
  // The last argument marks the output as optional, which turns the error into a warning without
  // an action.
  const InstallerStatus onFolder = manager.AddFileOrWarn(1, folder.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, true);
  EXPECT_EQ(onFolder.level, InstallerStatus::kWarning);
  EXPECT_EQ(onFolder.action.code, Action::kNone);
  EXPECT_EQ(manager.FindObject(folder.c_str())->entries[1].state, folderIsHere);
  // The refused file plan on the folder must not redirect what lies inside it.
  EXPECT_EQ(std::string(manager.GetWorkingPath(1, Key(root, "Folder/inside").c_str()).c_str()), Key(root, "Folder\\inside"));
  InstallerStatusList list;
  manager.CreateAllPasses(list);
  ASSERT_TRUE(manager.ResolveConflicts(list));
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(root + "/have.txt"), "installed");
  // A file others may not write (only testable without the rights that write anything).
  Put(root + "/ro.txt", "read only");
  chmod((root + "/ro.txt").c_str(), 0444);
  // An account that may write anything passes this check in spite of the mode, and then the
  // refusal cannot be provoked.
  if (access((root + "/ro.txt").c_str(), W_OK) != 0) {
    manager.Clear();
    const std::string readOnly = Key(root, "ro.txt");
    EXPECT_EQ(manager.AddFile(1, readOnly.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, InstallerStatus::kError);
    EXPECT_EQ(manager.FindObject(readOnly.c_str())->entries[1].state, fileIsHere);
  }
}

// Pairs each refusal with a look at the registry, since a refused path must not be registered in
// its resolved form either.
TEST_F(ConflictRegistry, PathsThatLeaveTheirLocationOrEraseARootAreRefused) {
  ConflictManager& manager = GetConflictManager();
  const InstallerStatus relative = manager.AddFile(1, "Data\\a.txt", DefaultUninstallInfo, ReplaceConflictResolution, false);
  EXPECT_NE(std::string(relative.text.c_str()).find("(IsAbsolutePath/path is not absolute)"), std::string::npos) << relative.text;
  // Pass 0 stands for a call outside a pass.
  const InstallerStatus outsidePass = manager.DeleteFolder(0, Key(root, "Data").c_str());
  EXPECT_EQ(std::string(outsidePass.text.c_str()), "File operations must be wrapped inside a <pass> block. (ConflictManager::DeleteFolder)");
  EXPECT_EQ(manager.FindObject(Key(root, "Data").c_str()), nullptr);
  // Resolves step by step: Data, back to the root, then one folder up, so it would land in temp
  // beside the game folder.
  const std::string escaping = Key(root, "Data\\..\\..\\outside.txt");
  EXPECT_EQ(manager.AddFile(1, escaping.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, 3);
  EXPECT_EQ(manager.FindObject(Key(temp.Path(), "outside.txt").substr(0).c_str()), nullptr);
  // Dots alone are no reason to refuse: this one leaves Data but stays in the root and is
  // registered as Inside\ok.txt.
  const std::string inside = Key(root, "Data\\..\\Inside\\.\\ok.txt");
  EXPECT_LT(manager.AddFile(1, inside.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, 3);
  EXPECT_NE(manager.FindObject(Key(root, "Inside\\ok.txt").c_str()), nullptr);
  // The install folder, the file system root and the folder that holds the install folder:
  // deleting any of them would take the whole location along.
  for (const std::string& folder : {Key(root, ""), std::string("\\"), Key(temp.Path(), "")}) {
    const InstallerStatus status = manager.DeleteFolder(1, folder.c_str());
    EXPECT_EQ(status.level, 3) << folder;
    EXPECT_EQ(status.action.code, Action::kFolderNotDeleted) << folder;
  }
  EXPECT_EQ(manager.AddFolder(1, Key(root, "").c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false, true).level, 3);
}

// One link leads to a folder and one to a file, both into a second temporary directory. Deleting
// the folder that holds them must remove the links and leave their targets.
TEST_F(ConflictRegistry, SymbolicLinksAreDeletedNotFollowed) {
  QuorvaneTest::TempDir outside;
  Put(outside.Path() + "/precious/keep.txt", "outside data");
  Put(root + "/Mods/real.txt", "mod");
  fs::create_directory_symlink(outside.Path() + "/precious", root + "/Mods/linked");
  fs::create_symlink(outside.Path() + "/precious/keep.txt", root + "/Mods/file link");
  ConflictManager& manager = GetConflictManager();
  ASSERT_LT(manager.DeleteFolder(1, Key(root, "Mods").c_str()).level, 3);
  InstallerStatusList list;
  manager.CreateAllPasses(list);
  ASSERT_TRUE(manager.ResolveConflicts(list));
  for (const InstallerStatus& status : list) EXPECT_LT(status.level, 3) << status.text;
  // Looks at the path itself without following it, so a link left at this place would be noticed
  // even if its target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/Mods")));
  EXPECT_EQ(QuorvaneTest::ReadWholeFile(outside.Path() + "/precious/keep.txt"), "outside data");
}

TEST_F(ConflictRegistry, DeepTreesStopAtTheDepthLimit) {
  std::string deep = root + "/Deep";
  // Builds Deep/l0/l1 and so on down to l19, more levels than the manager agrees to walk, and the
  // whole deletion is refused rather than done in part.
  for (int level = 0; level < 20; ++level) deep += "/l" + std::to_string(level);
  Put(deep + "/bottom.txt", "bottom");
  ConflictManager& manager = GetConflictManager();
  const InstallerStatus status = manager.DeleteFolder(1, Key(root, "Deep").c_str());
  EXPECT_EQ(status.level, 3);
  EXPECT_NE(std::string(status.text.c_str()).find("too deep"), std::string::npos) << status.text;
  // Very deep planned paths register without recursion.
  std::string long_path = root;
  for (int level = 0; level < 300; ++level) long_path += "/d";
  EXPECT_EQ(manager.GetObjectTypeAtPass(1, long_path.c_str()), 0);
  // An unplanned path is its own working path. Key adds one separator at the end, and cutting to
  // the length of the original removes it.
  EXPECT_EQ(std::string(manager.GetWorkingPath(1, long_path.c_str()).c_str()), Key(long_path, "").substr(0, long_path.size()));
}

// Both files end in .temp, but one is a placeholder the manager has just made and the other came
// with the layout. The sweep must tell them apart.
TEST_F(ConflictRegistry, LeftoverSweepDeletesOnlyGeneratedNames) {
  LayOut(root);
  ConflictManager& manager = GetConflictManager();
  const std::string file = Key(root, "Data/fresh.bin");
  ASSERT_LT(manager.AddFile(1, file.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, 3);
  InstallerStatusList list;
  manager.CreateAllPasses(list);
  RemoveLeftoversByExtension(Key(root, "").c_str(), "temp", 6);
  EXPECT_FALSE(fs::exists(root + "/Data/fresh.bin.temp"));
  EXPECT_TRUE(fs::exists(root + "/Data/mine.temp"));
}

TEST_F(ConflictRegistry, AWithdrawnOutputKeepsTheOldFile) {
  LayOut(root);
  const Tree before = Snapshot(root);
  ConflictManager& manager = GetConflictManager();
  const std::string replaced = Key(root, "Data/file0.dat");
  const std::string fresh = Key(root, "Data/fresh.dat");
  ASSERT_LT(manager.AddFile(1, replaced.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, 3);
  ASSERT_LT(manager.AddFile(1, fresh.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, 3);
  // Asks about pass 2 while pass 1 still plans to write the file, so that the later check proves
  // the withdrawal also corrects what was already worked out for later passes.
  manager.GetWorkingPath(2, replaced.c_str());
  InstallerStatusList list;
  manager.CreateAllPasses(list);
  // Withdrawn after the placeholders exist, so the commit must neither install an empty file nor
  // leave one behind.
  EXPECT_EQ(manager.WithdrawFile(1, replaced.c_str()).level, InstallerStatus::kOk);
  EXPECT_EQ(manager.WithdrawFile(1, fresh.c_str()).level, InstallerStatus::kOk);
  EXPECT_EQ(std::string(manager.GetWorkingPath(2, replaced.c_str()).c_str()), replaced);
  ASSERT_TRUE(manager.ResolveConflicts(list));
  EXPECT_EQ(Snapshot(root), before);
}

TEST_F(ConflictRegistry, UndoTakesTheBackupOfAnOpenTargetOnly) {
  ConflictManager& manager = GetConflictManager();
  const std::string archive = Key(root, "Data/game.pak");
  ASSERT_LT(manager.AddFile(1, archive.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false).level, 3);
  InstallerStatusList list;
  manager.CreateAllPasses(list);
  std::string working(manager.GetWorkingPath(1, archive.c_str()).c_str());
  // Working paths use backslashes, while the test's own file calls need forward slashes.
  std::replace(working.begin(), working.end(), '\\', '/');
  Put(working + ".writeCacheBackup", "backup");
  Put(root + "/Data/other.writeCacheBackup", "someone else's");
  // The undo learns of the backup from the installer state. It lies beside a working file of this
  // plan, so it goes together with that file.
  GetInstallerState().WriteCacheBackupPath = (working + ".writeCacheBackup").c_str();
  manager.UncreateAllPasses(list);
  EXPECT_FALSE(fs::exists(working + ".writeCacheBackup"));
  EXPECT_FALSE(fs::exists(working));
  // The same setting now points at a file that belongs to none of the manager's working paths, and
  // a second undo must leave it.
  GetInstallerState().WriteCacheBackupPath = (root + "/Data/other.writeCacheBackup").c_str();
  manager.UncreateAllPasses(list);
  EXPECT_TRUE(fs::exists(root + "/Data/other.writeCacheBackup"));
  // TearDown does not reset this field, so the test has to.
  GetInstallerState().WriteCacheBackupPath.clear();
}

// Nothing is created or executed: the lists are drawn from the registered plan and what was found
// on disk.
TEST_F(ConflictRegistry, InstalledObjectLists) {
  LayOut(root);
  const auto plan = MakePlan();
  ConflictManager& manager = GetConflictManager();
  ASSERT_LT(Register(manager, root, plan).level, 3);
  ConflictManager::InfoMap installedFiles, replacedFiles, installedFolders, replacedFolders;
  ConflictManager::KeySet deletedFiles, deletedFolders;
  manager.CollectInstalledObjects(installedFiles, replacedFiles, deletedFiles, installedFolders, replacedFolders, deletedFolders);
  EXPECT_EQ(installedFiles.count(Key(root, "Data/new0.dat").c_str()), 1u);
  EXPECT_EQ(replacedFiles.count(Key(root, "Data/file0.dat").c_str()), 1u);
  EXPECT_EQ(deletedFiles.count(Key(root, "Data/Old/Deep/b.txt").c_str()), 1u);
  EXPECT_EQ(deletedFolders.count(Key(root, "Data/Old/Deep").c_str()), 1u);
  // Swap is a file that the plan turns into a folder, so it appears both as a deleted file and as
  // an installed folder.
  EXPECT_EQ(deletedFiles.count(Key(root, "Swap").c_str()), 1u);
  EXPECT_EQ(installedFolders.count(Key(root, "Swap").c_str()), 1u);
  // Data was there before, so new files inside it do not make it an installed folder.
  EXPECT_EQ(installedFolders.count(Key(root, "Data").c_str()), 0u);
}

// --- random plans against a model ------------------------------------------------------------

// What stands at each path and what this pass wrote, as the registration rules say.
struct Model {
  std::map<std::string, int> now;  // 0 nothing, 1 file, 2 folder
  // Needed for one rule: a pass may not delete a file it has itself written. The test empties it
  // when a pass begins.
  std::set<std::string> writtenThisPass;
  // One copy before each pass and one after the last, so index pass - 1 is the state a pass starts
  // from and index pass the state it leaves.
  std::vector<std::map<std::string, int>> atStart;

  int At(const std::string& path) const {
    auto found = now.find(path);
    return found == now.end() ? 0 : found->second;
  }
  // Nearest first, and without the path itself: a/x/deep gives a/x and then a. The paths are
  // relative, so the walk ends at the empty parent.
  static std::vector<std::string> Ancestors(const std::string& path) {
    std::vector<std::string> result;
    for (fs::path parent = fs::path(path).parent_path(); !parent.empty(); parent = parent.parent_path()) result.push_back(parent.string());
    return result;
  }
  // A missing ancestor is no obstacle, since it will be created; a file in its place is.
  bool AncestorsAllowFolder(const std::string& path) const {
    for (const std::string& ancestor : Ancestors(path)) {
      if (At(ancestor) == 1) return false;
    }
    return true;
  }
  void MakeAncestors(const std::string& path) {
    for (const std::string& ancestor : Ancestors(path)) now[ancestor] = 2;
  }
  // May replace a file but not a folder. The checks come before any change, so a refused call
  // leaves the model as it was, ancestors included.
  bool AddFile(const std::string& path) {
    if (!AncestorsAllowFolder(path) || At(path) == 2) return false;
    MakeAncestors(path);
    now[path] = 1;
    writtenThisPass.insert(path);
    return true;
  }
  // Succeeds on a folder that already exists, and what it contains stays.
  bool AddFolder(const std::string& path) {
    if (!AncestorsAllowFolder(path) || At(path) == 1) return false;
    MakeAncestors(path);
    now[path] = 2;
    return true;
  }
  // Deleting what is not there succeeds and changes nothing. Refused are a folder and a file
  // written earlier in the same pass; one written in an earlier pass may go.
  bool DeleteFile(const std::string& path) {
    if (At(path) == 2 || (At(path) == 1 && writtenThisPass.count(path) != 0)) return false;
    now[path] = 0;
    return true;
  }
};

// Applies the same random steps to the model and the manager and compares the answer to each step,
// the states around each pass and finally the disk. Failures name the seed, which is enough to
// repeat the plan.
TEST_F(ConflictRun, RandomPlansAgreeWithTheModel) {
  // The names nest in one another so that files and folders compete for the same places. Parents
  // stand before their children, which the building of the starting tree relies on.
  const std::vector<std::string> names = {"a", "b", "a/x", "a/y", "b/x", "a/x/deep", "c", "b/x/z"};
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    fs::remove_all(root);
    fs::create_directories(root);
    Model model;
    // A random starting tree.
    for (const std::string& name : names) {
      const int kind = static_cast<int>(random() % 3);
      if (kind == 0 || !model.AncestorsAllowFolder(name)) continue;
      bool parentsPresent = true;
      for (const std::string& ancestor : Model::Ancestors(name)) parentsPresent = parentsPresent && model.At(ancestor) == 2;
      // Stricter than the check above: here a missing parent rules the name out as well, since the
      // starting tree must match the model exactly and Put would otherwise need folders the model
      // does not know.
      if (!parentsPresent) continue;
      if (kind == 1) Put(root + "/" + name, "old " + name);
      if (kind == 2) fs::create_directories(root + "/" + name);
      model.now[name] = kind;
    }
    ConflictManager& manager = GetConflictManager();
    // After the starting tree is on disk, so that nothing remembered from the previous seed is
    // taken for its state.
    manager.Clear();
    std::vector<Planned> plan;
    for (int pass = 1; pass <= 3; ++pass) {
      model.atStart.push_back(model.now);
      model.writtenThisPass.clear();
      for (int step = 0; step < 6; ++step) {
        const std::string& name = names[random() % names.size()];
        const std::string key = Key(root, name);
        const int what = static_cast<int>(random() % 3);
        bool expected = false;
        InstallerStatus status;
        if (what == 0) {
          expected = model.AddFile(name);
          status = manager.AddFile(pass, key.c_str(), DefaultUninstallInfo, ReplaceConflictResolution, false);
          // Only accepted file writes need carrying out by Execute; folders and deletions are left
          // to the manager. The text names the seed and pass, so the check at the end can tell
          // which pass wrote last.
          if (expected) plan.push_back({pass, Step::kAddFile, name, "seed " + std::to_string(seed) + " pass " + std::to_string(pass)});
        } else if (what == 1) {
          expected = model.AddFolder(name);
          status = manager.AddFolder(pass, key.c_str(), DefaultUninstallInfo, ConflictResolution(ConflictResolution::kOverlayFolders),
                                     false, true);
        } else {
          expected = model.DeleteFile(name);
          status = manager.DeleteFile(pass, key.c_str());
        }
        // Stops at the first disagreement, because from there on the model and the manager hold
        // different states and later mismatches would mean little.
        ASSERT_EQ(status.level < InstallerStatus::kError, expected)
            << "seed " << seed << " pass " << pass << " op " << what << " " << name << ": " << status.text;
      }
    }
    model.atStart.push_back(model.now);
    for (int pass = 1; pass <= 3; ++pass) {
      for (const std::string& name : names) {
        const auto& start = model.atStart[pass - 1];
        const auto& end = model.atStart[pass];
        const int before = start.count(name) ? start.at(name) : 0;
        const int after = end.count(name) ? end.at(name) : 0;
        const std::string key = Key(root, name);
        EXPECT_EQ(manager.GetObjectTypeAtPass(pass, key.c_str()), before) << "seed " << seed << " " << name << " pass " << pass;
        EXPECT_EQ(manager.GetObjectTypeAfterPass(pass, key.c_str()), after) << "seed " << seed << " " << name << " pass " << pass;
      }
    }
    // The plan carried out: the disk ends as the model's last pass.
    InstallerStatusList list;
    manager.CreateAllPasses(list);
    for (int pass = 1; pass <= 3; ++pass) ASSERT_TRUE(Execute(manager, root, plan, pass)) << "seed " << seed;
    ASSERT_TRUE(manager.ResolveConflicts(list)) << "seed " << seed;
    const Tree actual = Snapshot(root);
    std::map<std::string, std::string> lastWrite;
    // The plan is in pass order, so a later write replaces an earlier one. A file written in
    // passes 1 and 3 must end with the text of pass 3.
    for (const Planned& item : plan) lastWrite[item.path] = item.data;
    for (const std::string& name : names) {
      const int kind = model.At(name);
      auto found = actual.find(name);
      if (kind == 0) {
        EXPECT_TRUE(found == actual.end()) << "seed " << seed << " " << name;
      } else {
        ASSERT_TRUE(found != actual.end()) << "seed " << seed << " " << name;
        // A file without a recorded write must be the one from the starting tree, with its old
        // text.
        const std::string wanted = kind == 2 ? "<dir>" : lastWrite.count(name) ? lastWrite[name] : "old " + name;
        EXPECT_EQ(found->second, wanted) << "seed " << seed << " " << name;
      }
    }
    // The loop above looks only at the known names; comparing the sizes also catches leftovers
    // such as temporary files.
    EXPECT_EQ(actual.size(), static_cast<size_t>(std::count_if(model.now.begin(), model.now.end(),
                                                               [](const auto& item) { return item.second != 0; })))
        << "seed " << seed;
  }
}

}  // namespace
