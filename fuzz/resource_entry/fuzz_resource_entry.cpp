// Fuzzes read_resource_entry: the input chooses the entry's code, sizes and
// offset, and the rest of it is the data file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kestrune/resource_file.hpp"

namespace {

std::uint64_t take(const std::uint8_t*& data, std::size_t& size, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes && size > 0; ++i, ++data, --size) value |= std::uint64_t{*data} << (8 * i);
  return value;
}

// The data file of this process, removed when it ends.
struct DataFile {
  std::shared_ptr<const std::filesystem::path> path = std::make_shared<const std::filesystem::path>(
      std::filesystem::temp_directory_path() / ("kestrune-fuzz-entry-" + std::to_string(::getpid()) + ".resources"));
  ~DataFile() {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
};

const std::shared_ptr<const std::filesystem::path>& data_path() {
  static const DataFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrune::ResourceEntry entry;
  entry.container = data_path();
  entry.in_container = true;
  const std::uint64_t flags = take(data, size, 1);
  entry.compression = static_cast<kestrune::ResourceCompression>(flags % 7);
  const bool header_only = (flags & 0x80) != 0;
  // Sizes stay within what one run may allocate; the checks against the
  // file's length are what is under test, not the machine's memory.
  entry.uncompressed_size = take(data, size, 4) % (std::uint64_t{1} << 24);
  entry.stored_size = take(data, size, 4);
  if ((flags & 0x40) != 0) entry.stored_size <<= 32;
  entry.offset = take(data, size, 2);
  {
    std::ofstream file(*entry.container, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto result = kestrune::read_resource_entry(entry, header_only);
  if (result) {
    const auto& bytes = result->bytes();
    volatile std::uint8_t sink = bytes.empty() ? 0 : bytes.back();
    (void)sink;
  }
  // Read through a load's container files (whose header reads reuse their
  // buffers, here after a read that filled them), the entry reads the same.
  const kestrune::ContainerFiles files(entry.container);
  const kestrune::ContainerFilesScope scope(files);
  kestrune::ResourceEntry filler = entry;
  filler.compression = kestrune::ResourceCompression::Stored;
  filler.offset = 0;
  filler.stored_size = filler.uncompressed_size = size;
  for (int i = 0; i < 2; ++i) {
    (void)kestrune::read_resource_entry(filler, true);
    const auto again = kestrune::read_resource_entry(entry, header_only);
    if (again.has_value() != result.has_value() || (again && again->bytes() != result->bytes()) ||
        (!again && again.error().kind() != result.error().kind())) {
      std::abort();
    }
  }
  return 0;
}
