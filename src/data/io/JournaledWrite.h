// SPDX-License-Identifier: MIT
// The careful write: every change to a database file goes through here, so a crash at
// any moment leaves the file holding either the old bytes or the new ones in full.
//
// Before a region of the file changes, its original bytes go into a journal beside the
// file (NAME-journal), flushed to disk with its folder; then the new bytes are written
// and flushed; then the journal is removed. A database that is opened with a journal
// beside it first gets its original bytes back (recoverJournal). While a write is under
// way the file holds an fcntl write lock, so a file another program is writing (or has
// locked) is not written.
//
// Journal layout (all integers little-endian):
//
//   offset  size  meaning
//   0       8     magic "MVJRNL1\n"
//   8       8     size of the file before the write (recovery truncates back to it)
//   16      4     number of regions n
//   20      4     0 (reserved)
//   24      ...   n regions: u64 file offset, u32 length, then length original bytes
//   end-12  4     CRC-32 of every byte before it
//   end-8   8     trailer magic "MVJEND1\n"
//
// A journal that does not end in a matching trailer and checksum was cut short while it
// was being written; the file itself was not yet touched then, so it is simply removed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "data/io/FileIdentity.h"

namespace morvela::io {

// The steps of a write, in order; the fault hook is called after each.
enum class WriteStep { JournalWritten, JournalFlushed, DataWritten, DataFlushed, JournalRemoved };
const char* writeStepName(WriteStep step);

// Test-only: called after each step of every write with the step and the file's path.
// It may throw to simulate a crash there: the write then stops at once, leaving the
// file and its journal as a crash would (no rollback). An empty hook turns it off.
using FaultHook = std::function<void(WriteStep step, const std::string& path)>;
void setFaultHookForTesting(FaultHook hook);

// The journal's path for a file.
std::string journalPath(const std::string& path);

// Puts back the original bytes of an interrupted write, if path has a journal beside
// it; a torn journal is removed. Returns true when bytes were restored. Throws
// EngineError when a journal needs applying but cannot be (the file is read-only, or
// the journal is not one of ours, not a regular file, or larger than any write of the
// file could have made it: such a journal is left in place), and Locked while another
// program is writing the file.
bool recoverJournal(const std::string& path);

// True when path may be written: it has a write permission bit (none is what a
// read-only attribute leaves) and can be opened for writing (no permission or a
// read-only medium: false).
bool isWritable(const std::string& path);
// Throws EngineError when path may not be written: FileNotFound when it is gone (moved,
// deleted, its folder removed while it was open), NotUpdatable when it is read-only.
void requireWritable(const std::string& path);

// One journaled write to one file. The constructor opens the file for writing and
// takes the write lock; stage the changes with write(); commit() performs them. A
// JournaledWrite that is destroyed without commit changes nothing.
class JournaledWrite {
public:
    // Throws EngineError: NotUpdatable ("文件只读,不能修改") when the file cannot be opened
    // for writing, Locked when another program holds a lock on it, FileNotFound.
    explicit JournaledWrite(std::string path);
    ~JournaledWrite();
    JournaledWrite(const JournaledWrite&) = delete;
    JournaledWrite& operator=(const JournaledWrite&) = delete;

    const std::string& path() const { return path_; }
    // Throws EngineError (NotUpdatable) when the file opened for writing is not the one
    // a reader opened as `opened` (another program has put a new file under its name):
    // the reader's rows and offsets would land in a file they do not describe, and the
    // reader would go on showing the old one. An unknown identity is not checked.
    void requireFile(const FileIdentity& opened) const;
    // The file's size when it was opened (the lock is held, so nobody else changes it).
    uint64_t size() const { return size_; }
    // Reads the current bytes of the file (before commit: as on disk). Short at the end.
    size_t read(uint64_t offset, std::span<uint8_t> out) const;
    std::vector<uint8_t> read(uint64_t offset, size_t length) const;

    // Stages bytes at offset; may reach past the end of the file (an append). Later
    // writes over the same bytes win.
    void write(uint64_t offset, std::span<const uint8_t> bytes);
    bool empty() const { return regions_.empty(); }

    // Journal, write, flush, remove the journal. Throws EngineError(IoError) when the
    // system refuses a step; the original bytes are then put back before it returns.
    void commit();

private:
    struct Region {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    void writeJournal(const std::vector<uint8_t>& journal);
    void rollBack();

    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<Region> regions_;
    bool committed_ = false;
};

// CRC-32 (the zlib polynomial), for the journal's checksum.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace morvela::io
