// The version conditions of a patch command file: the version of a bundle in the game folder, its
// product version, or an installed component's version from the component database, tested
// against the version the patch expects. A failed test is a level-3 status (Action 109) whose
// message names what was expected and what was found.
#pragma once

#include <cstdint>

#include "Quorvane/Sys/Containers.h"
#include "ScriptModel/InstallerStatus.h"
#include "Shared/Version/Version.h"

class GameFolderPaths;

// Reads the four parts of the version at the path; false when it cannot.
using VersionReader = bool (*)(const char* path, int32_t* parts);
using VersionTest = InstallerStatus (*)(const char* name, const Version::VersionNumber& installed,
                                        const Version::VersionNumber& expected);

// A path (quoted, or a word), the expected version "a.b.c.d" and a mask "m.m.m.m"; each number
// decimal, "0x" hexadecimal or leading-0 octal. The installed version, masked part by part, is
// written to the settings' sourceVersion and tested against the expected one.
InstallerStatus CompareVersion(const char* installPath, const Quorvane::STL::String& rest, VersionReader reader,
                               VersionTest test);
// The same with the game folder's paths of the caller (a parse checks its folders once).
InstallerStatus CompareVersion(GameFolderPaths& game, const Quorvane::STL::String& rest, VersionReader reader,
                               VersionTest test);
// "Product.Component a.b.c.N": the installed record's leading number against N.
InstallerStatus CompareComponentVersion(const char* installPath, const Quorvane::STL::String& rest, VersionTest test);

// Part by part from the first, each compared signed. "LessThan" is strict.
InstallerStatus CheckVersionLessThan(const char* name, const Version::VersionNumber& installed,
                                     const Version::VersionNumber& expected);
InstallerStatus CheckVersionEqualTo(const char* name, const Version::VersionNumber& installed,
                                    const Version::VersionNumber& expected);
InstallerStatus CheckVersionNotEqualTo(const char* name, const Version::VersionNumber& installed,
                                       const Version::VersionNumber& expected);
