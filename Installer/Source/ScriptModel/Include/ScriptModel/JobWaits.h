// How the passes and the converters wait for the background jobs of the repack pipeline: pump the
// installer's job controller on the calling thread and collect the statuses the jobs report.
#pragma once

#include "ScriptModel/InstallerStatus.h"

// Returns when no job is left (after taking the statuses already reported) or, with the flag, as
// soon as the backlog is low. Reported statuses are merged, worse winning; a cancel request becomes
// a level-4 status; at level 3 or more every job is cancelled and waited for, then the result is
// returned. Between pumps the thread sleeps until a job finishes instead of polling.
InstallerStatus WaitForJobs(bool untilBacklogLow);

// Cancels every job, waits until none runs, then drops every status still queued.
void FinishJobsAndClearStatus();
