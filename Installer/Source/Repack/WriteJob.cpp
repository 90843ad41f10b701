/*
 * Carries out the writing end of a work order. Execute takes the target from slot 0 and the bytes
 * from slot 1, appends ready-made MD5 digests when the data offset has a run of them, and checks
 * the size. It then opens the output, prepares it when it has no fixed place, moves the progress
 * bar, writes and closes. A failed open, write or close is reported and makes Execute return
 * false.
 */
#include "WriteJob.h"

#include <cstring>

#include "ManagedBuffer.h"
#include "Operations/InterleavedMD5List.h"
#include "Quorvane/Sys/Path.h"
#include "Quorvane/Vakra/ZFile.h"
#include "Repack/RepackTarget.h"
#include "RepackTargetData.h"
#include "ScriptModel/InstallLogLines.h"
#include "ScriptModel/InstallerUI.h"
#include "ScriptModel/ProgressStack.h"
#include "ScriptModel/TextUtilities.h"

WriteJob::WriteJob(const char* outputName, const char* inputName, const char* options, uint32_t line, float weight,
                   uint32_t dataOffsetLow, int32_t dataOffsetHigh, uint32_t expectedStoredSize)
    : InstallerJob(2, line),
      outputName_(outputName ? outputName : ""),
      inputName_(inputName ? inputName : ""),
      options_(options ? options : ""),
      weight_(weight),
      dataOffsetLow_(dataOffsetLow),
      dataOffsetHigh_(dataOffsetHigh),
      expectedStoredSize_(expectedStoredSize) {}

int64_t WriteJob::DataOffset() const {
  // The high half is made unsigned before the shift, so no negative value is shifted. High 1 with
  // low 0x10 gives 0x100000010; high -1 with low 0xFFFFFFFF gives -1.
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(dataOffsetHigh_)) << 32 | dataOffsetLow_);
}

void WriteJob::AdvanceProgress() {
  // A weight that is not a number is not greater than 0 either.
  if (!(weight_ > 0)) return;
  ProgressStack& progress = GetProgressStack();
  const float cursor = progress.GetCursor();
  // With the cursor at 0.25 and a weight of 0.5, the pushed range starts at 0.25 and the cursor is
  // set to 0.75. The matching Pop must be reached on every path from here.
  progress.Push(cursor, weight_);
  progress.SetCursor(cursor + weight_);
  progress.SetPosition(1.0f);
  if (!outputName_.empty()) {
    InstallerUI::SetProgressMessage(Quorvane::String::FindFileName(outputName_.c_str()), "{Installing%s}", 0);
  }
  progress.Pop();
}

uint32_t WriteJob::AppendMD5Run(InstallerBuffer& bytes) const {
  const InterleavedMD5List& list = GetInterleavedMD5List();
  if (list.Size() == 0) return 0;
  const MD5Run run = FindMD5Run(list, dataOffsetLow_);
  if (run.count <= 0 || run.digests == nullptr) return 0;
  // An MD5 digest has 16 bytes, so a run of 3 adds 48.
  const uint64_t appended = 16ull * static_cast<uint64_t>(run.count);
  const size_t size = bytes.Size();
  // An output over 4 GiB cannot be written; the size check below then refuses it.
  if (size + appended > UINT32_MAX) return 0;
  bytes.Resize(size + appended);
  // The old size was read before Resize, so the digests follow the original bytes; Data() is read
  // after it, as growing may move the storage.
  std::memcpy(bytes.Data() + size, run.digests, appended);
  return static_cast<uint32_t>(appended);
}

bool WriteJob::Execute() {
  auto* destination = dynamic_cast<RepackTargetData*>(GetInput(0));
  auto* bytes = dynamic_cast<InstallerBuffer*>(GetInput(1));
  // Outputs at a fixed place in a streamed archive carry their file's ready-made digests.
  const uint32_t appended = bytes != nullptr ? AppendMD5Run(*bytes) : 0;
  if (destination == nullptr || bytes == nullptr || destination->GetTarget() == nullptr) return false;
  const uint32_t size = static_cast<uint32_t>(bytes->Size());

  // The expected size leaves out the digests: 1000 expected with 48 appended asks for 1048.
  if (expectedStoredSize_ != kNoSizeCheck && static_cast<uint64_t>(expectedStoredSize_) + appended != size) {
    AppendToInstallLog(FormatText("WARNING: writing file %s to %s. Expected size to be %d bytes but actual was %d "
                                      "bytes. (WriteJob::Execute)",
                                      outputName_.c_str(), inputName_.c_str(), static_cast<int>(expectedStoredSize_),
                                      static_cast<int>(size))
                               .c_str());
    destination->GetTarget()->NoteOutputWritten(outputName_.c_str());
    return true;
  }

  InstallerStatus held;
  held.Assign(destination->OpenOutput(outputName_.c_str(), inputName_.c_str(), size, options_.c_str()));
  if (held.level >= InstallerStatus::kWarning) {
    ReportStatus(held);
    return false;
  }
  RepackTarget* target = destination->GetTarget();
  System_Vakra::FileHandle* output = destination->GetHandle();
  const int64_t offset = DataOffset();
  // An output without a fixed place takes its attributes from the attached entry, or just its size
  // when there is none; this has to come before the write.
  if (offset < 0) {
    if (bytes->GetAttachedEntry() != nullptr) {
      ZFileCopyFileAttributes(output, bytes->GetAttachedEntry());
    } else {
      ZFileSetFileSize(output, size, 0);
    }
  }
  AdvanceProgress();

  held.Assign(target->Write(output, bytes->Data(), size, offset));
  const bool writeFailed = held.level >= InstallerStatus::kWarning;
  if (writeFailed) ReportStatus(held);
  // The output is closed whatever the write gave.
  const InstallerStatus closed = target->Close(output);
  // The worse status wins, and the close wins a tie; a warning from closing does not hide an error
  // from writing.
  if (closed.level >= held.level) held = closed;
  bool closeFailed = false;
  // A failed write was already reported above, so only a failure new from the close is reported
  // here.
  if (!writeFailed && held.level >= InstallerStatus::kWarning) {
    ReportStatus(held);
    closeFailed = true;
  }
  if (writeFailed || closeFailed) return false;
  target->NoteOutputWritten(outputName_.c_str());
  return true;
}
