#!/usr/bin/env bash
# Builds the threading, job, run-loop, URL download, channel, storage, streaming and installer
# job tests a second time, under ThreadSanitizer, and runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/tsan"
folders=(tests/QuorvaneCore/Source/System/Thread tests/QuorvaneCore/Source/System/Job
  tests/QuorvaneCore/Source/System/Log tests/QuorvaneCore/Source/System/System
  tests/QuorvaneCore/Source/Packages/Vakra/Stress
  tests/Installer/Source/Operations tests/Installer/Source/ScriptModel tests/Installer/Source/Repack
  tests/QuorvaneCore/Source/Packages/Storage tests/QuorvaneCore/Source/Packages/Streaming)

cd "$root"
# The launcher channel: its read thread and waiting senders against a stand-in launcher.
folders+=(tests/Shared/Shared/CommChannel)
# The main run loop and the URL download over it: posts and waits from other threads; the
# synchronous transfer on threads of their own.
folders+=(tests/Platform/RunLoop tests/Platform/URL tests/QuorvaneCore/Source/Packages/URL)
# The interface layer: workers waiting on the main thread while it runs a dialog or tracks the mouse.
folders+=(tests/Platform/UI/Threads_test.cpp)
# The installer's windows asked for from worker threads: a medium inside another dialog's session,
# progress merged from two threads, error lists, the game folder and the agreement.
folders+=(tests/Installer/Source/Application/Interface/MediaRequest_test.cpp
  tests/Installer/Source/Application/Interface/Progress_test.cpp
  tests/Installer/Source/Application/Interface/ErrorSheet_test.cpp
  tests/Installer/Source/Application/Interface/Sheets_test.cpp)
# The file layer's shared cache of folder names: threads creating and moving into one folder.
folders+=(tests/QuorvaneCore/Source/System/File/FileCaseCache_test.cpp)
# The download engine's connection layer and HTTP client: owners' threads against the network thread.
folders+=(tests/Downloader/Source/Glue)
# The piece store written from several threads under one lock; the peer wire fed from the network
# thread's events.
folders+=(tests/Downloader/Source/Storage/StorageWrapper_test.cpp tests/Downloader/Source/Wire)
# The peer connections, choker, tracker client and HTTP pieces: the session thread against the
# network thread, announce threads and the main run loop.
folders+=(tests/Downloader/Source/Peers tests/Downloader/Source/Tracker tests/Downloader/Source/Http)
# The mapping run's program, started in a network namespace.
folders+=(tests/Downloader/Source/Upnp tests/Downloader/Source/Manager/helpers/manager_download.cpp)
# The engine session: its run loop against the network thread, announce threads, the main run
# loop's HTTP pieces and the connection loop's requests for peers.
folders+=(tests/Downloader/Source/Session tests/Downloader/Source/Util/helpers/claim_folder.cpp)
# The download manager and its sessions: the connection loop against the download threads and
# the network thread, stops before and during the sessions' work.
folders+=(tests/Downloader/Source/Manager/DownloadManager_test.cpp)
# Two sessions of one download at once against real peers, a tracker and a piece server: their
# set-ups apply speed profiles to the shared parameters while the other reads them; the progress
# hook reaches the manager while the launcher side holds the sessions lock around a state copy.
folders+=(tests/Downloader/Source/Manager/ManagerSwarm_test.cpp)
# The downloader's display slots: session threads hand over their records while the main thread
# takes them.
folders+=(tests/Downloader/Source/Mac/Interface/DisplaySlots_test.cpp)
# The download engine's shared settings: the region table asked from session threads, speed
# modes requested from the main thread, the configuration fetched over the main run loop.
folders+=(tests/Downloader/Source/Settings/RegionServerTable_test.cpp tests/Downloader/Source/Params/SpeedProfiles_test.cpp
  tests/Downloader/Source/Settings/ServerConfigFetch_test.cpp)
# The downloader application's own parts: the launcher client's read thread against its senders
# and the main run loop, URL fetches on the main run loop, the throttle's timer, the manager's
# launcher messages.
folders+=(tests/Downloader/Source/Mac)
# A whole patch run: the patch set-up job builds chains on the read pool while the install thread
# goes on.
folders+=(tests/Installer/Source/PatchTranslation/SamplePatchRun_test.cpp)
# Pre-patching: the prefill thread reads while the cache pool's worker writes.
folders+=(tests/Installer/Source/PatchTranslation/PatchOnDemand_test.cpp)
# The installer's launcher link against the stand-in launcher, and the finished-install notice
# handed to the interface's thread (with its stand-in notification service).
folders+=(tests/Installer/Source/Application/LauncherLink_test.cpp tests/Installer/Source/Application/UserNotification_test.cpp
  tests/Installer/Source/Application/helpers/notification_service.cpp)
# The installer program over a whole run without windows: its controller, install, job and
# launcher threads, every interface call handed to the main thread.
folders+=(tests/Installer/Source/Application/InstallerProgram_test.cpp)
# The installer program with its windows over whole runs: a media request asked from the install
# thread and answered in its dialog on the main thread while the controller thread waits.
folders+=(tests/Installer/Source/Application/Interface/MediaDuringRun_test.cpp
  tests/Installer/Source/Application/Interface/helpers/installer_scripted.cpp)
# At most 8 jobs: the machine may be shared.
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
sources=$(find "${folders[@]}" -name '*_test.cpp' | sort)
[ -n "$sources" ] || { echo "no threading tests found" >&2; exit 1; }
# tests/A/B/Name_test.cpp is the target A.B.Name_test.
targets=$(echo "$sources" | sed -e 's|^tests/||' -e 's|\.cpp$||' -e 's|/|.|g')
# Helper programs those tests start: tests/**/helpers/name.cpp is the target name.
helpers=$(find "${folders[@]}" -path '*/helpers/*.cpp' -exec basename {} .cpp \; | sort)
# Their test suites, for ctest -R (the other test programs are not built here); parameterised
# suites run under their instantiation's prefix.
suites=$(grep -ohE '^TEST(_F|_P)?\([A-Za-z0-9_]+,' $sources | sed -E 's/^TEST(_F|_P)?\(//; s/,$//' | sort -u | paste -sd'|')

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_TSAN=ON -DQV_WERROR=ON -DQV_BUILD_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets $helpers

# The interface layer's text engine hands its font set-up between threads in a library
# ThreadSanitizer cannot see into (see the file).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/Platform/UI/tsan.supp ${TSAN_OPTIONS:-}"
# Whole runs against real programs wait longer in this build (tests/support/Waits.h).
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error -R "^([A-Za-z0-9_]+/)?($suites)\\."
