/*
 * Names asset kinds and statuses, and implements AssetMap, a hash map from 64-bit keys to Asset.
 * Slots are stored densely in fixed-size blocks, and lookups go through an open-addressing table
 * with linear probing. Each table place holds the low 32 bits of the key's hash and the slot
 * position plus one, with zero marking an empty place. Erasing moves the last slot into the freed
 * position and shifts later probe entries back, so positions always run from 0 to size - 1. Spare
 * blocks handed in through add_spare_blocks are reused by append before new ones are allocated.
 */
#include "kestrune/asset_records.hpp"

#include <array>
#include <bit>
#include <limits>
#include <stdexcept>

namespace kestrune {

// Indexed by the enum's numeric value. Any value outside the table gives an empty view.
std::string_view asset_kind_name(AssetKind kind) {
  static constexpr std::array<std::string_view, 9> kNames = {"Image",     "Image", "Model",    "Skeleton", "Material",
                                                             "Animation", "Sound", "Raw File", "World"};
  const auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : std::string_view();
}

std::string_view asset_status_text(std::uint64_t value) {
  static constexpr std::array<std::string_view, 6> kTexts = {"Loaded",      "Exported",     "Error",
                                                             "Placeholder", "Exporting...", "Not Supported"};
  // Values 6 and above give "<unset>".
  return value < kTexts.size() ? kTexts[static_cast<std::size_t>(value)] : std::string_view("<unset>");
}

// Spare blocks are dropped too, so later appends allocate afresh.
void AssetMap::clear() {
  blocks_.clear();
  spare_.clear();
  table_.clear();
  size_ = 0;
}

// Reserves a full block without constructing slots. The loop writes one byte every 4096 bytes of
// that storage so the memory is touched up front; volatile keeps the stores from being dropped.
AssetMap::Block AssetMap::make_spare_block() {
  Block block;
  block.reserve(kBlockSize);
  // One byte written per page of the (not yet constructed) slots' storage.
  auto* const bytes = reinterpret_cast<volatile unsigned char*>(block.data());
  constexpr std::size_t kPage = 4096;
  for (std::size_t at = 0; at < kBlockSize * sizeof(AssetSlot); at += kPage) bytes[at] = 0;
  return block;
}

void AssetMap::add_spare_blocks(std::vector<Block>& blocks) {
  for (Block& block : blocks) {
    // Only empty blocks with room for a full block are kept. Others are discarded, and the
    // caller's vector is left empty.
    if (block.empty() && block.capacity() >= kBlockSize) spare_.push_back(std::move(block));
  }
  blocks.clear();
}

// Example: count 12 gives wanted 17, and bit_ceil(max(17, 16)) is 32, so a 32-place table holds 12
// keys well under 24. With an empty table, any count grows it to at least 16.
void AssetMap::reserve(std::size_t count) {
  // At most three quarters full after `count` keys.
  const std::size_t wanted = count + count / 3 + 1;
  if (wanted > table_.size() * 3 / 4) grow_table(std::bit_ceil(std::max<std::size_t>(wanted, 16)));
}

// Requires a non-empty, power-of-two table with at least one empty place, which the three-quarter
// fill rule keeps; otherwise the probe would not end. The stored low hash bits are compared first,
// so most mismatches skip reading the slot.
std::size_t AssetMap::table_index(std::uint64_t key, std::uint64_t h) const {
  const std::size_t mask = table_.size() - 1;
  const auto low = static_cast<std::uint32_t>(h);
  for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
    const Place& place = table_[i];
    if (place.position == 0) return i;
    if (place.hash == low && slot(place.position - 1).first == key) return i;
  }
}

std::size_t AssetMap::position_of(std::uint64_t key) const {
  // size_ serves as the "not found" position, and the empty case avoids probing a table that may
  // have no places.
  if (size_ == 0) return size_;
  const Place& place = table_[table_index(key, hash(key))];
  return place.position == 0 ? size_ : place.position - 1;
}

Asset& AssetMap::at(std::uint64_t key) {
  const std::size_t position = position_of(key);
  if (position == size_) throw std::out_of_range("AssetMap::at: no asset has this key");
  return slot(position).second;
}

const Asset& AssetMap::at(std::uint64_t key) const {
  const std::size_t position = position_of(key);
  if (position == size_) throw std::out_of_range("AssetMap::at: no asset has this key");
  return slot(position).second;
}

// Rebuilds every place from the slots. Keys in the map are distinct, so each only needs the first
// empty place on its probe run.
void AssetMap::grow_table(std::size_t capacity) {
  table_.assign(capacity, Place{});
  const std::size_t mask = capacity - 1;
  for (std::size_t position = 0; position < size_; ++position) {
    const std::uint64_t h = hash(slot(position).first);
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (table_[i].position != 0) i = (i + 1) & mask;
    table_[i] = Place{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(position + 1)};
  }
}

AssetSlot& AssetMap::append(std::uint64_t key, Asset&& asset) {
  // A new block is started when size_ lands on a block boundary, that is, when the last block is
  // full or there is none.
  if ((size_ & kBlockMask) == 0) {
    if (!spare_.empty()) {
      blocks_.push_back(std::move(spare_.back()));
      spare_.pop_back();
    } else {
      blocks_.emplace_back();
      // Reserving the whole block means the block's own emplace_back never reallocates.
      blocks_.back().reserve(kBlockSize);
    }
  }
  ++size_;
  return blocks_.back().emplace_back(AssetSlot{key, std::move(asset)});
}

std::pair<AssetMap::iterator, bool> AssetMap::try_emplace(std::uint64_t key, Asset&& asset) {
  // Growth happens before probing, because grow_table replaces the table and would invalidate
  // `place`. Passing twice the size doubles capacity.
  if ((size_ + 1) > table_.size() / 4 * 3) reserve(std::max(size_ + 1, 2 * size_));
  const std::uint64_t h = hash(key);
  Place& place = table_[table_index(key, h)];
  if (place.position != 0) return {iterator(this, place.position - 1), false};
  // Positions are stored as 32-bit values plus one, which caps how many assets fit.
  if (size_ >= std::numeric_limits<std::uint32_t>::max() - 1) throw std::length_error("AssetMap: too many assets");
  append(key, std::move(asset));
  // After append, size_ equals the new slot's position plus one, which is the value a place
  // stores.
  place = Place{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(size_)};
  return {iterator(this, size_ - 1), true};
}

std::pair<AssetMap::iterator, bool> AssetMap::insert_or_assign(std::uint64_t key, Asset asset) {
  const std::size_t position = position_of(key);
  if (position != size_) {
    // An existing key keeps its position, and only the Asset is replaced.
    slot(position).second = std::move(asset);
    return {iterator(this, position), false};
  }
  return try_emplace(key, std::move(asset));
}

std::size_t AssetMap::erase(std::uint64_t key) {
  if (size_ == 0) return 0;
  const std::size_t mask = table_.size() - 1;
  std::size_t hole = table_index(key, hash(key));
  if (table_[hole].position == 0) return 0;
  const std::size_t position = table_[hole].position - 1;
  // The last asset moves into the erased one's place.
  const std::size_t last = size_ - 1;
  if (position != last) {
    const std::uint64_t last_key = slot(last).first;
    // The last key's place is looked up while its slot still holds that key, before the move below
    // empties it.
    table_[table_index(last_key, hash(last_key))].position = static_cast<std::uint32_t>(position + 1);
    slot(position) = std::move(slot(last));
  }
  blocks_.back().pop_back();
  // An emptied block is freed rather than kept as a spare.
  if (blocks_.back().empty()) blocks_.pop_back();
  --size_;
  // Linear probing: later places of the run move back over the hole when
  // their first choice does not lie between the hole and them.
  table_[hole] = Place{};
  for (std::size_t i = (hole + 1) & mask; table_[i].position != 0; i = (i + 1) & mask) {
    const std::size_t home = table_[i].hash & mask;
    // An entry stays if its home lies cyclically in (hole, i]. With mask 7 and hole 2: at i 4,
    // home 3 stays, but home 1 moves into 2. When the run wraps (hole 6, i 1), home 7 or 0 stays.
    const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (stays) continue;
    table_[hole] = table_[i];
    table_[i] = Place{};
    hole = i;
  }
  return 1;
}

// Counts the places in the run starting at `bucket` whose home is `bucket`. It stops at an empty
// place or after one full turn around the table.
std::size_t AssetMap::bucket_size(std::size_t bucket) const {
  const std::size_t mask = table_.size() - 1;
  std::size_t count = 0;
  for (std::size_t i = bucket; table_[i].position != 0; i = (i + 1) & mask) {
    if ((table_[i].hash & mask) == bucket) ++count;
    if (((i + 1) & mask) == bucket) break;
  }
  return count;
}

}  // namespace kestrune
