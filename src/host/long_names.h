// Long names: Linux file names, taken as typed instead of 8.3 names when the user asks
// for them (--long-names, DROVIK_NAMES=long). The rules of the names themselves: the
// pattern match, the parts of a path, the safe form of a name received from the
// partner and the numbered names of the unique-name rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Room for a long path with its NUL.
constexpr int kLongPathRoom = 1024;
/// The longest name a host directory entry holds, in bytes.
constexpr size_t kLongNameMax = 255;

/// True when the pattern `pattern` matches the name `name` as the shell matches file
/// names: '*', '?', "[...]", a '\' taking the next character as itself; a leading '.'
/// of the name is matched only by a '.' in the pattern.
bool longNameMatches(const char* pattern, const char* name);
/// True when `text` holds a wildcard: '*', '?' or '['.
bool hasLongWildcard(std::string_view text);
/// The name part of a path: what follows its last '/'.
std::string_view longNamePart(std::string_view path);
/// The directory part of a path: up to and with its last '/'; empty when it has none.
std::string_view longDirectoryPart(std::string_view path);
/// `name` cut to at most `max` bytes, never inside a UTF-8 sequence.
std::string cutLongName(std::string_view name, size_t max);
/// The name a file received under `received` is stored under: the last component of
/// the path ('/' and '\' both separate), a leading '.' or '-' replaced by '_', every
/// control character (C0, DEL and the C1 controls in UTF-8) replaced by '_', cut to
/// kLongNameMax bytes. Empty when nothing of a name is left ("", "a/", "..").
std::string safeReceivedName(std::string_view received);
/// Candidate `n` (1, 2, ...) of the unique-name rule for the name part `name`: the
/// number goes before the extension, "name.ext" gives "name.1.ext", a name without
/// one "name.1"; the name is shortened so that the candidate fits kLongNameMax bytes.
std::string numberedLongName(std::string_view name, unsigned n);
/// True when `name` is `other` with letters matched whatever their case (ASCII).
bool sameNameAnyCase(std::string_view name, std::string_view other);
