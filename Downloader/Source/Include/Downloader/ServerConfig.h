// Where the downloader finds its server configuration and background metainfo: the URLs on a
// version server of the player's region (or on a server given by name), the local copy of the
// configuration, and the locale of the installed game.
#pragma once

#include "Downloader/RegionServerTable.h"
#include "Quorvane/Sys/Containers.h"

namespace Downloader {

enum ServerUrlKind : int { kServerUrlBackgroundTorrent = 0, kServerUrlConfiguration = 1 };

// The local copy of the server configuration: "QuorvaneDownloader.ini" in the per-user data
// folder, which is made when missing. False when no such folder can be had.
bool GetConfigPath(Quorvane::STL::String* path);

// The URL of the configuration file (kind 1) or of the background metainfo file (kind 0) on the
// given server, or on a server of the region of the locale's country (its characters 3 and 4).
// Without a server text, kind 0 probes each region server with a HEAD request (5 s) until one
// answers; false when no region address is left (the URL then names the last one tried, if any).
bool BuildServerUrl(RegionServerTable& table, Quorvane::STL::String* url, const char* product, const char* version,
                    const char* platform, const char* locale, const char* server, int kind);

// The configuration file's URL for the interface language's country.
bool GetConfigUrl(Quorvane::STL::String* url, const char* server, RegionServerTable& table = GetRegionServerTable());

// The bundle's file version as "%d.%d.%d.%d"; false when it cannot be read.
bool GetGameVersionText(Quorvane::STL::String* text, const char* bundlePath);
// The background metainfo's URL for the installed game ("Korrath Realms.app" in the working
// folder): its version and locale ("enUS" when none is found, "zhTW" for "enTW"). False when the
// game's version cannot be read or no server is found.
bool GetBackgroundTorrentUrl(Quorvane::STL::String* url, const char* server,
                             RegionServerTable& table = GetRegionServerTable());

// The installed game's four-character locale, looked for in the working folder: the game's
// interface archive ("Data/interface.VKR", file "kor.ini": "Language=" and "Country="), else
// "CFG/Config.cfg" ("LANGUAGE = \""), else "enUS"; without a streaming manifest ("Kor.mfil") a
// locale whose "Data/<code>/locale-<code>.VKR" is missing gives way to the first built-in code
// that has one. GetGameLocale keeps its first answer for the rest of the process.
Quorvane::STL::String DetectGameLocale();
Quorvane::STL::String GetGameLocale();

}  // namespace Downloader
