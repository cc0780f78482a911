// SPDX-License-Identifier: MIT
#include "data/xbase/MemoFile.h"

#include <algorithm>
#include <cstring>

#include "data/EngineError.h"
#include "data/io/Coding.h"

namespace morvela::xbase {

namespace {

constexpr uint8_t kMemoEnd = 0x1A;
constexpr size_t kScanChunk = 4096;

}  // namespace

MemoFile::MemoFile(const std::string& path, MemoKind kind) : file_(path), kind_(kind) {
    if (file_.size() < 24) {
        // Too short for a header: every memo value will be missing, but the table opens.
        blockSize_ = 0;
        return;
    }
    uint8_t head[24];
    file_.copy(0, sizeof head, head);
    if (kind == MemoKind::Fpt) {
        blockSize_ = readU16BE(head + 6);
    } else if (kind == MemoKind::Dbt4) {
        const uint32_t size = readU16(head + 20);
        blockSize_ = size != 0 ? size : 512;
    } else {
        blockSize_ = 512;
    }
}

bool MemoFile::locateTerminated(uint64_t offset, uint64_t& length) {
    uint8_t chunk[kScanChunk];
    uint64_t at = offset;
    while (at < file_.size()) {
        const size_t n =
            file_.readAt(at, static_cast<size_t>(std::min<uint64_t>(kScanChunk, file_.size() - at)), chunk);
        if (n == 0) {
            file_.requireLength(at + 1);  // short of the size it had: cut under us
            break;
        }
        if (const void* end = std::memchr(chunk, kMemoEnd, n)) {
            length = at - offset + static_cast<uint64_t>(static_cast<const uint8_t*>(end) - chunk);
            return true;
        }
        at += n;
    }
    length = file_.size() - offset;  // no terminator: the memo runs to the end of the file
    return true;
}

bool MemoFile::locate(uint64_t block, uint64_t& offset, uint64_t& length) {
    if (block == 0 || blockSize_ == 0) return false;
    uint64_t start;  // a multiplication, not a division, per memo: a scan reads many
    if (__builtin_mul_overflow(block, uint64_t{blockSize_}, &start) || start >= file_.size()) return false;
    const uint64_t room = file_.size() - start;
    switch (kind_) {
        case MemoKind::Fpt: {
            if (room < 8) return false;
            const uint8_t* h = file_.view(start, 8);
            const uint64_t n = readU32BE(h + 4);
            if (n > room - 8) return false;
            // No block holds type 0 and length 0, and few memos end in 0: a file cut short
            // under the mapping reads so, at the block or inside the memo.
            if (file_.isMapped() && ((n == 0 && readU32BE(h) == 0) || (n > 0 && *file_.view(start + 7 + n, 1) == 0)))
                file_.requireLength(start + 8 + n);
            offset = start + 8;
            length = n;
            return true;
        }
        case MemoKind::Dbt4: {
            if (room >= 8) {
                const uint8_t* h = file_.view(start, 8);
                if (h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
                    const uint64_t n = readU32(h + 4);
                    if (n < 8 || n - 8 > room - 8) return false;
                    offset = start + 8;
                    length = n - 8;
                    return true;
                }
            }
            offset = start;
            return locateTerminated(start, length);
        }
        case MemoKind::Dbt3:
            offset = start;
            return locateTerminated(start, length);
        case MemoKind::None:
            break;
    }
    return false;
}

}  // namespace morvela::xbase
