// The printer destination (the device PRN). DROVIK_PRINTER names where printer output
// goes: a file path, appended to, or "|command", whose standard input receives the
// output (the command runs in /bin/sh; its own output is discarded). Unset or empty,
// output is appended to the file PRN.TXT. A relative path is taken from the current
// directory at the moment printer output begins.
//
// The destination is opened by the first output and stays open across files, so that
// the form feed after a file follows that file; printerClose ends it (for a command:
// closes its input and waits for it). It is also closed when the program ends.
#pragma once

#include <cstddef>
#include <string>

/// The file name used when DROVIK_PRINTER is unset or empty.
extern const char kDefaultPrinterFile[];

/// The destination as DROVIK_PRINTER gives it (the default when unset).
std::string printerDestination();
/// Opens the destination unless it is open. Returns 0, or the errno of the failure.
int printerOpen();
/// Writes `size` bytes to the destination, opening it first when needed.
/// Returns 0, or the errno of the failure (ENOSPC when the disk is full).
int printerWrite(const void* data, size_t size);
/// The printer output service: one character to the printer. False on a failure.
bool printerOut(char c);
/// True while the destination is open.
bool printerIsOpen();
/// Ends the destination. False when a write-back failed or the command reported failure.
bool printerClose();
