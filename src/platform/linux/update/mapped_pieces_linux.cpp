#include "platform/linux/update/mapped_pieces_linux.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/posix_io.h"

namespace quorvel::linux_update {

namespace {

// A multiple of the page size; large enough that mapping costs little, small enough to keep
// the resident memory of a check bounded.
constexpr std::uint64_t window = 4 * 1024 * 1024;

}  // namespace

update::ForEachPiece mapped_pieces(int fd, std::uint64_t size) {
  return [fd, size](const update::Consume& consume) -> Status {
    for (std::uint64_t offset = 0; offset < size; offset += window) {
      const std::size_t length = static_cast<std::size_t>(std::min(window, size - offset));
      void* mapped =
          ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
      if (mapped == MAP_FAILED) {
        return std::unexpected(linux_system::errno_error("mapping the package"));
      }
      ::madvise(mapped, length, MADV_SEQUENTIAL | MADV_WILLNEED);
      consume(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped), length));
      ::munmap(mapped, length);
    }
    return {};
  };
}

}  // namespace quorvel::linux_update
