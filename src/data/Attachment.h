// SPDX-License-Identifier: MIT
// The file bytes of an Access attachment, from its FileData as stored:
//
//   offset  size  meaning
//   0       4     1: the rest is a zlib stream; 0: stored as it is
//   4       4     length of the decoded stream
//   8       ...   the stream
//
// The decoded stream: u32 header length, u32 (1), u32 length of the file extension in
// UTF-16 units with its NUL, the extension; the file's bytes follow the header.
#pragma once

#include "data/Value.h"

namespace morvela {

// Throws EngineError 3049 for a damaged value (a bad stream, lengths that disagree).
Bytes attachmentFileBytes(const AttachedFile& file);

}  // namespace morvela
