// SPDX-License-Identifier: MIT
// What an index file beside a table indexes, read from its headers alone: the key and
// filter expressions of each tag ("UPPER(NAME)", "DTOS(BIRTH)+STR(AGE,3)"), so that an
// edit can refuse to change an indexed field without reading the whole index.
//
// FoxPro .cdx (compound, compact): a 1024-byte header at 0 whose B-tree of tag names
// leads to each tag's own 1024-byte header; a tag keeps its expressions from byte 512.
//   node (512 bytes)   offset  size  meaning
//                      0       2     attributes: 0x01 root, 0x02 leaf
//                      2       2     number of keys
//                      12..          interior: per key, the key, then u32 BE record
//                                    and u32 BE child node
//                      14      4     leaf: record number mask
//                      20      1     leaf: bits of the record number
//                      23      1     leaf: bytes per entry, entries from byte 24
// A tag-name leaf's record numbers are the offsets of the tags' headers.
// FoxPro .idx: one tag, its header at 0 (expressions at 16, or from 512 when compact:
// option byte 14 has 0x20).
// dBase III .ndx: a 512-byte header, the expression at 24.
// dBase IV .mdx: a tag table from byte 544 (32-byte entries, u32 page of the tag's
// header first; the count in use at 28) and a 512-byte header per tag.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvela::xbase {

// The header bytes of the index's tags, where their expressions are; nullopt when the
// file cannot be read or is not an index of a kind listed above.
std::optional<std::string> indexHeaderBytes(const std::filesystem::path& file);

}  // namespace morvela::xbase
