// The value tables of SET. Each is a keyword table whose value is what the setting
// stores; SET parses against them and STATUS shows a setting by looking its value up
// in the same table, so each table exists once.
#pragma once

#include <cstdint>
#include <string_view>

#include "settings/keyword_table.h"

extern const KeywordTable kOnOffTable;        ///< OFF 0, ON 1
extern const KeywordTable kHeathTable;        ///< HEATH19-EMULATION's own OFF/ON copy
extern const KeywordTable kEofTable;          ///< CTRL-Z 1, NOCTRL-Z 0
extern const KeywordTable kDestinationTable;  ///< DISK 1, PRINTER 0, SCREEN 2
extern const KeywordTable kBlockCheckTable;   ///< 1-, 2-CHARACTER-CHECKSUM, 3-CHARACTER-CRC-CCITT
extern const KeywordTable kIncompleteTable;   ///< DISCARD 1, KEEP 0
extern const KeywordTable kParityTable;       ///< the Parity values
extern const KeywordTable kFlowControlTable;  ///< NONE 0, XON/XOFF 0x1113 (XOFF low, XON high)
extern const KeywordTable kHandshakeTable;    ///< the handshake character, NONE 0
extern const KeywordTable kPortTable;         ///< 1 for port 1, 0 for port 2
extern const KeywordTable kSpeedTable;        ///< the speed index, by the speed table's texts
extern const KeywordTable kControlTable;      ///< PREFIXED 0, UNPREFIXED 1 (SET CONTROL)

/// The flow-control table value that stands for XON/XOFF.
constexpr uint16_t kXonXoffValue = 0x1113;

/// The keyword of the first entry of `table` whose value is `value`; empty when none.
std::string_view keywordForValue(const KeywordTable& table, uint16_t value);
