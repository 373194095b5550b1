/*
 * Finds a list's parameters by name or alias, first by walking a small array and, from the ninth
 * held at once, through two hash maps. Add gives each parameter a growing order, and every bucket
 * stays sorted by it, so the earliest match answers. Remove and the rename calls find an entry
 * again by its key and order, so they must be told the key it was filed under. Once hashed, the
 * index stays so until Clear.
 */
#include "formats/param_index.h"

#include <algorithm>

#include "formats/json_param.h"
#include "platform/text/strings.h"

namespace velmora::formats {

size_t ParamIndex::CaseFreeHash::operator()(std::string_view key) const {
  // FNV-1a over the lower-cased bytes, so that keys equal ignoring case hash alike.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : key) {
    // Folds A to Z only, so Q (81) hashes as q (113). The equality must not fold more than this,
    // or equal keys would hash apart.
    h ^= c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool ParamIndex::CaseFreeEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  return text::EqualsIgnoreCase(a, b);
}

void ParamIndex::Insert(Map& map, std::string_view key, Entry entry) {
  if (key.empty()) return;
  auto it = map.find(key);
  if (it == map.end()) {
    map.emplace(key, Bucket{entry, {}});
    return;
  }
  Bucket& bucket = it->second;
  std::vector<Entry>& later = bucket.later;
  // The smallest order always sits in first. With first 2 and later {5}, inserting 0 swaps them,
  // and 2 then goes before 5.
  if (entry.order < bucket.first.order) std::swap(entry, bucket.first);
  // Additions arrive in list order; only a rename lands before the end.
  if (later.empty() || later.back().order < entry.order) {
    later.push_back(entry);
  } else {
    later.insert(std::lower_bound(later.begin(), later.end(), entry.order, Earlier), entry);
  }
}

void ParamIndex::Erase(Map& map, std::string_view key, Entry entry) {
  if (key.empty()) return;
  auto it = map.find(key);
  if (it == map.end()) return;
  Bucket& bucket = it->second;
  std::vector<Entry>& later = bucket.later;
  if (bucket.first.param == entry.param) {
    if (later.empty()) {
      // No bucket may stay without a first entry, since First reads it unchecked.
      map.erase(it);
      return;
    }
    bucket.first = later.front();
    later.erase(later.begin());
    return;
  }
  auto at = std::lower_bound(later.begin(), later.end(), entry.order, Earlier);
  if (at != later.end() && at->param == entry.param) later.erase(at);
}

TJSONParam* ParamIndex::First(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second.first.param;
}

void ParamIndex::Hash() {
  hashed_ = std::make_unique<Hashed>();
  // Replays the array in list order, so each insertion is a plain append.
  for (size_t i = 0; i < walkedCount_; ++i) {
    TJSONParam& param = *walked_[i];
    Entry entry{param.link_.order_, &param};
    Insert(hashed_->names, param.ParamName(), entry);
    Insert(hashed_->aliases, param.Alias(), entry);
  }
  walkedCount_ = 0;
}

void ParamIndex::Add(TJSONParam& param) {
  ParamLink& link = param.link_;
  link.index_ = this;
  // Orders are not reused after a removal, so gaps appear but the sequence holds without
  // renumbering.
  link.order_ = nextOrder_++;
  if (!hashed_) {
    if (walkedCount_ < kWalked) {
      walked_[walkedCount_++] = &param;
      return;
    }
    Hash();
  }
  Entry entry{link.order_, &param};
  Insert(hashed_->names, param.ParamName(), entry);
  Insert(hashed_->aliases, param.Alias(), entry);
}

// Reads the keys from the parameter, so it must run while the name and alias are still those
// filed.
void ParamIndex::Remove(TJSONParam& param) {
  param.link_.index_ = nullptr;
  if (!hashed_) {
    auto end = walked_.begin() + static_cast<std::ptrdiff_t>(walkedCount_);
    auto at = std::find(walked_.begin(), end, &param);
    if (at != end) {
      // Closes the gap by shifting, because Find relies on the array being in list order.
      std::move(at + 1, end, at);
      --walkedCount_;
    }
    return;
  }
  Entry entry{param.link_.order_, &param};
  Erase(hashed_->names, param.ParamName(), entry);
  Erase(hashed_->aliases, param.Alias(), entry);
}

// Does not touch the parameters, whose links keep their old values.
void ParamIndex::Clear() {
  hashed_.reset();
  nextOrder_ = 0;
  walkedCount_ = 0;
}

bool ParamIndex::Holds(const TJSONParam& param) const { return param.link_.index_ == this; }

void ParamIndex::NameChanged(TJSONParam& param, std::string_view oldName) {
  // While walking there is nothing to refile, as Find reads the names live.
  if (!hashed_ || text::EqualsIgnoreCase(oldName, param.ParamName())) return;
  Entry entry{param.link_.order_, &param};
  Erase(hashed_->names, oldName, entry);
  // The old order is kept: parameter 3 taking the name of parameter 5 becomes the first match.
  Insert(hashed_->names, param.ParamName(), entry);
}

void ParamIndex::AliasChanged(TJSONParam& param, std::string_view oldAlias) {
  if (!hashed_ || text::EqualsIgnoreCase(oldAlias, param.Alias())) return;
  Entry entry{param.link_.order_, &param};
  Erase(hashed_->aliases, oldAlias, entry);
  Insert(hashed_->aliases, param.Alias(), entry);
}

TJSONParam* ParamIndex::Find(std::string_view name) const {
  if (name.empty()) return nullptr;
  if (!hashed_) {
    for (size_t i = 0; i < walkedCount_; ++i) {
      if (text::EqualsIgnoreCase(walked_[i]->ParamName(), name)) return walked_[i];
    }
    // A second pass, so that the last parameter's name still wins over the first one's alias.
    for (size_t i = 0; i < walkedCount_; ++i) {
      if (text::EqualsIgnoreCase(walked_[i]->Alias(), name)) return walked_[i];
    }
    return nullptr;
  }
  if (TJSONParam* p = First(hashed_->names, name)) return p;
  return First(hashed_->aliases, name);
}

}  // namespace velmora::formats
