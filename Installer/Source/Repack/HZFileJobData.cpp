/*
 * Closes the held handle on destruction; a null handle is skipped.
 */
#include "HZFileJobData.h"

#include "Quorvane/Vakra/ZFile.h"

HZFileJobData::~HZFileJobData() {
  if (handle) ZFileCloseFile(handle);
}
