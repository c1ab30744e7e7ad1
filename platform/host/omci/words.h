// Command words and values as omci_host's commands and omci_olt's scripts
// write them: words split at blanks, double quotes grouping and escaping
// (\" \\ \n \t \xHH), "#" starting a comment; integers in decimal (a
// leading - for signed ones) or 0x hex; texts bare, quoted, or 0x followed by
// hex byte pairs for raw bytes; NAME=VALUE pairs naming attributes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "attributes.h"

namespace omci {

inline constexpr size_t kMaxTokens = 64;

struct Token {
  std::string text;
  bool quoted = false;  // some part of it was in double quotes
};

bool tokenize(std::string_view line, std::vector<Token> &tokens, std::string &why);
bool parseInteger(std::string_view s, long long &value);
bool parseId(std::string_view s, uint16_t &id);
// "0x" and four hex digits.
std::string idText(uint16_t id);
// The line with the value of each secret NAME=VALUE word replaced by the
// mask; words are found as the tokenizer finds them.
std::string maskedLine(std::string_view line);

// The number of the table's attribute named so, or 0.
int attrNumber(const TableView &t, std::string_view name);
// Parses a value of attribute n into its row field.
bool parseValue(const TableView &t, uint32_t n, const Token &value, uint8_t *field,
                std::string &why);
// Parses NAME=VALUE pairs from a[first] on into row and adds them to the
// set.  writableOnly refuses read-only attributes; the entity id is never
// written.
bool applyValues(const TableView &t, const std::vector<Token> &a, size_t first, bool writableOnly,
                 std::vector<uint8_t> &row, MIB_ATTRS_SET &attrSet, std::string &why);

}  // namespace omci
