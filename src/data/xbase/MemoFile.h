// SPDX-License-Identifier: MIT
// The memo file beside a table: where each memo value lies and how long it is.
//
// .fpt (FoxPro, Visual FoxPro), integers big-endian:
//   header: 0 next free block (4), 6 block size (2); 512 bytes in all
//   block:  0 type (4: 0 picture, 1 text, 2 object; unreliable), 4 length (4), data
// .dbt dBase III: 512-byte blocks; a memo runs to the first 0x1A.
// .dbt dBase IV, integers little-endian:
//   header: 0 next free block (4), 20 block size (2)
//   block:  FF FF 08 00, length (4) counting these 8 bytes, data; a block without
//           that signature is read the dBase III way.
// A pointer or a length that leads outside the file is damage of that one value.
// Some writers point empty values at blocks inside the header (zero bytes, so
// length 0); those are read like any other block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/xbase/DbfLayout.h"
#include "data/xbase/FileWindow.h"

namespace morvela::xbase {

class MemoFile {
public:
    // Opens the memo file and reads its header; throws EngineError when it cannot.
    MemoFile(const std::string& path, MemoKind kind);

    MemoKind kind() const { return kind_; }
    uint32_t blockSize() const { return blockSize_; }
    const std::string& path() const { return file_.path(); }
    io::FileIdentity identity() const { return file_.identity(); }

    // Where the memo of a block lies: false when the block does not lead to a
    // readable memo (the value is then missing).
    bool locate(uint64_t block, uint64_t& offset, uint64_t& length);
    // A located memo in place when it is small enough for the buffer (valid until the
    // next call), else nullptr.
    const uint8_t* view(uint64_t offset, size_t length) {
        return length <= file_.windowSize() / 4 ? file_.view(offset, length) : nullptr;
    }
    // Copies a located memo.
    void copy(uint64_t offset, size_t length, uint8_t* dest) { file_.copy(offset, length, dest); }

    void checkIntact() const { file_.checkIntact(); }
    void readThroughWindow() { file_.readThroughWindow(); }
    void reload() { file_.reload(); }
    void close() { file_.close(); }

private:
    bool locateTerminated(uint64_t offset, uint64_t& length);

    FileWindow file_;
    MemoKind kind_;
    uint32_t blockSize_ = 512;
};

}  // namespace morvela::xbase
