#pragma once
// Whose files the calling thread writes during an export. While an owner is
// set, every output file (output_file.hpp) the thread makes is claimed in
// the export's ExportedFiles for the owner's source, so one asset never
// silently replaces a file another asset of the same export wrote. The
// worker pool's parallel operations carry the caller's owner into their
// tasks.

#include <compare>
#include <cstdint>

namespace ravlin::utils {

class ExportedFiles;

// Where the asset whose export writes the files stands in the export's
// work order: the earlier of two assets that want one name keeps it.
// Compared by `position`, then by `key`.
struct WorkOrder {
  std::uint64_t position = 0;
  std::uint64_t key = 0;
  friend auto operator<=>(const WorkOrder&, const WorkOrder&) = default;
};

struct OutputOwner {
  ExportedFiles* files = nullptr;  // none: files are not claimed
  std::uint64_t source = 0;        // what the files are made from (an asset)
  WorkOrder order{};               // the exported asset that writes them
};

// The calling thread's owner.
OutputOwner current_output_owner();

// Sets the calling thread's owner for its lifetime, then restores the one before.
class ScopedOutputOwner {
 public:
  explicit ScopedOutputOwner(OutputOwner owner);
  ~ScopedOutputOwner();
  ScopedOutputOwner(const ScopedOutputOwner&) = delete;
  ScopedOutputOwner& operator=(const ScopedOutputOwner&) = delete;

 private:
  OutputOwner previous_;
};

// Runs `write` with the calling thread's files claimed for `source` in the
// running export (if any, in the same work order), then restores the owner
// before.
template <class Write>
auto with_output_source(std::uint64_t source, Write&& write) {
  const OutputOwner current = current_output_owner();
  const ScopedOutputOwner owner({current.files, source, current.order});
  return static_cast<Write&&>(write)();
}

}  // namespace ravlin::utils
