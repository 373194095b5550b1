// ParamIndex: the look-up by name of a TDWParams in constant time. Names and aliases are
// keyed without regard to ASCII letter case, and each key keeps its parameters in list
// order, so that the first parameter of a name (or, failing every name, of an alias) is
// at hand however long the list is. A short list (most requests') is walked instead: its
// keys are hashed only once it grows past a few parameters. A parameter knows the index of
// the list holding it (ParamLink) and reports its renames there. Belongs to one list; no
// locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::formats {

class TJSONParam;
class ParamIndex;

// A parameter's place in a list. Copying a parameter never copies that place: a copy
// starts outside any list, and assigning to a parameter keeps the place it had.
class ParamLink {
 public:
  ParamLink() = default;
  ParamLink(const ParamLink&) {}
  ParamLink& operator=(const ParamLink&) { return *this; }

  ParamIndex* Index() const { return index_; }
  // Grows with the position in the list: later additions have larger orders.
  uint64_t Order() const { return order_; }

 private:
  friend class ParamIndex;
  ParamIndex* index_ = nullptr;
  uint64_t order_ = 0;
};

class ParamIndex {
 public:
  ParamIndex() = default;
  ParamIndex(const ParamIndex&) = delete;
  ParamIndex& operator=(const ParamIndex&) = delete;

  // A parameter appended at the end of the list. REQUIRES: it is in no list.
  void Add(TJSONParam& param);
  // A parameter leaving the list; it is then in no list. REQUIRES: Holds(param).
  void Remove(TJSONParam& param);
  // Every parameter leaves (the list is destroying them).
  void Clear();
  bool Holds(const TJSONParam& param) const;

  // Told by a parameter of this index after its name or its alias changed. A change of
  // letter case only costs a comparison.
  void NameChanged(TJSONParam& param, std::string_view oldName);
  void AliasChanged(TJSONParam& param, std::string_view oldAlias);

  // The first parameter in list order whose name equals `name` ignoring ASCII case;
  // failing that, the first whose alias does; nothing for an empty name.
  TJSONParam* Find(std::string_view name) const;

 private:
  // Not noexcept on purpose: the standard map then keeps each key's hash in its node and
  // compares hashes before it compares keys.
  struct CaseFreeHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const;
  };
  struct CaseFreeEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
  };
  struct Entry {
    uint64_t order;
    TJSONParam* param;
  };
  // The parameters of one key in list order. The first, which answers the look-up, is
  // kept in the map's node, so that a look-up touches no other memory.
  struct Bucket {
    Entry first;
    std::vector<Entry> later;
  };
  using Map = std::pmr::unordered_map<std::pmr::string, Bucket, CaseFreeHash, CaseFreeEqual>;

  static bool Earlier(const Entry& entry, uint64_t order) { return entry.order < order; }

  // Up to this many parameters the look-up walks them; then the keys are hashed.
  static constexpr size_t kWalked = 8;

  // The walked parameters move into the maps.
  void Hash();
  static void Insert(Map& map, std::string_view key, Entry entry);
  static void Erase(Map& map, std::string_view key, Entry entry);
  static TJSONParam* First(const Map& map, std::string_view key);

  // The maps, made when the list grows past kWalked. Their nodes come from one pool rather
  // than from among the parameters, so that look-ups in a long list stay within a few pages.
  struct Hashed {
    std::pmr::unsynchronized_pool_resource pool;
    Map names{&pool};
    Map aliases{&pool};
  };
  std::unique_ptr<Hashed> hashed_;
  uint64_t nextOrder_ = 0;
  // Before the keys are hashed: the parameters in list order.
  std::array<TJSONParam*, kWalked> walked_{};
  size_t walkedCount_ = 0;
};

}  // namespace velmora::formats
