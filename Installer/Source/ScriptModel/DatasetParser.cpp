#include "ScriptModel/DatasetParser.h"

#include "ScriptModel/ProductQueries.h"

namespace {

const AttributeParser<DatasetParser>& DatasetTable() {
  static const AttributeParser<DatasetParser> table{{"name", &DatasetParser::SetName}};
  return table;
}

}  // namespace

InstallerStatus DatasetParser::SetName(const char* value) {
  // A tag names its dataset once; XML allows no attribute twice.
  names_.emplace_back(value ? value : "");
  pushedByTag_ = true;
  return InstallerStatus();
}

void DatasetParser::Recompute() { active_ = names_.empty() || IsDatasetSelected(names_); }

InstallerStatus DatasetParser::StartDataset(AttributeList attributes) {
  pushedByTag_ = false;
  InstallerStatus status = DatasetTable().Parse(*this, attributes);
  pushed_.push_back(pushedByTag_);
  if (status.level <= InstallerStatus::kWarning) Recompute();
  return status;
}

InstallerStatus DatasetParser::EndDataset(AttributeList) {
  // A nameless dataset pushed nothing and so pops nothing; the stack never underflows.
  if (!pushed_.empty()) {
    if (pushed_.back() && !names_.empty()) names_.pop_back();
    pushed_.pop_back();
  }
  Recompute();
  return InstallerStatus();
}
