// The execute pass of a streamed archive: the archive's store is reserved at its final length and
// listed with the streaming layer, so whatever is not written here is fetched when something reads
// it; then every file that a local source can give is made by a work order and written where the
// archive's tables place its stored data.
#include <cstring>

#include "ConflictManager/ConflictManager.h"
#include "Operations/InterleavedMD5List.h"
#include "PatchConverter.h"
#include "RandomAccessVKRTarget.h"
#include "Quorvane/Streaming/MakeAbsolutePath.h"
#include "Quorvane/Streaming/ManifestDatabase.h"
#include "Quorvane/Streaming/Streaming.h"
#include "Quorvane/Streaming/StreamingLayer.h"
#include "Quorvane/Sys/Debug.h"
#include "Quorvane/Sys/File.h"
#include "Quorvane/Sys/Inode.h"
#include "Quorvane/Sys/Memory.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/Thread.h"
#include "Quorvane/Sys/Time.h"
#include "Quorvane/Vakra/ArchiveOpenFlags.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Quorvane/Vakra/ZFileTableState.h"
#include "Repack/OpenRepackTarget.h"
#include "Repack/StreamedArchive.h"
#include "Repack/VKREnumerator.h"
#include "Repack/VKRFile.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/InstallerJobController.h"
#include "ScriptModel/InstallerServices.h"
#include "ScriptModel/JobWaits.h"
#include "ScriptModel/LocalizedText.h"
#include "ScriptModel/TextUtilities.h"
#include "WorkOrders.h"

namespace {

using Text = Quorvane::STL::String;
namespace Manifests = Quorvane::Streaming::Manifests;

constexpr uint32_t kReserveBuffer = 10485760;
constexpr uint32_t kEnumerateEveryFile = 19;
// An older archive at the streamed archive's place, read as a local source below every archive
// of the script.
constexpr int32_t kOldArchivePriority = 1;
constexpr uint32_t kStoreReleaseWaitMs = 10000;

bool IsCancelRequested() { return GetInstallerServices().IsCancelRequested(); }

void Merge(InstallerStatus& running, const InstallerStatus& next) {
  if (next.level >= running.level) running.Assign(next);
}

InstallerStatus Failed(const Text& text) {
  return InstallerStatus(InstallerStatus::kError, text, Action(Action::kFileError, ""));
}

InstallerStatus CouldNotOpen(const Text& path) {
  return Failed(FormatLocalizedText("{CouldntOpenFile%s} (OpenRepackTarget::Execute)", ToForwardSlashes(path).c_str()));
}

bool IsZero(const uint8_t digest[16]) {
  for (int i = 0; i < 16; ++i) {
    if (digest[i] != 0) return false;
  }
  return true;
}

// The MD5 list of a container: its file name without extension, then "-md5.lst".
Text MD5ListName(const Text& container) {
  const size_t cut = container.find_last_of("/\\");
  Text name = container.substr(cut == Text::npos ? 0 : cut + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != Text::npos) name.resize(dot);
  name += "-md5.lst";
  if (name.size() > 1023) name.resize(1023);
  return name;
}

// Lists the store under its own path with the container's file item, so that reading it fetches
// what it lacks.
bool RegisterStore(const Text& containerKey, const Text& path) {
  Manifests::ManifestDatabase* database = Manifests::GetManifestDatabase();
  Manifests::FileItem item;
  if (!database->CopyFileItem(containerKey, &item)) return false;
  const Text key = Quorvane::Inode::GetCanonicalPath(path);
  const Text absolute = Quorvane::Streaming::MakeAbsolutePath(path.c_str());
  if (key.empty() || absolute.empty()) return false;
  item.name = path;
  item.absolutePath = absolute;
  database->AddFileItem(key, item);
  return true;
}

// A transfer that read the store may hold it a moment longer, and writes what it fetched when it
// lets go: the undo of a failed run would see its file come back.
void WaitForStoreRelease(const Text& path) {
  const uint32_t start = Quorvane::Time::GetMonotonicMilliseconds();
  while (Quorvane::Streaming::IsStreamedPath(path.c_str()) &&
         Quorvane::Time::GetMonotonicMilliseconds() - start < kStoreReleaseWaitMs) {
    Quorvane::Thread::Sleep(5);
  }
}

// On a failed return, once the archives are closed, waits until no transfer holds the store; the
// undo of the run deletes it, and its resume name goes with it.
struct StoreRelease {
  const InstallerStatus& status;
  Text path;
  Text* resumeName = nullptr;
  ~StoreRelease() {
    if (status.level <= InstallerStatus::kWarning) return;
    if (!path.empty()) WaitForStoreRelease(path);
    if (resumeName != nullptr) {
      StreamedArchive::DropResumeName(resumeName->c_str());
      resumeName->clear();
    }
  }
};

// Closes what it holds on every return.
struct OpenArchives {
  Quorvane::Vakra::Archive* streamed = nullptr;
  Quorvane::Vakra::Archive* old = nullptr;
  void CloseStreamed() {
    if (streamed != nullptr) ZFileCloseArchive(streamed);
    streamed = nullptr;
  }
  ~OpenArchives() {
    CloseStreamed();
    if (old != nullptr) ZFileCloseArchive(old);
  }
};

// The archive that an older store at the place may still serve as: only a finished archive, never
// a partial store whose missing blocks read as zeros.
Quorvane::Vakra::Archive* OpenOldArchive(const Text& path) {
  if (StreamedArchive::HasPartialStoreTrailer(path.c_str())) return nullptr;
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileOpenArchive(path.c_str(), kOldArchivePriority, 0, &archive)) return nullptr;
  return archive;
}

}  // namespace

bool OpenRepackTarget::ReserveStreamedArchive(const char* path, uint64_t size) {
  const uint64_t length = StreamedArchive::ReservedLength(size);
  StreamedArchive::Listing listing;
  listing.found = true;
  listing.size = size;
  Quorvane::File::StreamRecord* file = nullptr;
  // Read access too: a store already there is told by its trailer.
  if (!Quorvane::File::Open(path, Quorvane::File::OpenRead | Quorvane::File::OpenWrite | Quorvane::File::OpenMustExist,
                            &file)) {
    return false;
  }
  bool ok = true;
  // A store that holds blocks of this very file already keeps them: they were checked when they
  // were fetched or written.
  const bool resumed = StreamedArchive::HoldsStoreOfLength(file, size, length);
  if (!resumed && length > 0) {
    void* zeros = Quorvane::Memory::Allocate(kReserveBuffer, 1, __FILE__, __LINE__, "Streamed archive reservation");
    for (uint64_t offset = 0; offset < length;) {
      if (IsCancelRequested()) break;
      const uint64_t rest = length - offset;
      const uint32_t count = rest < kReserveBuffer ? static_cast<uint32_t>(rest) : kReserveBuffer;
      if (!Quorvane::File::WriteAtCount(file, zeros, static_cast<int64_t>(offset), count, 0)) {
        ok = false;
        break;
      }
      offset += count;
    }
    Quorvane::Memory::Free(zeros);
  }
  if (!Quorvane::File::Close(file)) ok = false;
  return ok;
}

InstallerStatus OpenRepackTarget::ExecuteStreamedArchive(InstallerStatus status) {
  if (status.level >= InstallerStatus::kError) return status;
  InstallerJobController& state = GetInstallerState();
  Quorvane::Streaming::StreamingWritesAllowed = true;

  char joined[1025] = "";
  Quorvane::String::JoinPath(joined, sizeof joined, state.CurrentTargetPath.c_str(), container_.c_str());
  const Text place = ToForwardSlashes(joined);
  const bool existed = Quorvane::File::Exists(place.c_str()) != 0;
  const bool updateLayout = GetConditions().IsSet("Install-UpdateLayout");

  streamedListing_ = StreamedArchive::FindListing(container_.c_str());
  if (!streamedListing_.found) {
    status.Assign(InstallerStatus::Error(FormatText("Unable to find streaming info for \"%s\". (OpenRepackTarget::Execute)",
                                                    ToForwardSlashes(container_).c_str())));
    return status;
  }
  const StreamedArchive::Store found = StreamedArchive::Inspect(place.c_str(), streamedListing_);
  const bool inPlace = !updateLayout && StreamedArchive::KeptInPlace(found);
  Text local = place;
  streamedWorkingPath_.clear();
  OpenArchives archives;
  StreamedArchive::DropResumeName(resumeName_.c_str());
  resumeName_ = StreamedArchive::ResumeName(place.c_str());
  // Declared after the archives: its end comes once they are closed.
  StoreRelease release{status, Text(), &resumeName_};
  if (inPlace) {
    // The store in place is the one to go on with; a resume name left beside it is stale.
    StreamedArchive::DropResumeName(resumeName_.c_str());
    resumeName_.clear();
  } else {
    // Anything else at the place is replaced only through the conflict manager's plan: the store is
    // made under the working path, and an older archive there stays until the commit.
    local = ToForwardSlashes(GetConflictManager().GetWorkingPath(state.CurrentPassIndex, joined));
    if (local != place) {
      streamedWorkingPath_ = local;
      Text interrupted = StreamedArchive::FindInterruptedStore(place.c_str(), local.c_str(), streamedListing_);
      if (interrupted.empty() && !resumeName_.empty() &&
          StreamedArchive::Inspect(resumeName_.c_str(), streamedListing_) == StreamedArchive::Store::kPartial) {
        interrupted = resumeName_;
      }
      // The placeholder gives way to the store of an interrupted run, so none of its blocks is
      // fetched again; should the move fail, the placeholder comes back empty.
      if (!interrupted.empty() && Quorvane::File::Delete(local.c_str()) &&
          !Quorvane::File::Move(interrupted.c_str(), local.c_str())) {
        Quorvane::File::TouchFile(local.c_str(), Quorvane::File::OpenWrite | Quorvane::File::OpenCreateNew);
      }
      if (existed) archives.old = OpenOldArchive(place);
    }
  }

  if (!ReserveStreamedArchive(local.c_str(), streamedListing_.size)) {
    status.Assign(CouldNotOpen(local));
    return status;
  }
  // Only a store under the working path needs a second name to outlive the undo of a kill.
  if (streamedWorkingPath_.empty() || !StreamedArchive::KeepForResume(local.c_str(), resumeName_.c_str())) {
    resumeName_.clear();
  }
  if (auto* target = dynamic_cast<RandomAccessVKRTarget*>(GetCurrentRepackTarget())) target->SetResumeName(resumeName_);
  if (IsCancelRequested()) {
    status.Assign(InstallerStatus(InstallerStatus::kCancel, FormatLocalizedText("{InstallCanceled}")));
    return status;
  }
  if (!RegisterStore(StreamedArchive::ContainerKey(container_.c_str()), local)) {
    status.Assign(CouldNotOpen(local));
    return status;
  }
  release.path = local;
  // Tables that cannot be read (a listing of the wrong size, a server that sends wrong bytes) would
  // leave an archive that looks empty and plans nothing.
  if (!ZFileOpenArchive(local.c_str(), 0, Quorvane::Vakra::ArchiveOpenFlag::kLoadTablesAtOpen, &archives.streamed)) {
    archives.streamed = nullptr;
  }
  if (archives.streamed == nullptr || !ZFileQueryTablesReadable(archives.streamed)) {
    status.Assign(CouldNotOpen(local));
    return status;
  }
  Merge(status, LoadInterleavedMD5List(GetInterleavedMD5List(), archives.streamed, MD5ListName(container_).c_str()));
  if (status.level > InstallerStatus::kWarning) return status;

  if (updateLayout || !existed) {
    Quorvane::File::FileInfo info{};
    if (!Quorvane::File::GetFileInfo(local.c_str(), &info) || info.size < 0) {
      status.Assign(Failed(FormatLocalizedText("{Error%dGettingSizeOf%s} (OpenRepackTarget::Execute)",
                                               static_cast<int>(Quorvane::Debug::GetLastError()),
                                               ToForwardSlashes(local).c_str())));
      return status;
    }
    state.ConsumedDiskSpace += static_cast<uint64_t>(info.size);
  }
  AppendToInstallLog(" ");
  AppendToInstallLog(FormatText("Installing streamvkr %s", container_.c_str()).c_str());

  StreamPlan plan;
  plannedStoredBytes_ = 0;
  oldArchive_ = archives.old;
  Merge(status, PlanStreamedArchive(archives.streamed, plan));
  oldArchive_ = nullptr;
  archives.CloseStreamed();
  if (status.level > InstallerStatus::kWarning || IsCancelRequested()) return status;

  AppendToInstallLog(FormatText("Total compressed size of installed files = %llu",
                                    static_cast<unsigned long long>(plannedStoredBytes_))
                             .c_str());
  AppendToInstallLog(" ");
  Merge(status, RunStreamPlan(plan));
  // The launched copies read from the older archive in place; it may close only once they are done.
  if (archives.old != nullptr) Merge(status, WaitForJobs(false));
  return status;
}

InstallerStatus OpenRepackTarget::PlanStreamedArchive(Quorvane::Vakra::Archive* archive, StreamPlan& plan) {
  InstallerStatus status;
  VKREnumerator enumerator;
  if (enumerator.Open(archive, "", kEnumerateEveryFile).level >= InstallerStatus::kWarning) return status;
  int64_t index = -1;
  for (;;) {
    if (IsCancelRequested()) break;
    Text name;
    Merge(status, enumerator.Next(name));
    if (status.level > InstallerStatus::kWarning || name.empty()) break;
    ++index;
    if (index < static_cast<int64_t>(rangeFirst_)) continue;
    if (index > static_cast<int64_t>(rangeLast_)) break;
    VKRFile file;
    Merge(status, file.OpenFromArchive(name.c_str(), archive));
    if (status.level <= InstallerStatus::kMessage && file.IsOpen()) {
      Merge(status, PlanStreamedFile(archive, file.GetHandle(), name.c_str(), plan));
    }
    file.Close();
    if (status.level > InstallerStatus::kWarning) break;
  }
  enumerator.Close();
  return status;
}

InstallerStatus OpenRepackTarget::PlanStreamedFile(Quorvane::Vakra::Archive* archive, System_Vakra::FileHandle* file,
                                                   const char* name, StreamPlan& plan) {
  // Present, or already being fetched.
  const int32_t local = ZFileQueryFileLocal(file, 0);
  if (local == 1 || local == 2 || IsCancelRequested()) return InstallerStatus();

  InstallerJobController& state = GetInstallerState();
  const InstallerJobController::ArchiveList search = state.GetSearchArchives(0);
  StreamPlanEntry entry;
  if (!ZFileGetFileMD5(file, entry.digest)) return InstallerStatus();
  const Text& base = state.CurrentBasePath;
  Quorvane::Vakra::Archive* foundIn = nullptr;
  const auto locate = [&](Quorvane::Vakra::Archive* in, const Text& inName, const uint8_t* digest) {
    Quorvane::Vakra::Archive* holder = nullptr;
    if (in == nullptr || ZFileLocateFile(in, (base + inName).c_str(), digest, 0, &holder) == 0) return false;
    foundIn = holder != nullptr ? holder : in;
    return true;
  };
  const auto setInput = [&entry](int32_t i, const Text& inputName, int32_t channel, const uint8_t* digest) {
    entry.inputNames[i] = inputName;
    entry.inputChannels[i] = channel;
    std::memcpy(entry.inputDigests[i], digest, 16);
    entry.inputCount = i + 1;
  };

  MD5Digest target{};
  std::memcpy(target.data(), entry.digest, 16);
  InstallerPatchRecord record;
  if (FindPatchRecord(state.GetInstallerPatchList(), target, &record)) {
    if (IsZero(record.sourceDigest.data())) {
      for (size_t i = search.size(); i-- > 0 && entry.workOrder == nullptr;) {
        if (search[i].mark != ArchiveEntry::kPatchMark) continue;
        if (!locate(search[i].archive, record.patchName, record.patchDigest.data())) continue;
        setInput(0, base + record.patchName, 0, record.patchDigest.data());
        entry.workOrder = WorkOrders::BuildCopyPatchWorkOrder;
        entry.sourceArchive = foundIn;
      }
    }
    // The older version: an archive of the script, else the archive the new one replaces.
    for (size_t i = search.size() + 1; i-- > 0 && entry.workOrder == nullptr;) {
      Quorvane::Vakra::Archive* candidate = i == search.size() ? nullptr : search[i].archive;
      if (i < search.size() && search[i].mark == ArchiveEntry::kPatchMark) continue;
      if (i == search.size()) candidate = oldArchive_;
      if (!locate(candidate, record.sourceName, record.sourceDigest.data())) continue;
      setInput(0, base + record.sourceName, 1, record.sourceDigest.data());
      setInput(1, record.patchName, 0, record.patchDigest.data());
      entry.workOrder = WorkOrders::BuildPatchWorkOrder;
      entry.sourceArchive = foundIn;
    }
  }
  if (entry.workOrder == nullptr && ZFileLocateFile(nullptr, (base + name).c_str(), entry.digest, 0, &foundIn) != 0 &&
      foundIn != nullptr && foundIn != archive) {
    setInput(0, base + name, 0, entry.digest);
    entry.workOrder = WorkOrders::BuildVakraCopyWorkOrder;
    entry.sourceArchive = foundIn;
  }
  if (entry.workOrder == nullptr) return InstallerStatus();

  entry.name = name;
  entry.dataOffset = static_cast<int64_t>(ZFileGetStoredOffset(file));
  entry.size = static_cast<int64_t>(ZFileGetFileSize(file));
  entry.storedSize = static_cast<int64_t>(ZFileGetStoredSize(file));
  plannedStoredBytes_ += static_cast<uint64_t>(entry.storedSize);
  plan.push_back(std::move(entry));
  return InstallerStatus();
}

InstallerStatus OpenRepackTarget::RunStreamPlan(StreamPlan& plan) {
  InstallerStatus status;
  RepackTarget* target = GetCurrentRepackTarget();
  for (const StreamPlanEntry& entry : plan) {
    if (IsCancelRequested()) break;
    for (int32_t i = 0; i < kRepackInputCount; ++i) {
      const bool given = i < entry.inputCount;
      inputNames_[i] = given ? entry.inputNames[i] : Text();
      inputChannels_[i] = given ? entry.inputChannels[i] : 0;
      if (given) {
        std::memcpy(inputDigests_[i], entry.inputDigests[i], 16);
      } else {
        std::memset(inputDigests_[i], 0, 16);
      }
    }
    outputName_ = entry.name;
    const float whole = static_cast<float>(size_);
    const float planned = static_cast<float>(plannedStoredBytes_);
    const float stored = static_cast<float>(static_cast<uint32_t>(entry.storedSize));
    const float duration = target != nullptr ? target->GetDurationFactor() : 1.0f;
    float weight = 0;
    if (whole > 0 && planned > 0) weight = (whole / planned) * ((stored * 1.5f * duration) / (whole * 9.0f)) * DurationWeight;

    const RepackInputs inputs{inputNames_, inputChannels_, inputDigests_};
    RepackOutput output;
    output.expectedStoredSize = static_cast<uint32_t>(entry.storedSize);
    output.target = target;
    output.name = &outputName_;
    output.options = &options_;
    RepackSizing sizing;
    sizing.size = static_cast<uint32_t>(entry.size);
    sizing.sizeIsApproximate = sizeIsApproximate_;
    sizing.weight = weight;
    sizing.dataOffset = entry.dataOffset;
    sizing.sourceArchive = entry.sourceArchive;
    status.Assign(LaunchWorkOrder(entry.workOrder, inputs, output, sizing));
    if (status.level > InstallerStatus::kWarning) break;
  }
  return status;
}

InstallerStatus OpenRepackTarget::LaunchWorkOrder(WorkOrderBuilder builder, const RepackInputs& inputs,
                                                  const RepackOutput& output, const RepackSizing& sizing) {
  InstallerJobController& controller = GetInstallerState();
  const char* name = output.name != nullptr ? output.name->c_str() : "";
  const uint32_t creationFlags = output.target != nullptr ? output.target->ShouldCompress(name, 1) : 1;
  InstallerStatus status = builder(sizing.sourceArchive, creationFlags, controller, inputs, output, sizing);
  if (status.level <= InstallerStatus::kWarning && controller.IsBacklogHigh()) Merge(status, WaitForJobs(true));
  return status;
}

InstallerStatus OpenRepackTarget::Postflight() {
  InstallerStatus status = InternalExecute();
  if (type_ != kStreamVKR || streamedWorkingPath_.empty() || status.level >= InstallerStatus::kError) return status;
  // The commit moved the store into place: readers of the archive's own path fetch what it lacks.
  char joined[1025] = "";
  Quorvane::String::JoinPath(joined, sizeof joined, GetInstallerState().CurrentTargetPath.c_str(), container_.c_str());
  const Text place = ToForwardSlashes(joined);
  // A second store on the same file would not see the blocks the first one still has to record.
  WaitForStoreRelease(streamedWorkingPath_);
  if (StreamedArchive::KeptInPlace(StreamedArchive::Inspect(place.c_str(), streamedListing_))) {
    RegisterStore(StreamedArchive::ContainerKey(container_.c_str()), place);
  }
  // The store is in place now, where a later run finds it.
  StreamedArchive::DropResumeName(resumeName_.c_str());
  resumeName_.clear();
  streamedWorkingPath_.clear();
  return status;
}
