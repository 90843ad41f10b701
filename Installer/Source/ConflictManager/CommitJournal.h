// The commit's record on disk, so that a run killed during its commit can be finished or undone
// by the next run. Written once and then only appended to, so a kill while it is written never
// loses what it held. Lines of tab-separated fields, each ended by a line feed; only whole lines
// count:
//   "QVCOMMIT 1"          header
//   "R" path              a location root of the run that wrote it; recovery acts only in
//                         the folders its caller gives, never through a link
//   "P" path              a placeholder the manager created (contents before their folder)
//   "M" from to           a move of the commit, in the order they are made
//   "E"                   the plan is complete; moves start only after it is on disk
//   "U"                   every move made was put back: only the placeholders remain to go
//   "D" path              an old object to delete once every move is made
//   "K" path              a file written as "<path>.commit" that takes the path's place once the
//                         install is committed (the registry's files, the install log)
//   "X" path              a file to delete once the install is committed
//   "C"                   every move is made and whatever the commit was held open for is
//                         done: the install is committed. Without it the next run undoes the moves.
#pragma once

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"

class CommitJournal {
 public:
  // An empty path keeps no journal: every call then succeeds and does nothing.
  explicit CommitJournal(const Quorvane::STL::String& path) : path_(path) {}

  void AddRoot(const Quorvane::STL::String& path);
  void AddPlaceholder(const Quorvane::STL::String& path);
  void AddMove(const Quorvane::STL::String& from, const Quorvane::STL::String& to);
  void AddRemoval(const Quorvane::STL::String& path);
  // The header, roots and placeholders, flushed to disk: written before the placeholders are
  // made, so a run killed before its commit has them removed by the next one.
  bool WritePlaceholders();
  // The moves and "E" (with the roots and placeholders not yet on disk), flushed to disk.
  bool WritePlan();
  // "U", flushed to disk.
  bool WriteUndone();
  // "K" and "X" lines, flushed to disk before the staged files are written.
  bool WriteStaged(const Quorvane::STL::Vector<Quorvane::STL::String>& replaced,
                   const Quorvane::STL::Vector<Quorvane::STL::String>& removed);
  // The removals and "C", flushed to disk.
  bool WriteCommitted();
  bool Remove();

  // False when there is no journal at the path. A journal that is empty, or whose plan was cut
  // before its "E" line, stands for a commit that moved nothing: it is removed, with whatever
  // placeholders it names. Every path must be absolute, of plain names only, and strictly inside
  // one of the folders; otherwise the journal is refused whole and nothing is moved or deleted.
  // A location root's own staging and trash names beside it ("<root>.temp", "<root>.Trash", with
  // or without a random part) count as inside it, and so does the root itself as the end of a move.
  enum class Outcome { kNone, kFinished, kUndone, kKept };
  static bool Recover(const char* path, const Quorvane::STL::Vector<Quorvane::STL::String>& folders,
                      InstallerStatusList& list, Outcome* outcome = nullptr);
  // Puts each staged "<path>.commit" in its path's place, beneath the folder; true when none is left.
  static bool ApplyStaged(const Quorvane::STL::String& folder, const Quorvane::STL::String& path);

 private:
  bool WriteText(const Quorvane::STL::String& text, bool append);

  Quorvane::STL::String path_;
  Quorvane::STL::String roots_;
  Quorvane::STL::String placeholders_;
  Quorvane::STL::String plan_;
  Quorvane::STL::String removals_;
  bool storable_ = true;
  // Whether the header is on disk: what follows is appended.
  bool started_ = false;
};
