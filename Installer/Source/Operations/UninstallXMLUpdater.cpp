#include "Operations/UninstallXMLUpdater.h"

#include <cctype>
#include <cstring>

#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptModel/TextUtilities.h"
#include "UninstallItems.h"

namespace {

enum ElementKind { kOther = 0, kFile = 1, kFolder = 2, kRoot = 3 };

ElementKind KindOf(const char* name) {
  if (std::strcmp(name, "uninstall_file") == 0) return kFile;
  if (std::strcmp(name, "uninstall_folder") == 0) return kFolder;
  if (std::strcmp(name, "uninstall") == 0) return kRoot;
  return kOther;
}

}  // namespace

UninstallXMLUpdater::UninstallXMLUpdater() = default;

UninstallXMLUpdater::~UninstallXMLUpdater() = default;

InstallerStatus UninstallXMLUpdater::ClosePendingTag(const char* text) {
  if (!tagOpen_) return InstallerStatus();
  tagOpen_ = false;
  return Write(text);
}

InstallerStatus UninstallXMLUpdater::BeginDocument() {
  return WriteLine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

namespace {

// Names are written back as they were read, into a UTF-8 document. One read from a document in
// another encoding may hold letters that the XML reader refuses in UTF-8, and the rewritten data
// would not read again: only plain ASCII names are kept (every name this data uses is one).
bool IsPlainName(const char* name) {
  if (name == nullptr || !(std::isalpha(static_cast<unsigned char>(*name)) || *name == '_' || *name == ':')) return false;
  for (const char* c = name; *c != '\0'; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u >= 0x80 || !(std::isalnum(u) || u == '_' || u == ':' || u == '.' || u == '-')) return false;
  }
  return true;
}

}  // namespace

InstallerStatus UninstallXMLUpdater::StartElement(const char* name, const char** attributes) {
  InstallerStatus result = ClosePendingTag(">");
  const ElementKind kind = KindOf(name);
  if (!IsPlainName(name) && depth_ < skipDepth_) skipDepth_ = depth_;
  if (kind != kOther) {
    Quorvane::STL::String key;
    for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
      if (std::strcmp(a[0], "path") == 0) {
        key = ToBackslashes(a[1]);
        break;
      }
      if (std::strcmp(a[0], "product") == 0) {
        key = a[1];
        break;
      }
    }
    // Inside an element already skipped, a deleted one must not move the skip's start: its end
    // would stop the skip early and write the outer element's closing tag alone.
    const bool skipping = depth_ >= skipDepth_;
    if (!key.empty() && kind == kFile) {
      if (!skipping && deletedFiles.count(key) != 0) skipDepth_ = depth_;
      installedFiles.erase(key);
    } else if (!key.empty() && kind == kFolder) {
      if (!skipping && deletedFolders.count(key) != 0) skipDepth_ = depth_;
      installedFolders.erase(key);
    }
  }
  if (depth_ < skipDepth_) {
    Quorvane::STL::String tag = "<";
    tag += name;
    const Quorvane::STL::String product =
        kind == kRoot ? GetInstallerProductData().ExpandSymbols("{ProductName}") : Quorvane::STL::String();
    for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
      if (!IsPlainName(a[0])) continue;
      Quorvane::STL::String value = kind == kRoot ? product : Quorvane::STL::String(a[1]);
      tag += FormatText(" %s=\"%s\"", a[0], EscapeXML(value).c_str());
    }
    result.MergeWorse(Write(tag));
    tagOpen_ = true;
  }
  ++depth_;
  return result;
}

InstallerStatus UninstallXMLUpdater::CharacterData(const char* text, int length) {
  if (depth_ >= skipDepth_) return InstallerStatus();
  InstallerStatus result = ClosePendingTag(">");
  Quorvane::STL::String piece(text, static_cast<size_t>(length > 0 ? length : 0));
  result.MergeWorse(Write(EscapeXML(piece)));
  return result;
}

InstallerStatus UninstallXMLUpdater::EndElement(const char* name) {
  --depth_;
  InstallerStatus result;
  if (depth_ < skipDepth_) {
    if (depth_ == 0) {
      result.MergeWorse(ClosePendingTag(">\r\n"));
      result.MergeWorse(WriteUninstallItems(*this, installedFiles, installedFolders));
      result.MergeWorse(Write(FormatText("</%s>", name)));
    } else if (tagOpen_) {
      result.MergeWorse(ClosePendingTag(" />"));
    } else {
      result.MergeWorse(Write(FormatText("</%s>", name)));
    }
  } else if (depth_ == skipDepth_) {
    skipDepth_ = kNotSkipping;
  }
  return result;
}

InstallerStatus UninstallXMLUpdater::EndDocument() { return InstallerStatus(); }
