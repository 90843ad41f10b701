/*
 * Builds the job chain for one repack operation and submits it to the controller. Each builder
 * keeps a Frame that owns the job list, the index of the last job appended and the status held so
 * far. A step appends one job, links it to the job before it and folds its status into the frame.
 * Once that status is worse than a message, the remaining steps are skipped and Submit returns it.
 * Three builders share BuildDecodingOrder and differ in the conversion they ask for; the archive
 * copy builder moves stored bytes unchanged when it can and falls back to the passthrough order
 * otherwise.
 */
#include "WorkOrders.h"

#include <cstring>

#include "BlockEntryJob.h"
#include "CompressJob.h"
#include "DecompressJob.h"
#include "ManagedBuffer.h"
#include "OggVorbisToWavJob.h"
#include "PatchJob.h"
#include "PatchJobParams.h"
#include "Quorvane/Sys/Log.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Sys/System.h"
#include "Quorvane/Vakra/ZFile.h"
#include "ReadJob.h"
#include "Repack/RepackTarget.h"
#include "Repack/VKRFile.h"
#include "RepackTargetData.h"
#include "ScriptModel/LocalizedText.h"
#include "WriteJob.h"

namespace WorkOrders {

namespace {

using Quorvane::Jobs::RefPtr;
using Text = Quorvane::STL::String;

// Passed when OpenInput0 opens input 0; AddDecompressJob passes 0 in the same place for its own
// handle.
constexpr uint32_t kOpenStoredBytes = 1024;

// The detail goes to the error log alone; the status carries the general localized text, so
// callers need not word a message of their own.
InstallerStatus InstallFailed(const char* logText) {
  Quorvane::Log::Printf(0, JobErrorsLogPath(), "%s", logText);
  return InstallerStatus::Error(FormatLocalizedText("{InstallFailed} {ContactTechSupport}"));
}

// Appends the job and, when it takes the previous job's output, links it.
InstallerStatus Append(JobList& list, Quorvane::Jobs::Job* job, int32_t linkSlot, int32_t& previous) {
  const int32_t index = list.AddJob(RefPtr<Quorvane::Jobs::Job>(job));
  // The old index is saved before it is overwritten. With previous at 2 and a new job at index 3,
  // job 2 is connected to job 3 at linkSlot, and the next step finds 3 in previous. A linkSlot of
  // -1 adds the job without a link.
  const int32_t producer = previous;
  previous = index;
  if (linkSlot >= 0 && !list.Connect(producer, index, linkSlot)) return InstallFailed("Failed to connect jobs");
  return InstallerStatus();
}

// The running frame of a builder: steps run while nothing worse than a message was met.
class Frame {
 public:
  // Relies on the order of the levels: anything above kMessage, a warning included, stops the
  // chain.
  bool Going() const { return held_.level <= InstallerStatus::kMessage; }
  void Step(const InstallerStatus& status) {
    // A status of equal level replaces the held one, so the latest of the same level is kept; a
    // milder one never hides a worse one.
    if (status.level >= held_.level) held_.Assign(status);
  }
  // Replaces the held status whatever its level, so it suits the first status of a frame and would
  // lose an earlier failure if used later.
  void Set(const InstallerStatus& status) { held_.Assign(status); }
  const InstallerStatus& Held() const { return held_; }

  // Callers can return this directly: it gives the failure of an earlier step, the failure to
  // submit, or the held status when the list was accepted.
  InstallerStatus Submit(InstallerJobController& controller) {
    if (!Going()) return held_;
    if (!list_->Submit(&controller)) Step(InstallFailed("Failed to assign work order"));
    return held_;
  }

  Frame() { JobList::Create(&list_); }
  ~Frame() { JobList::Destroy(&list_); }
  // A copy would own the same list, and both destructors would destroy it.
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  JobList& List() { return *list_; }
  // Index of the job whose output the next step takes; -1 until the first job is added. The steps
  // get it by reference and move it on.
  int32_t previous = -1;

 private:
  JobList* list_ = nullptr;
  InstallerStatus held_;
};

// Input 0 for its stored bytes.
RefPtr<HZFileJobData> OpenInput0(Frame& frame, Quorvane::Vakra::Archive* archive, const RepackInputs& inputs) {
  // The handle is stored straight into the shared job data, so the read job and the block entry
  // job work on the same open file as the checks made here.
  RefPtr<HZFileJobData> file(new HZFileJobData());
  frame.Set(VKRFile::OpenFileHandle(inputs.paths[0].c_str(), inputs.md5s[0], archive, kOpenStoredBytes, &file->handle));
  return file;
}

// No handle counts as size 0 with a default status, not as a failure.
InstallerStatus InputSize(System_Vakra::FileHandle* handle, uint32_t& size) {
  size = 0;
  if (handle == nullptr) return InstallerStatus();
  return VKRFile::GetFileSize(handle, size);
}

// The handle in file is only asked whether the input is compressed. The decompress job opens input
// 0 again by path and takes the previous job's output in slot 1.
void AddDecodingIfCompressed(Frame& frame, HZFileJobData* file, const RepackInputs& inputs,
                             Quorvane::Vakra::Archive* archive, uint32_t line) {
  if (frame.Going() && file->handle != nullptr && ZFileIsCompressed(file->handle)) {
    frame.Step(AddDecompressJob(frame.List(), inputs.paths[0].c_str(), inputs.md5s[0], archive, 1, frame.previous, line));
  }
}

// A missing name or options string is passed on as empty. The write takes the previous job's
// output in slot 1, whichever job that turned out to be.
void AddWrite(Frame& frame, const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) {
  if (!frame.Going()) return;
  frame.Step(AddWriteJob(frame.List(), output.name ? output.name->c_str() : "", inputs.paths[0].c_str(), output.target,
                         output.options ? output.options->c_str() : "", sizing.weight, 1, frame.previous, sizing.line,
                         sizing.dataOffset, output.expectedStoredSize));
}

}  // namespace

const char* JobErrorsLogPath() {
  // Worked out once, on the first call, and kept in a static, so the returned pointer stays valid
  // between calls. Each join writes to a buffer of its own and never reads the one it fills.
  static const Text path = [] {
    char shared[1025] = "";
    Quorvane::System::GetSharedDataFolder(shared, sizeof shared);
    char joined[1025] = "";
    Quorvane::String::JoinPath(joined, sizeof joined, shared, "Quorvane");
    char folder[1025] = "";
    Quorvane::String::JoinPath(folder, sizeof folder, joined, "InstallerErrors");
    char file[1025] = "";
    Quorvane::String::JoinPath(file, sizeof file, folder, "InstallerErrors.log");
    return Text(file);
  }();
  return path.c_str();
}

InstallerStatus AddReadJob(JobList& list, HZFileJobData* file, int32_t& previous, uint32_t line) {
  auto* job = new ReadJob(line);
  job->SetInput(0, RefPtr<HZFileJobData>(file));
  // The first job of a chain has no producer, hence -1 for the link.
  return Append(list, job, -1, previous);
}

InstallerStatus AddDecompressJob(JobList& list, const char* path, const uint8_t* md5, Quorvane::Vakra::Archive* archive,
                                 int32_t slot, int32_t& previous, uint32_t line) {
  // The job gets a handle of its own, apart from the one the read job uses.
  System_Vakra::FileHandle* handle = nullptr;
  InstallerStatus opened = VKRFile::OpenDetachedHandle(path, md5, archive, 0, &handle);
  if (opened.level >= InstallerStatus::kWarning) {
    // A warning can come with an open handle. No job holds it yet, so it has to be closed here.
    if (handle != nullptr) ZFileCloseFile(handle);
    return opened;
  }
  auto* job = new DecompressJob(line);
  // From here on the handle is held by the job data and is no longer closed in this function.
  job->SetInput(0, RefPtr<HZFileJobData>(new HZFileJobData(handle)));
  return Append(list, job, slot, previous);
}

InstallerStatus AddOggVorbisToWavJob(JobList& list, int32_t slot, int32_t& previous, uint32_t line) {
  return Append(list, new OggVorbisToWavJob(line), slot, previous);
}

InstallerStatus AddCopyPatchJob(JobList& list, int32_t& previous, const char* inputPath, uint32_t line) {
  auto* job = new PatchJob(line);
  // Slots 0 and 2 are filled here; slot 1 is left for the output of the previous job, linked
  // below.
  job->SetInput(0, RefPtr<InstallerBuffer>(new InstallerBuffer(0)));
  job->SetInput(2, RefPtr<PatchJobParams>(new PatchJobParams(inputPath)));
  return Append(list, job, 1, previous);
}

InstallerStatus AddCompressJob(JobList& list, RepackTarget* target, uint32_t sizeHint, uint32_t creationFlags,
                               int32_t slot, int32_t& previous, uint32_t line) {
  // A target that is no archive needs no encoding. Nothing is added and previous stays as it was,
  // so the write links to the job before: with read at 0 and decompress at 1, the write takes its
  // bytes from 1.
  if (target == nullptr || !target->IsArchive()) return InstallerStatus();
  System_Vakra::FileHandle* compressor = nullptr;
  InstallerStatus opened = target->OpenCompressor(sizeHint, creationFlags, &compressor);
  if (opened.level >= InstallerStatus::kWarning) {
    if (compressor != nullptr) ZFileCloseFile(compressor);
    return opened;
  }
  auto* job = new CompressJob(line);
  job->SetInput(0, RefPtr<HZFileJobData>(new HZFileJobData(compressor)));
  return Append(list, job, slot, previous);
}

InstallerStatus AddBlockEntryJob(JobList& list, HZFileJobData* file, int32_t slot, int32_t& previous, uint32_t line) {
  auto* job = new BlockEntryJob(line);
  job->SetInput(0, RefPtr<HZFileJobData>(file));
  return Append(list, job, slot, previous);
}

InstallerStatus AddWriteJob(JobList& list, const char* outputName, const char* inputName, RepackTarget* target,
                            const char* options, float weight, int32_t slot, int32_t& previous, uint32_t line,
                            int64_t dataOffset, uint32_t expectedStoredSize) {
  // The 64-bit offset travels as two halves that WriteJob::DataOffset joins again. 0x100000010
  // becomes low 0x10 and high 1; -1 becomes low 0xFFFFFFFF and high -1, so the sign survives in
  // the high half.
  auto* job = new WriteJob(outputName, inputName, options, line, weight, static_cast<uint32_t>(dataOffset),
                           static_cast<int32_t>(dataOffset >> 32), expectedStoredSize);
  job->SetInput(0, RefPtr<RepackTargetData>(new RepackTargetData(target)));
  // Until its write has finished the output counts as lost to the target.
  if (target != nullptr) target->NoteOutputSubmitted(outputName);
  return Append(list, job, slot, previous);
}

namespace {

// The orders that decode their input: read, decode when compressed, the conversion of the kind,
// encode for an archive target, write.
enum class Conversion { kNone, kOggToWav, kCarriedFile };

InstallerStatus BuildDecodingOrder(Conversion conversion, Quorvane::Vakra::Archive* sourceArchive,
                                   uint32_t creationFlags, InstallerJobController& controller,
                                   const RepackInputs& inputs, const RepackOutput& output, const RepackSizing& sizing) {
  // A compressed Ogg input for an archive target gives read 0, decompress 1, Ogg to WAV 2,
  // compress 3, write 4, each linked to the one before. An uncompressed file for another kind of
  // target with no conversion gives just read 0 and write 1.
  Frame frame;
  RefPtr<HZFileJobData> file = OpenInput0(frame, sourceArchive, inputs);
  // A WAV image's size is not known before decoding: the compressor grows with it.
  uint32_t sizeHint = 1;
  if (conversion != Conversion::kOggToWav && frame.Going()) frame.Step(InputSize(file->handle, sizeHint));
  if (frame.Going()) frame.Step(AddReadJob(frame.List(), file.Get(), frame.previous, sizing.line));
  AddDecodingIfCompressed(frame, file.Get(), inputs, sourceArchive, sizing.line);
  if (conversion == Conversion::kOggToWav && frame.Going()) {
    // The converter takes its input in slot 0, unlike the other linked jobs here, which take
    // theirs in slot 1.
    frame.Step(AddOggVorbisToWavJob(frame.List(), 0, frame.previous, sizing.line));
  }
  if (conversion == Conversion::kCarriedFile && frame.Going()) {
    frame.Step(AddCopyPatchJob(frame.List(), frame.previous, inputs.paths[0].c_str(), sizing.line));
  }
  if (frame.Going()) {
    frame.Step(AddCompressJob(frame.List(), output.target, sizeHint, creationFlags, 1, frame.previous, sizing.line));
  }
  AddWrite(frame, inputs, output, sizing);
  return frame.Submit(controller);
}

}  // namespace

InstallerStatus BuildPassthroughWorkOrder(Quorvane::Vakra::Archive* sourceArchive, uint32_t creationFlags,
                                          InstallerJobController& controller, const RepackInputs& inputs,
                                          const RepackOutput& output, const RepackSizing& sizing) {
  return BuildDecodingOrder(Conversion::kNone, sourceArchive, creationFlags, controller, inputs, output, sizing);
}

InstallerStatus BuildOggWorkOrder(Quorvane::Vakra::Archive* sourceArchive, uint32_t creationFlags,
                                  InstallerJobController& controller, const RepackInputs& inputs,
                                  const RepackOutput& output, const RepackSizing& sizing) {
  return BuildDecodingOrder(Conversion::kOggToWav, sourceArchive, creationFlags, controller, inputs, output, sizing);
}

InstallerStatus BuildCopyPatchWorkOrder(Quorvane::Vakra::Archive* sourceArchive, uint32_t creationFlags,
                                        InstallerJobController& controller, const RepackInputs& inputs,
                                        const RepackOutput& output, const RepackSizing& sizing) {
  return BuildDecodingOrder(Conversion::kCarriedFile, sourceArchive, creationFlags, controller, inputs, output, sizing);
}

InstallerStatus BuildVakraCopyWorkOrder(Quorvane::Vakra::Archive* sourceArchive, uint32_t creationFlags,
                                        InstallerJobController& controller, const RepackInputs& inputs,
                                        const RepackOutput& output, const RepackSizing& sizing) {
  bool possible = false;
  {
    // The inner scope ends the frame and drops this function's reference to the file before the
    // fallback opens the input afresh. A failure met in here is dropped with the frame; the
    // passthrough order then reports its own.
    Frame frame;
    RefPtr<HZFileJobData> file = OpenInput0(frame, sourceArchive, inputs);
    Quorvane::Vakra::Archive* targetArchive = nullptr;
    if (output.target != nullptr) frame.Step(output.target->GetVKRArchive(&targetArchive));
    // The stored bytes go over unchanged, so an expected size must equal the compressed size of
    // the source. If 5000 is expected and the source stores 4800, the input is decoded and encoded
    // again instead.
    possible = frame.Going() && file->handle != nullptr && targetArchive != nullptr &&
               System_Vakra::CanCopyFileFast(file->handle, targetArchive, creationFlags, 0, 0) &&
               (output.expectedStoredSize == kNoRepackSize ||
                static_cast<uint64_t>(output.expectedStoredSize) == ZFileGetCompressedSize(file->handle));
    if (possible) {
      frame.Step(AddReadJob(frame.List(), file.Get(), frame.previous, sizing.line));
      // Only an output without a fixed place gets this job; with an offset such as 4096 the write
      // links straight to the read.
      if (frame.Going() && sizing.dataOffset == -1) {
        frame.Step(AddBlockEntryJob(frame.List(), file.Get(), 1, frame.previous, sizing.line));
      }
      AddWrite(frame, inputs, output, sizing);
      return frame.Submit(controller);
    }
  }
  return BuildPassthroughWorkOrder(sourceArchive, creationFlags, controller, inputs, output, sizing);
}

}  // namespace WorkOrders
