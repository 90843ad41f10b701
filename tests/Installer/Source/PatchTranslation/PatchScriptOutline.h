// What a whole patch-mode install script holds, block by block, read from the script's own lines
// and not from a checked-in copy: the header with its key, the delete list, the preallocation
// list when there is one, the opened patch archives, the patch notes, the patching on disk, the
// banner of the patching in archives, the post-patch actions and the footer that closes every
// opened archive. Every line ends in CR LF.
#pragma once

#include <string>
#include <vector>

namespace PatchRunTest {

// line = prefix + something + suffix, the something not empty and (unless given) without quotes.
inline bool Framed(const std::string& line, const std::string& prefix, const std::string& suffix, bool quotes = false) {
  if (line.size() <= prefix.size() + suffix.size() || line.rfind(prefix, 0) != 0 ||
      line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  return quotes || line.find('"', prefix.size()) == line.size() - suffix.size();
}

// 512 upper-case hexadecimal digits (the modulus), a slash, at most 8 hexadecimal digits (the
// exponent, as long as the key's own: 6 for 65537), a slash and ARCHIVE.
inline bool PublicKeyValue(const std::string& key) {
  const size_t slash = key.find('/', 512);
  if (key.size() < 514 + 8 || slash != 512 || key.size() - slash - 1 > 8 + 8 ||
      key.compare(key.size() - 8, 8, "/ARCHIVE") != 0 || key.size() - 8 == slash + 1) {
    return false;
  }
  for (size_t i = 0; i < key.size() - 8; ++i) {
    const char c = key[i];
    if (i != slash && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// What in the script breaks that outline, one fault a line; empty when nothing does.
inline std::string PatchScriptOutlineFaults(const std::string& script) {
  std::string faults;
  if (script.rfind("\xEF\xBB\xBF", 0) == 0) faults += "a byte-order mark\n";
  std::vector<std::string> lines;
  for (size_t at = 0; at < script.size();) {
    const size_t end = script.find('\n', at);
    if (end == std::string::npos) {
      faults += "a last line without CR LF\n";
      lines.push_back(script.substr(at));
      break;
    }
    if (end == at || script[end - 1] != '\r') faults += "a line that ends in LF alone: " + script.substr(at, end - at) + "\n";
    lines.push_back(script.substr(at, end > at && script[end - 1] == '\r' ? end - at - 1 : end - at));
    at = end + 1;
  }
  const std::string rule(72, '=');
  const std::string two = "  <!-- " + rule + " -->", three = "   <!-- " + rule + " -->";
  size_t next = 0;
  // The given lines, one after the other, from the next line on or (searching) further down.
  const auto expect = [&](const std::vector<std::string>& block, const char* what, bool search) {
    for (size_t from = next; from + block.size() <= lines.size(); ++from) {
      bool all = true;
      for (size_t i = 0; i < block.size() && all; ++i) all = lines[from + i] == block[i];
      if (all) {
        next = from + block.size();
        return true;
      }
      if (!search) break;
    }
    faults += std::string("no ") + what + (search ? "" : " where it belongs") + "\n";
    return false;
  };
  const auto here = [&] { return next < lines.size() ? lines[next] : std::string(); };

  expect({"<?xml version=\"1.0\" encoding=\"utf-8\"?>", "<install>", "", two, "  <!-- Setup -->", two,
          "  <pad_install_size megabytes=\"50\" />"},
         "header", false);
  if (Framed(here(), "  <log message=\"", "\" />")) {
    ++next;
  } else {
    faults += "no version log line\n";
  }
  const std::string keyStart = "  <replace symbol=\"PublicKey\" with=\"";
  if (Framed(here(), keyStart, "\" />") && PublicKeyValue(here().substr(keyStart.size(), here().size() - keyStart.size() - 4))) {
    ++next;
  } else {
    faults += "no public key line\n";
  }
  expect({"", two, "  <!-- Remove hard disk files -->", two, "  <!-- handle delete list -->", "  <target location=\"user\">"},
         "delete list", false);
  // Preallocation comes only with a list of it; the clean-up follows the delete list.
  const size_t afterDeletes = next;
  if (!expect({"", two, "  <!-- Preallocate patch.vkr files -->", two, "  <!-- handle preallocation list -->",
               "  <target location=\"user\">"},
              "preallocation", true)) {
    faults.erase(faults.rfind("no preallocation"));
    next = afterDeletes;
  }
  expect({"", two, "  <!-- Patching -->", two, "  <!-- Open patch archives -->"}, "archive opening", true);
  int opened = 0;
  for (; Framed(here(), "  <archive origin=\"root\" channel=\"1\" path=\"", "\" signature=\"{PublicKey}\">"); ++next) {
    ++opened;
  }
  if (opened == 0) faults += "no patch archive opened\n";
  expect({"    <!-- patch notes -->", "    <repack_into type=\"file\" conflict=\"replace\">"}, "patch notes", false);
  while (Framed(here(), "     <nonfatal><repack input0_channel1=\"", "\" /></nonfatal>", true) &&
         here().find("\" to=\"") != std::string::npos && here().find("\" size=\"") != std::string::npos) {
    ++next;
  }
  expect({"    </repack_into>"}, "end of the patch notes", false);
  expect({"", three, "   <!-- Patching to files on disk -->", three, "   <target location=\"root\">"}, "patching on disk", false);
  expect({"", three, "   <!-- Patching to files in archives -->", three, "   <target location=\"user\">"},
         "patching in archives", true);
  expect({"", three, "   <!-- Post-patch actions -->", three}, "post-patch actions", true);
  if (Framed(here(), "    <launch_on_shutdown path=\"", "\" />")) ++next;
  std::vector<std::string> footer{"   </target>"};
  for (int i = 0; i < opened; ++i) footer.push_back("  </archive>");
  footer.push_back("");
  footer.push_back("</install>");
  if (expect(footer, "footer closing each opened archive", false) && next != lines.size()) {
    faults += "lines after the end\n";
  }
  return faults;
}

}  // namespace PatchRunTest
