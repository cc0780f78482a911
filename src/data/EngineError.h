// SPDX-License-Identifier: MIT
// EngineError: every failure of the data engine, with a DAO-style number and a message.
// Callers tell only 3031 (not a valid password) apart; the other numbers are for people.
#pragma once

#include <stdexcept>
#include <string>

namespace morvela {

namespace err {
inline constexpr int NotValidPassword = 3031;      // "Not a valid password."
inline constexpr int FileNotFound = 3024;          // the file or folder does not exist
inline constexpr int CannotOpen = 3051;            // the file exists but cannot be opened
inline constexpr int UnrecognizedFormat = 3343;    // not a database of a kind we read
inline constexpr int Corrupt = 3049;               // damaged structure found while reading
inline constexpr int TableNotFound = 3078;         // no such table
inline constexpr int ItemNotFound = 3265;          // no such field in the collection
inline constexpr int NoCurrentRecord = 3021;       // BOF or EOF
inline constexpr int ObjectClosed = 3420;          // the database has been closed
inline constexpr int LinkedTable = 3044;           // the table's data lives in another file
inline constexpr int NotUpdatable = 3027;          // the file or the value cannot be changed
inline constexpr int UpdateWithoutEdit = 3020;     // Update or a field's setValue without Edit
inline constexpr int DataTypeMismatch = 3464;      // a value that does not fit its column
inline constexpr int DuplicateKey = 3022;          // a key a unique index or primary key holds already
inline constexpr int Locked = 3218;                // another program holds the write lock
inline constexpr int Unsupported = 3251;           // an operation this reader does not offer
inline constexpr int IoError = 3043;               // the system refused a read or a write
}  // namespace err

inline constexpr const char* kNotValidPassword = "Not a valid password.";
// Access's complex fields hold lists kept in hidden tables; the grid edits none of them.
inline constexpr const char* kComplexNotEditable = "附件、多值和版本历史列不能在这里修改";

class EngineError : public std::runtime_error {
public:
    EngineError(int number, const std::string& message) : std::runtime_error(message), number_(number) {}
    int number() const { return number_; }
    std::string message() const { return what(); }

private:
    int number_;
};

}  // namespace morvela
