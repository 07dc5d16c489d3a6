#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tl {

// A small map that keeps its entries in insertion order. The framework's maps hold a handful of
// entries, and several of its steps walk them in the order they were made.
template <typename K, typename V>
class OrderedMap {
public:
    using Entry = std::pair<K, V>;

    V* find(const K& key) {
        const auto it = position(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    const V* find(const K& key) const { return const_cast<OrderedMap*>(this)->find(key); }
    bool contains(const K& key) const { return find(key) != nullptr; }

    // The value of `key`, appended with a default value when absent.
    V& operator[](const K& key) {
        if (V* value = find(key)) return *value;
        entries_.emplace_back(key, V{});
        return entries_.back().second;
    }

    std::optional<V> take(const K& key) {
        const auto it = position(key);
        if (it == entries_.end()) return std::nullopt;
        std::optional<V> value(std::move(it->second));
        entries_.erase(it);
        return value;
    }
    bool remove(const K& key) { return take(key).has_value(); }

    template <typename Predicate>
    void removeIf(Predicate predicate) {
        std::erase_if(entries_, [&](const Entry& entry) { return predicate(entry.first, entry.second); });
    }

    std::vector<K> keys() const {
        std::vector<K> result;
        result.reserve(entries_.size());
        for (const Entry& entry : entries_) result.push_back(entry.first);
        return result;
    }

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    // A copy of the entries, for walks during which the map may change.
    std::vector<Entry> snapshot() const { return entries_; }

private:
    auto position(const K& key) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.first == key; });
    }

    std::vector<Entry> entries_;
};

}  // namespace tl
