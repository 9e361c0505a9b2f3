// A file handed to the signature check in mapped windows: no copy into a buffer, and only one
// window resident in this process at a time, whatever the file's size.
#pragma once

#include <cstdint>

#include "update_package/minisign.h"

namespace quorvel::linux_update {

// The first `size` bytes of the open file `fd`, window by window. The file must stay open and
// unchanged while the pieces are consumed.
update::ForEachPiece mapped_pieces(int fd, std::uint64_t size);

}  // namespace quorvel::linux_update
